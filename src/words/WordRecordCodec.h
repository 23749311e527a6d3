// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The on-disk form of a word list entry. A word list file is nothing but these records, one
// after the other, with no header: record n starts at byte 254 * (n - 1).
//
//   offset  bytes  field
//        0     50  Word     Windows-1252, padded with spaces (a blank inside the word is 0xFF)
//       50      2  Number   signed 16-bit, little-endian
//       52     72  Owner    Windows-1252, padded with spaces
//      124      2  Active   16-bit little-endian; written as 0xFFFF (True) or 0; read: non-zero = True
//      126    128  Forward  Windows-1252, padded with spaces

#include "common/modGlobals.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace talvo {

inline constexpr qsizetype kWordRecordSize = 254;

// Exactly kWordRecordSize bytes. Text fields are encoded in Windows-1252 (a character the code
// page cannot hold becomes '?'), padded with spaces when short and cut when long.
QByteArray encodeWordRecord(const WordRecord& record);

// The record held in `bytes`, fields as stored (padding included); nullopt unless `bytes` is
// exactly kWordRecordSize long.
std::optional<WordRecord> decodeWordRecord(QByteArrayView bytes);

} // namespace talvo
