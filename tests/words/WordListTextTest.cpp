// SPDX-License-Identifier: GPL-3.0-or-later
#include "words/WordListText.h"

#include "WordFileBytes.h"
#include "support/TalvoTest.h"

namespace talvo::test {
namespace {

// Builds a record through its setters so the tests check what those setters store; only Number and
// Active are assigned directly.
WordRecord entry(qint16 number, const QString& word, const QString& owner, const QString& forward, bool active) {
    WordRecord r;
    r.Number = number;
    r.setWord(word);
    r.setOwner(owner);
    r.setForward(forward);
    r.Active = active;
    return r;
}

// Points both list files into the per-test home directory, so imports and loads read and write
// only that test's files.
class WordListTextTest : public TalvoTest {
protected:
    void SetUp() override {
        TalvoTest::SetUp();
        gWordListFile = homePath(QStringLiteral("talvo.wrd"));
        gProfanityListFile = homePath(QStringLiteral("prof.wrd"));
    }
};

TEST_F(WordListTextTest, ExportWritesOneTabSeparatedLinePerEntry) {
    // The leading default row is not exported: four rows give three lines. Character 255 in a word
    // is written as a space, and a tab or newline inside owner or forward becomes a space, so
    // every row stays one line of five tab-separated fields ending in True or False.
    const WordTable table{
        WordRecord{},
        entry(3, QStringLiteral("\u00FFbig\u00FFtree\u00FF"), QStringLiteral("Ren\u00E9e"),
              QStringLiteral("a@b.example"), true),
        entry(7, QStringLiteral("fraud"), QString(), QString(), false),
        entry(9, QStringLiteral("x"), QStringLiteral("Tab\there"), QStringLiteral("line\nbreak"), true),
    };
    EXPECT_EQ(exportWordRows(table), QStringLiteral("3\t big tree \tRen\u00E9e\ta@b.example\tTrue\n"
                                                    "7\tfraud\t\t\tFalse\n"
                                                    "9\tx\tTab here\tline break\tTrue\n"));
    // A table holding only the leading empty row exports as empty text.
    EXPECT_EQ(exportWordRows(WordTable(1)), QString());
}

TEST_F(WordListTextTest, MalformedLinesAreReportedWithTheirLineNumber) {
    const QString ok = QStringLiteral("0\tword\towner\tfwd@example.org\tTrue\n");
    QString tooMany;
    for (int i = 0; i < 62; ++i)
        tooMany += QStringLiteral("%1\tw%1\t\t\tTrue\n").arg(i);
    struct Case {
        const char* name;
        QString text;
        int line;
    };
    const Case cases[] = {
        {"four fields", QStringLiteral("0\tword\towner\tTrue\n"), 1},
        {"six fields", ok + QStringLiteral("1\tword\towner\tfwd\tTrue\textra\n"), 2},
        {"number not an integer, after a blank line", ok + QStringLiteral("\n1x\tb\t\t\tTrue\n"), 3},
        {"empty number", QStringLiteral("\tb\t\t\tTrue\n"), 1},
        {"blank word", ok + ok + QStringLiteral("2\t   \towner\t\tTrue\n"), 3},
        {"active neither True nor False", QStringLiteral("0\tword\t\t\tyes"), 1},
        {"empty active", QStringLiteral("0\tword\t\t\t\n"), 1},
        {"word too long", ok + QStringLiteral("1\t%1\t\t\tTrue\n").arg(QString(51, QLatin1Char('w'))), 2},
        {"owner too long", QStringLiteral("1\tw\t%1\t\tTrue\n").arg(QString(73, QLatin1Char('o'))), 1},
        {"forward too long", QStringLiteral("1\tw\t\t%1\tFalse\n").arg(QString(129, QLatin1Char('f'))), 1},
        {"character outside Windows-1252", QStringLiteral("1\tw\t\u4E2D\t\tTrue\n"), 1},
        {"CRLF lines", QStringLiteral("0\ta\t\t\tTrue\r\n1\tb\t\t\tmaybe\r\n"), 2},
        {"62 rows", tooMany, 62},
    };
    // Each failure reports its line and a message, and returns no rows at all, not the rows before
    // the bad line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WordRowsParseResult parsed = parseWordRows(c.text);
        EXPECT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.errorLine, c.line);
        EXPECT_FALSE(parsed.error.isEmpty());
        EXPECT_EQ(parsed.rows.rowCount(), 0);
    }
}

TEST_F(WordListTextTest, ParsingKeepsRowsInOrderAndTheWordAsWritten) {
    // Blank and whitespace-only lines are skipped and a missing final newline is accepted. Active
    // is matched case-insensitively after trimming but kept as written. The word keeps its
    // surrounding spaces, and a negative number is allowed.
    const WordRowsParseResult parsed = parseWordRows(QStringLiteral("\n"
                                                                    "42\t tree \tParks\tparks@example.org\t tRUE \r\n"
                                                                    "  \t \n"
                                                                    "-7\tzebra\t\t\tFALSE"));
    ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
    ASSERT_EQ(parsed.rows.rowCount(), 2);
    const WordRowsTable& rows = parsed.rows;
    EXPECT_EQ(rows.cell(0, WordColumn::Word), QStringLiteral(" tree "));
    EXPECT_EQ(rows.cell(0, WordColumn::Owner), QStringLiteral("Parks"));
    EXPECT_EQ(rows.cell(0, WordColumn::Forward), QStringLiteral("parks@example.org"));
    EXPECT_EQ(rows.cell(1, WordColumn::Word), QStringLiteral("zebra"));
    EXPECT_EQ(rows.cell(1, WordColumn::Active), QStringLiteral("FALSE"));
}

TEST_F(WordListTextTest, ImportSavesTheRowsWithTheirPositionAsNumber) {
    // Seeds the profanity file so the test can show that a Critical import leaves it untouched.
    writeFile(gProfanityListFile, rawRecord("untouched"));
    const WordListResult result =
        importWordRows(QStringLiteral("17\tzebra\t\t\tTrue\n3\t tree \tParks\t\tfalse\n"), WordList::Critical);
    ASSERT_TRUE(result.ok) << result.message.toStdString();

    const QByteArray file = readFile(gWordListFile);
    // Rows are saved sorted, and each Number is replaced by the row's position (0, 1), not 17 and
    // 3. Spaces around a word are stored as byte 0xFF. True is stored as 0xFFFF, and "false" in
    // lower case gives 0.
    ASSERT_EQ(file.size(), 2 * kRecordBytes);
    EXPECT_EQ(rawWord(file, 0), padded("zebra", 50)); // 'z' sorts before character 255
    EXPECT_EQ(rawNumber(file, 0), 0);
    EXPECT_EQ(rawActive(file, 0), 0xFFFF);
    EXPECT_EQ(rawWord(file, 1), padded("\xFFtree\xFF", 50));
    EXPECT_EQ(rawNumber(file, 1), 1);
    EXPECT_EQ(rawOwner(file, 1), padded("Parks", 72));
    EXPECT_EQ(rawActive(file, 1), 0);
    EXPECT_EQ(readFile(gProfanityListFile), rawRecord("untouched"));
    // After the save, the in-memory count matches the rows written.
    EXPECT_EQ(gCriticalWordCount, 2);
}

TEST_F(WordListTextTest, AMalformedImportWritesNothing) {
    const QByteArray old = rawRecord("keep");
    writeFile(gWordListFile, old);
    const WordListResult result = importWordRows(
        QStringLiteral("0\tgood\t\t\tTrue\n1\talso good\t\t\tFalse\n2\tbad\t\tTrue\n"), WordList::Critical);

    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.startsWith(QStringLiteral("line 3:"))) << result.message.toStdString();
    EXPECT_EQ(readFile(gWordListFile), old);
    // On failure the count is left at 0, not at the one record still in the file.
    EXPECT_EQ(gCriticalWordCount, 0);
}

TEST_F(WordListTextTest, ExportImportExportIsIdentity) {
    // Rows in sorted order, numbered by position: what a save of these rows produces.
    const QString text = QStringLiteral("0\tapple\tAnn\tann@example.org\tTrue\n"
                                        "1\tBanana\t\t\tFalse\n"
                                        "2\t big tree\tRen\u00E9e\t\tTrue\n"
                                        "3\t tree \t\tx@example.org\tTrue\n");
    for (const WordList list : {WordList::Critical, WordList::Profanity}) {
        SCOPED_TRACE(list == WordList::Critical ? "critical" : "profanity");
        // Export reads these global tables, not the file, so each pass needs LoadWordLists between
        // import and export.
        const WordTable& table = list == WordList::Critical ? gCriticalWords : gProfanityWords;
        ASSERT_TRUE(importWordRows(text, list).ok);
        ASSERT_TRUE(LoadWordLists());
        const QString first = exportWordRows(table);
        // The text is already sorted and numbered by position, so import followed by load
        // reproduces it exactly. A second round trip must then give the same text again.
        EXPECT_EQ(first, text);

        ASSERT_TRUE(importWordRows(first, list).ok);
        ASSERT_TRUE(LoadWordLists());
        EXPECT_EQ(exportWordRows(table), first);
    }
}

} // namespace
} // namespace talvo::test
