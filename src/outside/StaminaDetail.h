// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Building blocks of the Stamina routines, exposed so that their harder paths can be exercised
// directly: the name matcher, the chunked file search with a chosen chunk size, the copying move
// that DxMoveFile takes across file systems, and the clash names. The program itself calls the
// routines of Stamina.h only.

#include "outside/Stamina.h"

#include <QString>
#include <QStringView>

namespace talvo::detail {

// True when `name` matches the name pattern (the rules are those of DxReadDirectory).
bool matchesNamePattern(QStringView pattern, QStringView name);

// DxFileSearch reading the file `chunkSize` bytes at a time (at least 1).
qint64 fileSearch(const QString& fileName, const QString& text, qsizetype chunkSize);

// The copying half of DxMoveFile, used whatever the file systems of source and destination:
// copy to a temporary name beside the destination, sync, rename into place without replacing
// (taking a clash name when needed), sync the directory, remove the source. Same result and
// guarantees as DxMoveFile.
DxMoveResult moveByCopy(const QString& source, const QString& destination);

// The n-th name tried for `fileName` in the destination directory: n = 1 gives the name itself,
// n >= 2 gives "stem (n).ext"; the extension starts at the last '.' that is not the first
// character ("a.tar.gz" -> "a.tar (2).gz", ".profile" -> ".profile (2)").
QString clashName(const QString& fileName, int n);

} // namespace talvo::detail
