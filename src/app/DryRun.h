// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// talvo --check PATH...: what a pass would find in message files, touching nothing. The settings
// and word lists of the home directory are read (missing settings read as their defaults, none is
// written); nothing is claimed, moved, sent, counted or logged.

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace talvo {

// Checks each path: a file, or a directory whose regular files (not its subdirectories) are
// checked in name order, "talvo.flg" left out. A file with the archive marker holds its message
// after it; a ".eml" file without the marker is a message as a whole. Per file it writes to
// `out` whether it is own mail, each word that would be alerted on with where it was found and to
// whom the alert would go; with `json` one JSON object a line. Problems go to `err`. Returns 0
// when some file holds a word that would be alerted on, 1 when none does, 2 when a path or file
// could not be read or the word lists could not be loaded. The word list files are those of
// gWordListFile and gProfanityListFile.
int runCheck(const QStringList& paths, bool json, QTextStream& out, QTextStream& err);

} // namespace talvo
