// SPDX-License-Identifier: GPL-3.0-or-later
// The queue of undelivered mail: real files, a real SMTP server, and a transport that fails on
// purpose to show that no message is ever lost or sent twice.
#include "SmtpTestServer.h"
#include "outside/EventLog.h"
#include "outside/MailSupport.h"
#include "outside/MailTransport.h"
#include "outside/OutboxTransport.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <map>
#include <sys/stat.h>

namespace talvo::test {
namespace {

// Returns the permission bits of path, with setuid, setgid and sticky kept by the 07777 mask, or 0
// when stat fails, so a missing file fails any check for 0700 or 0600.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    // A missing or unreadable file gives an empty array, which never equals a built message, so a
    // lost file shows up as a content mismatch.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Builds a full MIME message whose subject is "queued N"; later checks read N back through
// subjectOf to tell which message a file holds, so the number must stay the second word of the
// subject.
QByteArray message(int number, const QString& to = QStringLiteral("reviewer@example.org")) {
    OutgoingMail mail;
    mail.from = QStringLiteral("TALVO <talvo@example.org>");
    mail.to = to;
    mail.subject = QStringLiteral("queued %1").arg(number);
    mail.text = QStringLiteral("Message number %1\rMessage auditing by Varnholt TALVO\r").arg(number);
    return buildMimeMessage(mail);
}

QString subjectOf(const QByteArray& data) {
    // Takes the text between the first "Subject: " and the next CR; 9 is the length of "Subject:
    // ", so "Subject: queued 3\r\n" gives "queued 3".
    const qsizetype at = data.indexOf("Subject: ");
    if (at < 0)
        return {};
    return QString::fromUtf8(data.mid(at + 9, data.indexOf('\r', at) - at - 9));
}

// Passes messages on to a real transport, but fails the deliveries whose numbers (counting from
// 1) are listed, temporarily or permanently, without passing them on.
class FaultyTransport : public MailTransport {
public:
    // failures maps a delivery attempt number, counting from 1, to whether that attempt fails
    // permanently (true) or temporarily (false); attempts not in the map reach the real transport.
    FaultyTransport(MailTransport& real, std::map<int, bool> failures)
        : m_real(real), m_failures(std::move(failures)) {}
    // Connecting always goes straight to the real transport, so injected faults only ever hit
    // single deliveries.
    TransportResult connect() override { return m_real.connect(); }
    TransportResult deliver(const QByteArray& message) override {
        // m_calls counts every attempt, failed ones included, and is raised before the lookup, so
        // {3, false} fails the third attempt whichever message it carries.
        const auto it = m_failures.find(++m_calls);
        if (it != m_failures.end())
            return TransportResult::failure(QStringLiteral("injected failure %1").arg(m_calls), it->second);
        return m_real.deliver(message);
    }
    int calls() const { return m_calls; }

private:
    MailTransport& m_real;
    std::map<int, bool> m_failures;
    int m_calls = 0;
};

// Each test gets its own temporary folder, and the event log is written as a file inside it so
// tests can check what was logged.
class MailQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // path() builds every file name under m_dir, so nothing may run if the temporary folder
        // could not be made.
        ASSERT_TRUE(m_dir.isValid());
        startEventLog(path("talvo.log"), EventLogMode::File);
    }
    // Logging stops here, before the fixture and with it m_dir and the log file are destroyed.
    void TearDown() override { stopEventLog(); }
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QStringList filesIn(const QString& folder) const {
        // Lists full paths of the regular *.eml files in folder, sorted by name; subfolders such
        // as failed and other files are not counted, and a missing folder gives an empty list.
        QStringList out;
        const QDir dir(folder);
        for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
            out << dir.filePath(name);
        return out;
    }
    QTemporaryDir m_dir;
};

TEST_F(MailQueueTest, EnqueueKeepsCompletePrivateFilesOldestFirst) {
    // Twelve enqueues: pending() must list exactly the paths enqueue returned, in enqueue order,
    // and each file must hold the whole message.
    MailQueue queue(path("queue"));
    EXPECT_TRUE(queue.pending().isEmpty());
    QStringList written;
    std::vector<QByteArray> sent;
    for (int i = 1; i <= 12; ++i) {
        sent.push_back(message(i));
        const std::optional<QString> file = queue.enqueue(sent.back());
        ASSERT_TRUE(file.has_value());
        written << *file;
    }
    // The queue folder must be private to its owner (0700) and each queued file 0600.
    EXPECT_EQ(modeOf(path("queue")), 0700u);
    const QStringList pending = queue.pending();
    ASSERT_EQ(pending, written);
    for (int i = 1; i <= 12; ++i) {
        EXPECT_EQ(readAll(pending[i - 1]), sent[static_cast<size_t>(i - 1)]);
        EXPECT_EQ(modeOf(pending[i - 1]), 0600u);
    }
    // Counting all entries, hidden ones included, shows that nothing but the twelve messages is
    // left in the queue folder.
    EXPECT_EQ(QDir(path("queue")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 12);
}

TEST_F(MailQueueTest, EnqueueIntoAnImpossibleFolderFails) {
    // A plain file already stands where the queue folder should be, so the folder cannot be
    // created; enqueue must return no path and leave a log entry mentioning the mail queue.
    QFile blocker(path("queue"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MailQueue queue(path("queue"));
    EXPECT_FALSE(queue.enqueue(message(1)).has_value());
    EXPECT_TRUE(readAll(path("talvo.log")).contains("mail queue"));
}

TEST_F(MailQueueTest, MessagesWaitWhileTheServerIsDownAndGoOutOldestFirstLater) {
    MailQueue queue(path("queue"));
    std::vector<QByteArray> sent;
    for (int i = 1; i <= 4; ++i) {
        sent.push_back(message(i));
        ASSERT_TRUE(queue.enqueue(sent.back()));
    }

    MailProfile profile;
    profile.name = QStringLiteral("Relay");
    profile.transport = MailProfile::Transport::Smtp;
    profile.security = MailProfile::Security::None;
    profile.url = QStringLiteral("smtp://127.0.0.1:%1").arg(closedLoopbackPort());
    TransportResultPtr down = makeTransport(profile);
    ASSERT_TRUE(down.transport) << down.error.toStdString();
    // Nothing is delivered to the address built above, so the flush sends nothing; all four stay
    // queued and no failed folder appears, meaning a failed connection counts as temporary and
    // sets no message aside.
    EXPECT_EQ(queue.flush(*down.transport), 0);
    EXPECT_EQ(queue.pending().size(), 4);
    EXPECT_FALSE(QFileInfo::exists(path("queue/failed")));

    ASSERT_TRUE(QDir().mkpath(path("spool")));
    SmtpTestServer server(path("spool"));
    ASSERT_TRUE(server.start({}));
    profile.url = server.url();
    TransportResultPtr up = makeTransport(profile);
    ASSERT_TRUE(up.transport) << up.error.toStdString();
    // Once a server listens, one flush sends all four, and the server must receive them in enqueue
    // order with their bytes unchanged.
    EXPECT_EQ(queue.flush(*up.transport), 4);
    EXPECT_TRUE(queue.pending().isEmpty());

    const auto received = server.received();
    ASSERT_EQ(received.size(), 4u);
    for (size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ(received[i].data, sent[i]) << "message " << i + 1;
}

TEST_F(MailQueueTest, PermanentlyRefusedMessageIsSetAsideAndTheRestGoesOut) {
    ASSERT_TRUE(QDir().mkpath(path("spool")));
    SmtpTestServer server(path("spool"));
    SmtpTestServer::Options options;
    options.rejections = {QStringLiteral("550:gone@example.org")};
    ASSERT_TRUE(server.start(options));

    MailQueue queue(path("queue"));
    ASSERT_TRUE(queue.enqueue(message(1)));
    const QByteArray refused = message(2, QStringLiteral("gone@example.org"));
    const std::optional<QString> refusedFile = queue.enqueue(refused);
    ASSERT_TRUE(refusedFile);
    ASSERT_TRUE(queue.enqueue(message(3)));

    MailProfile profile;
    profile.name = QStringLiteral("Relay");
    profile.transport = MailProfile::Transport::Smtp;
    profile.security = MailProfile::Security::None;
    profile.url = server.url();
    TransportResultPtr made = makeTransport(profile);
    ASSERT_TRUE(made.transport);
    // Message 2 is refused and the other two still go out: flush counts only delivered messages,
    // and the refused one moves to queue/failed under its queued file name with its bytes
    // unchanged, while the log names its new path and the 550.
    EXPECT_EQ(queue.flush(*made.transport), 2);
    EXPECT_TRUE(queue.pending().isEmpty());

    const QStringList failed = filesIn(path("queue/failed"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(QFileInfo(failed[0]).fileName(), QFileInfo(*refusedFile).fileName());
    EXPECT_EQ(readAll(failed[0]), refused);
    const QByteArray log = readAll(path("talvo.log"));
    EXPECT_TRUE(log.contains(QFile::encodeName(failed[0]))) << log.toStdString();
    EXPECT_TRUE(log.contains("550")) << log.toStdString();

    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(subjectOf(received[0].data), QStringLiteral("queued 1"));
    EXPECT_EQ(subjectOf(received[1].data), QStringLiteral("queued 3"));

    // A second refusal of a message with the same name keeps both.
    const std::optional<QString> again = queue.enqueue(refused);
    ASSERT_TRUE(again);
    // The new queue file is renamed to the name already in queue/failed, so setting it aside meets
    // a name collision; both copies must survive.
    ASSERT_TRUE(QFile::rename(*again, QFileInfo(*again).absolutePath() + QLatin1Char('/') +
                                          QFileInfo(*refusedFile).fileName()));
    EXPECT_EQ(queue.flush(*made.transport), 0);
    EXPECT_EQ(filesIn(path("queue/failed")).size(), 2);
}

// A temporary failure ends the flush and leaves that message and all later ones waiting; a
// permanent one sets the message aside and the flush goes on. For "second refused, fourth fails
// temporarily": 1 delivered, 2 set aside, 3 delivered, 4 fails, so 4 and 5 wait, giving 2, 2 and
// 1.
TEST_F(MailQueueTest, NoMessageIsLostOrSentTwiceWhenDeliveriesFail) {
    const struct {
        const char* name;
        std::map<int, bool> failures; // delivery number → permanent
        int delivered;
        int waiting;
        int setAside;
    } cases[] = {
        {"all accepted", {}, 5, 0, 0},
        {"first fails temporarily", {{1, false}}, 0, 5, 0},
        {"third fails temporarily", {{3, false}}, 2, 3, 0},
        {"last fails temporarily", {{5, false}}, 4, 1, 0},
        {"second refused, fourth fails temporarily", {{2, true}, {4, false}}, 2, 2, 1},
        {"all refused", {{1, true}, {2, true}, {3, true}, {4, true}, {5, true}}, 0, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString queueDir = dir.filePath(QStringLiteral("queue"));
        const QString outboxDir = dir.filePath(QStringLiteral("outbox"));
        MailQueue queue(queueDir);
        std::vector<QByteArray> sent;
        for (int i = 1; i <= 5; ++i) {
            sent.push_back(message(i));
            ASSERT_TRUE(queue.enqueue(sent.back()));
        }
        // The delivered count below is taken from the .eml files that appear in outboxDir.
        OutboxTransport outbox(outboxDir);
        FaultyTransport faulty(outbox, c.failures);
        EXPECT_EQ(queue.flush(faulty), c.delivered);

        const QStringList delivered = filesIn(outboxDir);
        const QStringList waiting = queue.pending();
        const QStringList setAside = filesIn(queueDir + QStringLiteral("/failed"));
        EXPECT_EQ(delivered.size(), c.delivered);
        EXPECT_EQ(waiting.size(), c.waiting);
        EXPECT_EQ(setAside.size(), c.setAside);

        // Every message is in exactly one place, whole; those delivered went out in order.
        std::map<QString, int> seen;
        QStringList deliveredOrder;
        // Every file in the three places is matched back to its message by the number in its
        // subject and must hold exactly those bytes.
        for (const QStringList* files : {&delivered, &waiting, &setAside})
            for (const QString& file : *files) {
                const QByteArray data = readAll(file);
                ++seen[subjectOf(data)];
                // section(' ', 1) takes the word after "queued", so "queued 4" gives 4; anything
                // else gives 0 and stops at the assertion below.
                const int number = subjectOf(data).section(QLatin1Char(' '), 1).toInt();
                ASSERT_GE(number, 1);
                EXPECT_EQ(data, sent[static_cast<size_t>(number - 1)]);
                if (files == &delivered)
                    deliveredOrder << subjectOf(data);
            }
        // Five distinct subjects each seen once means no message is missing and none sits in two
        // places.
        ASSERT_EQ(seen.size(), 5u);
        for (const auto& [subject, count] : seen)
            EXPECT_EQ(count, 1) << subject.toStdString();
        // Subjects differ only in a single digit, so their text order is their enqueue order.
        QStringList sortedOrder = deliveredOrder;
        std::sort(sortedOrder.begin(), sortedOrder.end());
        EXPECT_EQ(deliveredOrder, sortedOrder);

        // What waits goes out at the next flush.
        OutboxTransport again(outboxDir);
        // A fault-free flush now delivers exactly the waiting messages; set-aside ones are not
        // retried, so outbox and failed together hold all five.
        EXPECT_EQ(queue.flush(again), c.waiting);
        EXPECT_TRUE(queue.pending().isEmpty());
        EXPECT_EQ(filesIn(outboxDir).size() + filesIn(queueDir + QStringLiteral("/failed")).size(), 5);
    }
}

TEST_F(MailQueueTest, OnlyOneFlushRunsAtATime) {
    MailQueue queue(path("queue"));
    ASSERT_TRUE(queue.enqueue(message(1)));
    OutboxTransport outbox(path("outbox"));
    {
        // Another lock object holds the queue's flush lock file, so this flush must give up at
        // once and send nothing; once the scope ends and the lock is released, the next flush
        // proceeds.
        QLockFile other(path("queue/.flush.lock"));
        ASSERT_TRUE(other.tryLock(0));
        EXPECT_EQ(queue.flush(outbox), 0);
        EXPECT_EQ(queue.pending().size(), 1);
    }
    EXPECT_EQ(queue.flush(outbox), 1);
    EXPECT_TRUE(queue.pending().isEmpty());
}

TEST_F(MailQueueTest, FlushOfAMissingQueueDoesNothing) {
    // Flushing a queue whose folder was never made must not create it, and with nothing delivered
    // the outbox folder is not created either.
    MailQueue queue(path("never-made"));
    OutboxTransport outbox(path("outbox"));
    EXPECT_EQ(queue.flush(outbox), 0);
    EXPECT_FALSE(QFileInfo::exists(path("never-made")));
    EXPECT_FALSE(QFileInfo::exists(path("outbox")));
}

} // namespace
} // namespace talvo::test
