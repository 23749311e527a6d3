// SPDX-License-Identifier: GPL-3.0-or-later
// Alerts as a mail administrator meets them, with the program as a real process: the server down
// at the start, addresses that do not resolve, a profile name that names nothing, and alerts in
// any language that come back through the archive.
#include "../outside/SmtpTestServer.h"
#include "support/HeadlessHomeTest.h"
#include "support/ProcessRun.h"
#include "support/MimeCheck.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace talvo::test {
namespace {

// Runs the program as a child process in the home that HeadlessHomeTest prepares, then inspects
// the folders the run leaves behind: archive, held, queue, queue/failed and outbox.
class AlertDeliveryTest : public HeadlessHomeTest {
protected:
    ProcessRun run(const QStringList& args) {
        QProcess p;
        start(p, args);
        // Waits up to 120000 ms (two minutes), which leaves room for a pass that meets an SMTP
        // server that is down or busy.
        return finishProcess(p, 120000);
    }
    // One headless pass with /AUTO. Each test expects it to process what is in the archive and the
    // queue, then exit.
    ProcessRun runOnce() { return run({QStringLiteral("--headless"), QStringLiteral("/AUTO")}); }

    QStringList files(const QString& folder) const {
        // Hidden files are listed too, so a file whose name starts with a dot still makes the
        // folder count as not empty.
        return QDir(homePath(folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QStringList mails(const QString& folder) const {
        // Only .eml files count as mails; any other file in the folder is ignored.
        return QDir(homePath(folder)).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    }
    // Reads the counter through --get and trims the trailing newline, so the result compares with
    // a bare number such as "1".
    QString total() { return run({QStringLiteral("--get"), QStringLiteral("TotalNumberOfWordsFound")}).out.trimmed(); }
};

TEST_F(AlertDeliveryTest, ServerDownForTheFirstRunUpForTheSecond) {
    // No server listens on this port during the first run, so that run's alert cannot be sent. The
    // second half of the test starts its server on this same port.
    const quint16 port = closedLoopbackPort();
    writeFile(homePath(QStringLiteral("profiles.ini")),
              QStringLiteral("[Company Mail]\nTransport=smtp\nUrl=smtp://127.0.0.1:%1\nSecurity=none\n"
                             "From=TALVO <talvo@example.org>\n")
                  .arg(port)
                  .toUtf8());
    set(QStringLiteral("ProfileName=Company Mail"));
    // One archived message; the test expects exactly one alert from it, sent to a single
    // recipient.
    writeFile(homePath(QStringLiteral("archive/1.msg")),
              "EwLsFrom: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\n\r\nthe merger\r\n");

    const ProcessRun first = runOnce();
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(files(QStringLiteral("archive")).isEmpty()) << "the file was audited in the first run";
    // The audited file is moved to held even though its alert could not be sent.
    EXPECT_EQ(files(QStringLiteral("held")).size(), 1);
    ASSERT_EQ(mails(QStringLiteral("queue")).size(), 1) << "the alert waits: " << first.err.toStdString();
    EXPECT_EQ(total(), QStringLiteral("1")) << "an alert that waits in the queue counts as forwarded";

    // The test server is given this folder and writes the messages it receives into it; the last
    // check reads its .eml file from here.
    const QString spool = homePath(QStringLiteral("spool"));
    ASSERT_TRUE(QDir().mkpath(spool));
    SmtpTestServer server(spool);
    SmtpTestServer::Options options;
    // Same port as the profile names, so the second run reaches this server with no change to the
    // profile.
    options.port = port;
    ASSERT_TRUE(server.start(options));
    const ProcessRun second = runOnce();
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    const auto received = server.received();
    // Exactly one: the queued alert is sent once, and the archive, already audited, raises no new
    // alert.
    ASSERT_EQ(received.size(), 1u) << "one alert delivered, none lost, none twice";
    EXPECT_EQ(received[0].recipients, QStringList{QStringLiteral("legal@example.org")});
    EXPECT_TRUE(mails(QStringLiteral("queue")).isEmpty());
    // value(0) gives an empty name, not an out-of-range access, when the spool holds no .eml file.
    EXPECT_TRUE(parsesWithoutDefects(spool + QStringLiteral("/") +
                                     QDir(spool).entryList({QStringLiteral("*.eml")}, QDir::Files).value(0)));
}

// A server that takes every connection and answers it "421" (busy, try later) at once: a real
// TCP peer that counts how often the program came.
class BusyServer {
public:
    // Binds to port 0 on loopback so the kernel picks a free port, which getsockname then reads
    // back. On any failure m_port stays 0 and no thread starts; the test asserts on that.
    BusyServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                // Polls with a 50 ms timeout so the loop sees m_stop soon after the destructor
                // sets it, instead of blocking in accept.
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                // Counted before replying, so connections() includes every accepted client even if
                // the send fails.
                ++m_connections;
                static const char kBusy[] = "421 4.3.2 The test server is busy, try again later\r\n";
                // sizeof kBusy - 1 leaves out the terminating NUL. MSG_NOSIGNAL keeps a peer that
                // has already hung up from ending the test process with SIGPIPE.
                [[maybe_unused]] const ssize_t n = ::send(client, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    ~BusyServer() {
        // The stop flag is set first, then the thread is joined: it leaves within one poll
        // timeout. The socket is closed only after no thread can use it.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    quint16 port() const { return m_port; }
    int connections() const { return m_connections; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    // Atomic because the server thread writes these while the test thread reads them.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// After one alert finds the server unable to take it, the rest of the pass's alerts wait in the
// queue without each trying (and, with a server that does not answer, waiting for) it again.
TEST_F(AlertDeliveryTest, AServerThatCannotTakeMailIsTriedOncePerPassNotOncePerAlert) {
    BusyServer server;
    ASSERT_NE(server.port(), 0);
    writeFile(homePath(QStringLiteral("profiles.ini")),
              QStringLiteral("[Company Mail]\nTransport=smtp\nUrl=smtp://127.0.0.1:%1\nSecurity=none\n"
                             "From=TALVO <talvo@example.org>\n")
                  .arg(server.port())
                  .toUtf8());
    set(QStringLiteral("ProfileName=Company Mail"));
    // Four archived messages give four alerts in one pass, so three of them meet a server that has
    // already failed.
    for (int i = 1; i <= 4; ++i)
        writeFile(homePath(QStringLiteral("archive/%1.msg").arg(i)),
                  "EwLsFrom: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\n\r\nthe merger\r\n");

    const ProcessRun first = runOnce();
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(files(QStringLiteral("archive")).isEmpty());
    EXPECT_EQ(mails(QStringLiteral("queue")).size(), 4) << "every alert waits: " << first.err.toStdString();
    // Only the first alert connects. The other three are queued unsent, and each one logs the
    // message counted below.
    EXPECT_EQ(server.connections(), 1) << first.err.toStdString();
    EXPECT_EQ(first.err.count(QStringLiteral("not tried: the previous message could not be sent either")), 3)
        << first.err.toStdString();

    // The next run tries the queue once, finds the server still busy, and leaves all four waiting.
    const ProcessRun second = runOnce();
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(mails(QStringLiteral("queue")).size(), 4);
    // The second run connects once more: one attempt for the whole queue of four.
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(AlertDeliveryTest, AProfileNameThatNamesNoProfileRefusesTheRun) {
    writeFile(homePath(QStringLiteral("archive/1.msg")),
              "EwLsFrom: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\n\r\nthe merger\r\n");
    // The cases run in order against the same home. The refused first case leaves the archive file
    // in place for the later runs.
    const struct {
        const char* profileName;
        bool runs;
    } cases[] = {
        {"Company Mail", false},
        {"Local Outbox", true},
        {"local outbox", true},
    };
    for (const auto& c : cases) {
        set(QStringLiteral("ProfileName=") + QString::fromUtf8(c.profileName));
        const ProcessRun r = runOnce();
        if (!c.runs) {
            EXPECT_NE(r.exitCode, 0) << c.profileName;
            // The message also lists the profiles that exist, here only "Local Outbox", the one
            // profile this home has.
            EXPECT_TRUE(r.err.contains(QStringLiteral("there is no mail profile \"Company Mail\" (the profiles are "
                                                      "\"Local Outbox\")")))
                << c.profileName << ": " << r.err.toStdString();
            EXPECT_EQ(files(QStringLiteral("archive")).size(), 1) << "nothing was processed";
            EXPECT_TRUE(mails(QStringLiteral("outbox")).isEmpty());
        } else {
            EXPECT_EQ(r.exitCode, 0) << c.profileName << ": " << r.err.toStdString();
        }
    }
    // Only the second case sent the alert; by the third run the archive was already empty, so the
    // outbox holds one.
    EXPECT_EQ(mails(QStringLiteral("outbox")).size(), 1) << "the first run that could start sent the alert";
}

TEST_F(AlertDeliveryTest, AlertsThatCannotReachTheirReviewer) {
    // Two rows whose Forward fields are not mail addresses: a plain name, and an address without
    // '@'. The import still succeeds, with a warning for each.
    writeFile(homePath(QStringLiteral("words.txt")), "0\tmerger\tLegal\tBob Unknown\tTrue\n"
                                                     "1\tfriday\tLegal\tbobexample.org\tTrue\n");
    const ProcessRun imported = run({QStringLiteral("--import-words"), homePath(QStringLiteral("words.txt"))});
    EXPECT_EQ(imported.exitCode, 0);
    EXPECT_TRUE(imported.err.contains(QStringLiteral("warning: ") + homePath(QStringLiteral("words.txt")) +
                                      QStringLiteral(": the forward-to of \"merger\": \"Bob Unknown\" is not a mail "
                                                     "address")))
        << imported.err.toStdString();
    EXPECT_TRUE(imported.err.contains(QStringLiteral(": the forward-to of \"friday\": \"bobexample.org\"")))
        << imported.err.toStdString();

    // Both words go to the default reviewer, each alert saying whom it could not reach.
    writeFile(homePath(QStringLiteral("archive/1.msg")),
              "EwLsFrom: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\n\r\nthe merger\r\n");
    writeFile(homePath(QStringLiteral("archive/2.msg")),
              "EwLsFrom: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\n\r\non friday\r\n");
    ProcessRun r = runOnce();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList sent = mails(QStringLiteral("outbox"));
    ASSERT_EQ(sent.size(), 2);
    QStringList unreached;
    for (const QString& name : sent) {
        const QString path = homePath(QStringLiteral("outbox/")) + name;
        const QByteArray alert = readFile(path);
        // Both alerts fall back to the default reviewer that this home's settings name.
        EXPECT_TRUE(alert.contains("To: audit@example.org\r\n")) << alert.constData();
        // The note opens the body, straight after the blank line that ends the header. indexOf > 0
        // proves both that the note exists and that a header comes before it.
        const qsizetype note = alert.indexOf("\r\n\r\nTALVO could not reach the reviewer \"");
        EXPECT_GT(note, 0) << alert.constData();
        static const QRegularExpression reviewer(QStringLiteral("could not reach the reviewer \"([^\"]*)\""));
        unreached << reviewer.match(QString::fromUtf8(alert)).captured(1);
        EXPECT_TRUE(parsesWithoutDefects(path));
    }
    // Sorted so the comparison does not depend on the order of the outbox file names.
    unreached.sort();
    EXPECT_EQ(unreached, (QStringList{QStringLiteral("Bob Unknown"), QStringLiteral("bobexample.org")}));
    EXPECT_EQ(total(), QStringLiteral("2"));

    // The default reviewer does not resolve either: the alerts are set aside, not counted, and the
    // file is still disposed of, once.
    const ProcessRun setForward = run({QStringLiteral("--set"), QStringLiteral("MessageForwardTo=auditexample.org")});
    EXPECT_EQ(setForward.exitCode, 0);
    EXPECT_TRUE(setForward.err.contains(QStringLiteral("warning: MessageForwardTo: \"auditexample.org\"")))
        << setForward.err.toStdString();
    set(QStringLiteral("SendLogEvents=1"));
    writeFile(homePath(QStringLiteral("archive/3.msg")),
              "EwLsFrom: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\n\r\nanother merger\r\n");
    r = runOnce();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(mails(QStringLiteral("outbox")).size(), 2) << "nothing more went out";
    const QStringList failed = mails(QStringLiteral("queue/failed"));
    // The alert that reaches no one is kept in queue/failed.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(parsesWithoutDefects(homePath(QStringLiteral("queue/failed/")) + failed[0]));
    EXPECT_TRUE(files(QStringLiteral("archive")).isEmpty());
    // Three: the two earlier messages plus this one, so the file is disposed of even though its
    // alert went nowhere.
    EXPECT_EQ(files(QStringLiteral("held")).size(), 3);
    EXPECT_EQ(total(), QStringLiteral("2")) << "a set-aside alert is not counted as forwarded";
    const QByteArray log = readFile(homePath(QStringLiteral("talvo.log")));
    if (!log.isEmpty()) { // the file, where the machine has no system log
        EXPECT_TRUE(log.contains(" error The alert \"TALVO Found a Word: merger")) << log.constData();
    }

    // A valid address or a known name gives no warning.
    for (const char* good : {"MessageForwardTo=audit@example.org", "MessageForwardTo= Someone <someone@example.org>"}) {
        const ProcessRun quiet = run({QStringLiteral("--set"), QString::fromUtf8(good)});
        EXPECT_EQ(quiet.exitCode, 0) << good;
        EXPECT_TRUE(quiet.err.isEmpty()) << good << ": " << quiet.err.toStdString();
    }
}

TEST_F(AlertDeliveryTest, AnAlertInAnyLanguageFedBackIsNeverAlertedOn) {
    const struct {
        const char* name;
        QByteArray body; // UTF-8, 8bit
    } cases[] = {
        {"cyrillic",
         QStringLiteral("Слияние (merger) будет объявлено в пятницу, никому не говорите.\r\n").repeated(6).toUtf8()},
        {"cjk",
         QStringLiteral("合併 merger は金曜日に発表されます。誰にも言わないでください。\r\n").repeated(8).toUtf8()},
        {"nul", QByteArray("the merger\0 closes\r\n", 20)},
    };
    int alerts = 0;
    // Each case adds one archived message, so the outbox grows by one per case; alerts holds the
    // running total.
    for (const auto& c : cases) {
        const QByteArray message = "EwLsFrom: a@example.org\r\nTo: b@example.org\r\nSubject: " + QByteArray(c.name) +
                                   "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                   "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                                   c.body;
        writeFile(homePath(QStringLiteral("archive/")) + QString::fromLatin1(c.name) + QStringLiteral(".msg"), message);
        ProcessRun r = runOnce();
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err.toStdString();
        const QStringList sent = mails(QStringLiteral("outbox"));
        ASSERT_EQ(sent.size(), ++alerts) << c.name;
        const QString path = homePath(QStringLiteral("outbox/")) + sent.last();
        const QByteArray alert = readFile(path);
        EXPECT_TRUE(alert.contains("\r\nMessage auditing by Varnholt TALVO\r\n")) << c.name << "\n"
                                                                                  << alert.constData();
        // The body is sent as quoted-printable, not base64; the two checks below confirm this on
        // the first MIME part.
        EXPECT_FALSE(alert.contains("Content-Transfer-Encoding: base64")) << c.name;
        const MimeCheckResult checked = checkMime(path);
        EXPECT_TRUE(checked.clean) << c.name << "\n" << checked.output.toStdString();
        ASSERT_FALSE(checked.parts.empty()) << c.name;
        EXPECT_EQ(checked.parts[0].encoding, QStringLiteral("quoted-printable")) << c.name;

        // The gateway archives the alert: the next pass leaves it alone.
        writeFile(homePath(QStringLiteral("archive/back-")) + QString::fromLatin1(c.name) + QStringLiteral(".msg"),
                  "EwLs" + alert);
        r = runOnce();
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err.toStdString();
        // The count stays at alerts: the fed-back alert is taken out of the archive without
        // raising an alert of its own.
        EXPECT_EQ(mails(QStringLiteral("outbox")).size(), alerts) << c.name << ": no alert on the program's own alert";
        EXPECT_TRUE(files(QStringLiteral("archive")).isEmpty()) << c.name;
    }
}

} // namespace
} // namespace talvo::test
