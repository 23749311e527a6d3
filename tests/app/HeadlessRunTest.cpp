// SPDX-License-Identifier: GPL-3.0-or-later
// The headless front end as a real process: one run with /AUTO, and the continuous run that a
// signal ends.
#include "app/HeadlessRun.h"

#include "support/HeadlessHomeTest.h"
#include "words/WordFileBytes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <sys/stat.h>

namespace talvo::test {
namespace {

// Fixture on HeadlessHomeTest. archive() writes a message into archive/ with "EwLs" in front of
// its headers and CRLF line ends.
class HeadlessRunTest : public HeadlessHomeTest {
protected:
    void archive(const QString& name, const QByteArray& body) {
        writeFile(homePath(QStringLiteral("archive/")) + name,
                  "EwLsFrom: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\n\r\n" + body + "\r\n");
    }
};

// A continuous run makes passes for months: its view prints each report line and keeps none.
TEST(ConsoleViewTest, ReportLinesArePrintedAndNotKept) {
    QString out;
    QString err;
    QTextStream o(&out);
    QTextStream e(&err);
    ConsoleView view(o, e, false);
    // Each line goes straight to the stream with a newline appended, so three calls give exactly
    // three lines in order.
    for (int i = 0; i < 3; ++i)
        view.reportLine(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(out, QStringLiteral("line 0\nline 1\nline 2\n"));
    EXPECT_TRUE(err.isEmpty()) << "no progress without a terminal";
    EXPECT_TRUE(view.reportLines.isEmpty());
}

// Lowercase /auto here while the other tests use /AUTO, so both spellings must start a single run.
// Afterwards the archive must be empty, one alert must be in the outbox, and no working directory
// may be left under the runtime directory.
TEST_F(HeadlessRunTest, AutoRunsOncePrintsTheReportAndCleansUp) {
    archive(QStringLiteral("1.msg"), "the merger");
    QProcess p;
    start(p, {QStringLiteral("--headless"), QStringLiteral("/auto")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // The seconds count at the start of the summary varies, so only the rest of the line, up to
    // its final ".\n", is matched.
    EXPECT_TRUE(out.contains(QStringLiteral(" seconds processing 1 messages from ") + homePath(QStringLiteral("archive/")) +
                             QStringLiteral(".\n")))
        << out.toStdString();
    EXPECT_EQ(outbox().size(), 1);
    EXPECT_TRUE(QDir(homePath(QStringLiteral("archive"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
    const QString workRoot = runtime() + QStringLiteral("/TALVO");
    EXPECT_TRUE(QDir(workRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
        << "the copy's working directory is gone at the end";
}

// Mode 0644 lets group and others read the password file, which makes the profile unusable. The
// run must fail, give both the logon failure and this reason on stderr, and leave 1.msg in the
// archive.
TEST_F(HeadlessRunTest, RefusedLogonEndsWithAFailureStatus) {
    // A password file that others may read: the profile cannot be used.
    writeFile(homePath(QStringLiteral("password")), "pw\n");
    ::chmod(QFile::encodeName(homePath(QStringLiteral("password"))).constData(), 0644);
    writeFile(homePath(QStringLiteral("profiles.ini")), "[Local Outbox]\nTransport=smtp\nUrl=smtp://127.0.0.1:1\n"
                                                        "User=talvo\nPasswordFile=password\nFrom=t@example.org\n");
    archive(QStringLiteral("1.msg"), "the merger");
    QProcess p;
    start(p, {QStringLiteral("--headless"), QStringLiteral("/AUTO")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_NE(p.exitCode(), 0);
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.contains("could not be logged on")) << err.constData();
    EXPECT_TRUE(err.contains("may be read by others")) << "the reason: " << err.constData();
    EXPECT_EQ(QDir(homePath(QStringLiteral("archive"))).entryList(QDir::Files).size(), 1) << "nothing was processed";
}

// The line that says the run did not start ends with the real reason: the file, its line, what
// is wrong.
TEST_F(HeadlessRunTest, AProfileThatCannotBeUsedIsExplainedAfterTheFixedText) {
    // For each broken profiles.ini, finds the fixed text on stderr and takes the rest of that line
    // as the reason. The password file's content, "secret", must never appear on stderr.
    const QString profiles = homePath(QStringLiteral("profiles.ini"));
    const QString password = homePath(QStringLiteral("password"));
    writeFile(password, "secret\n");
    ::chmod(QFile::encodeName(password).constData(), 0644);
    const struct {
        const char* name;
        QByteArray ini;
        QString reason;
    } cases[] = {
        {"a line without '='", "[Local Outbox]\nTransport=smtp\nUrl smtp://127.0.0.1:1\n",
         profiles + QStringLiteral(": line 3: expected \"Key = Value\"")},
        {"an unknown transport", "[Local Outbox]\nTransport=pigeon\n",
         profiles + QStringLiteral(": profile \"Local Outbox\", Transport: unknown transport \"pigeon\"")},
        {"a password file others may read",
         "[Local Outbox]\nTransport=smtp\nUrl=smtp://127.0.0.1:1\nUser=audit\nPasswordFile=password\n"
         "From=audit@example.org\n",
         QStringLiteral("password file %1 may be read by others").arg(password)},
    };
    for (const auto& c : cases) {
        writeFile(profiles, c.ini);
        QProcess p;
        start(p, {QStringLiteral("--headless"), QStringLiteral("/AUTO")});
        ASSERT_TRUE(p.waitForFinished(60000)) << c.name;
        EXPECT_EQ(p.exitCode(), 1) << c.name;
        const QString err = QString::fromUtf8(p.readAllStandardError());
        const QString fixed =
            QStringLiteral("talvo: the run did not start: the mail profile \"Local Outbox\" could not be logged on: ");
        const qsizetype at = err.indexOf(fixed);
        ASSERT_GE(at, 0) << c.name << ": " << err.toStdString();
        const QString reason = err.mid(at + fixed.size()).section(QLatin1Char('\n'), 0, 0);
        EXPECT_TRUE(reason.contains(c.reason)) << c.name << ": " << reason.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("secret"))) << c.name;
    }
}

// With ScanInterval=1, a continuous run must take a first file, then a second one added later.
// SIGTERM must end it with status 0, no talvo.flg left in the archive, and both messages in held.
TEST_F(HeadlessRunTest, ContinuousRunPassesUntilASignalEndsIt) {
    set(QStringLiteral("ScanInterval=1"));
    QProcess p;
    start(p, {QStringLiteral("--headless"), QStringLiteral("--continuous")});
    ASSERT_TRUE(p.waitForStarted());
    archive(QStringLiteral("1.msg"), "first merger");
    // Wait (generously) for a pass to take the first file, then give it a second one.
    QElapsedTimer clock;
    clock.start();
    // Polls every 50 ms. One clock serves both waits, so together they share a single 60-second
    // budget.
    while (outbox().size() < 1 && clock.elapsed() < 60000)
        QThread::msleep(50);
    ASSERT_EQ(outbox().size(), 1);
    archive(QStringLiteral("2.msg"), "second merger");
    while (outbox().size() < 2 && clock.elapsed() < 60000)
        QThread::msleep(50);
    EXPECT_EQ(outbox().size(), 2) << "passes repeat";
    ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGTERM), 0);
    ASSERT_TRUE(p.waitForFinished(60000));
    // NormalExit means the program handled SIGTERM and exited itself; a process killed by the
    // signal would report CrashExit.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "the signal ends the run, not the process abruptly";
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(homePath(QStringLiteral("archive/talvo.flg"))));
    EXPECT_EQ(QDir(homePath(QStringLiteral("held"))).entryList(QDir::Files).size(), 2);
}

// For each case, replaces one word list with a FIFO or a directory and runs once or continuously.
// It requires a prompt, non-zero, normal exit, with the reason and the path on stderr. The message
// must stay untouched in the archive, with nothing held or sent.
TEST_F(HeadlessRunTest, AWordListThatCannotBeLoadedRunsNoPass) {
    set(QStringLiteral("ScanInterval=1")); // a continuous run would take the file within a second
    const QByteArray message = "EwLsFrom: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\n\r\nthe merger\r\n";
    writeFile(homePath(QStringLiteral("archive/1.msg")), message);
    const QString critical = homePath(QStringLiteral("talvo.wrd"));
    const QString profanity = homePath(QStringLiteral("prof.wrd"));
    const QByteArray words = readFile(critical);
    // The critical list holds exactly one record. It is saved here so it can be rewritten after
    // each case.
    ASSERT_EQ(words.size(), kRecordBytes);

    struct Case {
        const char* name;
        QString path;
        bool fifo; // else a directory
        bool continuous;
        const char* reason;
    };
    const Case cases[] = {
        {"FIFO as the critical list, one run", critical, true, false, "Is a FIFO (named pipe), not a regular file"},
        {"FIFO as the critical list, continuous run", critical, true, true,
         "Is a FIFO (named pipe), not a regular file"},
        {"directory as the profanity list, one run", profanity, false, false, "Is a directory"},
        {"directory as the profanity list, continuous run", profanity, false, true, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first so mkfifo or mkpath does not meet an existing file.
        QFile::remove(c.path);
        if (c.fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(c.path).constData(), 0644), 0);
        else
            ASSERT_TRUE(QDir().mkpath(c.path));

        QProcess p;
        start(p,
              {QStringLiteral("--headless"), c.continuous ? QStringLiteral("--continuous") : QStringLiteral("/AUTO")});
        // A process that opens the FIFO for reading would block until a writer appears. It is
        // killed after 20 seconds so it cannot outlive the test, and the EXPECT below still
        // reports the timeout.
        const bool finished = p.waitForFinished(20000);
        if (!finished) {
            p.kill();
            p.waitForFinished(10000);
        }
        EXPECT_TRUE(finished) << "the program ends at once";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(p.exitCode(), 0);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(err.contains(QStringLiteral("could not be loaded: %1.").arg(QString::fromLatin1(c.reason))))
            << err.toStdString();
        EXPECT_TRUE(err.contains(c.path)) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("the run did not start"))) << err.toStdString();

        EXPECT_EQ(QDir(homePath(QStringLiteral("archive"))).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("1.msg")});
        EXPECT_EQ(readFile(homePath(QStringLiteral("archive/1.msg"))), message) << "the message is untouched";
        EXPECT_TRUE(QDir(homePath(QStringLiteral("held"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
        EXPECT_TRUE(outbox().isEmpty());

        // Removes the FIFO or directory and rewrites the critical list, so each case starts from
        // the same home.
        if (c.fifo)
            QFile::remove(c.path);
        else
            QDir(c.path).removeRecursively();
        writeFile(critical, words);
    }
}

// Word lists that load with a notice must still allow a run. An empty list alerts on nothing, and
// one whole record followed by 10 stray bytes still finds "merger". Each run must exit 0, print
// the notice and empty the archive.
TEST_F(HeadlessRunTest, AWordListThatLoadsWithAFindingStillRuns) {
    struct Case {
        const char* name;
        QByteArray words;
        const char* notice; // on stderr
        int alerts;
    };
    const Case cases[] = {
        {"empty list", QByteArray(), "There is no active word to search for", 0},
        {"partial record after a whole one", rawRecord("merger") + QByteArray(10, 'z'),
         "ends in a partial record of 10 bytes", 1},
    };
    // The outbox is not cleared between cases, so the expected count is cumulative: 0 after the
    // empty list, then 1 after the partial-record case.
    int alertsSoFar = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(homePath(QStringLiteral("talvo.wrd")), c.words);
        archive(QStringLiteral("1.msg"), "the merger");
        QProcess p;
        start(p, {QStringLiteral("--headless"), QStringLiteral("/AUTO")});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromLatin1(c.notice))) << err.toStdString();
        EXPECT_TRUE(QDir(homePath(QStringLiteral("archive"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
        alertsSoFar += c.alerts;
        EXPECT_EQ(outbox().size(), alertsSoFar);
        // held is emptied after each case so its files do not remain for the next one.
        QDir held(homePath(QStringLiteral("held")));
        for (const QString& name : held.entryList(QDir::Files | QDir::Hidden))
            held.remove(name);
    }
}

} // namespace
} // namespace talvo::test
