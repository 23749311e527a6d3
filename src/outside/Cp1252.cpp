// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/Cp1252.h"

#include <cstring>

namespace talvo {
namespace {

// Unicode code points of 0x80..0x9F; unassigned codes keep their own value.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

QString fromCp1252(QByteArrayView bytes) {
    // Whole messages pass through here. Every byte outside 0x80-0x9F is its own Latin-1
    // character, which Qt widens fast; only the few bytes in that range are looked up, found
    // eight bytes at a time.
    if (bytes.isEmpty())
        return QString(0, Qt::Uninitialized);
    QString text = QString::fromLatin1(bytes);
    QChar* out = text.data();
    const char* const in = bytes.data();
    const qsizetype size = bytes.size();
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kHighBits = 0x8080808080808080ULL;
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, in + i, sizeof word);
        // A byte is 0x80-0x9F when its top three bits are 100: then this byte of x is zero.
        const quint64 x = (word & 0xE0E0E0E0E0E0E0E0ULL) ^ kHighBits;
        if (((x - kOnes) & ~x & kHighBits) == 0)
            continue;
        for (qsizetype j = i; j < i + 8; ++j) {
            const auto b = static_cast<unsigned char>(in[j]);
            if (b >= 0x80 && b <= 0x9F)
                out[j] = QChar(kHigh[b - 0x80]);
        }
    }
    for (; i < size; ++i) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b >= 0x80 && b <= 0x9F)
            out[i] = QChar(kHigh[b - 0x80]);
    }
    return text;
}

QByteArray toCp1252(QStringView text) {
    // Whole messages pass through here: write through a raw pointer, one byte a character.
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    const QChar* in = text.data();
    const qsizetype size = text.size();
    qsizetype n = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = in[i].unicode();
        char b = '?';
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            b = static_cast<char>(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && in[i + 1].isLowSurrogate()) {
            ++i; // one character outside the code page: one '?'
        } else {
            for (int k = 0; k < 32; ++k) {
                if (kHigh[k] == c) {
                    b = static_cast<char>(0x80 + k);
                    break;
                }
            }
        }
        out[n++] = b;
    }
    bytes.truncate(n);
    return bytes;
}

} // namespace talvo
