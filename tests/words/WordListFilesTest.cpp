// SPDX-License-Identifier: GPL-3.0-or-later
#include "words/WordListFiles.h"

#include "WordFileBytes.h"
#include "outside/Stamina.h"
#include "support/TalvoTest.h"
#include "words/WordRowsTable.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::test {
namespace {

// Joins whole records end to end; a word list file is nothing but consecutive 254-byte records,
// with no header and no separator.
QByteArray records(std::initializer_list<QByteArray> list) {
    QByteArray out;
    for (const QByteArray& r : list)
        out += r;
    return out;
}

// The rows an editor shows for a table: fields without padding, character 255 as a space.
WordRowsTable editorRows(const WordTable& table) {
    WordRowsTable rows;
    // Starts at 1 because entry 0 of a table is a blank entry (the tests expect its word to be 50
    // spaces), so editor row i-1 holds table entry i.
    for (std::size_t i = 1; i < table.size(); ++i) {
        QString word = TrimBlanks(table[i].Word);
        // Character 255 stands for a space inside a stored word. Showing it as a space gives the
        // editor text that GridToWordList turns back into 255, which is what lets a loaded word
        // such as one padded with 255 be saved back unchanged.
        word.replace(QChar(0xFF), QLatin1Char(' '));
        // The number column carries each record's number into the editor, and Active is written as
        // "True" or "False", texts that activeCellValue reads back as true and false.
        rows.appendRow({QString::number(table[i].Number), word, TrimBlanks(table[i].Owner),
                        TrimBlanks(table[i].Forward),
                        table[i].Active ? QStringLiteral("True") : QStringLiteral("False")});
    }
    return rows;
}

// Builds an editor row with an empty number cell. Its number then comes from its position among
// the rows: in the GridToWordList tests, "apple" in the row at index 5 is stored with number 5.
WordRow row(const char* word, const char* active = "True", const char* owner = "", const char* forward = "") {
    return {QString(), QString::fromUtf8(word), QString::fromUtf8(owner), QString::fromUtf8(forward),
            QString::fromUtf8(active)};
}

// The box text is the system's description for the error, followed directly by the error number in
// parentheses and a full stop, with no space before the parenthesis.
QString expectedLoadError(int error) {
    return QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('(') + QString::number(error) +
           QStringLiteral(").");
}

class WordListFilesTest : public TalvoTest {
protected:
    // Points both lists into this test's home directory; each test then writes there only the
    // files it needs.
    void SetUp() override {
        TalvoTest::SetUp();
        gWordListFile = homePath(QStringLiteral("talvo.wrd"));
        gProfanityListFile = homePath(QStringLiteral("prof.wrd"));
    }

    // Checks the single box a failed load shows. The " (" check below guards the exact joining of
    // description and number.
    void expectOneLoadError(int error) {
        ASSERT_EQ(m_dialogs.asked.size(), 1u);
        const MessageBoxRequest& box = m_dialogs.asked[0];
        EXPECT_EQ(box.text, expectedLoadError(error));
        EXPECT_TRUE(box.text.endsWith(QLatin1Char('(') + QString::number(error) + QStringLiteral(").")));
        EXPECT_FALSE(box.text.contains(QStringLiteral(" (")));
        EXPECT_EQ(box.title, QStringLiteral("Error..."));
        EXPECT_EQ(box.icon, MsgBoxIcon::Information);
        EXPECT_EQ(box.buttons, MsgBoxButtons::OK);
    }

    // Lists every entry in the home directory, hidden ones included, sorted by name, so a failed
    // save can be shown to leave no extra files behind.
    QStringList homeEntries() const {
        return QDir(home()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

// ---- Loading ---------------------------------------------------------------------------------

TEST_F(WordListFilesTest, LoadsAFileWrittenToTheLayoutAndSavesItBackByteForByte) {
    // A stored active value of 0xFFFF must load as true and 0x0000 as false.
    const QByteArray file = records({
        rawRecord("Fraud", 0, "Jos\xE9 Dupont", 0xFFFF, "audit@example.org"),
        rawRecord("secret", 1, "Legal", 0x0000, ""),
    });
    writeFile(gWordListFile, file);

    ASSERT_TRUE(LoadWordLists());
    EXPECT_TRUE(m_dialogs.asked.empty());
    // Two records give a count of 2 but a table of 3, because entry 0 is the blank entry.
    ASSERT_EQ(gCriticalWordCount, 2);
    ASSERT_EQ(gCriticalWords.size(), 3u);
    const WordRecord& first = gCriticalWords[1];
    EXPECT_EQ(first.Word, QStringLiteral("Fraud").leftJustified(50)); // kept as read, padding included
    EXPECT_EQ(first.Number, 0);
    EXPECT_EQ(first.Owner, QStringLiteral("Jos\u00E9 Dupont").leftJustified(72));
    EXPECT_TRUE(first.Active);
    EXPECT_EQ(first.Forward, QStringLiteral("audit@example.org").leftJustified(128));
    EXPECT_EQ(gCriticalWords[2].Word, QStringLiteral("secret").leftJustified(50));
    EXPECT_FALSE(gCriticalWords[2].Active);
    EXPECT_EQ(gCriticalWords[0].Word, QString(50, QLatin1Char(' ')));

    // Going from the loaded table to editor rows and saving must reproduce the file byte for byte,
    // so padding, numbers, active values and the text encoding all round-trip.
    WordRowsTable rows = editorRows(gCriticalWords);
    const WordListResult saved = SaveWordList(rows);
    ASSERT_TRUE(saved.ok) << saved.message.toStdString();
    EXPECT_EQ(readFile(gWordListFile), file);
}

TEST_F(WordListFilesTest, AWordPaddedWithCharacter255SurvivesLoadAndSave) {
    const QByteArray file = rawRecord("\xFFtree\xFF", 0, "Parks");
    writeFile(gWordListFile, file);

    ASSERT_TRUE(LoadWordLists());
    ASSERT_EQ(gCriticalWordCount, 1);
    EXPECT_EQ(TrimBlanks(gCriticalWords[1].Word), QStringLiteral("\u00FFtree\u00FF"));

    WordRowsTable rows = editorRows(gCriticalWords);
    EXPECT_EQ(rows.cell(0, WordColumn::Word), QStringLiteral(" tree "));
    ASSERT_TRUE(SaveWordList(rows).ok);
    EXPECT_EQ(readFile(gWordListFile), file);
}

TEST_F(WordListFilesTest, MissingFilesLoadAsEmptyListsAndAreCreatedEmpty) {
    // With mask 022 the created files are expected to get mode 0644. The old mask is restored
    // straight after the load so the rest of the process keeps its own mask.
    const mode_t previousMask = ::umask(022);
    const bool loaded = LoadWordLists();
    ::umask(previousMask);

    EXPECT_TRUE(loaded);
    EXPECT_TRUE(m_dialogs.asked.empty());
    EXPECT_EQ(gCriticalWordCount, 0);
    EXPECT_EQ(gProfanityWordCount, 0);
    // A size of 1 means only the blank entry 0 is present.
    EXPECT_EQ(gCriticalWords.size(), 1u);
    EXPECT_EQ(gProfanityWords.size(), 1u);
    for (const QString& path : {gWordListFile, gProfanityListFile}) {
        const QFileInfo info(path);
        EXPECT_TRUE(info.isFile()) << path.toStdString();
        EXPECT_EQ(info.size(), 0) << path.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << path.toStdString();
    }
}

TEST_F(WordListFilesTest, LoadingStopsAtABlankWordTheEndOfTheFileOr61Records) {
    struct Case {
        const char* name;
        QByteArray file;
        int expected; // entries loaded: the first `expected` records of the file
    };
    // Seventy records with distinct words and numbers 1 to 70, so the cap of 61 shows in exactly
    // which words are kept.
    QByteArray seventy;
    for (int i = 1; i <= 70; ++i)
        seventy += rawRecord("word" + QByteArray::number(i), static_cast<qint16>(i));
    // The cases show the rules. A word of only blanks and tabs counts as blank and ends the list,
    // while a word holding character 255 does not. A trailing partial record is ignored, and 61
    // records is the most ever taken, even from a longer file.
    const Case cases[] = {
        {"70 records", seventy, 61},
        {"61 records", seventy.left(61 * kRecordBytes), 61},
        {"blank third record", records({rawRecord("a"), rawRecord("b"), rawRecord(""), rawRecord("d"), rawRecord("e")}),
         2},
        {"blank first record", records({rawRecord("   "), rawRecord("b")}), 0},
        {"word of blanks and tabs", records({rawRecord("a"), rawRecord(" \t \t")}), 1},
        {"word of character 255 only", records({rawRecord("\xFF"), rawRecord("b")}), 2},
        {"trailing partial record", records({rawRecord("a"), rawRecord("b"), rawRecord("c").left(100)}), 2},
        {"one byte", QByteArray("x"), 0},
        {"empty file", QByteArray(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_dialogs.asked.clear();
        writeFile(gWordListFile, c.file);
        // The same bytes go into both files, so each case checks both lists at once.
        writeFile(gProfanityListFile, c.file);

        ASSERT_TRUE(LoadWordLists());
        EXPECT_TRUE(m_dialogs.asked.empty());
        EXPECT_EQ(gCriticalWordCount, c.expected);
        EXPECT_EQ(gProfanityWordCount, c.expected);
        ASSERT_EQ(gCriticalWords.size(), static_cast<std::size_t>(c.expected + 1));
        ASSERT_EQ(gProfanityWords.size(), static_cast<std::size_t>(c.expected + 1));
        for (int i = 1; i <= c.expected; ++i) {
            // Each loaded word equals its 50 raw bytes read as Latin-1, padding included. This
            // holds for these words, which are plain ASCII.
            const QString wordInFile = QString::fromLatin1(rawWord(c.file, i - 1));
            EXPECT_EQ(gCriticalWords[i].Word, wordInFile) << "entry " << i;
            EXPECT_EQ(gProfanityWords[i].Word, wordInFile) << "entry " << i;
        }
        EXPECT_EQ(readFile(gWordListFile), c.file); // loading never writes
    }
}

TEST_F(WordListFilesTest, AnUnreadableCriticalListIsReportedAndLeavesItsCountZero) {
    // Filled with stale sizes first, so the test shows that a failed critical load resets that
    // list to count 0 and table size 1, while the profanity list keeps what it had.
    gCriticalWordCount = 4;
    gCriticalWords.assign(5, WordRecord{});
    gProfanityWords.assign(3, WordRecord{});
    gProfanityWordCount = 2;
    writeFile(gProfanityListFile, rawRecord("p"));
    // A directory at the file's path makes opening it fail with EISDIR.
    ASSERT_TRUE(QDir().mkpath(gWordListFile)); // a directory where the file should be

    EXPECT_FALSE(LoadWordLists());
    expectOneLoadError(EISDIR);
    EXPECT_EQ(gCriticalWordCount, 0);
    EXPECT_EQ(gCriticalWords.size(), 1u);
    // The profanity list is loaded only after the critical list, so its stale values survive.
    EXPECT_EQ(gProfanityWordCount, 2); // the profanity list is not reached
    EXPECT_EQ(gProfanityWords.size(), 3u);
}

TEST_F(WordListFilesTest, AnUnreadableProfanityListKeepsItsPreviousCount) {
    writeFile(gWordListFile, records({rawRecord("a"), rawRecord("b")}));
    // The profanity count must stay at its previous value of 3, together with its 4-entry table,
    // rather than being reset.
    gProfanityWords.assign(4, WordRecord{});
    gProfanityWordCount = 3;
    ASSERT_TRUE(QDir().mkpath(gProfanityListFile));

    EXPECT_FALSE(LoadWordLists());
    expectOneLoadError(EISDIR);
    EXPECT_EQ(gCriticalWordCount, 2);
    EXPECT_EQ(gProfanityWordCount, 3);
    EXPECT_EQ(gProfanityWords.size(), 4u); // the count still matches its table
}

TEST_F(WordListFilesTest, AMissingDirectoryIsAnError) {
    // The file's directory does not exist. Loading must fail with ENOENT rather than create the
    // directory, and it stops before creating the profanity file.
    gWordListFile = homePath(QStringLiteral("no-such-dir/talvo.wrd"));

    EXPECT_FALSE(LoadWordLists());
    expectOneLoadError(ENOENT);
    EXPECT_FALSE(QFileInfo::exists(home() + QStringLiteral("no-such-dir")));
    EXPECT_FALSE(QFileInfo::exists(gProfanityListFile)); // stopped before the profanity list
}

// ---- From rows to a table ----------------------------------------------------------------------

TEST_F(WordListFilesTest, GridToWordListTakesNonBlankRowsWithTheirRowNumbersSortedByWord) {
    // The rows sit at indices 0 to 6. The blank ones (1, 3, 4 and 6) are dropped. The expected
    // order apple, Mango, zebra shows the sort ignores case, since byte order would put Mango
    // before apple.
    WordRowsTable rows({row("zebra", "True", "Zoe"), row(""), row("Mango", "False"), row("    "), row("\t"),
                        row("apple", "True", "", "fruit@example.org"), row("")});
    // Three stale entries are discarded. The result holds only the blank entry plus the three
    // words.
    WordTable table(3); // replaced, not appended to

    GridToWordList(rows, table);

    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0].Word, QString(50, QLatin1Char(' ')));
    struct Expected {
        const char* word;
        qint16 number;
        bool active;
    };
    const Expected expected[] = {{"apple", 5, true}, {"Mango", 2, false}, {"zebra", 0, true}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(table[i + 1].Word, QString::fromLatin1(expected[i].word).leftJustified(50)) << i;
        EXPECT_EQ(table[i + 1].Number, expected[i].number) << i;
        EXPECT_EQ(table[i + 1].Active, expected[i].active) << i;
    }
    EXPECT_EQ(table[1].Forward, QStringLiteral("fruit@example.org").leftJustified(128));
    EXPECT_EQ(table[3].Owner, QStringLiteral("Zoe").leftJustified(72));
}

TEST_F(WordListFilesTest, GridToWordListStoresBlanksInsideTheWordAsCharacter255AndCutsLongCells) {
    // Leading, inner and trailing blanks in a word all become character 255. Cells longer than a
    // field are cut to 50, 72 and 128 characters. The 255-word sorts after the row of 'w'
    // characters.
    WordRowsTable rows({row(" big tree ", "True", "", ""),
                        {QString(), QString(60, QLatin1Char('w')), QString(80, QLatin1Char('o')),
                         QString(130, QLatin1Char('f')), QStringLiteral("True")}});
    WordTable table;
    GridToWordList(rows, table);

    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[1].Word, QString(50, QLatin1Char('w')));
    EXPECT_EQ(table[1].Owner, QString(72, QLatin1Char('o')));
    EXPECT_EQ(table[1].Forward, QString(128, QLatin1Char('f')));
    EXPECT_EQ(table[2].Word, QStringLiteral("\u00FFbig\u00FFtree\u00FF").leftJustified(50));
}

TEST_F(WordListFilesTest, ActiveCellTexts) {
    struct Case {
        const char* text;
        bool active;
    };
    // Active texts are read as follows. "true" and "false" match in any case once surrounding
    // blanks are trimmed. Other texts count as numbers, true when non-zero. Text that is neither,
    // like "yes", "Tru", "nan" or only blanks, is false.
    const Case cases[] = {
        {"True", true}, {"TRUE", true}, {"true", true}, {" True\t", true}, {"False", false}, {"fAlSe", false},
        {"", false},    {"-1", true},   {"1", true},    {"2.5", true},     {"0", false},     {"0.0", false},
        {"yes", false}, {"Tru", false}, {"nan", false}, {"   ", false},
    };
    WordRowsTable rows;
    for (const Case& c : cases)
        rows.appendRow(row("w", c.text));
    WordTable table;
    GridToWordList(rows, table); // all words equal: the stable sort keeps row order
    ASSERT_EQ(table.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(activeCellValue(QString::fromUtf8(cases[i].text)), cases[i].active) << '"' << cases[i].text << '"';
        EXPECT_EQ(table[i + 1].Active, cases[i].active) << '"' << cases[i].text << '"';
    }
}

// ---- Saving ----------------------------------------------------------------------------------

TEST_F(WordListFilesTest, SavingWritesOneRecordPerNonBlankRowInSortedOrder) {
    // The old file has four records and the save writes three, so an exact size of 3 × 254 bytes
    // shows the file was cut short rather than overwritten in place.
    writeFile(gWordListFile, records({rawRecord("old1"), rawRecord("old2"), rawRecord("old3"), rawRecord("old4")}));
    WordRowsTable rows({row("zebra", "True", "Zoe", "zoe@example.org"), row(""), row("Mango", "False"), row("   "),
                        row(""), row("apple")});

    const WordListResult result = SaveWordList(rows);
    ASSERT_TRUE(result.ok) << result.message.toStdString();

    const QByteArray file = readFile(gWordListFile);
    ASSERT_EQ(file.size(), 3 * kRecordBytes); // no header, nothing left of the longer old file
    EXPECT_EQ(rawWord(file, 0), padded("apple", 50));
    // Numbers come from the row positions: apple was row 5, Mango row 2 and zebra row 0. Active is
    // stored as 0xFFFF for true and 0 for false.
    EXPECT_EQ(rawNumber(file, 0), 5);
    EXPECT_EQ(rawActive(file, 0), 0xFFFF);
    EXPECT_EQ(rawWord(file, 1), padded("Mango", 50));
    EXPECT_EQ(rawNumber(file, 1), 2);
    EXPECT_EQ(rawActive(file, 1), 0);
    EXPECT_EQ(rawWord(file, 2), padded("zebra", 50));
    EXPECT_EQ(rawNumber(file, 2), 0);
    EXPECT_EQ(rawOwner(file, 2), padded("Zoe", 72));
    EXPECT_EQ(rawForward(file, 2), padded("zoe@example.org", 128));

    EXPECT_EQ(gCriticalWordCount, 3);
    ASSERT_EQ(gCriticalWords.size(), 4u);
    EXPECT_EQ(gCriticalWords[3].Word, QStringLiteral("zebra").leftJustified(50));

    // Reloading the saved file gives the same count, so what was written is loadable.
    ASSERT_TRUE(LoadWordLists());
    EXPECT_EQ(gCriticalWordCount, 3);
}

TEST_F(WordListFilesTest, SavingRewritesOnlyTheListBeingEdited) {
    for (const bool profanity : {false, true}) {
        SCOPED_TRACE(profanity ? "profanity list" : "critical list");
        const QByteArray critical = records({rawRecord("alpha"), rawRecord("beta")});
        const QByteArray prof = records({rawRecord("gamma"), rawRecord("delta"), rawRecord("eps")});
        writeFile(gWordListFile, critical);
        writeFile(gProfanityListFile, prof);
        ASSERT_TRUE(LoadWordLists());
        const WordTable criticalBefore = gCriticalWords;
        const WordTable profanityBefore = gProfanityWords;

        // gCtrlKeyDown picks which list SaveWordList writes: false means the critical list and
        // true the profanity list.
        gCtrlKeyDown = profanity;
        WordRowsTable rows({row("new")});
        ASSERT_TRUE(SaveWordList(rows).ok);

        const QString& edited = profanity ? gProfanityListFile : gWordListFile;
        const QString& other = profanity ? gWordListFile : gProfanityListFile;
        EXPECT_EQ(readFile(edited), rawRecord("new"));
        EXPECT_EQ(readFile(other), profanity ? critical : prof);
        EXPECT_EQ(profanity ? gProfanityWordCount : gCriticalWordCount, 1);
        EXPECT_EQ(profanity ? gCriticalWordCount : gProfanityWordCount, profanity ? 2 : 3);
        const WordTable& untouched = profanity ? gCriticalWords : gProfanityWords;
        const WordTable& untouchedBefore = profanity ? criticalBefore : profanityBefore;
        ASSERT_EQ(untouched.size(), untouchedBefore.size());
        for (std::size_t i = 0; i < untouched.size(); ++i)
            EXPECT_EQ(untouched[i].Word, untouchedBefore[i].Word);
    }
}

// Limits the size of files this process may write while it lives; a write past the limit fails
// with EFBIG as on a full disk.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored before the limit is lowered, so a write past the limit fails with EFBIG
    // instead of ending the process. Only the soft limit is changed, keeping the hard limit so the
    // old soft limit can be restored.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        m_ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Restores the limit before the signal handler, so the default action of SIGXFSZ comes back
    // only once writes can no longer pass the lowered limit.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    // Not copyable, so the restoring destructor runs exactly once.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return m_ok; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_ok = false;
};

TEST_F(WordListFilesTest, ASaveThatFailsHalfwayLeavesTheOldFileAndTable) {
    const QByteArray old = records({rawRecord("keep1"), rawRecord("keep2")});
    writeFile(gWordListFile, old);
    ASSERT_TRUE(LoadWordLists());
    WordRowsTable rows;
    for (int i = 0; i < 10; ++i)
        rows.appendRow(row(QByteArray("word" + QByteArray::number(i)).constData()));

    WordListResult result;
    {
        // Three records fill 762 bytes, exactly the limit, so writing the fourth fails. The block
        // ends before the checks, so reading the files afterwards runs without the limit.
        FileSizeLimit limit(3 * kRecordBytes); // the fourth record of ten does not fit
        ASSERT_TRUE(limit.ok());
        result = SaveWordList(rows);
    }

    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.contains(gWordListFile)) << result.message.toStdString();
    // Both the old file and the loaded table must be as before the save.
    EXPECT_EQ(readFile(gWordListFile), old);
    EXPECT_EQ(gCriticalWordCount, 2);
    ASSERT_EQ(gCriticalWords.size(), 3u);
    EXPECT_EQ(gCriticalWords[1].Word, QStringLiteral("keep1").leftJustified(50));
    // prof.wrd is here because the earlier load created the missing profanity file empty. Anything
    // besides these two entries would be left over from the failed save.
    EXPECT_EQ(homeEntries(), (QStringList{QStringLiteral("prof.wrd"), QStringLiteral("talvo.wrd")})); // no debris
}

TEST_F(WordListFilesTest, ASaveOverADirectoryFailsAndLeavesItAlone) {
    // A directory with a file inside sits where the list file should be. The save must fail
    // without removing or changing either.
    ASSERT_TRUE(QDir().mkpath(gWordListFile));
    writeFile(gWordListFile + QStringLiteral("/inside"), "x");
    WordRowsTable rows({row("word")});

    const WordListResult result = SaveWordList(rows);

    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.message.isEmpty());
    EXPECT_TRUE(QFileInfo(gWordListFile).isDir());
    EXPECT_EQ(readFile(gWordListFile + QStringLiteral("/inside")), QByteArray("x"));
    EXPECT_EQ(gCriticalWordCount, 0);
    EXPECT_EQ(gCriticalWords.size(), 1u);
}

TEST_F(WordListFilesTest, ASaveIntoADirectoryThatCannotBeWrittenLeavesTheOldFile) {
    // The superuser ignores directory permissions, so the locked directory would not make the save
    // fail.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser writes into any directory";
    const QString dir = homePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(dir));
    gWordListFile = dir + QStringLiteral("/talvo.wrd");
    const QByteArray old = rawRecord("keep");
    writeFile(gWordListFile, old);
    // Mode 0555 forbids creating, removing or renaming entries in the directory, while the old
    // file itself stays writable. Write permission is given back right after the save so the test
    // home can be cleaned up.
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0555), 0);
    WordRowsTable rows({row("new")});

    const WordListResult result = SaveWordList(rows);
    ::chmod(QFile::encodeName(dir).constData(), 0755);

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(readFile(gWordListFile), old);
}

} // namespace
} // namespace talvo::test
