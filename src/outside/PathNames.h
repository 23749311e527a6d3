// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// File names between the file system and the program. The file system holds a name as bytes;
// the program handles it as a QString. A name that is valid UTF-8 becomes its characters, as
// everywhere on Linux. A name that is not (written by a system set up for Latin-1, or by a
// program that does not care) still gets a QString: each byte that is not part of a valid UTF-8
// sequence becomes the lone surrogate U+DC80..U+DCFF of its value. Encoding turns those back
// into their bytes, so every name survives the round trip exactly and such files are listed,
// searched, moved and deleted like any other.
//
// Qt's own file classes (QFile, QFileInfo, QDir) encode names themselves and do not know this
// form: code that may meet archived file names goes through these functions and the system
// calls.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace talvo {

QByteArray encodePath(QStringView path);
QString decodePath(QByteArrayView bytes);

} // namespace talvo
