// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The configuration check run at start-up and by the options dialog's Apply.

#include <QString>

namespace talvo {

// True when `path` names an existing directory. An empty or blank path names none.
bool DirectoryExists(const QString& path);

// Checks the settings record and the word lists: sets gConfigValid (true when a pass can run: an
// enabled watched directory exists, the reviewer's address and the mail profile are set, and both
// word lists were loaded from their files) and gConfigMessage (what needs attention, lines
// separated by carriage returns). Outside start-up an invalid configuration is also announced
// through the dialogs. Returns gConfigValid.
//
// The word lists are judged by their last load (gCriticalListStatus, gProfanityListStatus); this
// reads no file. Their lines come first in gConfigMessage, each ending in a carriage return:
//   - a list whose file could not be loaded names the file and the reason, and makes the
//     configuration invalid, whether or not the list is searched: its table is not the file's;
//   - a list that has not been loaded at all makes it invalid too (after a failed critical list
//     the profanity list is not read, and only the failure is reported);
//   - a file that ends in a partial record is reported; its whole records loaded, so this alone
//     leaves the configuration valid;
//   - when both lists loaded and no active word is searched (the critical list, and the profanity
//     list when IncludeProfanity is on), a warning says that every message will be moved or
//     deleted without being searched; the configuration stays valid.
bool CheckConfiguration();

} // namespace talvo
