// SPDX-License-Identifier: GPL-3.0-or-later
// Real copies of the program, as processes, against what a server's file system does to them:
// archive files the program may read but not write, files it cannot read or mark, a copy killed
// in the middle of a pass. Every message is audited exactly once and nothing leaves the watched
// directory unaudited.
#include "outside/Cp1252.h"
#include "outside/FileAttributes.h"
#include "outside/ParsedMessage.h"
#include "scan/ClaimRecord.h"
#include "support/FileSystemFaults.h"
#include "support/HeadlessHomeTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::test {
namespace {

// User and group id under which the unprivileged copy runs and to which the home is handed.
constexpr uid_t kNobody = 65534;

class NeverLoseTest : public HeadlessHomeTest {
protected:
    QString archived(const QString& name) const { return homePath(QStringLiteral("archive/")) + name; }
    // Subject and Message-ID both carry the file name, so alertsByFile counts alerts keyed by the
    // file name.
    void archive(const QString& name, const QByteArray& body) {
        writeFile(archived(name), "\x01gatewayEwLsFrom: a@example.org\r\nTo: b@example.org\r\nSubject: " +
                                      name.toUtf8() + "\r\nMessage-ID: <" + name.toUtf8() + "@example.org>\r\n\r\n" +
                                      body + "\r\n");
    }
    QStringList names(const char* dir) const {
        // Sorted by name so whole lists can be compared, and hidden files are included so a side
        // file left behind would show up.
        return QDir(homePath(QString::fromLatin1(dir))).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // How many alerts each audited file (by its subject) raised.
    QMap<QString, int> alertsByFile() const {
        QMap<QString, int> count;
        const QDir outbox(homePath(QStringLiteral("outbox")));
        for (const QString& name : outbox.entryList({QStringLiteral("*.eml")}, QDir::Files)) {
            ParsedMessage m;
            m.Decode(1, 0, fromCp1252(readFile(outbox.filePath(name))));
            // QMap's operator[] starts a new subject at 0, so each alert adds one; the subject is
            // cut out the same way as in the other tests.
            ++count[m.bodyText().section(QStringLiteral("Subject:\t"), 1).section(QLatin1Char('\n'), 0, 0).trimmed()];
        }
        return count;
    }
    static bool hasMarks(const QString& path) {
        // True if either a claim record or the program's extended attribute is on the path; the
        // tests use it to show that nothing they check still carries a mark.
        return readClaim(path).has_value() || readExtendedAttribute(path, "user.talvo.attributes").has_value();
    }
    static void own(const QString& path, uid_t user, mode_t mode) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), user, user), 0) << path.toStdString();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    }
    void giveHomeTo(uid_t user) {
        QProcess chown;
        // A recursive chown of the whole home through a child process, then mode 0755 on the home
        // itself so the other user can enter and list it.
        chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(user), home()});
        ASSERT_TRUE(chown.waitForFinished(60000));
        ASSERT_EQ(chown.exitCode(), 0);
        ::chmod(QFile::encodeName(home()).constData(), 0755);
    }
};

TEST_F(NeverLoseTest, AnUnprivilegedCopyAuditsReadOnlyFilesAndLeavesWhatItCannotRead) {
    // Handing files to another uid and running a copy as it both need an effective uid of 0.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a copy as another user";
    // The program must be reachable for that user (a build below /root is not).
    QProcess reach;
    // Runs "test -x" on the binary as kNobody with all groups cleared; a non-zero exit means that
    // user cannot execute it at that path.
    reach.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=%1").arg(kNobody), QStringLiteral("--regid=%1").arg(kNobody),
                                            QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("test"),
                                            QStringLiteral("-x"), QStringLiteral(TALVO_BINARY)});
    if (!reach.waitForFinished(30000) || reach.exitStatus() != QProcess::NormalExit || reach.exitCode() != 0)
        GTEST_SKIP() << "the program cannot be run as user " << kNobody << " from where it was built";
    archive(QStringLiteral("read-only.msg"), "merger");
    archive(QStringLiteral("unreadable.msg"), "merger");
    archive(QStringLiteral("another-users.msg"), "merger");
    giveHomeTo(kNobody);
    own(archived(QStringLiteral("read-only.msg")), kNobody, 0444);
    // Mode 0200 lets the owner write but not read, which is the file the copy must leave where it
    // is.
    own(archived(QStringLiteral("unreadable.msg")), kNobody, 0200);
    // As a gateway leaves its archive: another user's file that this one may read, not change.
    own(archived(QStringLiteral("another-users.msg")), 0, 0444);

    // A second run meets the same unreadable file again and must give exactly the same result,
    // which shows the first run left no claim that changes the outcome.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        QProcess p;
        // The third argument makes the helper run this copy as kNobody.
        start(p, {QStringLiteral("--headless"), QStringLiteral("/AUTO")}, kNobody);
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
        // The expected list is in name order because names() sorts.
        EXPECT_EQ(names("held"), (QStringList{QStringLiteral("another-users.msg"), QStringLiteral("read-only.msg")}));
        EXPECT_EQ(names("archive"), QStringList{QStringLiteral("unreadable.msg")})
            << "nothing leaves the directory unaudited, and no side file is left behind";
        EXPECT_FALSE(hasMarks(archived(QStringLiteral("unreadable.msg")))) << "left unclaimed";
        EXPECT_TRUE(err.contains(QStringLiteral("Cannot claim %1: it cannot be read")
                                     .arg(archived(QStringLiteral("unreadable.msg")))))
            << err.toStdString();
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        // Only unreadable.msg is counted as not audited; the two read-only files count as audited.
        EXPECT_TRUE(out.contains(QStringLiteral("1 could not be audited and stay for a later pass")))
            << out.toStdString();
    }
    for (const char* name : {"another-users.msg", "read-only.msg"})
        EXPECT_FALSE(hasMarks(homePath(QStringLiteral("held/")) + QString::fromLatin1(name))) << name;
    const QMap<QString, int> alerts = alertsByFile();
    EXPECT_EQ(alerts.value(QStringLiteral("read-only.msg")), 1);
    EXPECT_EQ(alerts.value(QStringLiteral("another-users.msg")), 1);
    // The map holds exactly two keys, so unreadable.msg never produced an alert in either run.
    EXPECT_EQ(alerts.size(), 2) << "nothing else was alerted on";
}

TEST_F(NeverLoseTest, ACopyKilledMidPassLosesNoMessage) {
    constexpr int kFiles = 400;
    for (int i = 0; i < kFiles; ++i)
        archive(QStringLiteral("%1.msg").arg(i, 4, 10, QLatin1Char('0')), "the merger, number " + QByteArray::number(i));
    {
        // The victim lives in its own scope, so its QProcess is gone before the next copy starts.
        QProcess victim;
        start(victim, {QStringLiteral("--headless"), QStringLiteral("/AUTO")});
        ASSERT_TRUE(victim.waitForStarted(30000));
        QElapsedTimer waited;
        waited.start();
        // Polls every 5 ms until 40 of the 400 files have alerts, 60 seconds pass, or the copy
        // ends by itself, so the kill lands partway through the pass.
        while (alertsByFile().size() < 40 && waited.elapsed() < 60000 && victim.state() == QProcess::Running)
            QThread::msleep(5);
        // If the copy had already ended, the kill below could not interrupt a pass and the test
        // would prove nothing.
        ASSERT_EQ(victim.state(), QProcess::Running) << "the copy finished before it could be killed";
        ::kill(static_cast<pid_t>(victim.processId()), SIGKILL);
        ASSERT_TRUE(victim.waitForFinished(30000));
    }
    // Counts the files not yet in held after the kill; zero would mean the kill came after all
    // work was done.
    const int hiddenAfterKill = static_cast<int>(kFiles - names("held").size());
    ASSERT_GT(hiddenAfterKill, 0);

    QProcess next;
    // A fresh copy must pick up whatever the killed one left, including files it had claimed.
    start(next, {QStringLiteral("--headless"), QStringLiteral("/AUTO")});
    ASSERT_TRUE(next.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(next.readAllStandardError());
    EXPECT_EQ(next.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(names("archive").isEmpty()) << names("archive").join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(names("held").size(), kFiles);
    // Files the killed copy claimed must also reach held without a claim or attribute left on
    // them.
    for (const QString& name : names("held"))
        EXPECT_FALSE(hasMarks(homePath(QStringLiteral("held/")) + name)) << name.toStdString();

    const QMap<QString, int> alerts = alertsByFile();
    EXPECT_EQ(alerts.size(), kFiles) << "every file was alerted on";
    // Adds up the alerts beyond the first for each file, so counts {1, 1, 2} give 1.
    int repeats = 0;
    for (auto it = alerts.begin(); it != alerts.end(); ++it)
        repeats += it.value() - 1;
    // Only a kill that falls between an alert's delivery and the record of it can repeat one.
    EXPECT_LE(repeats, 1);
}

TEST_F(NeverLoseTest, TwoCopiesAndAFileThatCannotBeMarkedAlertOnEveryOtherFileOnce) {
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i)
        archive(QStringLiteral("%1.msg").arg(i, 4, 10, QLatin1Char('0')), "merger " + QByteArray::number(i));
    // Neither the file (immutable) nor a side file beside it (its name would be too long) can
    // hold a claim.
    const QString stuckName = QStringLiteral("0000-") + QString(236, QLatin1Char('x')) + QStringLiteral(".msg");
    // The name is 5 + 236 + 4 = 245 characters long.
    archive(stuckName, "merger");
    ImmutableFile stuck(archived(stuckName));
    // If the file cannot be made immutable here, the test is skipped instead of run against a file
    // that can be claimed.
    if (!stuck.active())
        GTEST_SKIP() << "cannot make a file immutable here";

    // Two copies run at the same time against the same 301 files.
    std::vector<std::unique_ptr<QProcess>> copies;
    for (int c = 0; c < 2; ++c) {
        copies.push_back(std::make_unique<QProcess>());
        start(*copies.back(), {QStringLiteral("--headless"), QStringLiteral("/AUTO")});
    }
    QString errors;
    // The stderr of both copies is collected, because either one may be the copy that reports the
    // stuck file.
    for (auto& p : copies) {
        ASSERT_TRUE(p->waitForFinished(120000));
        errors += QString::fromLocal8Bit(p->readAllStandardError());
        EXPECT_EQ(p->exitCode(), 0);
    }
    // Only the file that can hold no claim stays in the watched directory.
    EXPECT_EQ(names("archive"), QStringList{stuckName});
    EXPECT_EQ(names("held").size(), kFiles);
    const QMap<QString, int> alerts = alertsByFile();
    // The count is exactly the 300 ordinary files: the stuck one is neither alerted on nor moved.
    EXPECT_EQ(alerts.size(), kFiles);
    EXPECT_FALSE(alerts.contains(stuckName));
    for (auto it = alerts.begin(); it != alerts.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString() << " alerted on more than once";
    EXPECT_TRUE(errors.contains(QStringLiteral("Cannot claim %1").arg(archived(stuckName))))
        << errors.toStdString();
}

} // namespace
} // namespace talvo::test
