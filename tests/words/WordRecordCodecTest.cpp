// SPDX-License-Identifier: GPL-3.0-or-later
#include "words/WordRecordCodec.h"

#include "WordFileBytes.h"
#include "support/TalvoTest.h"

namespace talvo::test {
namespace {

// Maps each byte to the code point of equal value, which matches Windows-1252 for the ASCII text
// used here.
QString latin1(const char* text) {
    return QString::fromLatin1(text);
}

TEST(WordRecordCodec, DecodesEveryFieldAtItsOffsetAndEncodesBackToTheSameBytes) {
    // 0xE9 is "é" and 0x80 the euro sign in Windows-1252.
    const QByteArray bytes = rawRecord("fraud", 7, "Jos\xE9 Dupont \x80", 0xFFFF, "audit@example.org");
    // 254 bytes = word 50 + number 2 + owner 72 + active 2 + forward 128.
    ASSERT_EQ(bytes.size(), 254);

    const std::optional<WordRecord> record = decodeWordRecord(bytes);
    ASSERT_TRUE(record.has_value());
    // Decoded text fields keep their space padding to full field width.
    EXPECT_EQ(record->Word, latin1("fraud").leftJustified(50));
    EXPECT_EQ(record->Number, 7);
    EXPECT_EQ(record->Owner, (QStringLiteral("Jos\u00E9 Dupont \u20AC")).leftJustified(72));
    EXPECT_TRUE(record->Active);
    EXPECT_EQ(record->Forward, latin1("audit@example.org").leftJustified(128));

    EXPECT_EQ(encodeWordRecord(*record), bytes);
}

TEST(WordRecordCodec, NumberIsSignedLittleEndian) {
    // 258 (0x0102) checks byte order, and -1 and -2 check that the value is read as signed.
    for (const qint16 number : {qint16(0), qint16(1), qint16(258), qint16(-1), qint16(-2), qint16(32767)}) {
        const QByteArray bytes = rawRecord("w", number);
        const std::optional<WordRecord> record = decodeWordRecord(bytes);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->Number, number);
        EXPECT_EQ(encodeWordRecord(*record), bytes) << number;
    }
}

TEST(WordRecordCodec, AnyNonZeroActiveReadsAsTrueAndTrueIsWrittenAsAllBitsSet) {
    struct Case {
        quint16 stored;
        bool active;
        quint16 written;
    };
    // Decoding treats any nonzero value as true. Encoding always writes 0xFFFF, so stored values
    // such as 0x0001 do not round-trip.
    const Case cases[] = {
        {0x0000, false, 0x0000}, {0xFFFF, true, 0xFFFF}, {0x0001, true, 0xFFFF},
        {0x8000, true, 0xFFFF},  {0x0100, true, 0xFFFF},
    };
    for (const Case& c : cases) {
        const std::optional<WordRecord> record = decodeWordRecord(rawRecord("w", 0, {}, c.stored));
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->Active, c.active) << "stored 0x" << std::hex << c.stored;
        EXPECT_EQ(rawActive(encodeWordRecord(*record), 0), c.written) << "stored 0x" << std::hex << c.stored;
    }
}

TEST(WordRecordCodec, EncodingPadsCutsAndMapsToWindows1252) {
    WordRecord record;
    // 64 characters, of which only the first 50 x's are kept.
    record.Word = QString(60, QLatin1Char('x')) + QStringLiteral("TAIL"); // longer than the field
    record.Number = 3;
    // The euro sign encodes to 0x80 and U+00FF to 0xFF, and the field is padded to 72 bytes.
    record.Owner = QStringLiteral("\u20ACuro \u00FF");     // short, not padded
    // A character outside the code page becomes '?'. Active is left at its default and encodes as
    // 0.
    record.Forward = QStringLiteral("\u4E2D@example.org"); // not in the code page

    const QByteArray bytes = encodeWordRecord(record);
    ASSERT_EQ(bytes.size(), 254);
    EXPECT_EQ(rawWord(bytes, 0), QByteArray(50, 'x'));
    EXPECT_EQ(rawNumber(bytes, 0), 3); // the long word did not run into the number
    EXPECT_EQ(rawOwner(bytes, 0), padded("\x80uro \xFF", 72));
    EXPECT_EQ(rawActive(bytes, 0), 0);
    EXPECT_EQ(rawForward(bytes, 0), padded("?@example.org", 128));
}

TEST(WordRecordCodec, DecodingNeedsExactlyOneRecord) {
    const QByteArray record = rawRecord("w");
    // Anything other than exactly 254 bytes, including 253, 255 or none, decodes to no record.
    EXPECT_FALSE(decodeWordRecord(record.left(253)).has_value());
    EXPECT_FALSE(decodeWordRecord(record + ' ').has_value());
    EXPECT_FALSE(decodeWordRecord(QByteArray()).has_value());
}

} // namespace
} // namespace talvo::test
