// SPDX-License-Identifier: GPL-3.0-or-later
// Searching raw files for a word (DxFileSearch).

#include "outside/FileTestSupport.h"
#include "outside/Stamina.h"
#include "outside/StaminaDetail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace talvo::test {
namespace {

// "Grüße" in Windows-1252 and in UTF-8.
const QByteArray kGreetingAnsi("Gr\xFC\xDF"
                               "e");
const QByteArray kGreetingUtf8("Gr\xC3\xBC\xC3\x9F"
                               "e");
const QString kGreeting = QString::fromUtf8("Grüße");

TEST(FileSearch, FindsTheEarliestOccurrence) {
    struct Case {
        const char* what;
        QByteArray content;
        QString text;
        qint64 expected;
    };
    const Case cases[] = {
        {"lower-case word in mixed-case file", "Hello World", QStringLiteral("world"), 7},
        {"upper-case word in lower-case file", "say hello", QStringLiteral("HELLO"), 5},
        {"first of several", "abcabcabc", QStringLiteral("bc"), 2},
        {"at the very start", "word", QStringLiteral("word"), 1},
        {"at the very end", "the last word", QStringLiteral("word"), 10},
        {"longer than the file", "abc", QStringLiteral("abcd"), 0},
        {"absent", "nothing to see", QStringLiteral("secret"), 0},
        {"empty file", "", QStringLiteral("x"), 0},
        {"empty text", "anything", QString(), 0},
        {"after NUL bytes", QByteArray("\0\0abc", 5), QStringLiteral("ABC"), 3},
        {"blank-delimited word", "a foo b", QStringLiteral(" foo "), 2},
        {"blank-delimited word inside a longer word", "afoob foo", QStringLiteral(" foo "), 0},
        {"'[' is not the upper case of '{'", "{", QStringLiteral("["), 0},
        {"'@' is not the upper case of '`'", "`", QStringLiteral("@"), 0},
        {"Windows-1252 spelling", "xx" + kGreetingAnsi, kGreeting, 3},
        {"UTF-8 spelling", "xxx" + kGreetingUtf8, kGreeting, 4},
        {"ASCII letters fold in a non-ASCII word", "gR" + kGreetingAnsi.mid(2), kGreeting, 1},
        {"non-ASCII letters do not fold",
         "GR\xDC\xDF"
         "E",
         kGreeting, 0},
        {"the other spelling may come first", "ab" + kGreetingUtf8 + kGreetingAnsi + " and more text", kGreeting, 3},
        {"and the Windows-1252 one too", "ab" + kGreetingAnsi + kGreetingUtf8 + " and more text", kGreeting, 3},
        {"euro sign as Windows-1252 byte", "price: \x80", QString::fromUtf8("€"), 8},
        {"euro sign in UTF-8", "price: \xE2\x82\xAC", QString::fromUtf8("€"), 8},
        {"text outside Windows-1252 is looked for in UTF-8 only", "?? \xE6\x97\xA5\xE6\x9C\xAC",
         QString::fromUtf8("日本"), 4},
        {"no question-mark spelling for such text", "??", QString::fromUtf8("日本"), 0},
        {"the signature line", "From: a\r\n\r\nMessage auditing by Varnholt TALVO\r\n",
         QStringLiteral("Message auditing by Varnholt TALVO"), 12},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        const QString file = dir.write(QStringLiteral("message"), c.content);
        EXPECT_EQ(DxFileSearch(file, c.text, 1, 0), c.expected) << c.what;
    }
}

TEST(FileSearch, UnreadableFileGivesMinusOne) {
    ScratchDir dir;
    EXPECT_EQ(DxFileSearch(dir.file(QStringLiteral("missing")), QStringLiteral("x")), -1) << "missing file";
    EXPECT_EQ(DxFileSearch(dir.path(), QStringLiteral("x")), -1) << "a directory";
    const QString fifo = dir.file(QStringLiteral("fifo"));
    ASSERT_EQ(mkfifo(native(fifo).constData(), 0600), 0);
    EXPECT_EQ(DxFileSearch(fifo, QStringLiteral("x")), -1) << "a fifo without a writer is not waited for";
}

// Every placement of either spelling against small chunk sizes: matches that straddle one or
// several chunk boundaries, and the earliest of two spellings of different lengths.
TEST(FileSearch, MatchesAcrossChunkBoundaries) {
    ScratchDir dir;
    const QString file = dir.file(QStringLiteral("message"));
    const QByteArray filler(40, '.');
    for (const qsizetype chunk : {1, 2, 3, 4, 7, 16}) {
        for (qsizetype at = 0; at < 24; ++at) {
            const struct {
                const char* what;
                QByteArray content;
            } placements[] = {
                {"Windows-1252", filler.left(at) + kGreetingAnsi + filler},
                {"UTF-8", filler.left(at) + kGreetingUtf8 + filler},
                {"UTF-8 before Windows-1252", filler.left(at) + kGreetingUtf8 + "." + kGreetingAnsi + filler},
                {"Windows-1252 before UTF-8", filler.left(at) + kGreetingAnsi + kGreetingUtf8 + filler},
            };
            for (const auto& p : placements) {
                ASSERT_TRUE(writeBytes(file, p.content));
                ASSERT_EQ(detail::fileSearch(file, kGreeting.toUpper().left(2) + kGreeting.mid(2), chunk), at + 1)
                    << p.what << " at " << at << ", chunk " << chunk;
            }
            ASSERT_TRUE(writeBytes(file, filler.left(at) + kGreetingUtf8.left(6)));
            ASSERT_EQ(detail::fileSearch(file, kGreeting, chunk), 0)
                << "cut-off word at the end, at " << at << ", chunk " << chunk;
        }
    }
}

TEST(FileSearch, LargeFileAroundPowerOfTwoOffsets) {
    ScratchDir dir;
    const QString file = dir.file(QStringLiteral("large"));
    const QByteArray word("Needle");
    const qint64 size = 5 * 1024 * 1024;
    QByteArray content(size, 'x');
    ASSERT_TRUE(writeBytes(file, content));
    EXPECT_EQ(DxFileSearch(file, QStringLiteral("needle")), 0) << "absent in a large file";

    for (const qint64 boundary : {qint64(4096), qint64(65536), qint64(1) << 20, qint64(2) << 20, qint64(4) << 20}) {
        for (const qint64 before : {qint64(1), qint64(3), qint64(5), qint64(6)}) {
            const qint64 at = boundary - before;
            QByteArray placed = content;
            placed.replace(at, word.size(), word);
            ASSERT_TRUE(writeBytes(file, placed));
            EXPECT_EQ(DxFileSearch(file, QStringLiteral("NEEDLE")), at + 1)
                << "word starting " << before << " bytes before offset " << boundary;
        }
    }
    QByteArray atEnd = content;
    atEnd.replace(size - word.size(), word.size(), word);
    ASSERT_TRUE(writeBytes(file, atEnd));
    EXPECT_EQ(DxFileSearch(file, QStringLiteral("needle")), size - word.size() + 1) << "word ending the file";
}

} // namespace
} // namespace talvo::test
