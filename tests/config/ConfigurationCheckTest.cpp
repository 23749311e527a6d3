// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/ConfigurationCheck.h"

#include "support/TalvoTest.h"
#include "words/WordFileBytes.h"
#include "words/WordListFiles.h"

#include <QDir>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::test {
namespace {

// Before each test the fixture creates four directories and a plain file, and loads a critical
// word list holding one active word, so only the settings decide each verdict.
class ConfigurationCheckTest : public TalvoTest {
protected:
    void SetUp() override {
        TalvoTest::SetUp();
        for (const char* d : {"in", "out", "held-in", "held-out"})
            ASSERT_TRUE(QDir().mkpath(homePath(QString::fromLatin1(d))));
        writeFile(homePath(QStringLiteral("plainfile")), "x");
        // Word lists that load and hold an active word, so that only the settings are judged.
        gWordListFile = homePath(QStringLiteral("talvo.wrd"));
        gProfanityListFile = homePath(QStringLiteral("prof.wrd"));
        writeFile(gWordListFile, rawRecord("merger"));
        // A failed load here would make every verdict invalid for reasons unrelated to the
        // settings.
        ASSERT_TRUE(LoadWordLists());
    }
    QString dir(const char* name) const { return homePath(QString::fromLatin1(name)); }
};

// Only existing directories count, with or without a trailing slash; a plain file, an empty path
// and a blank path do not.
TEST_F(ConfigurationCheckTest, DirectoryExistsOnlyForDirectories) {
    const struct {
        QString path;
        bool exists;
    } cases[] = {
        {dir("in"), true},
        {dir("in") + QLatin1Char('/'), true},
        {dir("missing"), false},
        {dir("plainfile"), false},
        {QString(), false}, // must not become the root directory
        {QStringLiteral("   "), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DirectoryExists(c.path), c.exists) << c.path.toStdString();
}

// Each case starts from a default SettingsRecord and sets only the listed fields, with gStartingUp
// true so the result is recorded without a dialog. Every message line ends in "\r" except the
// profile line, as the last case shows.
TEST_F(ConfigurationCheckTest, VerdictAndMessage) {
    const QString ok = QStringLiteral("audit@example.org");
    const QString profile = QStringLiteral("Local Outbox");
    struct Case {
        const char* name;
        bool processIn, processOut;
        QString inDir, outDir, moveIn, moveOut, address, profile;
        bool valid;
        QString message;
    };
    const QString cr = QStringLiteral("\r");
    // The cases with a missing enabled inbound directory show that neither an existing outbound
    // directory that is switched off nor an existing holding directory stands in for it.
    const Case cases[] = {
        {"inbound ready", true, false, dir("in"), {}, dir("held-in"), {}, ok, profile, true, {}},
        {"outbound ready", false, true, {}, dir("out"), {}, dir("held-out"), ok, profile, true, {}},
        {"nothing enabled", false, false, dir("in"), dir("out"), {}, {}, ok, profile, false,
         QStringLiteral("Please select a directory to watch.") + cr},
        {"no directory exists", true, true, dir("nope"), dir("nope2"), {}, {}, ok, profile, false,
         QStringLiteral("Please configure e-mail directories.") + cr},
        {"enabled inbound missing, outbound there but off", true, false, dir("nope"), dir("out"), dir("nope3"), {},
         ok, profile, false, QStringLiteral("Please configure e-mail directories.") + cr},
        {"enabled inbound missing though its holding directory exists", true, false, dir("nope"), dir("out"),
         dir("held-in"), {}, ok, profile, false, QStringLiteral("Please configure e-mail directories.") + cr},
        {"no address", true, false, dir("in"), {}, {}, {}, {}, profile, false,
         QStringLiteral("Please configure e-mail the address.") + cr},
        {"blank profile", true, false, dir("in"), {}, {}, {}, ok, QStringLiteral("  "), false,
         QStringLiteral("Please configure the Outlook Profile.")},
        {"nothing at all", false, false, {}, {}, {}, {}, {}, {}, false,
         QStringLiteral("Please configure e-mail directories.") + cr +
             QStringLiteral("Please configure e-mail the address.") + cr +
             QStringLiteral("Please configure the Outlook Profile.")},
    };
    for (const Case& c : cases) {
        // Resetting gSettings each round keeps fields of one case from leaking into the next.
        gSettings = SettingsRecord{};
        gSettings.ProcessInDirectory = c.processIn;
        gSettings.ProcessOutnDirectory = c.processOut;
        gSettings.InboundEmailDirectory = c.inDir;
        gSettings.OutboundEmailDirectory = c.outDir;
        gSettings.MoveToDirectoryIn = c.moveIn;
        gSettings.MoveToDirectoryOut = c.moveOut;
        gSettings.MessageForwardTo = c.address;
        gSettings.ProfileName = c.profile;
        gStartingUp = true;
        EXPECT_EQ(CheckConfiguration(), c.valid) << c.name;
        EXPECT_EQ(gConfigValid, c.valid) << c.name;
        EXPECT_EQ(gConfigMessage, c.message) << c.name;
    }
    EXPECT_TRUE(m_dialogs.asked.empty()) << "no message box during start-up";
}

// Outside start-up an invalid configuration shows one OK box with a fixed text and title; once the
// configuration is valid, no further box appears.
TEST_F(ConfigurationCheckTest, AfterStartUpAnInvalidConfigurationIsAnnounced) {
    gStartingUp = false;
    EXPECT_FALSE(CheckConfiguration());
    ASSERT_EQ(m_dialogs.asked.size(), 1u);
    EXPECT_EQ(m_dialogs.asked[0].text,
              QStringLiteral("The system configuration in not correct. Please set options before continuing."));
    EXPECT_EQ(m_dialogs.asked[0].buttons, MsgBoxButtons::OK);
    EXPECT_EQ(m_dialogs.asked[0].title, QStringLiteral("Varnholt TALVO"));

    gSettings.ProcessInDirectory = true;
    gSettings.InboundEmailDirectory = dir("in");
    gSettings.MessageForwardTo = QStringLiteral("audit@example.org");
    gSettings.ProfileName = QStringLiteral("Local Outbox");
    EXPECT_TRUE(CheckConfiguration());
    EXPECT_EQ(m_dialogs.asked.size(), 1u) << "a valid configuration asks nothing";
}

// ---- The word lists ------------------------------------------------------------------------

struct WordListCheckCase {
    // Used as the parameter's test name and printed in failure output.
    const char* name;
    // Puts the two word files in place (at the critical and the profanity path).
    std::function<void(const QString& critical, const QString& profanity)> files;
    bool valid;
    // The whole expected gConfigMessage, given the two paths.
    std::function<QString(const QString& critical, const QString& profanity)> message;
    // When false the lists are never loaded, which gives the "has not been loaded" lines.
    bool load = true; // LoadWordLists before the check
    bool includeProfanity = false;
    bool move = true;
    bool profileSet = true;
    // Marks a case that depends on a file mode the superuser ignores; it is skipped for root, and
    // TearDown restores the mode.
    bool needsNonRoot = false;
};

// Names the case in failure messages.
void PrintTo(const WordListCheckCase& c, std::ostream* os) { *os << c.name; }

// Writes bytes to path, replacing any content. ASSERT inside a void helper returns only from the
// helper, which is why the test checks HasFatalFailure after calling the case's files.
void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A failed mkfifo reports the system's reason for the failure.
void fifo(const QString& path) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0) << std::strerror(errno);
}

// Builds count whole records of kRecordBytes each from a fixed byte pattern rather than text.
QByteArray binaryRecords(int count) {
    QByteArray out;
    for (int i = 0; i < count * kRecordBytes; ++i)
        out += static_cast<char>((i * 37 + 11) % 256); // the Active field's bytes are not zero
    return out;
}

// The no-active-word line when messages are moved; kDeletedUnsearched is the one when Move is off.
const QString kMovedUnsearched = QStringLiteral("There is no active word to search for: every message will be moved "
                                                "to its holding directory without being searched.\r");
const QString kDeletedUnsearched =
    QStringLiteral("There is no active word to search for: every message will be deleted without being searched.\r");
const QString kNoProfile = QStringLiteral("Please configure the Outlook Profile.");

// One line per list that fails to load, ending in "\r".
QString failed(const char* list, const QString& path, const QString& reason) {
    return QStringLiteral("The %1 %2 could not be loaded: %3.\r").arg(QString::fromLatin1(list), path, reason);
}
// Trailing bytes after the whole records: 100 stray bytes after one record give "partial record of
// 100 bytes", and the verdict stays valid.
QString partial(const char* list, const QString& path, int bytes) {
    return QStringLiteral("The %1 %2 ends in a partial record of %3 bytes; only its whole records were loaded.\r")
        .arg(QString::fromLatin1(list), path)
        .arg(bytes);
}
// The reason text expected when a list's path is a FIFO.
QString fifoReason() { return QStringLiteral("Is a FIFO (named pipe), not a regular file"); }

using P = const QString&;

// Trailing fields, where given, are load, includeProfanity, move, profileSet and needsNonRoot in
// that order. An active word only in an unsearched profanity list does not count, and a partial
// record alone still leaves no active word, so both lines appear.
const WordListCheckCase kWordListCases[] = {
    {"ActiveCriticalWord", [](P c, P) { put(c, rawRecord("merger")); }, true, [](P, P) { return QString(); }},
    {"BothFilesMissing", [](P, P) {}, true, [](P, P) { return kMovedUnsearched; }},
    {"BothFilesEmptyAndDeleting", [](P c, P p) { put(c, {}); put(p, {}); }, true,
     [](P, P) { return kDeletedUnsearched; }, true, false, false},
    {"OnlyInactiveWords", [](P c, P) { put(c, rawRecord("merger", 0, "", 0x0000) + rawRecord("fraud", 1, "", 0)); },
     true, [](P, P) { return kMovedUnsearched; }},
    {"ActiveProfanityNotSearched", [](P, P p) { put(p, rawRecord("darn")); }, true,
     [](P, P) { return kMovedUnsearched; }},
    {"ActiveProfanitySearched", [](P, P p) { put(p, rawRecord("darn")); }, true, [](P, P) { return QString(); },
     true, true},
    // Records of bytes that are no text load like any others; nothing but the size is judged.
    {"BinaryWholeRecords", [](P c, P) { put(c, binaryRecords(2)); }, true, [](P, P) { return QString(); }},
    {"CriticalEndsInAPartialRecord", [](P c, P) { put(c, rawRecord("merger") + QByteArray(100, 'z')); }, true,
     [](P c, P) { return partial("critical word list", c, 100); }},
    {"ProfanityEndsInAPartialRecord",
     [](P c, P p) {
         put(c, rawRecord("merger"));
         put(p, "x");
     },
     true, [](P, P p) { return partial("profanity list", p, 1); }},
    {"NothingButAPartialRecord", [](P c, P) { put(c, rawRecord("merger").left(10)); }, true,
     [](P c, P) { return partial("critical word list", c, 10) + kMovedUnsearched; }},
    {"CriticalIsAFifo", [](P c, P) { fifo(c); }, false,
     [](P c, P) { return failed("critical word list", c, fifoReason()); }},
    {"CriticalIsADirectory", [](P c, P) { ASSERT_TRUE(QDir().mkpath(c)); }, false,
     [](P c, P) { return failed("critical word list", c, QString::fromLocal8Bit(std::strerror(EISDIR))); }},
    // Even a list that is not searched must load: its table is not what its file says.
    {"UnsearchedProfanityIsADirectory",
     [](P c, P p) {
         put(c, rawRecord("merger"));
         ASSERT_TRUE(QDir().mkpath(p));
     },
     false, [](P, P p) { return failed("profanity list", p, QString::fromLocal8Bit(std::strerror(EISDIR))); }},
    {"CriticalIsUnreadable",
     [](P c, P) {
         put(c, rawRecord("merger"));
         // Mode 0000 removes every permission; TearDown restores 0644 so the file can be cleaned
         // up.
         ASSERT_EQ(::chmod(QFile::encodeName(c).constData(), 0000), 0);
     },
     false, [](P c, P) { return failed("critical word list", c, QString::fromLocal8Bit(std::strerror(EACCES))); },
     true, false, true, true, true},
    {"NeverLoaded", [](P c, P) { put(c, rawRecord("merger")); }, false,
     [](P c, P p) {
         return QStringLiteral("The critical word list %1 has not been loaded.\r"
                               "The profanity list %2 has not been loaded.\r")
             .arg(c, p);
     },
     false},
    // The word list lines come before the settings' lines, which keep their own form.
    {"FifoAndNoProfile", [](P c, P) { fifo(c); }, false,
     [](P c, P) { return failed("critical word list", c, fifoReason()) + kNoProfile; }, true, false, true, false},
    {"NoActiveWordAndNoProfile", [](P, P) {}, false, [](P, P) { return kMovedUnsearched + kNoProfile; }, true, false,
     true, false},
};

// Each case runs with its own files; TearDown gives the critical list back its read permission
// before the base cleanup.
class WordListCheckTest : public TalvoTest, public ::testing::WithParamInterface<WordListCheckCase> {
protected:
    void TearDown() override {
        if (GetParam().needsNonRoot)
            ::chmod(QFile::encodeName(gWordListFile).constData(), 0644);
        TalvoTest::TearDown();
    }
};

TEST_P(WordListCheckTest, VerdictAndMessage) {
    const WordListCheckCase& c = GetParam();
    if (c.needsNonRoot && ::geteuid() == 0)
        GTEST_SKIP() << "the superuser reads a file whatever its mode";
    // The inbound directory and settings are made valid so that only the word lists decide the
    // verdict.
    ASSERT_TRUE(QDir().mkpath(homePath(QStringLiteral("in"))));
    gSettings.ProcessInDirectory = true;
    gSettings.InboundEmailDirectory = homePath(QStringLiteral("in"));
    gSettings.MessageForwardTo = QStringLiteral("audit@example.org");
    gSettings.ProfileName = c.profileSet ? QStringLiteral("Local Outbox") : QString();
    gSettings.IncludeProfanity = c.includeProfanity;
    gSettings.Move = c.move;
    gWordListFile = homePath(QStringLiteral("talvo.wrd"));
    gProfanityListFile = homePath(QStringLiteral("prof.wrd"));
    c.files(gWordListFile, gProfanityListFile);
    // A fatal ASSERT inside the case's files returns only from that lambda, so the test has to
    // stop here itself.
    if (HasFatalFailure())
        return;
    if (c.load)
        LoadWordLists();
    // Start-up mode keeps the check silent, so only gConfigMessage carries the result.
    gStartingUp = true;

    EXPECT_EQ(CheckConfiguration(), c.valid);
    EXPECT_EQ(gConfigValid, c.valid);
    EXPECT_EQ(gConfigMessage, c.message(gWordListFile, gProfanityListFile));
}

// Each case's name becomes its test name, so names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, WordListCheckTest, ::testing::ValuesIn(kWordListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The configuration is valid first; then the critical list is replaced by a FIFO and reloaded.
// Clearing the load's own box leaves exactly one box from the check, while gConfigMessage holds
// only the load failure.
TEST_F(ConfigurationCheckTest, OutsideStartUpAFailedWordListIsAnnounced) {
    gSettings.ProcessInDirectory = true;
    gSettings.InboundEmailDirectory = dir("in");
    gSettings.MessageForwardTo = QStringLiteral("audit@example.org");
    gSettings.ProfileName = QStringLiteral("Local Outbox");
    gStartingUp = false;
    ASSERT_TRUE(CheckConfiguration());
    ASSERT_TRUE(QFile::remove(gWordListFile));
    fifo(gWordListFile);
    EXPECT_FALSE(LoadWordLists());
    m_dialogs.asked.clear(); // the load's own error box

    EXPECT_FALSE(CheckConfiguration());
    ASSERT_EQ(m_dialogs.asked.size(), 1u);
    EXPECT_EQ(m_dialogs.asked[0].text,
              QStringLiteral("The system configuration in not correct. Please set options before continuing."));
    EXPECT_EQ(gConfigMessage, failed("critical word list", gWordListFile, fifoReason()));
}

} // namespace
} // namespace talvo::test
