// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Windows-1252, the 8-bit code page of the word list files and of texts taken from raw files.
// 0x80-0x9F map through a 32-entry table (the five unassigned codes map to the C1 controls of
// the same value); everything else is Latin-1. Encoding is the exact inverse; a character that
// the code page cannot hold becomes '?'.

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace talvo {

QString fromCp1252(QByteArrayView bytes);
QByteArray toCp1252(QStringView text);

} // namespace talvo
