// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/FlagFile.h"
#include "scan/ClaimRecord.h"

#include "common/MainView.h"
#include "outside/FileAttributes.h"
#include "outside/Stamina.h"
#include "support/FileSystemFaults.h"
#include "support/TalvoTest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace talvo::test {
namespace {

// Checks the directory lock that lets only one running copy work a watched directory at a time,
// the claiming and handing back of listed files by setting and clearing their Hidden bit,
// attribute edits, and the clean-up at program end. Rival copies are real processes of a helper
// program driven through OtherCopy, which reads their one-line answers ('taken', 'busy',
// 'released') over a pipe. RecordingView stands in for the main window and records the messages
// progress bar and each yield. Tests work in a watched directory inside the fixture's temporary
// home and share program globals such as gListing, gMessageCount, gFlagHeld and gSettings; claim
// and hand-back walk the entries that listWatched() put into gListing. SetUp skips every test
// where the file system keeps no user extended attributes, and TearDown deletes any flag file so
// no test inherits another's lock.
const QString kHolder = QStringLiteral(FLAG_HOLDER);

// Turns a QString into std::string so gtest failure messages can print it.
std::string str(const QString& s) {
    return s.toStdString();
}

// The attribute value of a file as the listing sees it; 0 when the file is missing.
quint32 attributesOf(const QString& path) {
    return readFileAttributes(path).value_or(0);
}

// True only when the Hidden bit is set; a missing file reads as 0 and so counts as visible.
bool isHidden(const QString& path) {
    return (attributesOf(path) & attr::Hidden) != 0;
}

// Uses lstat, so a symbolic link counts as present by itself whatever its target, and a directory
// counts too.
bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The main window's controls as a recorder: what the messages progress bar was told, and how
// often pending events were let run.
class RecordingView final : public MainView {
public:
    void setStatusLeft(const QString&) override {}
    void setStatusRight(const QString&) override {}
    void showMessage(const QString&) override {}
    void setProgressVisible(ProgressBar, bool) override {}
    // Only the Messages bar is recorded, as 'max N', plain values and 'step', in call order, so a
    // test can compare the whole sequence at once.
    void setProgressMaximum(ProgressBar bar, int maximum) override {
        if (bar == ProgressBar::Messages)
            progress.push_back("max " + std::to_string(maximum));
    }
    void setProgressValue(ProgressBar bar, int value) override {
        if (bar == ProgressBar::Messages)
            progress.push_back(std::to_string(value));
    }
    void stepProgress(ProgressBar bar) override {
        if (bar == ProgressBar::Messages)
            progress.push_back("step");
    }
    void setProgressLabel(ProgressBar, const QString&) override {}
    bool runContinuousChecked() const override { return false; }
    // Counts each time the code under test lets pending events run; tests zero it before the call
    // they check.
    void yield() override { ++yields; }

    // Cleared by tests between the steps they compare.
    std::vector<std::string> progress;
    int yields = 0;
};

// Another copy of the program, as a real process (tests/scan/flag_holder.cpp), that tries to take
// a directory's flag file and, having it, holds it until told to let go.
class OtherCopy {
public:
    // childSetup, when given, runs in the child before the helper starts. The first line the
    // helper prints ('taken', 'busy' or an error) is kept as the answer, so construction blocks
    // until the helper has made its attempt.
    OtherCopy(const QString& directory, const QString& name, std::function<void()> childSetup = nullptr) {
        if (childSetup)
            m_process.setChildProcessModifier(childSetup);
        m_process.start(kHolder, {QStringLiteral("hold"), directory, name});
        m_answer = nextLine();
    }
    // A copy that already ended after release() or killHard() needs nothing; otherwise it gets 30
    // s to exit and is then killed, so no test leaves a process behind.
    ~OtherCopy() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel(); // ends it without letting go
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }
    OtherCopy(const OtherCopy&) = delete;
    OtherCopy& operator=(const OtherCopy&) = delete;

    // Only the exact answer 'taken' counts; 'busy' and any error text do not.
    bool took() const { return m_answer == QLatin1String("taken"); }
    QString answer() const { return m_answer; }

    // Lets go of the flag file the way the program does; true once the copy says it has.
    bool release() {
        m_process.write("release\n");
        m_process.waitForBytesWritten(30000);
        // The reply is read before waiting for the exit, since the helper answers first and then
        // ends.
        const bool released = nextLine() == QLatin1String("released");
        m_process.waitForFinished(30000);
        return released;
    }

    // Ends the copy the hard way: no clean-up of any kind runs.
    void killHard() {
        // QProcess::kill sends SIGKILL on Unix, so the helper's flag file stays on disk as a
        // crashed copy would leave it.
        m_process.kill();
        m_process.waitForFinished(30000);
    }

private:
    // Waits up to 30 s per chunk until a whole line is there. If the helper goes quiet or exits
    // first, the returned text carries its standard error, so a failed expectation shows why.
    QString nextLine() {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(30000))
                break;
        }
        if (!m_process.canReadLine())
            return QStringLiteral("(no answer: %1)").arg(QString::fromLocal8Bit(m_process.readAllStandardError()));
        // Trimmed, so the trailing newline is not part of the answer.
        return QString::fromLatin1(m_process.readLine()).trimmed();
    }

    QProcess m_process;
    QString m_answer;
};

// Makes a directory the current one for the lifetime of the guard.
class CurrentDirectory {
public:
    // The previous path is saved before switching; changed() is false when the switch failed, but
    // the destructor restores the saved path either way.
    explicit CurrentDirectory(const QString& directory) : m_previous(QDir::currentPath()) {
        m_changed = QDir::setCurrent(directory);
    }
    ~CurrentDirectory() { QDir::setCurrent(m_previous); }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;
    bool changed() const { return m_changed; }

private:
    QString m_previous;
    bool m_changed = false;
};

class FlagFileTest : public TalvoTest {
protected:
    // Builds a fresh context over the temporary home and creates the watched directory. It then
    // writes a probe file and tries to set its Hidden bit, because every test needs that bit;
    // where the file system refuses, the test is skipped rather than failed.
    void SetUp() override {
        TalvoTest::SetUp();
        m_context.reset();
        m_context.emplace(m_home.path(), &m_dialogs, &m_view);
        ASSERT_TRUE(QDir().mkpath(watched()));
        const QString probe = inWatched(QStringLiteral("probe"));
        writeFile(probe, "p");
        const bool xattrs = writeFileAttributes(probe, attr::Hidden);
        // The probe is removed before any test lists the directory, so listings see only what the
        // test wrote.
        QFile::remove(probe);
        if (!xattrs)
            GTEST_SKIP() << "the file system of the temporary folder keeps no user extended attributes";
    }

    void TearDown() override {
        // Whatever a test left held is let go of, so that no test sees another's flag file.
        QString directory = watched();
        // A local copy, because DeleteFlagFile appends '/' to the string it is given.
        DeleteFlagFile(directory);
        TalvoTest::TearDown();
    }

    // The watched directory, without its trailing '/' (the code under test adds it).
    QString watched() const { return homePath(QStringLiteral("watched")); }
    QString inWatched(const QString& name) const { return watched() + QLatin1Char('/') + name; }
    // The name the code under test uses for the flag file; tests also put files, links and
    // directories at this name to build awkward cases.
    QString flagPath() const { return inWatched(QStringLiteral("talvo.flg")); }

    // The default content is a minimal mail message: one header, a blank line and a body. Returns
    // the full path.
    QString write(const QString& name, const QByteArray& bytes = "From: a@b\r\n\r\nbody") {
        const QString path = inWatched(name);
        writeFile(path, bytes);
        return path;
    }

    // Lists the watched directory the way a pass does.
    qint32 listWatched() {
        // One more record than kListingSize, because entries are counted from index 1 and index 0
        // is left out. Fresh records also drop any Kind a previous claim left.
        gListing.assign(kListingSize + 1, ListingRecord{});
        // The count goes into gMessageCount, which claim and hand-back read as the number of
        // entries to walk.
        gMessageCount = DxReadDirectory(watched() + QStringLiteral("/*"), gListing, 6581);
        return gMessageCount;
    }

    // The names a listing sees now (without "." and "..").
    QStringList visibleNames() {
        // A separate vector, so asking what is visible leaves gListing and its Kind values
        // untouched.
        std::vector<DxDirEntry> entries(kListingSize + 1);
        const qint32 n = DxReadDirectory(watched() + QStringLiteral("/*"), entries, 6581);
        QStringList names;
        for (qint32 i = 1; i <= n; ++i)
            if (entries[static_cast<size_t>(i)].FileName != QLatin1String(".") &&
                entries[static_cast<size_t>(i)].FileName != QLatin1String(".."))
                names << entries[static_cast<size_t>(i)].FileName;
        return names;
    }

    // Points into gListing and so becomes invalid once gListing is reassigned or resized; nullptr
    // when the name is not listed.
    const ListingRecord* entryNamed(const QString& name) const {
        for (const ListingRecord& entry : gListing)
            if (entry.FileName == name)
                return &entry;
        return nullptr;
    }

    // The wrapped functions take the directory by non-const reference and append '/', so each
    // wrapper passes a local copy and watched() stays without the slash.
    bool take() {
        QString name = QStringLiteral("THIS-HOST");
        QString directory = watched();
        return CreateFlagFile(name, directory);
    }
    bool release() {
        QString directory = watched();
        return ReleaseFlagFile(directory);
    }
    void claim() {
        QString directory = watched();
        ClaimListedFiles(directory);
    }
    void handBack() {
        QString directory = watched();
        ReleaseListedFiles(directory);
    }

    // Handed to the context in SetUp, so the code under test reports progress and yields through
    // it.
    RecordingView m_view;
};

// ---- The flag file -----------------------------------------------------------------------------

TEST_F(FlagFileTest, FlagFileHoldsOneLineNameTabDateAndIsHidden) {
    struct Case {
        const char* what;
        QString flagText;
        QByteArray expectedStart;
    };
    // In Windows-1252, Ä is byte C4 and the euro sign is byte 80, so the second case checks that
    // the name is written in that code page rather than in UTF-8.
    const Case cases[] = {
        {"plain computer name", QStringLiteral("MAILSRV"), QByteArray("MAILSRV\t")},
        {"name beyond ASCII, in Windows-1252", QStringLiteral("KONE-\u00C4\u20AC"), QByteArray("KONE-\xC4\x80\t")},
    };
    // Month/day/year, hour:minutes:seconds and AM or PM, then CRLF, and nothing after it.
    const QRegularExpression dateLine(
        QStringLiteral("^(\\d{1,2}/\\d{1,2}/\\d{4} \\d{1,2}:\\d{2}:\\d{2} (AM|PM))\r\n$"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString flagText = c.flagText;
        QString directory = watched();
        // One second of slack before the call, since the written time has no milliseconds and the
        // clock may tick during the call.
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
        // Cleared first, so the check below shows that success sets it.
        gFlagHeld = false;
        ASSERT_TRUE(CreateFlagFile(flagText, directory));
        const QDateTime after = QDateTime::currentDateTime();
        EXPECT_EQ(directory, watched() + QLatin1Char('/')) << "the caller's directory gets its '/'";
        EXPECT_TRUE(gFlagHeld);

        const QByteArray content = readFile(flagPath());
        ASSERT_TRUE(content.startsWith(c.expectedStart)) << content.toStdString();
        const QString rest = QString::fromLatin1(content.mid(c.expectedStart.size()));
        const QRegularExpressionMatch match = dateLine.match(rest);
        ASSERT_TRUE(match.hasMatch()) << str(rest);
        const QDateTime written = QLocale::c().toDateTime(match.captured(1), QStringLiteral("M/d/yyyy h:mm:ss AP"));
        ASSERT_TRUE(written.isValid()) << str(match.captured(1));
        // Rounds before down to its whole second to match the written precision; e.g. 10:00:04.700
        // becomes 10:00:04.000.
        EXPECT_GE(written, before.addMSecs(-before.time().msec()));
        EXPECT_LE(written, after);

        EXPECT_TRUE(isHidden(flagPath()));
        EXPECT_FALSE(visibleNames().contains(QStringLiteral("talvo.flg"))) << "a hidden flag file is not listed";
        // Each case releases, so the next case takes the flag afresh.
        ASSERT_TRUE(release());
    }
}

TEST_F(FlagFileTest, LeftoverFlagFileIsTakenOverAndRewrittenAsOneLine) {
    // A longer line of a copy that is gone; nobody holds the file.
    write(QStringLiteral("talvo.flg"),
          QByteArray("OLD-HOST-WITH-A-LONG-NAME\t1/1/2020 1:00:00 AM\r\n") + QByteArray(300, 'x'));
    ASSERT_TRUE(take());
    const QByteArray content = readFile(flagPath());
    EXPECT_TRUE(content.startsWith("THIS-HOST\t")) << content.toStdString();
    // Exactly one newline proves the old, longer content was cut off and not just overwritten at
    // its start.
    EXPECT_EQ(content.count('\n'), 1);
    EXPECT_TRUE(content.endsWith("\r\n"));
}

TEST_F(FlagFileTest, HeldFlagCannotBeTakenByAnotherProcessUntilReleased) {
    ASSERT_TRUE(take());
    const QByteArray ours = readFile(flagPath());
    {
        // Scoped, so the refused helper has ended before the content check below.
        OtherCopy other(watched(), QStringLiteral("OTHER"));
        EXPECT_EQ(other.answer(), QStringLiteral("busy"));
    }
    EXPECT_EQ(readFile(flagPath()), ours) << "a failed attempt writes nothing";

    EXPECT_TRUE(release());
    EXPECT_FALSE(exists(flagPath())) << "no flag file after the release";
    EXPECT_FALSE(gFlagHeld);

    // After the release, a separate process can take the directory and write its own name.
    OtherCopy other(watched(), QStringLiteral("OTHER"));
    EXPECT_TRUE(other.took()) << str(other.answer());
    EXPECT_TRUE(readFile(flagPath()).startsWith("OTHER\t"));
}

TEST_F(FlagFileTest, FlagHeldByAnotherProcessIsLeftAloneAndTakenAfterItsRelease) {
    OtherCopy other(watched(), QStringLiteral("OTHER"));
    ASSERT_TRUE(other.took()) << str(other.answer());
    const QByteArray theirs = readFile(flagPath());

    gFlagHeld = false;
    QString directory = watched();
    QString name = QStringLiteral("THIS-HOST");
    EXPECT_FALSE(CreateFlagFile(name, directory));
    EXPECT_EQ(directory, watched() + QLatin1Char('/'));
    EXPECT_FALSE(gFlagHeld) << "a failed attempt leaves gFlagHeld as it was";
    EXPECT_EQ(readFile(flagPath()), theirs) << "the holder's line is untouched";
    EXPECT_TRUE(isHidden(flagPath()));

    ASSERT_TRUE(other.release());
    EXPECT_FALSE(exists(flagPath()));
    EXPECT_TRUE(take());
    EXPECT_TRUE(readFile(flagPath()).startsWith("THIS-HOST\t"));
}

TEST_F(FlagFileTest, ClosingAnotherDescriptorOfTheFlagFileKeepsTheLock) {
    ASSERT_TRUE(take());
    {
        QFile reader(flagPath());
        ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
        EXPECT_TRUE(reader.readAll().startsWith("THIS-HOST\t"));
    } // closed here, in this process
    // Closing the reader above, another descriptor of the same file in this process, must not have
    // dropped this process's hold.
    OtherCopy other(watched(), QStringLiteral("OTHER"));
    EXPECT_EQ(other.answer(), QStringLiteral("busy"));
}

TEST_F(FlagFileTest, FlagOfAKilledHolderIsTakenOver) {
    {
        OtherCopy other(watched(), QStringLiteral("CRASHED"));
        ASSERT_TRUE(other.took()) << str(other.answer());
        // The helper dies holding the lock, leaving its file and its name in place.
        other.killHard();
    }
    ASSERT_TRUE(exists(flagPath())) << "the killed copy left its flag file behind";
    EXPECT_TRUE(readFile(flagPath()).startsWith("CRASHED\t"));

    // The leftover is taken over; a late copy then finds it held by this process.
    ASSERT_TRUE(take());
    EXPECT_TRUE(readFile(flagPath()).startsWith("THIS-HOST\t"));
    OtherCopy late(watched(), QStringLiteral("LATE"));
    EXPECT_EQ(late.answer(), QStringLiteral("busy"));
}

TEST_F(FlagFileTest, ReleaseNeverDeletesAFlagFileThatReplacedOurs) {
    ASSERT_TRUE(take());
    // Someone moves our flag file aside and another copy takes the fresh one at the same name.
    const QString aside = inWatched(QStringLiteral("moved-aside"));
    // The renamed file keeps our lock while the name is free, so the helper can create and take a
    // new file under it.
    ASSERT_EQ(::rename(QFile::encodeName(flagPath()).constData(), QFile::encodeName(aside).constData()), 0);
    OtherCopy other(watched(), QStringLiteral("OTHER"));
    ASSERT_TRUE(other.took()) << str(other.answer());

    // Release still succeeds, but it must delete only the file it locked, not whatever now sits at
    // the name.
    EXPECT_TRUE(release());
    ASSERT_TRUE(exists(flagPath())) << "the other copy's flag file must survive our release";
    EXPECT_TRUE(readFile(flagPath()).startsWith("OTHER\t"));
    OtherCopy third(watched(), QStringLiteral("THIRD"));
    EXPECT_EQ(third.answer(), QStringLiteral("busy")) << "the other copy still holds the directory";

    ASSERT_TRUE(other.release());
    EXPECT_FALSE(exists(flagPath()));
}

TEST_F(FlagFileTest, CopiesContendingForOneDirectoryNeverHoldItTogether) {
    constexpr int kCopies = 4;
    constexpr int kRounds = 400;
    std::vector<std::unique_ptr<QProcess>> copies;
    for (int i = 0; i < kCopies; ++i) {
        copies.push_back(std::make_unique<QProcess>());
        // Four helpers in 'contend' mode start together against one directory, each given 400
        // rounds.
        copies.back()->start(kHolder, {QStringLiteral("contend"), watched(), QString::number(kRounds)});
    }
    int takes = 0;
    for (auto& copy : copies) {
        // Up to 300 s per helper, since all 4 × 400 rounds run against the same directory.
        ASSERT_TRUE(copy->waitForFinished(300000));
        const QString output = QString::fromLatin1(copy->readAllStandardOutput()).trimmed();
        // Whether copies overlapped is judged by the helper; this side requires exit code 0 from
        // each and adds up the takes they report.
        EXPECT_EQ(copy->exitCode(), 0) << str(output);
        // 'takes ' is six characters, so mid(6) is the count; e.g. 'takes 37' adds 37.
        if (output.startsWith(QLatin1String("takes ")))
            takes += output.mid(6).toInt();
    }
    EXPECT_GT(takes, 0);
    EXPECT_FALSE(exists(flagPath())) << "every holder deleted its flag file";
    // Neither the flag file nor the helpers' holder.mark may outlive the run.
    EXPECT_FALSE(exists(inWatched(QStringLiteral("holder.mark"))));
}

TEST_F(FlagFileTest, CreateRefusesWhatIsNoPlainFlagFile) {
    const QString outside = homePath(QStringLiteral("outside.txt"));
    writeFile(outside, "not a flag");
    struct Case {
        const char* what;
        std::function<void()> prepare;
        QString directory;
    };
    const Case cases[] = {
        {"directory missing", [] {}, homePath(QStringLiteral("missing"))},
        {"flag name is a link to another file",
         [&] {
             ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(flagPath()).constData()), 0);
         },
         watched()},
        {"flag name is a directory", [&] { ASSERT_TRUE(QDir().mkpath(flagPath())); }, watched()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        gFlagHeld = true; // must stay as it was
        QString name = QStringLiteral("THIS-HOST");
        QString directory = c.directory;
        EXPECT_FALSE(CreateFlagFile(name, directory));
        EXPECT_TRUE(gFlagHeld);
        // No case may create the missing directory.
        EXPECT_FALSE(exists(homePath(QStringLiteral("missing"))));
        // Through the link, the outside file's content and attributes stay as they were.
        EXPECT_EQ(readFile(outside), QByteArray("not a flag"));
        EXPECT_FALSE(isHidden(outside));
        // Removes whatever the case left at the flag name, whether a file, a link or a directory,
        // before the next case.
        QFile::remove(flagPath());
        QDir(flagPath()).removeRecursively();
    }
}

TEST_F(FlagFileTest, EmptyDirectoryNamesNoFlagFile) {
    QTemporaryDir current;
    ASSERT_TRUE(current.isValid());
    // A fresh current directory shows that an empty directory name is not taken to mean the
    // current one.
    CurrentDirectory guard(current.path());
    ASSERT_TRUE(guard.changed());
    QString name = QStringLiteral("THIS-HOST");
    QString directory;
    EXPECT_FALSE(CreateFlagFile(name, directory));
    // No '/' is appended to an empty name.
    EXPECT_TRUE(directory.isEmpty());
    EXPECT_FALSE(exists(current.path() + QStringLiteral("/talvo.flg")));

    // A file at the flag name in the current directory must survive both the delete and the
    // release of the empty name.
    writeFile(current.path() + QStringLiteral("/talvo.flg"), "someone's");
    EXPECT_FALSE(DeleteFlagFile(directory));
    // Release of nothing still reports success.
    EXPECT_TRUE(ReleaseFlagFile(directory));
    EXPECT_EQ(readFile(current.path() + QStringLiteral("/talvo.flg")), QByteArray("someone's"));
}

TEST_F(FlagFileTest, ReleaseHandsTheDirectoryOnAndLetsEventsRunOnce) {
    ASSERT_TRUE(take());
    // Counted from zero, so exactly one yield, from the release itself, is seen.
    m_view.yields = 0;
    QString directory = watched();
    EXPECT_TRUE(ReleaseFlagFile(directory));
    EXPECT_EQ(directory, watched() + QLatin1Char('/'));
    EXPECT_EQ(m_view.yields, 1);
    EXPECT_FALSE(exists(flagPath()));
    OtherCopy other(watched(), QStringLiteral("OTHER"));
    EXPECT_TRUE(other.took()) << str(other.answer());
}

TEST_F(FlagFileTest, TakingAnotherDirectoryLetsGoOfTheFirst) {
    const QString second = homePath(QStringLiteral("second"));
    ASSERT_TRUE(QDir().mkpath(second));
    ASSERT_TRUE(take());
    QString name = QStringLiteral("THIS-HOST");
    QString directory = second;
    // Taking a second directory lets go of the first, deleting its flag file.
    ASSERT_TRUE(CreateFlagFile(name, directory));
    EXPECT_FALSE(exists(flagPath())) << "the first directory's flag file went with its lock";
    OtherCopy first(watched(), QStringLiteral("OTHER"));
    EXPECT_TRUE(first.took()) << str(first.answer());
    OtherCopy secondCopy(second, QStringLiteral("OTHER"));
    EXPECT_EQ(secondCopy.answer(), QStringLiteral("busy"));
    // The second directory is not the one TearDown clears, so its flag file is let go of here.
    DeleteFlagFile(directory);
}

TEST_F(FlagFileTest, DeleteFlagFileCases) {
    const QString target = homePath(QStringLiteral("target.txt"));
    struct Case {
        const char* what;
        std::function<std::unique_ptr<OtherCopy>()> prepare;
        bool expected;
        bool flagRemains;
    };
    // expected is the return value and flagRemains says whether anything stays at the flag name.
    // Only a plain file held by this process or by nobody, read-only included, is deleted and
    // reported true.
    const Case cases[] = {
        {"held by this process",
         [&]() -> std::unique_ptr<OtherCopy> {
             EXPECT_TRUE(take());
             return nullptr;
         },
         true, false},
        {"left behind read-only, held by nobody",
         [&]() -> std::unique_ptr<OtherCopy> {
             write(QStringLiteral("talvo.flg"), "GONE\t1/1/2020 1:00:00 AM\r\n");
             EXPECT_EQ(::chmod(QFile::encodeName(flagPath()).constData(), 0444), 0);
             return nullptr;
         },
         true, false},
        {"held by another copy",
         [&]() {
             auto other = std::make_unique<OtherCopy>(watched(), QStringLiteral("OTHER"));
             EXPECT_TRUE(other->took()) << str(other->answer());
             return other;
         },
         false, true},
        {"no flag file", []() -> std::unique_ptr<OtherCopy> { return nullptr; }, false, false},
        {"a link to a file",
         [&]() -> std::unique_ptr<OtherCopy> {
             writeFile(target, "target");
             EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(flagPath()).constData()), 0);
             return nullptr;
         },
         false, true},
        {"a directory",
         [&]() -> std::unique_ptr<OtherCopy> {
             EXPECT_TRUE(QDir().mkpath(flagPath()));
             return nullptr;
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The returned helper, if any, keeps holding the flag until it is reset below.
        std::unique_ptr<OtherCopy> other = c.prepare();
        m_view.yields = 0;
        QString directory = watched();
        EXPECT_EQ(DeleteFlagFile(directory), c.expected);
        EXPECT_EQ(directory, watched() + QLatin1Char('/'));
        // Every case, success or not, lets pending events run exactly once.
        EXPECT_EQ(m_view.yields, 1);
        EXPECT_EQ(exists(flagPath()), c.flagRemains);
        // Whatever the case, this process holds no flag afterwards.
        EXPECT_FALSE(gFlagHeld);
        if (exists(target)) {
            EXPECT_EQ(readFile(target), QByteArray("target"));
        }
        // Where no helper held the flag and nothing stays at the name, another copy must be able
        // to take the directory at once.
        if (!other && !c.flagRemains) {
            OtherCopy next(watched(), QStringLiteral("NEXT"));
            EXPECT_TRUE(next.took()) << "nothing holds the directory any more: " << str(next.answer());
            EXPECT_TRUE(next.release());
        }
        // The helper ends first; then everything at the flag name and the link target is removed
        // before the next case.
        other.reset();
        QFile::remove(flagPath());
        QDir(flagPath()).removeRecursively();
        QFile::remove(target);
    }
}

TEST_F(FlagFileTest, LeftoverFlagOfAnotherUserIsTakenOverOnlyWhenNobodyHoldsIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a copy under another user";
    // The other user must reach the watched directory and create files in it.
    ASSERT_EQ(::chmod(QFile::encodeName(m_home.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(watched()).constData(), 0777), 0);
    // Runs in the child before the helper starts: switches group and then user to 65534, and exits
    // with 9 if either call fails, so the test sees no answer rather than a helper still running
    // as root.
    const auto asNobody = [] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(9);
    };

    ASSERT_TRUE(take()); // root's flag file, mode 0644: the other user cannot open it for writing
    {
        OtherCopy other(watched(), QStringLiteral("NOBODY"), asNobody);
        // The other user is refused while root holds the flag.
        EXPECT_EQ(other.answer(), QStringLiteral("busy"));
    }
    EXPECT_TRUE(readFile(flagPath()).startsWith("THIS-HOST\t"));

    // Root's copy dies; its flag file stays behind.
    ASSERT_TRUE(release());
    {
        OtherCopy crashed(watched(), QStringLiteral("CRASHED"));
        ASSERT_TRUE(crashed.took()) << str(crashed.answer());
        crashed.killHard();
    }
    // The other user takes over that leftover, even though it cannot open it for writing.
    OtherCopy other(watched(), QStringLiteral("NOBODY"), asNobody);
    EXPECT_TRUE(other.took()) << str(other.answer());
    EXPECT_TRUE(readFile(flagPath()).startsWith("NOBODY\t"));
    EXPECT_TRUE(other.release());
}

// ---- Claiming and handing back -----------------------------------------------------------------

TEST_F(FlagFileTest, ClaimHidesListedFilesButNotTheFlagFileOrDone) {
    struct Case {
        QString name;
        qint32 kindAfterClaim;
        bool hiddenAfterClaim;
    };
    // Kind 1 and no Hidden bit for the exact lowercase flag name and for 'done' in any letter
    // case. Other names, 'TALVO.FLG' and near misses of 'done' included, are claimed with Kind 0
    // and hidden.
    const std::vector<Case> cases = {
        {QStringLiteral("a.msg"), 0, true},      {QStringLiteral("b.msg"), 0, true},
        {QStringLiteral("talvo.flg"), 1, false}, {QStringLiteral("TALVO.FLG"), 0, true},
        {QStringLiteral("done"), 1, false},      {QStringLiteral("DONE"), 1, false},
        {QStringLiteral("Done"), 1, false},      {QStringLiteral("done.txt"), 0, true},
        {QStringLiteral("undone"), 0, true},
    };
    for (const Case& c : cases)
        write(c.name);
    ASSERT_TRUE(QDir().mkpath(inWatched(QStringLiteral("sub"))));
    // Nine files, the 'sub' directory, '.' and '..' make 12 entries.
    ASSERT_EQ(listWatched(), static_cast<qint32>(cases.size()) + 3);

    claim();
    EXPECT_TRUE(m_dialogs.asked.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.name));
        const ListingRecord* entry = entryNamed(c.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->Kind, c.kindAfterClaim);
        EXPECT_EQ(isHidden(inWatched(c.name)), c.hiddenAfterClaim);
    }
    // The directory gets Kind 2 and keeps its attributes.
    EXPECT_EQ(entryNamed(QStringLiteral("sub"))->Kind, 2);
    EXPECT_FALSE(isHidden(inWatched(QStringLiteral("sub"))));

    // Only what the claim left visible is still listed: the three 'done' names, 'sub' and the flag
    // name.
    QStringList stillListed = visibleNames();
    stillListed.sort();
    EXPECT_EQ(stillListed, QStringList({QStringLiteral("DONE"), QStringLiteral("Done"), QStringLiteral("done"),
                                        QStringLiteral("sub"), QStringLiteral("talvo.flg")}));

    handBack();
    EXPECT_TRUE(m_dialogs.asked.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.name));
        EXPECT_FALSE(isHidden(inWatched(c.name)));
    }
    // Nine files plus 'sub'.
    EXPECT_EQ(visibleNames().size(), static_cast<qsizetype>(cases.size()) + 1) << "everything is listed again";
}

TEST_F(FlagFileTest, HandingBackClearsHiddenAndArchiveAndKeepsTheRest) {
    struct Case {
        QString name;
        quint32 before;
        quint32 afterRelease;
    };
    // Claim adds only Hidden; hand-back clears Hidden and Archive and keeps ReadOnly and System,
    // so 'read-only archived' ends as ReadOnly alone.
    const Case cases[] = {
        {QStringLiteral("plain"), 0, attr::Normal},
        {QStringLiteral("archived"), attr::Archive, attr::Normal},
        {QStringLiteral("read-only archived"), attr::ReadOnly | attr::Archive, attr::ReadOnly},
        {QStringLiteral("system archived"), attr::System | attr::Archive, attr::System},
        {QStringLiteral("system"), attr::System, attr::System},
    };
    for (const Case& c : cases) {
        const QString path = write(c.name);
        ASSERT_TRUE(writeFileAttributes(path, c.before)) << str(c.name);
    }
    listWatched();
    claim();
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.name));
        EXPECT_EQ(attributesOf(inWatched(c.name)), (c.before | attr::Hidden));
    }
    handBack();
    EXPECT_TRUE(m_dialogs.asked.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.name));
        EXPECT_EQ(attributesOf(inWatched(c.name)), c.afterRelease);
        // Hand-back leaves each entry's Kind at 0.
        EXPECT_EQ(entryNamed(c.name)->Kind, 0);
    }
}

TEST_F(FlagFileTest, FilesThatVanishAreMarkedSkippedAndTheWalkGoesOn) {
    for (const char* name : {"a", "b", "c", "d"})
        write(QString::fromLatin1(name));
    listWatched();
    // Removed after the listing, so the claim meets listed names with no file behind them.
    QFile::remove(inWatched(QStringLiteral("b")));
    // "c" is gone too, but a namesake in another letter case is there: not the listed file.
    QFile::remove(inWatched(QStringLiteral("c")));
    write(QStringLiteral("C"));

    claim();
    EXPECT_TRUE(m_dialogs.asked.empty());
    // Not claimed, so never searched, moved or deleted by this copy.
    EXPECT_EQ(entryNamed(QStringLiteral("a"))->Kind, 0);
    // Vanished entries get Kind 2.
    EXPECT_EQ(entryNamed(QStringLiteral("b"))->Kind, 2);
    EXPECT_EQ(entryNamed(QStringLiteral("c"))->Kind, 2);
    EXPECT_EQ(entryNamed(QStringLiteral("d"))->Kind, 0);
    EXPECT_TRUE(isHidden(inWatched(QStringLiteral("a"))));
    EXPECT_TRUE(isHidden(inWatched(QStringLiteral("d"))));
    // The namesake 'C' was never listed, so it is left visible.
    EXPECT_FALSE(isHidden(inWatched(QStringLiteral("C"))));

    // Someone deletes "d" before the hand-back.
    QFile::remove(inWatched(QStringLiteral("d")));
    handBack();
    EXPECT_TRUE(m_dialogs.asked.empty());
    // A file gone by hand-back time gets Kind 1, while one still present stays at 0.
    EXPECT_EQ(entryNamed(QStringLiteral("d"))->Kind, 1);
    EXPECT_EQ(entryNamed(QStringLiteral("a"))->Kind, 0);
    EXPECT_FALSE(isHidden(inWatched(QStringLiteral("a"))));
    EXPECT_FALSE(exists(inWatched(QStringLiteral("b"))));
}

TEST_F(FlagFileTest, EntriesThatNameNoFileInTheDirectoryAreSkipped) {
    write(QStringLiteral("a"));
    const QString outside = homePath(QStringLiteral("outside"));
    writeFile(outside, "x");
    listWatched();
    const qint32 n = gMessageCount;
    // Entries that no listing produces, but that must not reach a file elsewhere.
    gListing[static_cast<size_t>(n + 1)] = ListingRecord{QStringLiteral("../outside"), 0, 0, 0};
    gListing[static_cast<size_t>(n + 2)] = ListingRecord{QString(), 0, 0, 0};
    gListing[static_cast<size_t>(n + 3)] = ListingRecord{QStringLiteral(".."), 0, 0, 0};
    ASSERT_EQ(::mkfifo(QFile::encodeName(inWatched(QStringLiteral("fifo"))).constData(), 0644), 0);
    gListing[static_cast<size_t>(n + 4)] = ListingRecord{QStringLiteral("fifo"), 0, 0, 0};
    // The count is raised by four, so the walk reaches the hand-made records.
    gMessageCount = n + 4;

    claim();
    EXPECT_TRUE(m_dialogs.asked.empty());
    EXPECT_TRUE(isHidden(inWatched(QStringLiteral("a"))));
    EXPECT_FALSE(isHidden(outside));
    // The empty name must not resolve to the home directory itself.
    EXPECT_FALSE(isHidden(homePath(QString())));
    // All four are marked skipped with Kind 2, the FIFO too, although it does exist in the
    // directory.
    for (qint32 i = n + 1; i <= n + 4; ++i)
        EXPECT_EQ(gListing[static_cast<size_t>(i)].Kind, 2) << "entry " << i;
}

TEST_F(FlagFileTest, ProgressCountsUpOnClaimAndDownOnHandBack) {
    write(QStringLiteral("a"));
    write(QStringLiteral("b"));
    struct Case {
        bool indicator;
        std::vector<std::string> claim;
        std::vector<std::string> handBack;
    };
    // Two files plus '.' and '..' make 4 entries. Claim sets the maximum, starts at 0 and sets 1
    // to 4 as it goes; hand-back sets the maximum, starts at 4 and counts down through 4, 3, 2, 1.
    // No 'step' is expected, and with the indicator off the bar is not touched.
    const Case cases[] = {
        {true, {"max 4", "0", "1", "2", "3", "4"}, {"max 4", "4", "4", "3", "2", "1"}},
        {false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.indicator ? "indicator on" : "indicator off");
        gSettings.EnableProgressIndicator = c.indicator;
        // Listing again in each round gives the second case fresh Kind values.
        ASSERT_EQ(listWatched(), 4);
        m_view.progress.clear();
        claim();
        EXPECT_EQ(m_view.progress, c.claim);
        m_view.progress.clear();
        handBack();
        EXPECT_EQ(m_view.progress, c.handBack);
    }
}

TEST_F(FlagFileTest, AFileThatCannotBeMarkedIsSkippedAndTheWalkGoesOn) {
    // "b" can hold no mark, nor have a side file beside it (its name would be too long); "s" can
    // hold no mark but its claim goes into a side file.
    const QString b = QStringLiteral("b") + QString(250, QLatin1Char('x'));
    for (const QString& name : {QStringLiteral("a"), b, QStringLiteral("c"), QStringLiteral("s")})
        write(name);
    ASSERT_EQ(listWatched(), 6); // ".", "..", a, b, c, s
    {
        // The claim runs inside this scope, while both guards report active; both end at the
        // closing brace.
        ImmutableFile lockedB(inWatched(b));
        ImmutableFile lockedS(inWatched(QStringLiteral("s")));
        if (!lockedB.active() || !lockedS.active())
            GTEST_SKIP() << "cannot make a file immutable here";
        claim();
    }
    EXPECT_TRUE(m_dialogs.asked.empty());
    EXPECT_TRUE(isHidden(inWatched(QStringLiteral("a"))));
    EXPECT_FALSE(isHidden(inWatched(b)));
    // No claim record for b exists by either route.
    EXPECT_FALSE(readClaim(inWatched(b)).has_value());
    EXPECT_TRUE(isHidden(inWatched(QStringLiteral("c")))) << "the walk went on past the failure";
    EXPECT_EQ(entryNamed(b)->Kind, 2) << "not ours: never searched, moved or deleted";
    EXPECT_EQ(entryNamed(QStringLiteral("c"))->Kind, 0);
    EXPECT_EQ(entryNamed(QStringLiteral("s"))->Kind, 0);
    EXPECT_FALSE(isHidden(inWatched(QStringLiteral("s"))));
    // s is claimed through a side file instead of a mark on the file itself, so it stays visible
    // yet gets Kind 0.
    EXPECT_TRUE(hasSideFileClaim(inWatched(QStringLiteral("s"))));
    // Each claimed file yields a record of this copy in the Claimed state, whether it is stored in
    // the file or beside it.
    for (const char* name : {"a", "c", "s"}) {
        const std::optional<ClaimRecord> record = readClaim(inWatched(QString::fromLatin1(name)));
        ASSERT_TRUE(record.has_value()) << name;
        EXPECT_TRUE(isOwnClaim(*record));
        EXPECT_EQ(record->state, ClaimState::Claimed);
    }

    // The hand-back meets a file whose marks cannot be cleared and goes on.
    for (ListingRecord& entry : gListing)
        if (entry.FileName == b)
            entry.Kind = 0;
    // b was set back to Kind 0 above, so this second claim, with no file locked, covers it too.
    claim();
    m_dialogs.asked.clear();
    {
        ImmutableFile locked(inWatched(QStringLiteral("c")));
        ASSERT_TRUE(locked.active());
        // The hand-back runs while c is locked.
        handBack();
    }
    EXPECT_TRUE(m_dialogs.asked.empty());
    // c keeps its Hidden bit, and the walk moves on.
    EXPECT_TRUE(isHidden(inWatched(QStringLiteral("c"))));
    EXPECT_FALSE(isHidden(inWatched(QStringLiteral("a")))) << "the hand-back went on past the failure";
    EXPECT_FALSE(readClaim(inWatched(QStringLiteral("a"))).has_value());
    EXPECT_FALSE(hasSideFileClaim(inWatched(QStringLiteral("s")))) << "a side file goes with the hand-back";
}

TEST_F(FlagFileTest, CountsBeyondTheListingNeverReachPastIt) {
    for (const char* name : {"a", "b", "c"})
        write(QString::fromLatin1(name));
    struct Case {
        const char* what;
        qint32 count;
        size_t listingSize;
        bool claimed; // whether "a" (entry 3) is within reach
    };
    // 'a' is entry 3. It is reached only when the listing has an index 3 and the count is
    // positive, however large the count.
    const Case cases[] = {
        {"count far beyond the listing", 50000, kListingSize + 1, true},
        {"listing shorter than the count", 10, 4, true},
        {"listing holding only entry 0", 10, 1, false},
        {"empty listing", 10, 0, false},
        {"negative count", -5, kListingSize + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listWatched();
        // Shrinking after the listing leaves the count free to run past the vector's end.
        gListing.resize(c.listingSize);
        gMessageCount = c.count;
        gSettings.EnableProgressIndicator = true;
        claim();
        EXPECT_EQ(isHidden(inWatched(QStringLiteral("a"))), c.claimed);
        handBack();
        // Hand-back must undo whatever the claim did, or find nothing to undo.
        EXPECT_FALSE(isHidden(inWatched(QStringLiteral("a"))));
    }
}

// ---- Attributes --------------------------------------------------------------------------------

TEST_F(FlagFileTest, AddFileAttributesSetsOrClearsOnlyTheIntendedBit) {
    struct Case {
        const char* what;
        quint32 before;
        qint16 amount;
        quint32 after;
    };
    // An amount of 2 sets Hidden and -2 clears it. Adding the bit when it is already set does not
    // carry into System, and every other bit stays as it was.
    const Case cases[] = {
        {"hide a plain file", 0, 2, attr::Hidden},
        {"hide a hidden file: stays hidden, not System", attr::Hidden, 2, attr::Hidden},
        {"unhide a hidden file", attr::Hidden, -2, attr::Normal},
        {"unhide a visible file: nothing to take away", 0, -2, attr::Normal},
        {"unhide keeps System", attr::Hidden | attr::System, -2, attr::System},
        {"hide keeps Archive", attr::Archive, 2, attr::Archive | attr::Hidden},
        {"hide a read-only file", attr::ReadOnly, 2, attr::ReadOnly | attr::Hidden},
        {"unhide a read-only file", attr::ReadOnly | attr::Hidden, -2, attr::ReadOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = write(QStringLiteral("file"));
        ASSERT_TRUE(writeFileAttributes(path, c.before));
        AddFileAttributes(path, c.amount);
        EXPECT_EQ(attributesOf(path), c.after);
        // Cleared and removed, so the next case starts from a new file.
        ASSERT_TRUE(writeFileAttributes(path, 0));
        QFile::remove(path);
    }
}

TEST_F(FlagFileTest, AddFileAttributesLeavesMissingFilesAndNamesakesAlone) {
    const QString namesake = write(QStringLiteral("MESSAGE.TXT"));
    // Only the exact name is touched; on a case-sensitive file system MESSAGE.TXT is another file.
    AddFileAttributes(inWatched(QStringLiteral("message.txt")), 2);
    EXPECT_FALSE(exists(inWatched(QStringLiteral("message.txt"))));
    EXPECT_EQ(attributesOf(namesake), attr::Normal) << "a name in another letter case is another file";
    // A path through missing directories is neither created nor reported.
    AddFileAttributes(homePath(QStringLiteral("no/such/dir/file")), 2);
    EXPECT_FALSE(exists(homePath(QStringLiteral("no"))));
    EXPECT_TRUE(m_dialogs.asked.empty());
}

// ---- The end of the program --------------------------------------------------------------------

TEST_F(FlagFileTest, ShutdownDeletesMarkerAndWorkFilesAndLetsGoOfTheFlag) {
    // The work folder and the marker sit in a scratch folder beside other files, to show that only
    // the named ones go.
    const QString scratch = homePath(QStringLiteral("scratch/"));
    gWorkDir = scratch + QStringLiteral("TALVO/");
    gMarkerFile = scratch + QStringLiteral("talvo.THIS-HOST");
    ASSERT_TRUE(QDir().mkpath(gWorkDir + QStringLiteral("folder")));
    writeFile(gMarkerFile, "");
    const QStringList workFiles = {QStringLiteral("report.pdf"), QStringLiteral("noextension"),
                                   QStringLiteral(".dotfile"), QStringLiteral("hidden.txt")};
    for (const QString& name : workFiles)
        writeFile(gWorkDir + name, "attachment");
    // A hidden work file is deleted like the rest.
    ASSERT_TRUE(writeFileAttributes(gWorkDir + QStringLiteral("hidden.txt"), attr::Hidden));
    writeFile(scratch + QStringLiteral("beside.txt"), "not a work file");
    ASSERT_TRUE(take());
    // Cleared, so the check below shows that shutdown sets it.
    gCancel = false;

    ShutdownCleanUp();
    EXPECT_TRUE(gCancel);
    EXPECT_FALSE(gFlagHeld);
    EXPECT_FALSE(exists(gMarkerFile));
    for (const QString& name : workFiles)
        EXPECT_FALSE(exists(gWorkDir + name)) << str(name);
    // Only files directly in the work folder go; the folder and its subfolder stay.
    EXPECT_TRUE(QFileInfo(gWorkDir).isDir()) << "the work folder itself stays";
    EXPECT_TRUE(QFileInfo(gWorkDir + QStringLiteral("folder")).isDir());
    EXPECT_TRUE(exists(scratch + QStringLiteral("beside.txt")));
    EXPECT_FALSE(exists(flagPath()));
    OtherCopy other(watched(), QStringLiteral("OTHER"));
    EXPECT_TRUE(other.took()) << "the lock went with the clean-up: " << str(other.answer());
}

TEST_F(FlagFileTest, ShutdownLeavesTheCurrentDirectoryAlone) {
    QTemporaryDir current;
    ASSERT_TRUE(current.isValid());
    CurrentDirectory guard(current.path());
    ASSERT_TRUE(guard.changed());
    const QString dir = current.path() + QLatin1Char('/');
    writeFile(dir + QStringLiteral("file.txt"), "x");
    writeFile(dir + QStringLiteral("talvo.THIS-HOST"), "x");
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("rel")));
    writeFile(dir + QStringLiteral("rel/a.b"), "x");
    struct Case {
        const char* what;
        QString workDir;
        QString marker;
    };
    // Empty and relative names must not resolve against the current directory, so nothing in it is
    // deleted.
    const Case cases[] = {
        {"empty names", QString(), QString()},
        {"relative names", QStringLiteral("rel/"), QStringLiteral("talvo.THIS-HOST")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gWorkDir = c.workDir;
        gMarkerFile = c.marker;
        ShutdownCleanUp();
        EXPECT_TRUE(gCancel);
        EXPECT_TRUE(exists(dir + QStringLiteral("file.txt")));
        EXPECT_TRUE(exists(dir + QStringLiteral("talvo.THIS-HOST")));
        EXPECT_TRUE(exists(dir + QStringLiteral("rel/a.b")));
    }
}

} // namespace
} // namespace talvo::test
