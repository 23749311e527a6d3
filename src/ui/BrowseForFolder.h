// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The folder chooser behind the options dialog's browse images. The program uses the desktop's
// directory chooser; a test answers from a script.

#include <QString>

class QWidget;

namespace talvo::ui {

class BrowseForFolder {
public:
    virtual ~BrowseForFolder() = default;
    // Lets the user choose a directory (modal over `owner`, which may be null; `title` may be
    // empty). The chosen directory's path, or the empty string when the user cancels.
    virtual QString browseForFolder(QWidget* owner, const QString& title) = 0;
};

// The desktop's chooser (QFileDialog), showing directories only.
class FileDialogBrowseForFolder final : public BrowseForFolder {
public:
    QString browseForFolder(QWidget* owner, const QString& title) override;
};

} // namespace talvo::ui
