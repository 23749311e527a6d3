// SPDX-License-Identifier: GPL-3.0-or-later
// Windows-1252 conversion both ways.

#include "outside/Cp1252.h"

#include "outside/FileTestSupport.h"

#include <gtest/gtest.h>

namespace talvo::test {
namespace {

// The buffer holds every byte value once and in order. The whole-buffer conversion and each
// single-byte conversion must therefore give one character per byte and return exactly the bytes
// they started from.
TEST(Cp1252, EveryByteSurvivesTheRoundTrip) {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString text = fromCp1252(all);
    // A size of 256 shows that no byte turned into two UTF-16 units or vanished. ASSERT stops here
    // so the byte comparison never runs on a buffer of the wrong length.
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(toCp1252(text), all);
    // The per-byte pass repeats the check so a failure message names the exact byte value.
    for (int b = 0; b < 256; ++b) {
        const QByteArray one(1, static_cast<char>(b));
        EXPECT_EQ(toCp1252(fromCp1252(one)), one) << "byte " << b;
    }
}

// Each pair is checked in both directions. For example, byte 0x80 must decode to U+20AC and U+20AC
// must encode back to 0x80. Byte 0x81 has no printable character and passes through as U+0081 both
// ways.
TEST(Cp1252, ByteToCharacter) {
    const struct {
        unsigned char byte;
        char16_t character;
    } cases[] = {
        {0x00, 0x0000}, {0x41, u'A'},   {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x82, 0x201A}, {0x8A, 0x0160},
        {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x91, 0x2018}, {0x96, 0x2013}, {0x99, 0x2122}, {0x9D, 0x009D},
        {0x9E, 0x017E}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFC, 0x00FC}, {0xFF, 0x00FF},
    };
    for (const auto& c : cases) {
        const QByteArray byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(fromCp1252(byte), QString(QChar(c.character))) << "byte " << int(c.byte);
        EXPECT_EQ(toCp1252(QString(QChar(c.character))), byte) << "character " << int(c.character);
    }
}

// toCp1252 writes exactly one '?' per character it cannot encode. This holds for a character
// outside the BMP, which QString stores as two units, and for U+0080 and U+0093, whose byte values
// belong to other characters. The expected bytes of the mixed case are split into separate
// literals because a hex escape would otherwise swallow the following "e" or "5".
TEST(Cp1252, CharactersOutsideTheCodePageBecomeOneQuestionMarkEach) {
    const struct {
        const char* what;
        QString text;
        QByteArray expected;
    } cases[] = {
        {"Latin Extended-A", QString::fromUtf8("a\u0100b"), "a?b"},
        {"C1 control whose byte holds the euro sign", QString(QChar(0x0080)), "?"},
        {"C1 control whose byte holds a quotation mark", QString(QChar(0x0093)), "?"},
        {"CJK", QString::fromUtf8("日本"), "??"},
        {"outside the BMP", QString::fromUtf8("a😀b"), "a?b"},
        {"lone surrogate", QString(QChar(0xD800)) + QLatin1Char('x'), "?x"},
        {"mixed", QString::fromUtf8("Grüße €5 — ok"),
         "Gr\xFC\xDF"
         "e \x80"
         "5 \x97 ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toCp1252(c.text), c.expected) << c.what;
}

} // namespace
} // namespace talvo::test
