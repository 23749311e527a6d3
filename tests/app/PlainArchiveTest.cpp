// SPDX-License-Identifier: GPL-3.0-or-later
// Plain message archives (MessageFormat=Plain) as a mail server keeps them, audited by the program
// run as a real process: a Maildir that a delivery agent fills through tmp/ and new/, and a folder
// of .eml files into which the program's own alerts come back.
#include "outside/Cp1252.h"
#include "outside/ParsedMessage.h"
#include "support/HeadlessHomeTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace talvo::test {
namespace {

// A message as a mail server stores it: .eml files often with CRLF line ends, Maildir files with
// the LF of the local system.
QByteArray plainMessage(const QByteArray& subject, const QByteArray& body, const QByteArray& eol = "\r\n") {
    QByteArray m = "Return-Path: <carol@example.org>\nDelivered-To: talvo@localhost\n"
                   "From: Carol <carol@example.org>\nTo: Dan <dan@example.org>\nSubject: " +
                   subject + "\nMessage-ID: <" + subject.toHex() + "@example.org>\n\n" + body + "\n";
    // Every "\n" is replaced, the body's included; with eol "\n" the message stays as built.
    return m.replace("\n", eol);
}

class PlainArchiveTest : public HeadlessHomeTest {
protected:
    void SetUp() override {
        // The base SetUp runs first, then every test starts from MessageFormat=Plain unless it
        // sets the format again.
        HeadlessHomeTest::SetUp();
        set(QStringLiteral("MessageFormat=Plain"));
    }

    // One headless run; its exit status must be 0.
    void runOnce() {
        QProcess p;
        start(p, {QStringLiteral("--headless"), QStringLiteral("/AUTO")});
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    }

    QStringList entries(const QString& dir) const {
        // Hidden and system entries are included, so any file the program leaves behind is
        // counted, and the names come sorted.
        return QDir(homePath(dir)).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    // The subjects of the audited messages named in the alerts of the outbox.
    QStringList alertedSubjects() const {
        QStringList subjects;
        const QDir box(homePath(QStringLiteral("outbox")));
        for (const QString& name : outbox()) {
            ParsedMessage alert;
            alert.Decode(1, 0, fromCp1252(readFile(box.filePath(name))));
            subjects
                << alert.bodyText().section(QStringLiteral("Subject:\t"), 1).section(QLatin1Char('\n'), 0, 0).trimmed();
        }
        // Sorted so that comparisons do not depend on the order of the outbox.
        subjects.sort();
        return subjects;
    }
};

TEST_F(PlainArchiveTest, MaildirNewIsAuditedAndAFileStillInTmpIsNotTouched) {
    const QString maildir = homePath(QStringLiteral("Maildir"));
    // All three Maildir subdirectories are made, but only new/ is set below as the watched
    // directory.
    for (const char* d : {"tmp", "new", "cur"})
        ASSERT_TRUE(QDir().mkpath(maildir + QLatin1Char('/') + QLatin1String(d)));
    set(QStringLiteral("InboundEmailDirectory=") + maildir + QStringLiteral("/new/"));

    // Delivered the Maildir way: written in tmp/, then renamed into new/.
    const struct {
        const char* name;
        QByteArray message;
    } delivered[] = {
        {"1765610001.M1P201.mx1", plainMessage("Board", "the merger vote", "\n")},
        {"1765610002.M2P202.mx1:2,S", plainMessage("Seen", "MERGER notes", "\n")},
        {"1765610003.M3P203.mx1", plainMessage("Lunch", "sandwiches", "\n")},
    };
    // The ":2,S" name shows that a colon and comma in a file name survive the move to held.
    for (const auto& d : delivered) {
        const QString inTmp = maildir + QStringLiteral("/tmp/") + QLatin1String(d.name);
        writeFile(inTmp, d.message);
        ASSERT_TRUE(QFile::rename(inTmp, maildir + QStringLiteral("/new/") + QLatin1String(d.name)));
    }
    // A delivery still being written: held open, half of it on disk.
    const QString writing = maildir + QStringLiteral("/tmp/1765610004.M4P204.mx1");
    // Only the first 60 bytes are written, so the file on disk is a cut-off message.
    const QByteArray half = plainMessage("Partial", "the merger", "\n").left(60);
    // O_EXCL makes the open fail if the file already exists; the descriptor stays open through the
    // run and is closed only after it.
    const int fd = ::open(QFile::encodeName(writing).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, half.constData(), size_t(half.size())), ssize_t(half.size()));

    runOnce();
    ::close(fd);

    // Board and Seen hold "merger" in different cases; Lunch holds no such word, and Partial was
    // never in new/.
    EXPECT_EQ(alertedSubjects(), (QStringList{QStringLiteral("Board"), QStringLiteral("Seen")}));
    EXPECT_TRUE(entries(QStringLiteral("Maildir/new")).isEmpty())
        << entries(QStringLiteral("Maildir/new")).join(u' ').toStdString();
    EXPECT_EQ(entries(QStringLiteral("held")),
              (QStringList{QStringLiteral("1765610001.M1P201.mx1"), QStringLiteral("1765610002.M2P202.mx1:2,S"),
                           QStringLiteral("1765610003.M3P203.mx1")}));
    // The half-written file stays in tmp/, outside the watched directory.
    EXPECT_EQ(entries(QStringLiteral("Maildir/tmp")), QStringList{QStringLiteral("1765610004.M4P204.mx1")});
    EXPECT_EQ(readFile(writing), half) << "the file being written is left as it is";
    // The held copy must equal the delivered bytes, LF line ends included.
    EXPECT_EQ(readFile(homePath(QStringLiteral("held/1765610001.M1P201.mx1"))), delivered[0].message)
        << "moved unchanged";
}

TEST_F(PlainArchiveTest, EmlFolderIsAuditedAndOwnAlertsFedBackAreNot) {
    // Only a.eml holds "merger", but both files are expected in held after the run.
    writeFile(homePath(QStringLiteral("archive/a.eml")), plainMessage("Takeover", "about the merger"));
    writeFile(homePath(QStringLiteral("archive/b.eml")), plainMessage("Weather", "rain"));
    runOnce();
    ASSERT_EQ(alertedSubjects(), QStringList{QStringLiteral("Takeover")});
    EXPECT_EQ(entries(QStringLiteral("held")), (QStringList{QStringLiteral("a.eml"), QStringLiteral("b.eml")}));

    // The alert went to the reviewer through the mail server, which archives a copy of it too.
    const QString alert = homePath(QStringLiteral("outbox/")) + outbox().first();
    // The program's own alert is copied back into the watched directory, as a mail server's
    // archive would hold it.
    ASSERT_TRUE(QFile::copy(alert, homePath(QStringLiteral("archive/alert.eml"))));
    runOnce();
    // The outbox still holds only the first alert, although the copied alert was moved to held
    // like any other file.
    EXPECT_EQ(outbox().size(), 1) << "the program's own alert is not alerted on";
    EXPECT_TRUE(entries(QStringLiteral("archive")).isEmpty());
    EXPECT_TRUE(entries(QStringLiteral("held")).contains(QStringLiteral("alert.eml")));
}

// systemctl stop sends SIGTERM to the service in the middle of a pass.
TEST_F(PlainArchiveTest, StopSignalInAPassHandsBackWhatWasNotAudited) {
    constexpr int kFiles = 400;
    for (int i = 0; i < kFiles; ++i)
        writeFile(homePath(QStringLiteral("archive/%1.eml").arg(i)),
                  plainMessage("n" + QByteArray::number(i), "the merger"));
    set(QStringLiteral("ScanInterval=1"));
    QProcess p;
    // With --continuous the program keeps making passes every ScanInterval seconds until it is
    // signalled.
    start(p, {QStringLiteral("--headless"), QStringLiteral("--continuous")});
    ASSERT_TRUE(p.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // The first alert in the outbox is taken as the sign that a pass is under way; polling stops
    // early if the process ends.
    while (outbox().isEmpty() && p.state() == QProcess::Running && clock.elapsed() < 120000)
        QThread::msleep(5);
    // The process is killed before failing, so it does not outlive the test.
    if (outbox().isEmpty()) {
        p.kill();
        p.waitForFinished();
        FAIL() << "no pass began: " << p.readAllStandardError().constData();
    }
    // SIGTERM goes straight to the program's pid while it is still in the middle of the pass.
    ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGTERM), 0);
    ASSERT_TRUE(p.waitForFinished(120000));
    // A normal exit with code 0 means the program handled the signal and ended on its own, rather
    // than being ended by it.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();

    const QStringList left = entries(QStringLiteral("archive"));
    const QStringList held = entries(QStringLiteral("held"));
    EXPECT_EQ(left.size() + held.size(), kFiles) << "no file lost";
    // Every file holds "merger", so each file moved to held must have exactly one alert, and a
    // file still in archive must have none.
    EXPECT_EQ(outbox().size(), held.size()) << "every audited file disposed of, no other";
    ASSERT_FALSE(left.isEmpty()) << "the signal came after the pass had ended; nothing was handed back";
    for (const QString& name : left) {
        const QByteArray path = QFile::encodeName(homePath(QStringLiteral("archive/")) + name);
        // With a null buffer and size 0, getxattr returns the size of the attribute's value, or -1
        // when the attribute is absent; a negative result shows no claim was left.
        EXPECT_LT(::getxattr(path.constData(), "user.talvo.claim", nullptr, 0), 0)
            << name.toStdString() << " is still claimed";
    }

    runOnce();
    EXPECT_TRUE(entries(QStringLiteral("archive")).isEmpty());
    // The outbox reaches 400 only if the files handed back are each alerted on once and none of
    // the first run's files again.
    EXPECT_EQ(outbox().size(), kFiles) << "the rest is alerted on once by the next run, nothing twice";
}

TEST_F(PlainArchiveTest, GatewayFormatStillIgnoresPlainFilesButSaysSo) {
    set(QStringLiteral("MessageFormat=Gateway"));
    // Two words, "merger" and "budget", one per tab-separated line.
    writeFile(homePath(QStringLiteral("words.txt")), "0\tmerger\tLegal\tlegal@example.org\tTrue\n"
                                                     "0\tbudget\tFinance\tfinance@example.org\tTrue\n");
    QProcess import;
    // The words are imported into the home by a separate run before the audit.
    start(import, {QStringLiteral("--import-words"), homePath(QStringLiteral("words.txt"))});
    ASSERT_TRUE(import.waitForFinished(60000));
    ASSERT_EQ(import.exitCode(), 0);
    // The body holds both words, so a warning given once per word would show up twice.
    writeFile(homePath(QStringLiteral("archive/a.eml")), plainMessage("Takeover", "about the merger and its budget"));

    QProcess p;
    start(p, {QStringLiteral("--headless"), QStringLiteral("/AUTO")});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(outbox().isEmpty()) << "no marker, no alert";
    // Even unaudited under the Gateway format, the plain file is moved to held.
    EXPECT_EQ(entries(QStringLiteral("held")), QStringList{QStringLiteral("a.eml")});
    EXPECT_EQ(err.count(QStringLiteral("a.eml holds a word but no archived message")), 1)
        << "said once for the file, not once per word\n"
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("set MessageFormat to Plain"))) << err.toStdString();
}

} // namespace
} // namespace talvo::test
