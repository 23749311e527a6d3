// SPDX-License-Identifier: GPL-3.0-or-later
// The small path, text and byte routines, and the table sort.

#include "outside/FileTestSupport.h"
#include "outside/Stamina.h"

#include <array>
#include <gtest/gtest.h>
#include <vector>

namespace talvo::test {
namespace {

// The cases show that an empty path stays empty rather than becoming "/". A path already ending in
// '/' is left alone. Only '/' counts as a separator, so "dir\\" still gets one appended.
TEST(TextRoutines, AddTrailingSeparator) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {{"", ""},        {"/", "/"},         {"/mail/in", "/mail/in/"}, {"/mail/in/", "/mail/in/"},
                 {"a b", "a b/"}, {"dir\\", "dir\\/"}};
    for (const auto& c : cases)
        EXPECT_EQ(AddTrailingSeparator(QLatin1String(c.text)), QLatin1String(c.expected)) << "'" << c.text << "'";
}

// Only spaces and tabs are stripped, and only at the two ends. Inner blanks and newlines survive,
// as "\nline\n" shows, and so does the byte 0xFF read as Latin-1.
TEST(TextRoutines, TrimBlanks) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {{"", ""},
                 {"   ", ""},
                 {"word", "word"},
                 {"  two words  ", "two words"},
                 {"\t tab \t", "tab"},
                 {"\nline\n", "\nline\n"},
                 {"a\t", "a"},
                 {" \xFF"
                  "b\xFF ",
                  "\xFF"
                  "b\xFF"}};
    // The 0xFF cases are written as split literals because "\xFFb" in one literal would be read as
    // a single hex escape that swallows the 'b'.
    for (const auto& c : cases)
        EXPECT_EQ(TrimBlanks(QString::fromLatin1(c.text)), QString::fromLatin1(c.expected)) << "'" << c.text << "'";
}

// The result is the 1-based position of the last occurrence at or after start, or 0 when there is
// none, and a start of 0 acts as 1. In "/mail/in/msg" the slashes sit at 1, 6 and 9, so start 9
// still finds 9 and start 10 finds nothing.
TEST(TextRoutines, LastCharPosition) {
    const struct {
        qint32 start;
        const char* text;
        char c;
        qint32 expected;
    } cases[] = {
        {1, "/mail/in/msg", '/', 9}, {1, "/", '/', 1},
        {1, "msg", '/', 0},          {1, "", '/', 0},
        {9, "/mail/in/msg", '/', 9}, {10, "/mail/in/msg", '/', 0},
        {0, "a/b", '/', 2},          {1, "C:\\IN\\x", '\\', 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LastCharPosition(c.start, QLatin1String(c.text), c.c), c.expected)
            << "start " << c.start << " '" << c.text << "'";
    EXPECT_EQ(LastCharPosition(1, QStringLiteral("a/b"), -1), 0) << "no such character";
    // 0x1002F has 0x2F, the code of '/', in its low 16 bits. A result of 0 shows the value is
    // compared whole and not cut down to a 16-bit character.
    EXPECT_EQ(LastCharPosition(1, QStringLiteral("a/b"), 0x1002F), 0) << "not a 16-bit character";
}

// Start is 1-based and 0 behaves like 1. A count past the end is clipped, and a zero or negative
// count gives an empty result.
TEST(TextRoutines, LeftText) {
    const struct {
        const char* text;
        qint32 start;
        qint32 count;
        const char* expected;
    } cases[] = {{"abcdef", 1, 3, "abc"}, {"ab", 1, 5, "ab"},     {"abc", 1, 0, ""},  {"abc", 1, -2, ""},
                 {"", 1, 3, ""},          {"abcdef", 2, 2, "bc"}, {"abc", 0, 2, "ab"}};
    for (const auto& c : cases)
        EXPECT_EQ(LeftText(QLatin1String(c.text), c.start, c.count), QLatin1String(c.expected))
            << "'" << c.text << "' " << c.start << " " << c.count;
}

// Results are 1-based, with 0 for no match. Start 0 and start 1 both search from the first byte,
// matching is case-sensitive, and an empty pattern never matches. In "EwLsEwLs" the second copy
// sits at 5, so start 2 or 5 finds it and start 6 finds nothing.
TEST(TextRoutines, ByteSearchIsOneBased) {
    const struct {
        qint64 start;
        QByteArray data;
        QByteArray pattern;
        qint64 expected;
    } cases[] = {
        {0, "xxEwLsyy", "EwLs", 3},
        {1, "xxEwLsyy", "EwLs", 3},
        {0, "EwLs", "EwLs", 1},
        {0, "xxewlsyy", "EwLs", 0},
        {0, "xxEwL", "EwLs", 0},
        {0, "abc", "", 0},
        {0, "", "a", 0},
        {2, "EwLsEwLs", "EwLs", 5},
        {5, "EwLsEwLs", "EwLs", 5},
        {6, "EwLsEwLs", "EwLs", 0},
        {0, QByteArray("a\0b", 3), QByteArray("\0b", 2), 2},
    };
    // The last case builds its data and pattern with explicit lengths so the NUL bytes are kept.
    // Finding "\0b" at 2 shows the search does not stop at a NUL.
    for (const auto& c : cases)
        EXPECT_EQ(DxByteSearch(c.start, c.data, c.pattern), c.expected)
            << "start " << c.start << " in '" << c.data.toStdString() << "'";
}

// Start is 0-based and the length is clipped to the data, so {"abcdef", 4, 10} gives "ef". A start
// at or past the end, or below 0, gives an empty array.
TEST(TextRoutines, ByteExtractIsZeroBased) {
    const struct {
        QByteArray data;
        qint64 start;
        qint64 length;
        QByteArray expected;
    } cases[] = {{"abcdef", 0, 3, "abc"}, {"abcdef", 2, 3, "cde"}, {"abcdef", 4, 10, "ef"}, {"abcdef", 6, 1, ""},
                 {"abcdef", -1, 3, ""},   {"abcdef", 1, 0, ""},    {"", 0, 5, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(DxByteExtract(c.data, c.start, c.length), c.expected)
            << "'" << c.data.toStdString() << "' " << c.start << " " << c.length;
}

// The message text follows the marker: its 1-based position plus 3 is the 0-based index of the
// first byte after it.
TEST(TextRoutines, SearchPositionPlusThreeExtractsWhatFollowsTheMarker) {
    const struct {
        QByteArray file;
        QByteArray message;
    } cases[] = {{"EwLsFrom: a", "From: a"}, {"\x01\x02junkEwLsFrom: b\r\n", "From: b\r\n"}, {"xEwLs", ""}};
    for (const auto& c : cases) {
        const qint64 p = DxByteSearch(0, c.file, "EwLs");
        ASSERT_GT(p, 0) << c.file.toStdString();
        // In "EwLsFrom: a" the marker is found at 1, and 1 + 3 = 4 is the 0-based index of 'F',
        // just past the 4-byte marker. The whole file size is enough as a length because the
        // extract clips it. In "xEwLs" the index 2 + 3 = 5 equals the size, so the message is
        // empty.
        EXPECT_EQ(DxByteExtract(c.file, p + 3, c.file.size()), c.message) << c.file.toStdString();
    }
}

TEST(TextRoutines, PathExistsAndMakeDirectory) {
    ScratchDir dir;
    const QString nested = dir.file(QStringLiteral("a/b/c"));
    EXPECT_FALSE(PathExists(nested));
    // MakeDirectory creates every missing parent of a/b/c in one call. Calling it again on an
    // existing directory still reports success.
    EXPECT_TRUE(MakeDirectory(nested));
    EXPECT_TRUE(PathExists(nested));
    EXPECT_TRUE(PathExists(nested + QLatin1Char('/')));
    EXPECT_TRUE(MakeDirectory(nested)) << "an existing directory";
    const QString file = dir.write(QStringLiteral("f"));
    EXPECT_TRUE(PathExists(file));
    // A path below a regular file cannot be made, and an empty path neither exists nor can be
    // made.
    EXPECT_FALSE(MakeDirectory(file + QStringLiteral("/sub"))) << "below a file";
    EXPECT_FALSE(PathExists(QString()));
    EXPECT_FALSE(MakeDirectory(QString()));
}

struct Row {
    QString key;
    int id;
};

// Gives the text of a row's field: field 1 is the key, and any other field is the id written as a
// decimal number.
QString dxSortField(const Row& row, int field) {
    return field == 1 ? row.key : QString::number(row.id);
}

std::vector<int> ids(const std::vector<Row>& rows) {
    std::vector<int> out;
    for (const Row& r : rows)
        out.push_back(r.id);
    return out;
}

// Ranges are inclusive 0-based entry indexes, so {0, 5} covers all six rows and {1, 2} swaps just
// "bravo" and "Alpha". The order 0, 3, 2, 4, 1, 5 puts the null key and the all-blank key first.
// It keeps "Alpha" before "alpha" as in the input and puts "bravo" before "Charlie" regardless of
// case. Descending still keeps "Alpha" before "alpha".
TEST(TableSort, SortsTheRangeIgnoringCaseStablyWithBlanksFirst) {
    const std::vector<Row> table = {{QString(), 0},
                                    {QStringLiteral("bravo"), 1},
                                    {QStringLiteral("Alpha"), 2},
                                    {QStringLiteral("  "), 3},
                                    {QStringLiteral("alpha"), 4},
                                    {QStringLiteral("Charlie"), 5}};
    struct Case {
        const char* what;
        DxSortKey key;
        DxSortControl control;
        qint32 result;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"whole table ascending", {1, 0}, {0, 5, -1}, 0, {0, 3, 2, 4, 1, 5}},
        {"entries 1 to 5", {1, 0}, {1, 5, -1}, 0, {0, 3, 2, 4, 1, 5}},
        {"part of the table", {1, 0}, {1, 2, -1}, 0, {0, 2, 1, 3, 4, 5}},
        {"descending", {1, 1}, {1, 5, -1}, 0, {0, 5, 1, 2, 4, 3}},
        {"upper bound past the end", {1, 0}, {1, 6, -1}, -1, {0, 1, 2, 3, 4, 5}},
        {"negative lower bound", {1, 0}, {-1, 3, -1}, -1, {0, 1, 2, 3, 4, 5}},
        {"bounds reversed", {1, 0}, {4, 2, -1}, -1, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy of the table and a zeroed work area, so no order
        // carries over from the case before.
        std::vector<Row> rows = table;
        std::array<qint32, 1025> work{};
        // A bound past the last entry, a negative lower bound, or reversed bounds make the call
        // return -1 and leave every row in place.
        EXPECT_EQ(DxSortArrayMulti(rows, work, c.key, c.control), c.result) << c.what;
        EXPECT_EQ(ids(rows), c.order) << c.what;
    }
}

} // namespace
} // namespace talvo::test
