// SPDX-License-Identifier: GPL-3.0-or-later
// Directory listing (DxReadDirectory) and the name patterns it shares with DxKillFiles.

#include "outside/FileTestSupport.h"
#include "outside/Stamina.h"
#include "outside/StaminaDetail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace talvo::test {
namespace {

constexpr qint32 kScanMask = 6581;      // what the directory scan passes: no Hidden, Directory included
constexpr qint32 kAttachmentMask = 255; // what the attachment list passes: Hidden and Directory included

// Keeps the name and Kind of an entry so results compare as plain values. In the cases below, Kind
// is 0 for regular files and 2 for ".", "..", directories, the symlink and the FIFO.
struct Listed {
    QString name;
    qint32 kind;
};

// DxReadDirectory fills slots from index 1 through the count it returns and leaves slot 0 alone,
// so copying starts at 1 and includes count. A count of 0 or -1 yields an empty vector.
std::vector<Listed> listing(const std::vector<DxDirEntry>& entries, qint32 count) {
    std::vector<Listed> out;
    for (qint32 i = 1; i <= count; ++i)
        out.push_back({entries[static_cast<size_t>(i)].FileName, entries[static_cast<size_t>(i)].Kind});
    return out;
}

// Joins entries as "name:kind " pairs for failure messages, for example "a.msg:0 sub:2 ".
std::string describe(const std::vector<Listed>& l) {
    std::string s;
    for (const Listed& e : l)
        s += e.name.toStdString() + ":" + std::to_string(e.kind) + " ";
    return s;
}

// A directory holding one of each kind of entry.
class DirectoryListingTest : public ::testing::Test {
protected:
    // The Hidden attribute on claimed.msg is set through markHidden. For that reason the fixture
    // is skipped where the file system keeps no user extended attributes.
    void SetUp() override {
        if (!userXattrsSupported(m_dir.path()))
            GTEST_SKIP() << "the temporary directory's file system keeps no user extended attributes";
        // The contents of b.txt and a.msg give the sizes 2 and 5 that FillsSizeAndAttributes
        // checks.
        m_dir.write(QStringLiteral("b.txt"), "bb");
        m_dir.write(QStringLiteral("a.msg"), "hello");
        m_dir.write(QStringLiteral("C.eml"));
        m_dir.write(QStringLiteral("Z"));
        // A leading dot is enough for the listing to report the entry as Hidden, as the attribute
        // cases expect.
        m_dir.write(QStringLiteral(".dot"));
        ASSERT_TRUE(markHidden(m_dir.write(QStringLiteral("claimed.msg"))));
        m_dir.mkdir(QStringLiteral("sub"));
        // The link targets a regular file, yet the cases expect Kind 2 for it. Kind therefore
        // follows the entry's own type, not its target's.
        ASSERT_EQ(symlink("a.msg", native(m_dir.file(QStringLiteral("link"))).constData()), 0);
        ASSERT_EQ(mkfifo(native(m_dir.file(QStringLiteral("pipe"))).constData(), 0600), 0);
    }

    ScratchDir m_dir;
};

// Names sort by byte value, so "." and ".." come first and uppercase names such as "C.eml" and "Z"
// come before "a.msg". Mask 0x1 drops both the hidden entries and "sub". Mask 0x2 keeps the hidden
// entries but still drops "sub". "." and ".." appear under every mask.
TEST_F(DirectoryListingTest, MaskDecidesHiddenEntriesAndDirectoriesOrderIsByteOrderKindsFollowTheFileType) {
    struct Case {
        const char* what;
        qint32 mask;
        std::vector<Listed> expected;
    };
    const Listed dot{QStringLiteral("."), 2}, dotdot{QStringLiteral(".."), 2};
    const Listed C{QStringLiteral("C.eml"), 0}, Z{QStringLiteral("Z"), 0}, a{QStringLiteral("a.msg"), 0},
        b{QStringLiteral("b.txt"), 0}, link{QStringLiteral("link"), 2}, pipe{QStringLiteral("pipe"), 2},
        sub{QStringLiteral("sub"), 2}, dotFile{QStringLiteral(".dot"), 0}, claimed{QStringLiteral("claimed.msg"), 0};
    const Case cases[] = {
        {"scan mask", kScanMask, {dot, dotdot, C, Z, a, b, link, pipe, sub}},
        {"attachment mask", kAttachmentMask, {dot, dotdot, dotFile, C, Z, a, b, claimed, link, pipe, sub}},
        {"read-only bit only", 0x1, {dot, dotdot, C, Z, a, b, link, pipe}},
        {"hidden bit only", 0x2, {dot, dotdot, dotFile, C, Z, a, b, claimed, link, pipe}},
    };
    for (const Case& c : cases) {
        // 1001 slots leave slot 0 unused and room for 1000 entries, the same size the overflow
        // test uses.
        std::vector<DxDirEntry> entries(1001);
        const qint32 n = DxReadDirectory(m_dir.path() + QStringLiteral("/*"), entries, c.mask);
        const std::vector<Listed> got = listing(entries, n);
        ASSERT_EQ(got.size(), c.expected.size()) << c.what << ": " << describe(got);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.expected[i].name) << c.what << " entry " << i + 1;
            EXPECT_EQ(got[i].kind, c.expected[i].kind) << c.what << " entry " << i + 1;
        }
    }
}

TEST_F(DirectoryListingTest, FillsSizeAndAttributes) {
    std::vector<DxDirEntry> entries(20);
    const qint32 n = DxReadDirectory(m_dir.path() + QStringLiteral("/*"), entries, kAttachmentMask);
    auto find = [&](const char* name) -> const DxDirEntry* {
        for (qint32 i = 1; i <= n; ++i)
            if (entries[static_cast<size_t>(i)].FileName == QLatin1String(name))
                return &entries[static_cast<size_t>(i)];
        return nullptr;
    };
    struct Case {
        const char* name;
        quint32 attributes;
        qint64 size;
    };
    // Directories, including ".", report a size of 0.
    const Case cases[] = {
        {"a.msg", attr::Normal, 5}, {"b.txt", attr::Normal, 2},  {"claimed.msg", attr::Hidden, 1},
        {".dot", attr::Hidden, 1},  {"sub", attr::Directory, 0}, {".", attr::Directory, 0},
    };
    for (const Case& c : cases) {
        const DxDirEntry* e = find(c.name);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->Attributes, c.attributes) << c.name;
        EXPECT_EQ(e->Size, c.size) << c.name;
    }
}

// Every slot starts as a stale hidden entry of Kind 1 and size 99. "*.msg" under the scan mask
// gives ".", "..", "a.msg" and excludes hidden claimed.msg, so the count is 3. All four fields of
// slot 3 must be rewritten.
TEST_F(DirectoryListingTest, OverwritesWhatTheSlotsHeldBefore) {
    std::vector<DxDirEntry> entries(20, DxDirEntry{QStringLiteral("stale"), 1, attr::Hidden, 99});
    const qint32 n = DxReadDirectory(m_dir.path() + QStringLiteral("/*.msg"), entries, kScanMask);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(entries[3].FileName, QStringLiteral("a.msg"));
    EXPECT_EQ(entries[3].Kind, 0);
    EXPECT_EQ(entries[3].Attributes, attr::Normal);
    EXPECT_EQ(entries[3].Size, 5);
    EXPECT_EQ(entries[0].FileName, QStringLiteral("stale"));
    EXPECT_EQ(entries[4].FileName, QStringLiteral("stale")) << "slots after the last one filled are left alone";
}

// Even with no files, "." and ".." are listed with Kind 2, so the count is 2, not 0.
TEST(DirectoryListing, EmptyDirectoryGivesTheTwoNonMessageEntries) {
    ScratchDir dir;
    std::vector<DxDirEntry> entries(1001);
    ASSERT_EQ(DxReadDirectory(dir.path() + QStringLiteral("/*"), entries, kScanMask), 2);
    EXPECT_EQ(entries[1].FileName, QStringLiteral("."));
    EXPECT_EQ(entries[2].FileName, QStringLiteral(".."));
    EXPECT_EQ(entries[1].Kind, 2);
    EXPECT_EQ(entries[2].Kind, 2);
}

// A directory that cannot be opened gives -1, and slot 1 keeps its default empty name.
TEST(DirectoryListing, UnreadableDirectoryGivesMinusOne) {
    ScratchDir dir;
    dir.write(QStringLiteral("plain"));
    const struct {
        const char* what;
        QString pattern;
    } cases[] = {
        {"missing directory", dir.file(QStringLiteral("missing/*"))},
        {"a file used as a directory", dir.file(QStringLiteral("plain/*"))},
    };
    for (const auto& c : cases) {
        std::vector<DxDirEntry> entries(10);
        EXPECT_EQ(DxReadDirectory(c.pattern, entries, kScanMask), -1) << c.what;
        EXPECT_TRUE(entries[1].FileName.isEmpty()) << c.what;
    }
}

// 1005 files plus "." and ".." exceed the 1000 usable slots, so the listing is sorted before it is
// cut. Slots 3 to 1000 hold m0000 to m0997, and m0998 to m1004 are dropped. Zero padding makes
// byte order match numeric order.
TEST(DirectoryListing, MoreEntriesThanRoomFillsTheFirstInSortedOrder) {
    ScratchDir dir;
    for (int i = 1004; i >= 0; --i) // created in reverse so that directory order is not sorted order
        dir.write(QStringLiteral("m%1.msg").arg(i, 4, 10, QLatin1Char('0')));
    std::vector<DxDirEntry> entries(1001);
    entries[0].FileName = QStringLiteral("untouched");
    const qint32 n = DxReadDirectory(dir.path() + QStringLiteral("/*"), entries, kScanMask);
    ASSERT_EQ(n, 1000);
    EXPECT_EQ(entries[0].FileName, QStringLiteral("untouched"));
    EXPECT_EQ(entries[1].FileName, QStringLiteral("."));
    EXPECT_EQ(entries[2].FileName, QStringLiteral(".."));
    for (int i = 3; i <= 1000; ++i)
        ASSERT_EQ(entries[static_cast<size_t>(i)].FileName,
                  QStringLiteral("m%1.msg").arg(i - 3, 4, 10, QLatin1Char('0')))
            << "slot " << i;
}

// With n slots, at most n-1 entries are filled because slot 0 is never used. For example, 3 slots
// give ".", ".." and a count of 2, while 10 slots give all four entries.
TEST(DirectoryListing, SmallArraysAreNeverWrittenPastTheirEnd) {
    ScratchDir dir;
    dir.write(QStringLiteral("a"));
    dir.write(QStringLiteral("b"));
    const struct {
        size_t slotCount;
        qint32 expected;
        const char* last;
    } cases[] = {{0, 0, nullptr}, {1, 0, nullptr}, {2, 1, "."}, {3, 2, ".."}, {4, 3, "a"}, {10, 4, "b"}};
    for (const auto& c : cases) {
        std::vector<DxDirEntry> entries(c.slotCount);
        const qint32 n = DxReadDirectory(dir.path() + QStringLiteral("/*"), entries, kScanMask);
        EXPECT_EQ(n, c.expected) << c.slotCount << " slots";
        // entries[n] is read only when the count came out as expected, so the index stays inside
        // the vector.
        if (c.last && n == c.expected) {
            EXPECT_EQ(entries[static_cast<size_t>(n)].FileName, QLatin1String(c.last)) << c.slotCount << " slots";
        }
    }
}

// The attachment mask lists ".dot". Reading starts at slot 3 to skip "." and "..". "é.txt" sorts
// last because its UTF-8 lead byte is above every ASCII byte. "*.*" also matches "noext". "[ab]*"
// matches the literal name only. "A.MSG" finds nothing, and "?" matches the single character é.
TEST(DirectoryListing, PatternsSelectByName) {
    ScratchDir dir;
    for (const char* name : {"a.msg", "b.txt", "noext", ".dot", "x.tar.gz", "ab", "[ab]x", "é.txt"})
        dir.write(QString::fromUtf8(name));
    struct Case {
        const char* pattern;
        QStringList expected; // after "." and ".."
    };
    const Case cases[] = {
        {"*",
         {QStringLiteral(".dot"), QStringLiteral("[ab]x"), QStringLiteral("a.msg"), QStringLiteral("ab"),
          QStringLiteral("b.txt"), QStringLiteral("noext"), QStringLiteral("x.tar.gz"), QStringLiteral("é.txt")}},
        {"*.*",
         {QStringLiteral(".dot"), QStringLiteral("[ab]x"), QStringLiteral("a.msg"), QStringLiteral("ab"),
          QStringLiteral("b.txt"), QStringLiteral("noext"), QStringLiteral("x.tar.gz"), QStringLiteral("é.txt")}},
        {"*.txt", {QStringLiteral("b.txt"), QStringLiteral("é.txt")}},
        {"?.txt", {QStringLiteral("b.txt"), QStringLiteral("é.txt")}},
        {"a*", {QStringLiteral("a.msg"), QStringLiteral("ab")}},
        {"noext.*", {QStringLiteral("noext")}},
        {"*.gz", {QStringLiteral("x.tar.gz")}},
        {"[ab]*", {QStringLiteral("[ab]x")}},
        {"A.MSG", {}},
        {"a.msg", {QStringLiteral("a.msg")}},
        {"zzz*", {}},
    };
    for (const Case& c : cases) {
        std::vector<DxDirEntry> entries(50);
        const qint32 n =
            DxReadDirectory(dir.path() + QLatin1Char('/') + QLatin1String(c.pattern), entries, kAttachmentMask);
        QStringList got;
        for (qint32 i = 3; i <= n; ++i)
            got << entries[static_cast<size_t>(i)].FileName;
        EXPECT_EQ(got, c.expected) << "pattern " << c.pattern;
    }
}

// An empty pattern matches nothing, not even an empty name. "r.*" accepts "r" with no extension
// but rejects "rx". "?" matches one character even when it takes two UTF-16 units. A backslash in
// the pattern is an ordinary character.
TEST(NamePattern, Matching) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*", "", true},           {"*", ".hidden", true},     {"*.*", "plain", true},
        {"*.*", ".hidden", true},  {"*.msg", "a.msg", true},   {"*.msg", "a.msgx", false},
        {"*.msg", "a.MSG", false}, {"a?c", "abc", true},       {"a?c", "ac", false},
        {"a?c", "abbc", false},    {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false},
        {"**", "x", true},         {"*x*", "abc", false},      {"", "", false},
        {"", "a", false},          {"r.*", "r", true},         {"r.*", "r.txt", true},
        {"r.*", "rx", false},      {".*", ".a", true},         {".*", "a", false},
        {"?", "é", true},          {"?", "😀", true},           {"a\\*", "a\\b", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::matchesNamePattern(QString::fromUtf8(c.pattern), QString::fromUtf8(c.name)), c.matches)
            << "pattern '" << c.pattern << "' name '" << c.name << "'";
}

} // namespace
} // namespace talvo::test
