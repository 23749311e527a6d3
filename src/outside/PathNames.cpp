// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/PathNames.h"

#include <QUtf8StringView>

namespace talvo {
namespace {

constexpr char16_t kEscapeBase = 0xDC00; // a stray byte b becomes kEscapeBase + b (b >= 0x80)

bool isEscapedByte(QChar c) {
    return c.unicode() >= kEscapeBase + 0x80 && c.unicode() <= kEscapeBase + 0xFF;
}

// The length of the valid UTF-8 sequence that starts at `p` (at most `left` bytes), or 0.
int validSequenceLength(const unsigned char* p, qsizetype left) {
    const unsigned char c = p[0];
    int length = 0;
    char32_t min = 0;
    char32_t code = 0;
    // Lead bytes C0, C1 and F5..FF are left out: they could only start overlong forms or code
    // points above U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2, min = 0x80, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, min = 0x800, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4, min = 0x10000, code = c & 0x07;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString decodePath(QByteArrayView bytes) {
    // Fast path: a wholly valid name decodes as plain UTF-8.
    if (QUtf8StringView(bytes.data(), bytes.size()).isValidUtf8())
        return QString::fromUtf8(bytes);
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            out += QChar(char16_t(p[i]));
            ++i;
            continue;
        }
        const int length = validSequenceLength(p + i, n - i);
        if (length == 0) {
            // E.g. a lone Latin-1 byte 0xE9 becomes U+DCE9.
            out += QChar(char16_t(kEscapeBase + p[i]));
            ++i;
            continue;
        }
        out += QString::fromUtf8(reinterpret_cast<const char*>(p + i), length);
        i += length;
    }
    return out;
}

QByteArray encodePath(QStringView path) {
    // A stray byte's stand-in is a low surrogate without a high one before it.
    auto isStray = [&](qsizetype i) { return isEscapedByte(path[i]) && (i == 0 || !path[i - 1].isHighSurrogate()); };
    qsizetype first = 0;
    while (first < path.size() && !isStray(first))
        ++first;
    if (first == path.size())
        return path.toUtf8();
    QByteArray out = path.first(first).toUtf8();
    qsizetype runStart = first;
    for (qsizetype i = first; i < path.size(); ++i) {
        if (!isStray(i))
            continue;
        out += path.sliced(runStart, i - runStart).toUtf8();
        // U+DCE9 - 0xDC00 gives back the byte 0xE9.
        out += char(path[i].unicode() - kEscapeBase);
        runStart = i + 1;
    }
    out += path.sliced(runStart).toUtf8();
    return out;
}

} // namespace talvo
