// SPDX-License-Identifier: GPL-3.0-or-later
// The windows (main window, options, word list editor, splash, auxiliary windows) live in this
// library; until they arrive it holds nothing but this translation unit.
namespace talvo::ui {
void linkAnchor() {}
} // namespace talvo::ui
