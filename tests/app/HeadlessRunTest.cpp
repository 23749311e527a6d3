// SPDX-License-Identifier: GPL-3.0-or-later
// The headless front end as a real process: one run with /AUTO, and the continuous run that a
// signal ends.
#include "support/TalvoTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <csignal>

namespace talvo::test {
namespace {

class HeadlessRunTest : public TalvoTest {
protected:
    void SetUp() override {
        TalvoTest::SetUp();
        ASSERT_TRUE(m_runtime.isValid());
        for (const char* d : {"archive", "held"})
            ASSERT_TRUE(QDir().mkpath(homePath(QString::fromLatin1(d))));
        set(QStringLiteral("InboundEmailDirectory=") + homePath(QStringLiteral("archive/")));
        set(QStringLiteral("MoveToDirectoryIn=") + homePath(QStringLiteral("held/")));
        set(QStringLiteral("ProcessInDirectory=True"));
        set(QStringLiteral("MessageForwardTo=audit@example.org"));
        set(QStringLiteral("ProfileName=Local Outbox"));
        set(QStringLiteral("SendLogEvents=0"));
        writeFile(homePath(QStringLiteral("words.txt")), "0\tmerger\tLegal\tlegal@example.org\tTrue\n");
        QProcess p;
        start(p, {QStringLiteral("--import-words"), homePath(QStringLiteral("words.txt"))});
        ASSERT_TRUE(p.waitForFinished(60000));
    }
    void start(QProcess& p, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TALVO_BINARY), QStringList{QStringLiteral("--home"), home()} + args);
    }
    void set(const QString& pair) {
        QProcess p;
        start(p, {QStringLiteral("--set"), pair});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0);
    }
    void archive(const QString& name, const QByteArray& body) {
        writeFile(homePath(QStringLiteral("archive/")) + name,
                  "EwLsFrom: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\n\r\n" + body + "\r\n");
    }
    QStringList outbox() const {
        return QDir(homePath(QStringLiteral("outbox"))).entryList({QStringLiteral("*.eml")}, QDir::Files);
    }
    QTemporaryDir m_runtime;
};

TEST_F(HeadlessRunTest, AutoRunsOncePrintsTheReportAndCleansUp) {
    archive(QStringLiteral("1.msg"), "the merger");
    QProcess p;
    start(p, {QStringLiteral("--headless"), QStringLiteral("/auto")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral(" seconds processing 1 messages from ") + homePath(QStringLiteral("archive/")) +
                             QStringLiteral(".\n")))
        << out.toStdString();
    EXPECT_EQ(outbox().size(), 1);
    EXPECT_TRUE(QDir(homePath(QStringLiteral("archive"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
    const QString workRoot = m_runtime.path() + QStringLiteral("/TALVO");
    EXPECT_TRUE(QDir(workRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
        << "the copy's working directory is gone at the end";
}

TEST_F(HeadlessRunTest, RefusedLogonEndsWithAFailureStatus) {
    writeFile(homePath(QStringLiteral("profiles.ini")), "[Local Outbox]\nTransport=smtp\nUrl=smtp://127.0.0.1:1\n");
    archive(QStringLiteral("1.msg"), "the merger");
    QProcess p;
    start(p, {QStringLiteral("--headless"), QStringLiteral("/AUTO")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_NE(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardError().contains("could not be logged on"));
    EXPECT_EQ(QDir(homePath(QStringLiteral("archive"))).entryList(QDir::Files).size(), 1) << "nothing was processed";
}

TEST_F(HeadlessRunTest, ContinuousRunPassesUntilASignalEndsIt) {
    set(QStringLiteral("ScanInterval=1"));
    QProcess p;
    start(p, {QStringLiteral("--headless"), QStringLiteral("--continuous")});
    ASSERT_TRUE(p.waitForStarted());
    archive(QStringLiteral("1.msg"), "first merger");
    // Wait (generously) for a pass to take the first file, then give it a second one.
    QElapsedTimer clock;
    clock.start();
    while (outbox().size() < 1 && clock.elapsed() < 60000)
        QThread::msleep(50);
    ASSERT_EQ(outbox().size(), 1);
    archive(QStringLiteral("2.msg"), "second merger");
    while (outbox().size() < 2 && clock.elapsed() < 60000)
        QThread::msleep(50);
    EXPECT_EQ(outbox().size(), 2) << "passes repeat";
    ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGTERM), 0);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "the signal ends the run, not the process abruptly";
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(homePath(QStringLiteral("archive/talvo.flg"))));
    EXPECT_EQ(QDir(homePath(QStringLiteral("held"))).entryList(QDir::Files).size(), 2);
}

} // namespace
} // namespace talvo::test
