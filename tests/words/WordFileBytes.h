// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Word list file bytes built and read by hand, byte offset by byte offset, so that the tests
// check the program's codec against the layout rather than against itself.

#include <QByteArray>
#include <QtGlobal>

namespace talvo::test {

inline constexpr int kRecordBytes = 254;

// One record: texts are raw Windows-1252 bytes, padded with spaces; `active` as stored.
inline QByteArray rawRecord(const QByteArray& word, qint16 number = 0, const QByteArray& owner = {},
                            quint16 active = 0xFFFF, const QByteArray& forward = {}) {
    QByteArray r(kRecordBytes, ' ');
    auto put = [&r](int offset, const QByteArray& text) {
        for (int i = 0; i < text.size(); ++i)
            r[offset + i] = text[i];
    };
    put(0, word);
    r[50] = static_cast<char>(static_cast<quint16>(number) & 0xFF);
    r[51] = static_cast<char>(static_cast<quint16>(number) >> 8);
    put(52, owner);
    r[124] = static_cast<char>(active & 0xFF);
    r[125] = static_cast<char>(active >> 8);
    put(126, forward);
    return r;
}

// Fields of record `index` (from 0) of a file's bytes.
inline QByteArray rawWord(const QByteArray& file, int index) {
    return file.mid(index * kRecordBytes, 50);
}
inline qint16 rawNumber(const QByteArray& file, int index) {
    const auto lo = static_cast<quint8>(file[index * kRecordBytes + 50]);
    const auto hi = static_cast<quint8>(file[index * kRecordBytes + 51]);
    return static_cast<qint16>(lo | (hi << 8));
}
inline QByteArray rawOwner(const QByteArray& file, int index) {
    return file.mid(index * kRecordBytes + 52, 72);
}
inline quint16 rawActive(const QByteArray& file, int index) {
    const auto lo = static_cast<quint8>(file[index * kRecordBytes + 124]);
    const auto hi = static_cast<quint8>(file[index * kRecordBytes + 125]);
    return static_cast<quint16>(lo | (hi << 8));
}
inline QByteArray rawForward(const QByteArray& file, int index) {
    return file.mid(index * kRecordBytes + 126, 128);
}

// A text padded with spaces to `length`.
inline QByteArray padded(const QByteArray& text, int length) {
    return text + QByteArray(length - text.size(), ' ');
}

} // namespace talvo::test
