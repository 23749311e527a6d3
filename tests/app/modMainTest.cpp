// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/modMain.h"

#include "config/modRegistry.h"
#include "outside/EventLog.h"
#include "outside/Stamina.h"
#include "support/TalvoTest.h"
#include "words/WordFileBytes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <sys/stat.h>

namespace talvo::test {
namespace {

// Blanks and tabs separate tokens; the result joins at most maxTokens of them upper-cased with
// nothing between, so "one two three" with 2 gives "ONETWO" and "/AU TO" rejoins as "/AUTO".
TEST(JoinCommandLineTokensTest, Table) {
    const struct {
        const char* line;
        int maxTokens;
        const char* joined;
    } cases[] = {
        {"", 7, ""},
        {"/auto", 1, "/AUTO"},
        {"  a\tb  c ", 7, "ABC"},
        {"one two three", 2, "ONETWO"},
        {"one two three", 1, "ONE"},
        {"/AU TO", 7, "/AUTO"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinCommandLineTokens(QString::fromLatin1(c.line), c.maxTokens), QString::fromLatin1(c.joined))
            << "'" << c.line << "' " << c.maxTokens;
}

// The switch is matched anywhere in the joined, upper-cased text of the first seven tokens, so it
// may be split by a blank, begin or end a longer token, or sit inside one. An argument holding
// blanks counts as several tokens, which pushes /AUTO to eighth place in the last case.
TEST(RecognizeAutoSwitchTest, Table) {
    const struct {
        QStringList arguments;
        bool autoRun;
    } cases[] = {
        {{}, false},
        {{QStringLiteral("/AUTO")}, true},
        {{QStringLiteral("/auto")}, true},
        {{QStringLiteral("/Auto")}, true},
        {{QStringLiteral("x"), QStringLiteral("/aUtO"), QStringLiteral("y")}, true},
        {{QStringLiteral("/AUTOMATIC")}, true},                     // begins a longer token
        {{QStringLiteral("run/auto")}, true},                       // ends a longer token
        {{QStringLiteral("pre/autopost")}, true},                   // inside a longer token
        {{QStringLiteral("/AU"), QStringLiteral("TO")}, true},      // split by a blank
        {{QStringLiteral("/AU TO")}, true},                         // one argument with a blank
        {{QStringLiteral("/AUT")}, false},
        {{QStringLiteral("AUTO")}, false},
        {{QStringLiteral("/"), QStringLiteral("AUTO")}, true},
        {{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"),
          QStringLiteral("6"), QStringLiteral("/AUTO")},
         true}, // seventh token
        {{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"),
          QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("/AUTO")},
         false}, // eighth token
        {{QStringLiteral("1 2 3 4 5 6 7"), QStringLiteral("/AUTO")}, false}, // tokens, not arguments, count
    };
    // The arguments joined with '|' name the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(recognizeAutoSwitch(c.arguments), c.autoRun) << c.arguments.join(QLatin1Char('|')).toStdString();
}

// ContainsText compares case by case, so "/auto" does not contain "/AUTO", and an empty needle is
// found in any text.
TEST(ContainsTextTest, ExactComparison) {
    EXPECT_TRUE(ContainsText(QStringLiteral("X/AUTOY"), QStringLiteral("/AUTO")));
    EXPECT_FALSE(ContainsText(QStringLiteral("/auto"), QStringLiteral("/AUTO")));
    EXPECT_TRUE(ContainsText(QStringLiteral("abc"), QString()));
}

// The 256-byte buffer is zeroed and gethostname is given 255, so the name stays terminated even
// when it fills the limit.
TEST(GetLocalComputerNameTest, IsTheHostName) {
    char buffer[256] = {};
    ASSERT_EQ(gethostname(buffer, 255), 0);
    EXPECT_EQ(GetLocalComputerName(), QString::fromLocal8Bit(buffer));
}

// Fixture for beginStartup: XDG_RUNTIME_DIR points at a temporary directory for the test, and any
// running event log is stopped both before and after, so eventLogStarted reflects only this test's
// start-up.
class StartupTest : public TalvoTest {
protected:
    void SetUp() override {
        TalvoTest::SetUp();
        // The temporary runtime directory must exist before the variable is pointed at it.
        ASSERT_TRUE(m_runtime.isValid());
        // qgetenv gives a null array when the variable is unset; TearDown relies on that to unset
        // it rather than set it empty.
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        stopEventLog();
    }
    // A configuration that is valid but for the word lists: an inbound directory that exists,
    // the reviewer's address and the built-in profile.
    void storeAWatchedDirectoryAndAProfile() {
        const QString in = homePath(QStringLiteral("in"));
        ASSERT_TRUE(QDir().mkpath(in));
        const QString s = QStringLiteral("TALVO-Options");
        WriteSetting(s, QStringLiteral("ProcessInDirectory"), true);
        // The inbound directory is stored with a trailing slash.
        WriteSetting(s, QStringLiteral("InboundEmailDirectory"), in + QLatin1Char('/'));
        WriteSetting(s, QStringLiteral("MessageForwardTo"), QStringLiteral("audit@example.org"));
        WriteSetting(s, QStringLiteral("ProfileName"), QStringLiteral("Local Outbox"));
    }
    void TearDown() override {
        stopEventLog();
        if (m_savedRuntime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
        TalvoTest::TearDown();
    }
    QTemporaryDir m_runtime;
    QByteArray m_savedRuntime;
};

// A first start with nothing stored and the /auto switch: the work directory is named by the
// process id under SpecialFolder(-3), missing word lists are created empty, WizardStatus is
// written as "0" and ScanInterval takes 600. The configuration stays invalid for want of a
// profile, yet no dialog appears because gStartingUp is still true.
TEST_F(StartupTest, FirstStartPreparesEverything) {
    const StartupResult r = beginStartup({QStringLiteral("/auto")});
    EXPECT_TRUE(gAutoRun);
    EXPECT_TRUE(gStartingUp) << "the front end clears it once its window is there";
    EXPECT_EQ(gFieldSeparator, QChar(char16_t(0xFF)));

    const QString base = SpecialFolder(-3);
    ASSERT_FALSE(base.isEmpty());
    // With process id 4242 this is the base folder followed by "TALVO/4242/".
    EXPECT_EQ(gWorkDir, base + QStringLiteral("TALVO/") + QString::number(getpid()) + QLatin1Char('/'));
    EXPECT_TRUE(QFileInfo(gWorkDir).isDir());
    EXPECT_EQ(gMarkerFile, base + QStringLiteral("talvo.") + GetLocalComputerName());
    EXPECT_EQ(gWordListFile, home() + QStringLiteral("talvo.wrd"));
    EXPECT_EQ(gProfanityListFile, home() + QStringLiteral("prof.wrd"));
    EXPECT_TRUE(QFileInfo::exists(gWordListFile)) << "a missing word list is created empty";
    EXPECT_TRUE(QFileInfo::exists(gProfanityListFile));

    EXPECT_EQ(gWizardStatus, QStringLiteral("0"));
    EXPECT_EQ(ReadSetting(QStringLiteral("TALVO-Options"), QStringLiteral("WizardStatus"), QStringLiteral("9")),
              QStringLiteral("0"));
    EXPECT_EQ(gSettings.ScanInterval, 600);
    EXPECT_TRUE(r.settingsProblems.isEmpty());
    EXPECT_TRUE(r.wordListsLoaded);
    EXPECT_EQ(gCriticalWordCount, 0);

    EXPECT_TRUE(eventLogStarted()) << "SendLogEvents is on by default";
    EXPECT_FALSE(r.configValid);
    EXPECT_FALSE(gConfigValid);
    EXPECT_TRUE(gConfigMessage.contains(QStringLiteral("Please configure the Outlook Profile.")));
    EXPECT_TRUE(m_dialogs.asked.empty()) << "the check is silent during start-up";
}

// A stored directory, address, profile and one active word make the configuration valid;
// SendLogEvents of "0" keeps the event log off, and a stored WizardStatus of "3" is not replaced
// by "0".
TEST_F(StartupTest, ConfiguredStartIsValidAndLogsNothingWhenAsked) {
    storeAWatchedDirectoryAndAProfile();
    const QString s = QStringLiteral("TALVO-Options");
    WriteSetting(s, QStringLiteral("SendLogEvents"), QStringLiteral("0"));
    WriteSetting(s, QStringLiteral("WizardStatus"), QStringLiteral("3"));
    writeFile(homePath(QStringLiteral("talvo.wrd")), rawRecord("merger"));

    const StartupResult r = beginStartup({});
    EXPECT_FALSE(gAutoRun);
    EXPECT_TRUE(r.configValid);
    EXPECT_TRUE(gConfigMessage.isEmpty());
    EXPECT_FALSE(eventLogStarted());
    EXPECT_EQ(gWizardStatus, QStringLiteral("3")) << "an existing value is kept";
}

// A FIFO at the critical word list's path must not hold start-up: opening a FIFO for reading waits
// for a writer, and the 10-second bound catches that. The load shows its own error box, and the
// silent check adds the FIFO line to gConfigMessage.
TEST_F(StartupTest, AWordListThatCannotBeLoadedLeavesTheConfigurationInvalid) {
    storeAWatchedDirectoryAndAProfile();
    const QString words = homePath(QStringLiteral("talvo.wrd"));
    // The named pipe must be created for the test to mean anything, so failure stops it here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(words).constData(), 0644), 0);

    QElapsedTimer clock;
    clock.start();
    const StartupResult r = beginStartup({QStringLiteral("/AUTO")});
    EXPECT_LT(clock.elapsed(), 10000) << "a FIFO does not hold start-up up";

    EXPECT_FALSE(r.wordListsLoaded);
    EXPECT_FALSE(r.configValid);
    EXPECT_FALSE(gConfigValid);
    EXPECT_EQ(gConfigMessage, QStringLiteral("The critical word list %1 could not be loaded: Is a FIFO (named pipe), "
                                             "not a regular file.\r")
                                  .arg(words));
    ASSERT_EQ(m_dialogs.asked.size(), 1u) << "the load's own error box, nothing from the silent check";
    EXPECT_EQ(m_dialogs.asked[0].title, QStringLiteral("Error..."));
}

// A non-numeric ScanInterval yields one settings problem, shown in one dialog that names the key;
// the default 600 stays in force and the word lists and event log still start.
TEST_F(StartupTest, BadSettingIsShownAndStartUpGoesOn) {
    WriteSetting(QStringLiteral("TALVO-Options"), QStringLiteral("ScanInterval"), QStringLiteral("soon"));
    const StartupResult r = beginStartup({});
    ASSERT_EQ(r.settingsProblems.size(), 1);
    ASSERT_EQ(m_dialogs.asked.size(), 1u);
    EXPECT_TRUE(m_dialogs.asked[0].text.contains(QStringLiteral("ScanInterval")));
    EXPECT_EQ(gSettings.ScanInterval, 600);
    EXPECT_TRUE(r.wordListsLoaded) << "the word lists still load";
    EXPECT_TRUE(eventLogStarted());
}

// The windows ask whether to start with the defaults; only a yes starts, and either way the
// unreadable store is kept unchanged beside the new one.
TEST_F(StartupTest, UnreadableStoreIsKeptAsideAndStartsWithDefaultsOnlyWhenTheUserAgrees) {
    const QByteArray corrupt =
        "[HKEY_LOCAL_MACHINE\\Software\\Varnholt Group, Inc.\\Varnholt TALVO 1.0\\TALVO-Options]\n"
        "ScanInterval=90\n"
        "ProfileName Local Outbox\n";
    // One round per answer; each round first removes every talvo.ini* file, so exactly one
    // set-aside copy can be counted afterwards.
    for (const MsgBoxAnswer answer : {MsgBoxAnswer::Yes, MsgBoxAnswer::No}) {
        const bool yes = answer == MsgBoxAnswer::Yes;
        SCOPED_TRACE(yes ? "yes" : "no");
        const QString store = homePath(QStringLiteral("talvo.ini"));
        for (const QString& old : QDir(home()).entryList({QStringLiteral("talvo.ini*")}, QDir::Files))
            QFile::remove(homePath(old));
        writeFile(store, corrupt);
        m_dialogs.asked.clear();
        m_dialogs.script = {answer};
        // ScanInterval is set to 5 beforehand so the No round can show that the settings were not
        // touched.
        gSettings = SettingsRecord{};
        gSettings.ScanInterval = 5;

        const StartupResult r = beginStartup({});

        // In both rounds the unreadable store is copied aside under a talvo.ini.bad- name, and the
        // question must name that copy.
        const QStringList aside = QDir(home()).entryList({QStringLiteral("talvo.ini.bad-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFile(homePath(aside.first())), corrupt) << "kept byte for byte";
        ASSERT_FALSE(m_dialogs.asked.empty());
        const MessageBoxRequest& q = m_dialogs.asked.front();
        EXPECT_EQ(q.buttons, MsgBoxButtons::YesNo);
        EXPECT_TRUE(q.text.contains(QStringLiteral("line 3"))) << q.text.toStdString();
        EXPECT_TRUE(q.text.contains(homePath(aside.first()))) << q.text.toStdString();
        // storeRefused is true only when the answer is No.
        EXPECT_EQ(r.storeRefused, !yes);
        if (yes) {
            EXPECT_EQ(gSettings.ScanInterval, 600) << "the defaults";
            EXPECT_TRUE(readFile(store).contains("ScanInterval=600"));
        } else {
            EXPECT_EQ(readFile(store), corrupt) << "left in place, nothing was read or written";
            EXPECT_EQ(gSettings.ScanInterval, 5);
        }
    }
}

} // namespace
} // namespace talvo::test

namespace talvo::test {
namespace {

class WorkDirectoryTest : public TalvoTest {};

// Under the root, a directory named by a process number with no running process is removed with
// its contents; those of this process and of its parent, both running, and one whose name is not a
// number are kept. removeWorkDirectory then removes the directory held in gWorkDir.
TEST_F(WorkDirectoryTest, OnlyDirectoriesOfStoppedCopiesAreRemoved) {
    const QString root = homePath(QStringLiteral("TALVO/"));
    const QString stale = root + QStringLiteral("999999999/"); // beyond any process number
    const QString own = root + QString::number(getpid()) + QLatin1Char('/');
    const QString parent = root + QString::number(getppid()) + QLatin1Char('/'); // a running process
    const QString other = root + QStringLiteral("keep/");
    for (const QString& d : {stale, own, parent, other}) {
        ASSERT_TRUE(QDir().mkpath(d));
        // Each directory gets a plain and a dot file, so removal must take hidden entries too.
        writeFile(d + QStringLiteral("attachment.pdf"), "x");
        writeFile(d + QStringLiteral(".hidden"), "y");
    }
    removeStaleWorkDirectories(root);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(own + QStringLiteral("attachment.pdf")));
    EXPECT_TRUE(QFileInfo::exists(parent + QStringLiteral("attachment.pdf")));
    EXPECT_TRUE(QFileInfo::exists(other + QStringLiteral("attachment.pdf"))) << "not a copy's directory";

    gWorkDir = own;
    removeWorkDirectory();
    EXPECT_FALSE(QFileInfo::exists(own));
}

} // namespace
} // namespace talvo::test
