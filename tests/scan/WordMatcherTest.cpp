// SPDX-License-Identifier: GPL-3.0-or-later
// The one-sweep word matcher: the same answers as one DxFileSearch per word, the signature line,
// matches across the four streams and across blocks and pieces, and files that cannot be read.

#include "scan/WordMatcher.h"

#include "common/modGlobals.h"
#include "outside/FileTestSupport.h"
#include "outside/Stamina.h"

#include <QStringList>
#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>

namespace talvo::test {
namespace {

// Tests WordMatcher against DxFileSearch, which serves as the reference: each case is first
// checked with DxFileSearch, so a wrong expectation fails as a bad case rather than as a matcher
// fault. The matcher is then run three ways: in memory with scan, from disk with scanFile, and
// piece by piece with a Sweep. All three must give the same per-word answers and the same
// signature flag. The cases cover ASCII-only case folding, literal blanks, and Windows-1252 and
// UTF-8 spellings. They also cover overlapping word sets, matches that straddle quarter and block
// boundaries, files that cannot be read, and seeded random data.
const QString kSignature = QString::fromLatin1(kSignatureLine);

// The span only views the array's bytes, so it is valid while the array lives; a temporary
// argument lives to the end of the full expression, which covers the scan call it feeds.
std::span<const std::byte> bytesOf(const QByteArray& data) {
    return std::as_bytes(std::span(data.constData(), static_cast<std::size_t>(data.size())));
}

// "Grüße" in Windows-1252 and in UTF-8.
const QByteArray kGreetingAnsi("Gr\xFC\xDF"
                               "e");
// The literals are split before "e" because a hex escape consumes every following hex digit, so
// "\xDFe" would be read as a single escape.
const QByteArray kGreetingUtf8("Gr\xC3\xBC\xC3\x9F"
                               "e");
const QString kGreeting = QString::fromUtf8("Grüße");

// Keeps failure messages readable: up to 80 bytes are shown as hex, and anything longer only by
// size, for example "300000 bytes".
std::string describe(const QByteArray& content) {
    return content.size() <= 80 ? content.toHex(' ').toStdString() : std::to_string(content.size()) + " bytes";
}

// One word against one file's content, with the answer expected. Every case is also put to
// DxFileSearch, so the table cannot drift from the routine the matcher stands in for.
struct WordCase {
    const char* what;
    QByteArray content;
    QString word;
    // The answer that DxFileSearch and all of the matcher's entry points must give for this word
    // in this content.
    bool expected;
};

// One scratch file is rewritten for every case. ASSERT inside the loop returns from this function,
// so a single failing case skips the rest rather than piling up follow-on failures.
void checkCases(const std::vector<WordCase>& cases) {
    ScratchDir dir;
    const QString file = dir.file(QStringLiteral("message"));
    for (const WordCase& c : cases) {
        ASSERT_TRUE(writeBytes(file, c.content));
        // A positive result from DxFileSearch counts as found, and this check runs before the
        // matcher so that the table itself is validated.
        ASSERT_EQ(DxFileSearch(file, c.word) > 0, c.expected) << "the case itself is wrong: " << c.what;
        // A fresh matcher holds only this case's word, so found must have exactly one entry.
        const WordMatcher matcher(QStringList{c.word});
        const WordMatcher::Result inMemory = matcher.scan(bytesOf(c.content));
        ASSERT_EQ(inMemory.found.size(), 1u);
        EXPECT_EQ(inMemory.found[0], c.expected) << c.what;
        // Reads the bytes just written back from disk, so the file path must agree with the
        // in-memory answer.
        const WordMatcher::Result onDisk = matcher.scanFile(file);
        EXPECT_TRUE(onDisk.ok()) << c.what;
        EXPECT_EQ(onDisk.found[0], c.expected) << c.what << " (file)";
    }
}

// '[' and '{', '@' and '`', '^' and '~' differ only by bit 0x20, as ASCII letters do, so a fold
// that flipped 0x20 on every byte would wrongly match them. The same holds for the byte pairs 0xC4
// and 0xE4.
TEST(WordMatcher, FoldsOnlyAsciiLetters) {
    checkCases({
        {"lower-case word in mixed-case file", "Hello World", QStringLiteral("world"), true},
        {"upper-case word in lower-case file", "say hello", QStringLiteral("HELLO"), true},
        {"mixed case both sides", "sEcReT", QStringLiteral("SeCrEt"), true},
        {"'[' is not the upper case of '{'", "{", QStringLiteral("["), false},
        {"'@' is not the upper case of '`'", "`", QStringLiteral("@"), false},
        {"'^' is not the upper case of '~'", "~", QStringLiteral("^"), false},
        {"digits match only themselves", "a1b", QStringLiteral("A1B"), true},
        {"Windows-1252 upper-case A umlaut is not a umlaut", "\xC4", QString::fromUtf8("ä"), false},
        {"nor the other way", "\xE4", QString::fromUtf8("Ä"), false},
        {"UTF-8 A umlaut is not a umlaut", "\xC3\x84", QString::fromUtf8("ä"), false},
        {"ASCII letters fold inside a non-ASCII word",
         "gR\xFC\xDF"
         "E",
         kGreeting, true},
        {"non-ASCII letters do not fold",
         "GR\xDC\xDF"
         "E",
         kGreeting, false},
        {"NUL bytes are ordinary bytes", QByteArray("\0\0abc", 5), QStringLiteral("ABC"), true},
        {"word longer than the file", "abc", QStringLiteral("abcd"), false},
        {"empty file", "", QStringLiteral("x"), false},
    });
}

// A blank before and after a word asks for the whole word between two blanks.
TEST(WordMatcher, BlanksAroundAWordAreMatchedLiterally) {
    // The blanks are literal space bytes: a tab, a line break or the edge of the file does not
    // stand in for them, as the cases below show.
    const QString tree = QStringLiteral(" tree ");
    // With a blank on one side only, the word matches the start or the end of any longer word, as
    // in "treetop" and "entree".
    checkCases({
        {"between blanks", "a tree here", tree, true},
        {"upper case between blanks", "A TREE HERE", tree, true},
        {"more blanks around", "a   tree   here", tree, true},
        {"a longer word starting with it", "a treetop", tree, false},
        {"a longer word ending with it", "a street here", tree, false},
        {"before a line break", "a tree\nhere", tree, false},
        {"before CR LF", "a tree\r\n", tree, false},
        {"after a line break", "a\ntree here", tree, false},
        {"at the start of the file", "tree here", tree, false},
        {"at the end of the file", "a tree", tree, false},
        {"between tabs", "a\ttree\there", tree, false},
        {"leading blank only: start of a word", "a treetop", QStringLiteral(" tree"), true},
        {"leading blank only: not inside", "street", QStringLiteral(" tree"), false},
        {"trailing blank only: end of a word", "an entree here", QStringLiteral("tree "), true},
        {"trailing blank only: not inside", "a treetop", QStringLiteral("tree "), false},
        {"two words with one blank", "one two", QStringLiteral("one two"), true},
        {"two words with two blanks", "one  two", QStringLiteral("one two"), false},
        {"a blank alone", "a b", QStringLiteral(" "), true},
        {"a blank alone, none there", "ab\n", QStringLiteral(" "), false},
    });
}

// A word matches when its whole Windows-1252 spelling or its whole UTF-8 spelling occurs; a mix of
// the two does not. A character with no Windows-1252 byte makes that spelling impossible instead
// of turning into '?'. A code such as 0x81 matches the byte of the same value.
TEST(WordMatcher, NonAsciiWordsMatchInBothSpellings) {
    checkCases({
        {"Windows-1252 spelling", "xx" + kGreetingAnsi, kGreeting, true},
        {"UTF-8 spelling", "xxx" + kGreetingUtf8, kGreeting, true},
        {"half of each spelling",
         "Gr\xFC\xC3\x9F"
         "e",
         kGreeting, false},
        {"UTF-8 cut short at the end", "x" + kGreetingUtf8.left(6), kGreeting, false},
        {"euro sign as Windows-1252 byte", "price: \x80", QString::fromUtf8("€"), true},
        {"euro sign in UTF-8", "price: \xE2\x82\xAC", QString::fromUtf8("€"), true},
        {"euro sign in UTF-8 cut short", "price: \xE2\x82", QString::fromUtf8("€"), false},
        {"text outside Windows-1252: UTF-8", "?? \xE6\x97\xA5\xE6\x9C\xAC", QString::fromUtf8("日本"), true},
        {"text outside Windows-1252: no '?' spelling", "??", QString::fromUtf8("日本"), false},
        {"mixed text outside Windows-1252 with ASCII", "SAY \xE6\x97\xA5", QString::fromUtf8("say 日"), true},
        {"one character outside the code page spoils the Windows-1252 spelling", "caf\xE9 \x3F",
         QString::fromUtf8("café 日"), false},
        {"but not the UTF-8 one", "CAF\xC3\xA9 \xE6\x97\xA5", QString::fromUtf8("café 日"), true},
        {"an unassigned code maps to itself", "\x81", QString(QChar(0x81)), true},
        {"Latin-1 character above 0x9F", "\xE9t\xE9", QString::fromUtf8("été"), true},
        {"blanks around a non-ASCII word",
         "ein Gr\xC3\xBC\xC3\x9F"
         "e da",
         QLatin1Char(' ') + kGreeting + QLatin1Char(' '), true},
    });
}

// Several words at once: every one is reported on its own, however they overlap.
TEST(WordMatcher, ReportsEveryWordOfOverlappingSets) {
    // Like WordCase, but with a list of words and one expected answer per word, in the same order.
    struct Case {
        const char* what;
        QByteArray content;
        QStringList words;
        std::vector<bool> expected;
    };
    // In "ushers", "she" covers bytes 1 to 3, "he" bytes 2 to 3 and "hers" bytes 2 to 5, and "his"
    // never occurs. In "aaab", the failed "aaaa" must not hide "aab" and "ab", which end at the
    // same 'b'. The bytes C3 A9 are both the UTF-8 "é" and the Windows-1252 "Ã©", so both words
    // are found, while "É" is not, since non-ASCII letters do not fold.
    const Case cases[] = {
        {"the classic four",
         "ushers",
         {QStringLiteral("he"), QStringLiteral("she"), QStringLiteral("his"), QStringLiteral("hers")},
         {true, true, false, true}},
        {"suffixes of one another",
         "xxabcdxx",
         {QStringLiteral("abcd"), QStringLiteral("bcd"), QStringLiteral("cd"), QStringLiteral("d"),
          QStringLiteral("bcde")},
         {true, true, true, true, false}},
        {"prefixes of one another",
         "abcde",
         {QStringLiteral("a"), QStringLiteral("abc"), QStringLiteral("abcde"), QStringLiteral("abcdef")},
         {true, true, true, false}},
        {"a word inside another", "xbcx", {QStringLiteral("abcd"), QStringLiteral("bc")}, {false, true}},
        {"shared prefixes",
         "the internet and international interviews",
         {QStringLiteral("inter"), QStringLiteral("internal"), QStringLiteral("international"),
          QStringLiteral("internet"), QStringLiteral("interview"), QStringLiteral("interval"),
          QStringLiteral("intern "), QStringLiteral("nation")},
         {true, false, true, true, true, false, false, true}},
        {"a failed long match hides a short one",
         "aaab",
         {QStringLiteral("aaaa"), QStringLiteral("aab"), QStringLiteral("ab")},
         {false, true, true}},
        {"self-overlapping word",
         "abababx",
         {QStringLiteral("ababa"), QStringLiteral("babab"), QStringLiteral("ababab"), QStringLiteral("abababa")},
         {true, true, true, false}},
        {"the same word twice, in two cases",
         "a Tree",
         {QStringLiteral("tree"), QStringLiteral("TREE"), QStringLiteral("free")},
         {true, true, false}},
        {"empty words never match and spoil nothing",
         "any text",
         {QString(), QStringLiteral("text"), QString()},
         {false, true, false}},
        {"one spelling serving two words: UTF-8 of one, Windows-1252 of the other",
         "x\xC3\xA9x",
         {QString::fromUtf8("é"), QString::fromUtf8("Ã©"), QString::fromUtf8("É")},
         {true, true, false}},
        {"the Windows-1252 spelling alone", "x\xE9x", {QString::fromUtf8("é"), QString::fromUtf8("Ã©")}, {true, false}},
        {"no words at all", "text", {}, {}},
    };
    for (const Case& c : cases) {
        const WordMatcher matcher(c.words);
        const WordMatcher::Result r = matcher.scan(bytesOf(c.content));
        EXPECT_EQ(r.found, c.expected) << c.what;
        // None of these contents hold the signature line, so the flag must stay false.
        EXPECT_FALSE(r.signature) << c.what;
        // anyWord must be true exactly when some expected entry is true, and false for an empty
        // word list.
        EXPECT_EQ(r.anyWord(), std::find(c.expected.begin(), c.expected.end(), true) != c.expected.end()) << c.what;
    }
}

// The signature flag folds ASCII case like words do, but a line break inside the line or a missing
// last byte clears it.
TEST(WordMatcher, FindsTheSignatureLine) {
    struct Case {
        const char* what;
        QByteArray content;
        bool signature;
    };
    const QByteArray line(kSignatureLine);
    const Case cases[] = {
        {"in an alert", "From: a\r\n\r\nSecret stuff\r\n" + line + "\r\n", true},
        {"at the very start", line, true},
        {"at the very end", "xyz " + line, true},
        {"in other letter case", "MESSAGE AUDITING BY varnholt talvo", true},
        {"cut short", line.chopped(1), false},
        {"broken by a line break", "Message auditing by\r\nVarnholt TALVO", false},
        {"absent", "Secret stuff", false},
        {"empty file", "", false},
    };
    for (const Case& c : cases) {
        // The flag must not depend on the word list: it is checked with no words, with an
        // unrelated word, and with the signature itself plus a word taken from inside it.
        for (const QStringList& words : {QStringList{}, QStringList{QStringLiteral("secret")},
                                         QStringList{kSignature, QStringLiteral("auditing")}}) {
            const WordMatcher matcher(words);
            EXPECT_EQ(matcher.scan(bytesOf(c.content)).signature, c.signature)
                << c.what << " with " << words.size() << " words";
        }
    }
    // The lowered signature given as a word gets its own found slot, reported independently of the
    // signature flag.
    const WordMatcher matcher(QStringList{QStringLiteral("secret"), kSignature.toLower()});
    const WordMatcher::Result r = matcher.scan(bytesOf("x " + line));
    EXPECT_EQ(r.found, (std::vector<bool>{false, true})) << "a word equal to the signature is a word like any other";
    EXPECT_TRUE(r.signature);
}

// Every placement of a word around each quarter boundary of small buffers, for words shorter
// and longer than a quarter: the four streams must neither lose nor invent a match.
TEST(WordMatcher, MatchesAcrossQuarterBoundaries) {
    // Mixed case makes the planted spelling differ in case from the lower-case word, and 46
    // characters are enough for the longest length of 40.
    const QByteArray alphabet = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789aBcDeFgHiJ";
    // Small buffers have small quarters, for example 25 bytes in a 100-byte buffer, so lengths 34
    // and 40 exceed a quarter while the short ones fit inside one.
    const int lengths[] = {1, 2, 3, 5, 8, 13, 21, 34, 40};
    for (const int length : lengths) {
        const QByteArray spelling = alphabet.left(length);
        const QString word = QString::fromLatin1(spelling.toLower());
        // A word that is not placed, but shares all but its last byte with the placed one.
        const QString nearMiss = QString::fromLatin1(spelling.chopped(1)) + QLatin1Char('#');
        const WordMatcher matcher(QStringList{nearMiss, word, QStringLiteral("zzz")});
        for (int size = 0; size <= 300; ++size) {
            const QByteArray filler(size, '.');
            // Dots alone must give no match, including at size 0.
            ASSERT_EQ(matcher.scan(bytesOf(filler)).found, (std::vector<bool>{false, false, false})) << size;
            if (size < length)
                continue;
            // The first and last positions of the buffer are always tried.
            std::vector<int> starts = {0, size - length};
            for (int q = 1; q < 4; ++q) {
                // Integer division sets the boundaries; size 101 gives 25, 50 and 75. The start s
                // runs from the word ending exactly at the boundary to the word starting one byte
                // past it.
                const int boundary = q * (size / 4);
                for (int s = boundary - length; s <= boundary + 1; ++s) {
                    // Placements that would run off the buffer are skipped; duplicate starts are
                    // harmless.
                    if (s >= 0 && s + length <= size)
                        starts.push_back(s);
                }
            }
            for (const int start : starts) {
                QByteArray content = filler;
                // replace overwrites length bytes in place, so the buffer keeps its size.
                content.replace(start, length, spelling);
                const WordMatcher::Result r = matcher.scan(bytesOf(content));
                ASSERT_EQ(r.found, (std::vector<bool>{false, true, false}))
                    << "word of " << length << " bytes at " << start << " in " << size;
                ASSERT_FALSE(r.signature);
            }
        }
    }
}

// The boundaries run from q = 0 to q = 4, so the buffer's start and end are included. Each start
// places the line so that it ends at the boundary or straddles it.
TEST(WordMatcher, SignatureAcrossQuarterBoundaries) {
    const QByteArray line(kSignatureLine);
    const WordMatcher matcher(QStringList{QStringLiteral("x")});
    // Sizes start at the line's length, the smallest buffer that can hold it.
    for (int size = static_cast<int>(line.size()); size <= 300; ++size) {
        for (int q = 0; q <= 4; ++q) {
            const int boundary = q * (size / 4);
            for (int start = boundary - static_cast<int>(line.size()); start <= boundary; ++start) {
                if (start < 0 || start + line.size() > size)
                    continue;
                QByteArray content(size, '.');
                content.replace(start, line.size(), line);
                ASSERT_TRUE(matcher.scan(bytesOf(content)).signature) << "at " << start << " in " << size;
            }
        }
    }
}

// A sweep fed piece by piece gives the same answer as one scan, wherever the pieces are cut.
TEST(WordMatcher, SweepAcrossPieces) {
    // A blank-bounded word, a word present in another letter case, the non-ASCII greeting in
    // UTF-8, and a word that is absent.
    const QStringList words = {QStringLiteral(" tree "), QStringLiteral("needle"), kGreeting, QStringLiteral("absent")};
    QByteArray content = "a haystack with a NEEDLE and a tree in it; " + kGreetingUtf8 + " " + kSignatureLine;
    // The padding leaves room for pieces cut after the signature line.
    content += QByteArray(200, '.');
    const WordMatcher matcher(words);
    const WordMatcher::Result whole = matcher.scan(bytesOf(content));
    ASSERT_EQ(whole.found, (std::vector<bool>{true, true, true, false}));
    ASSERT_TRUE(whole.signature);
    // Every first cut is tried. The second cut is equal to it (an empty middle piece), 1, 7 or 64
    // bytes later, or at the end; empty pieces must not disturb the carried state.
    for (qsizetype cut1 = 0; cut1 <= content.size(); ++cut1) {
        for (const qsizetype cut2 : {cut1, cut1 + 1, cut1 + 7, cut1 + 64, content.size()}) {
            if (cut2 > content.size())
                continue;
            // A new Sweep is used for every pair of cuts, because a Sweep carries partial matches
            // from one feed to the next.
            WordMatcher::Sweep sweep(matcher);
            sweep.feed(bytesOf(content.left(cut1)));
            sweep.feed(bytesOf(content.mid(cut1, cut2 - cut1)));
            sweep.feed(bytesOf(content.mid(cut2)));
            const WordMatcher::Result r = sweep.result();
            ASSERT_EQ(r.found, whole.found) << "cut at " << cut1 << " and " << cut2;
            ASSERT_EQ(r.signature, whole.signature) << "cut at " << cut1 << " and " << cut2;
        }
    }
    // One-byte pieces force every match and the signature to span many feeds.
    WordMatcher::Sweep byteByByte(matcher);
    for (const char c : content)
        byteByByte.feed(bytesOf(QByteArray(1, c)));
    EXPECT_EQ(byteByByte.result().found, whole.found) << "one byte at a time";
}

// feed returns true while something is still unfound. Once every non-empty word and the signature
// have been seen it returns false, complete() becomes true and later feeds change nothing. An
// empty word never keeps the sweep open, yet it still reports as not found.
TEST(WordMatcher, SweepStopsOnceEverythingIsSeen) {
    const WordMatcher matcher(QStringList{QStringLiteral("alpha"), QString(), QStringLiteral("beta")});
    WordMatcher::Sweep sweep(matcher);
    EXPECT_TRUE(sweep.feed(bytesOf("alpha and beta")));
    EXPECT_FALSE(sweep.complete()) << "the signature is still missing";
    EXPECT_FALSE(sweep.feed(bytesOf(QByteArray(" ") + kSignatureLine))) << "nothing left to look for";
    EXPECT_TRUE(sweep.complete());
    EXPECT_FALSE(sweep.feed(bytesOf("more")));
    const WordMatcher::Result r = sweep.result();
    EXPECT_EQ(r.found, (std::vector<bool>{true, false, true})) << "the empty word is still not found";
    EXPECT_TRUE(r.signature);
}

TEST(WordMatcher, FilesThatCannotBeSearched) {
    ScratchDir dir;
    const WordMatcher matcher(QStringList{QStringLiteral("x")});

    // An empty regular file is not an error; it simply finds nothing.
    const WordMatcher::Result empty = matcher.scanFile(dir.write(QStringLiteral("empty"), QByteArray()));
    EXPECT_TRUE(empty.ok());
    EXPECT_EQ(empty.found, std::vector<bool>{false});

    // A missing file reports CannotOpen with the errno from the failed open, and found still has
    // one entry per word.
    const WordMatcher::Result missing = matcher.scanFile(dir.file(QStringLiteral("missing")));
    EXPECT_EQ(missing.error, WordMatcher::Result::Error::CannotOpen);
    EXPECT_EQ(missing.errorNumber, ENOENT);
    EXPECT_EQ(missing.found, std::vector<bool>{false});
    EXPECT_FALSE(missing.errorMessage(QStringLiteral("missing")).isEmpty());

    // A directory is rejected by its type.
    EXPECT_EQ(matcher.scanFile(dir.path()).error, WordMatcher::Result::Error::NotRegularFile) << "a directory";

    // Opening a fifo for reading blocks until a writer appears, so this case would hang if
    // scanFile waited for one.
    const QString fifo = dir.file(QStringLiteral("fifo"));
    ASSERT_EQ(mkfifo(native(fifo).constData(), 0600), 0);
    EXPECT_EQ(matcher.scanFile(fifo).error, WordMatcher::Result::Error::NotRegularFile)
        << "a fifo without a writer is not waited for";

    // Root is not held back by permission bits, so the mode-0 file would still open; the check
    // runs only for other users.
    if (::geteuid() != 0) {
        const QString locked = dir.write(QStringLiteral("locked"), "x");
        ASSERT_EQ(::chmod(native(locked).constData(), 0), 0);
        const WordMatcher::Result r = matcher.scanFile(locked);
        EXPECT_EQ(r.error, WordMatcher::Result::Error::CannotOpen);
        EXPECT_EQ(r.errorNumber, EACCES);
    }
}

// Files larger than one read: a word cut by every block boundary the reader could choose (any
// power of two from 4 KiB to 2 MiB), each boundary with a word of its own.
TEST(WordMatcher, LargeFileWithWordsOnBlockBoundaries) {
    ScratchDir dir;
    // Three MiB plus 123 bytes is not a multiple of any candidate block size, so the last read is
    // short.
    const qsizetype size = 3 * 1024 * 1024 + 123;
    QByteArray content(size, 'x');
    QStringList words;
    std::vector<bool> expected;
    int n = 0;
    // Boundaries at 4096, 8192 and so on up to 2 MiB give ten words, with n running from 0 to 9.
    for (qsizetype boundary = 4096; boundary <= 2 * 1024 * 1024; boundary *= 2, ++n) {
        const QByteArray word = "needle" + QByteArray::number(n) + "x";
        // Each word is 8 bytes ("needle", one digit, "x"), so before cycles from 1 to 7: n = 0
        // puts one byte before the boundary, n = 6 puts seven, and n = 7 starts again at one.
        const qsizetype before = 1 + n % (word.size() - 1); // cut after 1, 2, ... bytes
        content.replace(boundary - before, word.size(), word);
        // The words are upper case while the file is lower case, so folding is exercised across
        // the cut as well.
        words << QString::fromLatin1(word.toUpper());
        expected.push_back(true);
    }
    // The last six bytes test a match that ends exactly at the end of the file, inside the short
    // final read.
    const QByteArray last = "theend";
    content.replace(size - last.size(), last.size(), last);
    words << QString::fromLatin1(last) << QStringLiteral("needle99x");
    expected.push_back(true);
    expected.push_back(false);
    const QString file = dir.write(QStringLiteral("large"), content);

    const WordMatcher matcher(words);
    const WordMatcher::Result r = matcher.scanFile(file);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.found, expected);
    EXPECT_FALSE(r.signature);
    // The reference must agree on the same large file, which confirms the expected table.
    for (qsizetype i = 0; i < words.size(); ++i)
        EXPECT_EQ(DxFileSearch(file, words[i]) > 0, expected[static_cast<std::size_t>(i)]) << str(words[i]);
}

// ---- Against DxFileSearch on random data ------------------------------------------------------

// Random words and files over a small alphabet, so that words overlap, share prefixes and occur
// by chance; Windows-1252 and UTF-8 bytes of the non-ASCII characters among them, bytes of
// every value, and words planted in either spelling and random letter case.
class RandomCorpus {
public:
    // The fixed seed makes every run build the same corpus, so a failure can be reproduced.
    explicit RandomCorpus(std::uint32_t seed) : m_random(seed) {}

    // Uniform over 0 to n - 1; n must be positive.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    QString word() {
        static const QString pieces[] = {QStringLiteral("a"),      QStringLiteral("b"),     QStringLiteral("A"),
                                         QStringLiteral("B"),      QStringLiteral("c"),     QStringLiteral(" "),
                                         QString::fromUtf8("é"),   QString::fromUtf8("É"),  QString::fromUtf8("ü"),
                                         QString::fromUtf8("€"),   QString::fromUtf8("日"), QString::fromUtf8("Ã"),
                                         QStringLiteral("\u00a9"), QStringLiteral("["),     QStringLiteral("{"),
                                         QStringLiteral("q"),      QStringLiteral("Q")};
        // One word in ten is empty. Of the rest, one in four has 1 to 40 pieces and the others
        // have 1 to 6.
        const int length = below(10) == 0 ? 0 : 1 + below(below(4) == 0 ? 40 : 6);
        QString w;
        for (int i = 0; i < length; ++i)
            w += pieces[below(std::size(pieces))];
        return w;
    }

    QByteArray file(const QStringList& words) {
        static const char* const pieces[] = {"a",    "b",    "A",    "B",    "c",    " ",    "\n", "\xE9", "\xC9",
                                             "\xC3", "\xA9", "\x80", "\xE2", "\x82", "\xAC", "[",  "{",    "q"};
        const int sizeClass = below(20);
        // Twelve in twenty files are under 300 bytes, seven are under 6000, and one is between
        // 100,000 and 399,999 bytes.
        const int size = sizeClass < 12 ? below(300) : sizeClass < 19 ? below(6000) : 100'000 + below(300'000);
        QByteArray f;
        f.reserve(size + 200);
        // The last piece may overshoot the target size, which the extra reserve absorbs.
        while (f.size() < size) {
            // A word is planted 3% of the time, a signature prefix 1% (or 4% when there are no
            // words), a random byte of any value 6%, and a piece from the list otherwise.
            const int pick = below(100);
            if (pick < 3 && !words.isEmpty()) {
                f += spelling(words[below(words.size())]);
            } else if (pick < 4) {
                // Prefixes of 1 to 40 characters make partial signature lines common, and these
                // must not set the flag.
                f += spelling(QString::fromLatin1(kSignatureLine).left(1 + below(40)));
            } else if (pick < 10) {
                f += static_cast<char>(below(256));
            } else {
                f += pieces[below(std::size(pieces))];
            }
        }
        return f;
    }

private:
    // One spelling of `text` as it may appear in a file: Windows-1252 or UTF-8, letters in any case.
    QByteArray spelling(const QString& text) {
        // The two spellings are equally likely, then each ASCII letter independently has bit 0x20
        // flipped, which swaps its case.
        QByteArray bytes = below(2) == 0 ? toCp1252Bytes(text) : text.toUtf8();
        for (char& c : bytes) {
            if (std::isalpha(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80 && below(2) == 0)
                c = static_cast<char>(c ^ 0x20);
        }
        return bytes;
    }
    // The euro sign becomes 0x80, other code units below 0x100 become the byte of the same value,
    // and anything else becomes '?'. A spelling planted this way is therefore not the word,
    // matching the "no '?' spelling" case.
    static QByteArray toCp1252Bytes(const QString& text) {
        QByteArray out;
        for (const QChar ch : text) {
            const char16_t u = ch.unicode();
            out += u == 0x20AC ? '\x80' : u < 0x100 ? static_cast<char>(u) : '?';
        }
        return out;
    }

    std::mt19937 m_random;
};

TEST(WordMatcher, AgreesWithFileSearchOnRandomFiles) {
    ScratchDir dir;
    RandomCorpus corpus(20260613);
    int hits = 0;
    int misses = 0;
    for (int round = 0; round < 60; ++round) {
        QStringList words;
        // Usually up to 29 words and one round in four up to 199; the count may be zero.
        const int count = corpus.below(corpus.below(4) == 0 ? 200 : 30);
        for (int i = 0; i < count; ++i)
            words << corpus.word();
        const WordMatcher matcher(words);
        for (int f = 0; f < 6; ++f) {
            const QByteArray content = corpus.file(words);
            // Each file gets its own name, so every file of every round stays on disk.
            const QString file = dir.write(QStringLiteral("m%1-%2").arg(round).arg(f), content);
            const WordMatcher::Result r = matcher.scanFile(file);
            ASSERT_TRUE(r.ok());
            ASSERT_EQ(r.found.size(), static_cast<std::size_t>(words.size()));
            for (qsizetype i = 0; i < words.size(); ++i) {
                const bool expected = DxFileSearch(file, words[i]) > 0;
                (expected ? hits : misses)++;
                ASSERT_EQ(r.found[static_cast<std::size_t>(i)], expected)
                    << "round " << round << ", file " << f << " (" << describe(content) << "), word " << i << " \""
                    << str(words[i]) << "\" (" << describe(words[i].toUtf8()) << ")";
            }
            // The flag must match the reference searching for the signature text as a word.
            ASSERT_EQ(r.signature, DxFileSearch(file, kSignature) > 0) << "round " << round << ", file " << f;

            // The same answers from memory, and from a sweep fed in random pieces.
            const WordMatcher::Result inMemory = matcher.scan(bytesOf(content));
            ASSERT_EQ(inMemory.found, r.found) << "round " << round << ", file " << f;
            ASSERT_EQ(inMemory.signature, r.signature);
            WordMatcher::Sweep sweep(matcher);
            for (qsizetype at = 0; at < content.size();) {
                // Pieces are mostly 1 to 8 bytes or 1 to 5000 bytes with equal chance; mid clips
                // the last one at the end of the content.
                const qsizetype piece = 1 + corpus.below(corpus.below(2) == 0 ? 8 : 5000);
                sweep.feed(bytesOf(content.mid(at, piece)));
                at += piece;
            }
            ASSERT_EQ(sweep.result().found, r.found) << "pieces, round " << round << ", file " << f;
            ASSERT_EQ(sweep.result().signature, r.signature) << "pieces, round " << round << ", file " << f;
        }
    }
    // The data must exercise both answers, or the comparison proves little.
    EXPECT_GT(hits, 1000);
    // Both counts must pass 1000, so that the random data yields many found and many missing
    // answers.
    EXPECT_GT(misses, 1000);
}

} // namespace
} // namespace talvo::test
