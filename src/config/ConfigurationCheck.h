// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The configuration check run at start-up and by the options dialog's Apply.

#include <QString>

namespace talvo {

// True when `path` names an existing directory. An empty or blank path names none.
bool DirectoryExists(const QString& path);

// Checks the settings record: sets gConfigValid (true when a pass can run: an enabled watched
// directory exists, the reviewer's address and the mail profile are set) and gConfigMessage
// (what needs attention, lines separated by carriage returns). Outside start-up an invalid
// configuration is also announced through the dialogs. Returns gConfigValid.
bool CheckConfiguration();

} // namespace talvo
