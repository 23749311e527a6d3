// SPDX-License-Identifier: GPL-3.0-or-later
#include "words/WordRecordCodec.h"

#include "outside/Cp1252.h"

#include <QtEndian>

namespace talvo {
namespace {

// Byte offsets of the fields within a record. The static_asserts below tie each offset to the end
// of the field before it, so resizing a field in WordRecord stops the build instead of letting
// fields overlap.
constexpr qsizetype kWordOffset = 0;
constexpr qsizetype kNumberOffset = 50;
constexpr qsizetype kOwnerOffset = 52;
constexpr qsizetype kActiveOffset = 124;
constexpr qsizetype kForwardOffset = 126;

static_assert(kNumberOffset == kWordOffset + WordRecord::WordLength);
static_assert(kOwnerOffset == kNumberOffset + 2);
static_assert(kActiveOffset == kOwnerOffset + WordRecord::OwnerLength);
static_assert(kForwardOffset == kActiveOffset + 2);
static_assert(kWordRecordSize == kForwardOffset + WordRecord::ForwardLength);

void putText(QByteArray& out, qsizetype offset, const QString& text, qsizetype length) {
    QByteArray bytes = toCp1252(text);
    // The cut is made in bytes, which is the same as characters because Windows-1252 uses one byte
    // per character.
    if (bytes.size() > length)
        bytes.truncate(length);
    // The record starts out as spaces, so a short field is already padded.
    std::copy(bytes.cbegin(), bytes.cend(), out.begin() + offset);
}

void putInt16(QByteArray& out, qsizetype offset, qint16 value) {
    qToLittleEndian<qint16>(value, out.data() + offset);
}

} // namespace

QByteArray encodeWordRecord(const WordRecord& record) {
    // Starting from a buffer of full size lets putText and putInt16 write in place at fixed
    // offsets; nothing is ever appended.
    QByteArray out(kWordRecordSize, ' ');
    putText(out, kWordOffset, record.Word, WordRecord::WordLength);
    putInt16(out, kNumberOffset, record.Number);
    putText(out, kOwnerOffset, record.Owner, WordRecord::OwnerLength);
    // True is stored as -1, which sets all bits; on reading, any non-zero value counts as True.
    putInt16(out, kActiveOffset, record.Active ? qint16(-1) : qint16(0));
    putText(out, kForwardOffset, record.Forward, WordRecord::ForwardLength);
    return out;
}

std::optional<WordRecord> decodeWordRecord(QByteArrayView bytes) {
    // A buffer of any other size, shorter or longer, gives nullopt before any slice is taken.
    if (bytes.size() != kWordRecordSize)
        return std::nullopt;
    WordRecord record;
    // Each byte decodes to one character, so the fields keep their fixed lengths.
    record.Word = fromCp1252(bytes.sliced(kWordOffset, WordRecord::WordLength));
    record.Number = qFromLittleEndian<qint16>(bytes.data() + kNumberOffset);
    record.Owner = fromCp1252(bytes.sliced(kOwnerOffset, WordRecord::OwnerLength));
    record.Active = qFromLittleEndian<quint16>(bytes.data() + kActiveOffset) != 0;
    record.Forward = fromCp1252(bytes.sliced(kForwardOffset, WordRecord::ForwardLength));
    return record;
}

} // namespace talvo
