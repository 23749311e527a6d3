// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/modCDOParts.h"

#include "../outside/SmtpTestServer.h"
#include "config/modRegistry.h"
#include "outside/Cp1252.h"
#include "outside/EventLog.h"
#include "support/MimeCheck.h"
#include "support/TalvoTest.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <unistd.h>

namespace talvo::test {
namespace {

const QString kReviewer = QStringLiteral("audit@example.org");

// A multipart message with a text part and a binary attachment, as the gateway archives it.
QByteArray multipartMessage(const QByteArray& attachmentName, const QByteArray& attachmentBase64) {
    return "From: Alice Example <alice@example.org>\r\n"
           "To: Bob <bob@example.org>, carol@example.org\r\n"
           "Cc: Dave <dave@example.org>\r\n"
           "Subject: Quarterly merger plans\r\n"
           "Date: Mon, 7 Dec 2026 10:15:00 +0100\r\n"
           "Message-ID: <m1@example.org>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
           "\r\n"
           "--b1\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n"
           "\r\n"
           "  The merger closes on Friday.  \r\n"
           "--b1\r\n"
           "Content-Type: application/octet-stream; name=\"" +
           attachmentName +
           "\"\r\n"
           "Content-Disposition: attachment; filename=\"" +
           attachmentName +
           "\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "\r\n" +
           attachmentBase64 +
           "\r\n"
           "--b1--\r\n";
}

const QByteArray kPlainMessage = "From: Alice Example <alice@example.org>\r\n"
                                 "To: Bob <bob@example.org>\r\n"
                                 "Subject: Lunch %w\r\n"
                                 "Date: Tue, 8 Dec 2026 12:00:00 +0100\r\n"
                                 "Message-ID: <m2@example.org>\r\n"
                                 "\r\n"
                                 "Lunch at noon?\r\n";

QStringList lines(const QString& text) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t.split(QLatin1Char('\n'));
}

class MailTest : public TalvoTest {
protected:
    void SetUp() override {
        TalvoTest::SetUp();
        gWorkDir = homePath(QStringLiteral("work/"));
        ASSERT_TRUE(QDir().mkpath(gWorkDir));
        ASSERT_TRUE(QDir().mkpath(homePath(QStringLiteral("spool"))));
        gSettings.MessageForwardTo = kReviewer;
        gSettings.StatusReportSubject = QStringLiteral("TALVO Activity Report...");
        MailSession = MailSessionObjects{};
    }
    void TearDown() override {
        LogoffSession();
        TalvoTest::TearDown();
    }

    // Loads a raw message into the parser as the matcher does.
    void load(const QByteArray& raw, bool attachments = true) {
        ParsedMessage& m = loadedMessage();
        m.setAttachmentDirectory(attachments ? gWorkDir : QString());
        ASSERT_TRUE(m.Decode(1, 0, fromCp1252(raw)));
    }

    // Starts the server and writes a profiles.ini with one smtp profile "Company Mail" for it.
    void startServer(const SmtpTestServer::Options& options = {}, const QString& extra = QString()) {
        m_server = std::make_unique<SmtpTestServer>(homePath(QStringLiteral("spool")));
        ASSERT_TRUE(m_server->start(options));
        writeProfile(m_server->url(), options.security == QLatin1String("plain") ? QStringLiteral("none")
                                                                                 : QStringLiteral("starttls"),
                     extra);
    }
    void writeProfile(const QString& url, const QString& security, const QString& extra = QString()) {
        writeFile(homePath(QStringLiteral("profiles.ini")),
                  (QStringLiteral("[Company Mail]\nTransport=smtp\nUrl=%1\nSecurity=%2\n"
                                  "From=TALVO <talvo@example.org>\nAddressBook=book.txt\n")
                       .arg(url, security) +
                   extra)
                      .toUtf8());
        gSettings.ProfileName = QStringLiteral("Company Mail");
    }

    std::unique_ptr<ParsedMessage> parsedReceived(std::size_t index) {
        const auto mails = m_server->received();
        auto m = std::make_unique<ParsedMessage>();
        if (index < mails.size())
            m->Decode(1, 0, fromCp1252(mails[index].data));
        return m;
    }

    std::unique_ptr<SmtpTestServer> m_server;
};

TEST_F(MailTest, AlertForAMultipartMessageWithAnAttachment) {
    QByteArray binary;
    for (int i = 0; i < 3000; ++i)
        binary.append(static_cast<char>((i * 37) & 0xFF));
    load(multipartMessage("report.bin", binary.toBase64()));
    startServer();
    LogonSession();
    ASSERT_FALSE(gCancel);
    gCurrentWord = QStringLiteral("merger");
    QString forward = QStringLiteral("  legal@example.org  ");
    SendAlertMessage(forward);
    EXPECT_EQ(forward, QStringLiteral("legal@example.org")) << "the trimmed address goes back to the caller";

    const auto mails = m_server->received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].recipients, QStringList{QStringLiteral("legal@example.org")});
    const auto alertPtr = parsedReceived(0);
    const ParsedMessage& alert = *alertPtr;
    EXPECT_EQ(alert.subject(),
              QStringLiteral("TALVO Found a Word: merger sent by Alice Example <alice@example.org> to "
                             "Bob <bob@example.org>, carol@example.org"));
    const QStringList body = lines(alert.bodyText());
    const QStringList expected{
        QStringLiteral("This message was found to have a Critical Word in it."),
        QString(),
        QStringLiteral("Word found: merger"),
        QString(),
        QStringLiteral(" -----Original Message-----"),
        QStringLiteral("From:\tAlice Example <alice@example.org>"),
        QStringLiteral("Sent:\tMon, 7 Dec 2026 10:15:00 +0100"),
        QStringLiteral("To:\tBob <bob@example.org>, carol@example.org"),
        QStringLiteral("CC:\tDave <dave@example.org>"),
        QStringLiteral("ID:\t<m1@example.org>"),
        QStringLiteral("Subject:\tQuarterly merger plans"),
        QString(),
        QStringLiteral("The merger closes on Friday."),
        QString(),
        QStringLiteral("The merger closes on Friday."),
        QString(),
        QString(),
        QStringLiteral("Message auditing by Varnholt TALVO"),
        QString(),
        QString(),
        QStringLiteral("From: Alice Example <alice@example.org>"),
    };
    ASSERT_GE(body.size(), expected.size()) << alert.bodyText().toStdString();
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(body[i], expected[i]) << "body line " << i + 1;
    EXPECT_TRUE(alert.bodyText().contains(QStringLiteral("Message-ID: <m1@example.org>"))) << "the header block";

    ASSERT_EQ(alert.partCount(), 2) << "the text and the attachment";
    const MessagePart& attached = alert.part(2);
    EXPECT_EQ(attached.fileName, QStringLiteral("report.bin"));
    EXPECT_EQ(attached.content, binary) << "the attachment arrives intact";
}

// The alerts in the built-in profile's outbox, oldest first.
QList<QByteArray> outboxAlerts(const QString& outbox) {
    QList<QByteArray> alerts;
    for (const QString& name : QDir(outbox).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile f(QDir(outbox).filePath(name));
        alerts << (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
    }
    return alerts;
}

// An alert with what differs from one sending to the next (Date, Message-ID, boundary) masked.
QByteArray withoutIdentity(QByteArray alert) {
    static const QRegularExpression perMessage(QStringLiteral("^(Date|Message-Id): [^\r]*\r\n"),
                                               QRegularExpression::MultilineOption);
    QString text = QString::fromLatin1(alert);
    text.remove(perMessage);
    static const QRegularExpression boundary(QStringLiteral("boundary=\"([^\"]+)\""));
    const QString value = boundary.match(text).captured(1);
    if (!value.isEmpty())
        text.replace(value, QStringLiteral("(boundary)"));
    return text.toLatin1();
}

TEST_F(MailTest, EachAlertCarriesTheWorkFilesAsTheyStandThen) {
    QByteArray binary;
    for (int i = 0; i < 5000; ++i)
        binary.append(static_cast<char>((i * 37 + (i >> 8)) & 0xFF));
    // Base64 in lines of 76 with CRLF, as most mail programs write it.
    QByteArray folded;
    const QByteArray encoded = binary.toBase64();
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        folded += encoded.mid(i, 76) + "\r\n";
    load(multipartMessage("report.bin", folded.chopped(2)));
    gSettings.ProfileName = QString::fromLatin1(kBuiltInProfileName);
    LogonSession();
    ASSERT_FALSE(gCancel);
    gCurrentWord = QStringLiteral("merger");
    QString forward;
    // As the scan sends them: the parts' text gathered afresh for each alert.
    const auto sendAlert = [&forward] {
        gMessagePartsText.clear();
        SendAlertMessage(forward);
    };
    sendAlert();
    sendAlert();
    // The file in the work directory changes before the third alert: that one carries the change.
    const QByteArray changed = binary.left(1234) + "changed";
    writeFile(gWorkDir + QStringLiteral("report.bin"), changed);
    sendAlert();

    const QList<QByteArray> alerts = outboxAlerts(homePath(QStringLiteral("outbox")));
    ASSERT_EQ(alerts.size(), 3);
    EXPECT_EQ(withoutIdentity(alerts[1]).toStdString(), withoutIdentity(alerts[0]).toStdString())
        << "a second alert of a message is the same";
    EXPECT_TRUE(alerts[0].contains("\r\n\r\n" + folded)) << "the attachment in the form it came in";
    const QByteArray expected[] = {binary, binary, changed};
    for (int i = 0; i < 3; ++i) {
        ParsedMessage alert;
        ASSERT_TRUE(alert.Decode(1, 0, fromCp1252(alerts[i]))) << "alert " << i + 1;
        ASSERT_EQ(alert.partCount(), 2) << "alert " << i + 1;
        EXPECT_EQ(alert.part(2).fileName, QStringLiteral("report.bin")) << "alert " << i + 1;
        EXPECT_EQ(alert.part(2).content, expected[i]) << "alert " << i + 1;
    }
}

TEST_F(MailTest, SixteenPlaceholdersInTheirOrder) {
    load(multipartMessage("a.txt", "eA=="));
    gCurrentWord = QStringLiteral("merger");
    const struct {
        const char* templateText;
        const char* expanded;
    } cases[] = {
        {"%W|%F|%T|%B|%C|%D|%S|%I",
         "merger|Alice Example <alice@example.org>|Bob <bob@example.org>, carol@example.org||"
         "Dave <dave@example.org>|Mon, 7 Dec 2026 10:15:00 +0100|Quarterly merger plans|<m1@example.org>"},
        {"%w|%f|%s|%i|%c|%d", "merger|Alice Example <alice@example.org>|Quarterly merger plans|<m1@example.org>|"
                              "Dave <dave@example.org>|Mon, 7 Dec 2026 10:15:00 +0100"},
        {"%x % %% 100%", "%x % %% 100%"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandAlertTemplate(QString::fromLatin1(c.templateText)), QString::fromLatin1(c.expanded))
            << c.templateText;
}

// A sender may write placeholders into every header field; the word may hold them too.
const QByteArray kPlaceholderMessage = "From: %T%I <f@example.org>\r\n"
                                       "To: %S%T%I <t@example.org>\r\n"
                                       "Cc: %w%c <c@example.org>\r\n"
                                       "Subject: %S%T%I\r\n"
                                       "Date: Wed, 9 Dec 2026 09:30:00 +0100\r\n"
                                       "Message-ID: <%F%W@example.org>\r\n"
                                       "\r\n"
                                       "Budget %s attached.\r\n";

TEST_F(MailTest, PlaceholdersExpandInOnePassAndValuesStayAsWritten) {
    load(kPlaceholderMessage);
    startServer();
    LogonSession();
    ASSERT_FALSE(gCancel);
    gCurrentWord = QStringLiteral("%s%D");

    // The values as the message gives them; the message has no Bcc, so %B and %b read as empty.
    const QString word = QStringLiteral("%s%D");
    const QString from = QStringLiteral("%T%I <f@example.org>");
    const QString to = QStringLiteral("%S%T%I <t@example.org>");
    const QString cc = QStringLiteral("%w%c <c@example.org>");
    const QString date = QStringLiteral("Wed, 9 Dec 2026 09:30:00 +0100");
    const QString subject = QStringLiteral("%S%T%I");
    const QString id = QStringLiteral("<%F%W@example.org>");
    const QString bar = QStringLiteral("|");
    const struct {
        const char* templateText; // UTF-8
        QString expanded;
    } cases[] = {
        {"%S%T%I", subject + to + id},
        {"%W|%F|%T|%B|%C|%D|%S|%I",
         word + bar + from + bar + to + bar + bar + cc + bar + date + bar + subject + bar + id},
        {"%w|%f|%t|%b|%c|%d|%s|%i",
         word + bar + from + bar + to + bar + bar + cc + bar + date + bar + subject + bar + id},
        {"%S%s%S%s", subject + subject + subject + subject},
        {"%%W", QStringLiteral("%") + word},
        {"%%%w%%", QStringLiteral("%%") + word + QStringLiteral("%%")},
        {"Found %W at 100%", QStringLiteral("Found ") + word + QStringLiteral(" at 100%")},
        {"%", QStringLiteral("%")},
        {"%Q %q %Q%W %x", QStringLiteral("%Q %q %Q") + word + QStringLiteral(" %x")},
        {"%\u0131 %\u017F %W", QString::fromUtf8("%\u0131 %\u017F ") + word},
        {"No placeholder here", QStringLiteral("No placeholder here")},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        const QString templateText = QString::fromUtf8(c.templateText);
        EXPECT_EQ(ExpandAlertTemplate(templateText), c.expanded) << c.templateText;

        gSettings.MessageSubject = templateText;
        QString forward;
        SendAlertMessage(forward);
        ASSERT_EQ(m_server->received().size(), ++sent) << c.templateText;
        EXPECT_EQ(parsedReceived(sent - 1)->subject(), c.expanded) << "the alert's subject for " << c.templateText;
    }
}

TEST_F(MailTest, CcLessMessageDropsTheCcLineAndBlankForwardGoesToTheReviewer) {
    load(kPlainMessage);
    startServer();
    LogonSession();
    ASSERT_FALSE(gCancel);
    gCurrentWord = QStringLiteral("noon");
    gSettings.MessageSubject = QStringLiteral("Found %W (cc: %C)");
    QString forward = QStringLiteral("   ");
    SendAlertMessage(forward);
    EXPECT_TRUE(forward.isEmpty());
    const auto mails = m_server->received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].recipients, QStringList{kReviewer});
    const auto alertPtr = parsedReceived(0);
    const ParsedMessage& alert = *alertPtr;
    EXPECT_EQ(alert.subject(), QStringLiteral("Found noon (cc: )")) << "a header the message lacks reads as empty";
    const QStringList body = lines(alert.bodyText());
    EXPECT_FALSE(body.filter(QRegularExpression(QStringLiteral("^CC:"))).size());
    EXPECT_FALSE(body.filter(QRegularExpression(QStringLiteral("^BCC:"))).size());
    EXPECT_TRUE(body.contains(QStringLiteral("To:\tBob <bob@example.org>")));
    EXPECT_EQ(alert.partCount(), 0);
}

TEST_F(MailTest, HostileAttachmentNameStaysInsideTheWorkDirectory) {
    gWorkDir = homePath(QStringLiteral("a/b/work/"));
    ASSERT_TRUE(QDir().mkpath(gWorkDir));
    load(multipartMessage("../../x", "c2VjcmV0"));
    const QStringList saved = QDir(gWorkDir).entryList(QDir::Files);
    EXPECT_EQ(saved, QStringList{QStringLiteral("x")});
    EXPECT_FALSE(QFileInfo::exists(homePath(QStringLiteral("a/x"))));
    EXPECT_FALSE(QFileInfo::exists(homePath(QStringLiteral("a/b/x"))));

    startServer();
    LogonSession();
    gCurrentWord = QStringLiteral("merger");
    QString forward;
    SendAlertMessage(forward);
    const auto alertPtr = parsedReceived(0);
    const ParsedMessage& alert = *alertPtr;
    ASSERT_EQ(alert.partCount(), 2);
    EXPECT_EQ(alert.part(2).fileName, QStringLiteral("x"));
    EXPECT_EQ(alert.part(2).content, QByteArray("secret"));
}

TEST_F(MailTest, NoAttachmentsWhenTheyAreNotForwarded) {
    load(multipartMessage("report.bin", "eHl6"));
    gSettings.ForwardAttachments = false;
    startServer();
    LogonSession();
    gCurrentWord = QStringLiteral("merger");
    QString forward;
    SendAlertMessage(forward);
    EXPECT_EQ(parsedReceived(0)->partCount(), 0);
}

TEST_F(MailTest, StatusReportDirectoryClauses) {
    gSettings.InboundEmailDirectory = QStringLiteral("/srv/in/");
    gSettings.OutboundEmailDirectory = QStringLiteral("/srv/out/");
    gSettings.ScanInterval = 300;
    gSettings.TotalNumberOfMessagesProcessed = 1000;
    gSettings.TotalNumberOfWordsFound = 17;
    gMessageCount = 14;
    gWordsFound = 3;
    const QString head = QStringLiteral("Varnholt TALVO Status Report:\r\rVarnholt TALVO is running and auditing");
    const QString counts = QStringLiteral("\t12 messages have been processed during this session.\r"
                                          "\t3 messages have been forwarded for review/action.\r"
                                          "\t1000 messages have been processed to date.\r"
                                          "\t17 word matches have been found and forwarded to date.\r"
                                          "\rMessage auditing by Varnholt TALVO\r");
    const struct {
        bool in, out, continuous;
        QString clause;
    } cases[] = {
        {true, false, false, QStringLiteral(" incoming message content from /srv/in/.\r")},
        {false, true, false, QStringLiteral(" outging message content from /srv/out/.\r")},
        {true, true, false,
         QStringLiteral(" incoming message content from /srv/in/ and  outging message content from /srv/out/.\r")},
        {false, false, false, QStringLiteral(".\r")},
        {true, false, true,
         QStringLiteral(" incoming message content from /srv/in/.\r"
                        "TALVO is processing these directories every 300 seconds.\r\r")},
    };
    HeadlessView view;
    ScopedAppContext withView(home(), &m_dialogs, &view);
    for (const auto& c : cases) {
        gSettings.ProcessInDirectory = c.in;
        gSettings.ProcessOutnDirectory = c.out;
        view.runContinuous = c.continuous;
        EXPECT_EQ(composeStatusReport(), head + c.clause + counts) << c.clause.toStdString();
    }
}

TEST_F(MailTest, ReportPassEventSendsAndLogsAsAsked) {
    startServer();
    LogonSession();
    ASSERT_FALSE(gCancel);
    gMessageCount = 2;
    gSettings.ProcessInDirectory = true;
    gSettings.InboundEmailDirectory = QStringLiteral("/srv/in/");
    const QString logFile = homePath(QStringLiteral("talvo.log"));
    startEventLog(logFile, EventLogMode::File);

    gSettings.SendStatusMessages = false;
    gSettings.SendLogEvents = false;
    ReportPassEvent(QStringLiteral("first"));
    EXPECT_TRUE(m_server->received().empty());
    EXPECT_FALSE(readFile(logFile).contains("first"));

    gSettings.SendLogEvents = true;
    ReportPassEvent(QStringLiteral("second"));
    EXPECT_TRUE(m_server->received().empty());
    EXPECT_TRUE(readFile(logFile).contains(" second\n"));

    gSettings.SendStatusMessages = true;
    ReportPassEvent(QStringLiteral("third"));
    ASSERT_EQ(m_server->received().size(), 1u);
    const auto reportPtr = parsedReceived(0);
    const ParsedMessage& report = *reportPtr;
    EXPECT_EQ(report.subject(), QStringLiteral("TALVO Activity Report..."));
    EXPECT_TRUE(lines(report.bodyText()).contains(QStringLiteral("\t0 messages have been processed during this session.")));

    // An address that does not resolve: no report goes out, it is set aside and logged as an
    // error; the log entry is still written.
    gSettings.MessageForwardTo = QStringLiteral("Nobody In The Book");
    ReportPassEvent(QStringLiteral("fourth"));
    EXPECT_EQ(m_server->received().size(), 1u);
    const QByteArray log = readFile(logFile);
    EXPECT_TRUE(log.contains(" info fourth\n")) << log.constData();
    EXPECT_TRUE(log.contains(" error The status report \"TALVO Activity Report...\" cannot be sent"))
        << log.constData();
    const QStringList failed =
        QDir(homePath(QStringLiteral("queue/failed"))).entryList({QStringLiteral("*.eml")}, QDir::Files);
    ASSERT_EQ(failed.size(), 1);
    const QByteArray kept = readFile(homePath(QStringLiteral("queue/failed/")) + failed[0]);
    EXPECT_TRUE(kept.contains("TALVO could not send this status report: no address resolves")) << kept.constData();
    EXPECT_TRUE(kept.contains("\t0 messages have been processed during this session."));
    stopEventLog();
}

TEST_F(MailTest, WrongPasswordKeepsTheAlertsWaitingUntilItIsMended) {
    ServerCertificate cert;
    ASSERT_TRUE(makeCertificate(home(), QStringLiteral("server"), QStringLiteral("IP:127.0.0.1"), cert));
    SmtpTestServer::Options options;
    options.security = QStringLiteral("starttls");
    options.certificate = cert;
    options.user = QStringLiteral("talvo");
    options.password = QStringLiteral("right-password");
    writeFile(homePath(QStringLiteral("password")), "wrong-password\n");
    QFile::setPermissions(homePath(QStringLiteral("password")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    startServer(options, QStringLiteral("User=talvo\nPasswordFile=password\nCaFile=%1\n").arg(cert.certFile));
    // The logon does not need the server; the refused login keeps the alert in the queue.
    gCancel = false;
    LogonSession();
    ASSERT_FALSE(gCancel);
    load(kPlainMessage);
    gCurrentWord = QStringLiteral("noon");
    QString forward;
    SendAlertMessage(forward);
    EXPECT_EQ(lastAlertOutcome(), AlertOutcome::Sent);
    EXPECT_TRUE(m_server->received().empty());
    EXPECT_EQ(QDir(homePath(QStringLiteral("queue"))).entryList({QStringLiteral("*.eml")}, QDir::Files).size(), 1);
    LogoffSession();

    // With the right password the next logon delivers it, over STARTTLS.
    writeFile(homePath(QStringLiteral("password")), "right-password\n");
    gCancel = false;
    LogonSession();
    ASSERT_FALSE(gCancel);
    const auto mails = m_server->received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].tls);
    EXPECT_EQ(mails[0].user, QStringLiteral("talvo"));
    EXPECT_TRUE(QDir(homePath(QStringLiteral("queue"))).entryList({QStringLiteral("*.eml")}, QDir::Files).isEmpty());
}

TEST_F(MailTest, AProfileThatCannotWorkRefusesTheLogonWithItsReason) {
    writeFile(homePath(QStringLiteral("secret")), "pw\n");
    const struct {
        const char* name;
        QString profile;
        QFileDevice::Permissions passwordMode;
        const char* reason;
    } cases[] = {
        {"password file others may read",
         QStringLiteral("Url=smtp://127.0.0.1:25\nUser=talvo\nPasswordFile=secret\nFrom=t@example.org\n"),
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther, "may be read by others"},
        {"missing password file",
         QStringLiteral("Url=smtp://127.0.0.1:25\nUser=talvo\nPasswordFile=nothing-here\nFrom=t@example.org\n"),
         QFileDevice::ReadOwner, "cannot read the password file"},
        {"missing CA file", QStringLiteral("Url=smtp://127.0.0.1:25\nCaFile=no-ca.pem\nFrom=t@example.org\n"),
         QFileDevice::ReadOwner, "CaFile"},
    };
    const QString log = homePath(QStringLiteral("talvo.log"));
    startEventLog(log, EventLogMode::File);
    for (const auto& c : cases) {
        QFile::setPermissions(homePath(QStringLiteral("secret")), c.passwordMode);
        writeFile(homePath(QStringLiteral("profiles.ini")),
                  (QStringLiteral("[Company Mail]\nTransport=smtp\n") + c.profile).toUtf8());
        gSettings.ProfileName = QStringLiteral("Company Mail");
        gCancel = false;
        LogonSession();
        EXPECT_TRUE(gCancel) << c.name;
        const QByteArray lastLine = readFile(log).trimmed().split('\n').last();
        EXPECT_TRUE(lastLine.contains(" error Logon to the mail profile failed"))
            << c.name << ": " << lastLine.constData();
        EXPECT_TRUE(lastLine.contains(c.reason)) << c.name << ": " << lastLine.constData();
    }
    stopEventLog();
}

TEST_F(MailTest, UndeliveredAlertWaitsInTheQueueForTheNextLogon) {
    startServer();
    LogonSession();
    ASSERT_FALSE(gCancel);
    // The server goes down between the logon and the alert.
    m_server->stop();
    load(kPlainMessage);
    gCurrentWord = QStringLiteral("noon");
    QString forward;
    SendAlertMessage(forward);
    LogoffSession();
    const QStringList queued = QDir(homePath(QStringLiteral("queue"))).entryList({QStringLiteral("*.eml")}, QDir::Files);
    ASSERT_EQ(queued.size(), 1) << "the alert is kept, complete";
    EXPECT_TRUE(readFile(homePath(QStringLiteral("queue/")) + queued[0]).contains("Subject: TALVO Found a Word: noon"));

    // The next logon, to a server that is up again, delivers what waits.
    QDir(homePath(QStringLiteral("spool"))).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(homePath(QStringLiteral("spool"))));
    startServer();
    gCancel = false;
    LogonSession();
    ASSERT_FALSE(gCancel);
    ASSERT_EQ(m_server->received().size(), 1u);
    EXPECT_EQ(parsedReceived(0)->subject(), QStringLiteral("TALVO Found a Word: noon sent by Alice Example "
                                                           "<alice@example.org> to Bob <bob@example.org>"));
    EXPECT_TRUE(QDir(homePath(QStringLiteral("queue"))).entryList({QStringLiteral("*.eml")}, QDir::Files).isEmpty());
}

TEST_F(MailTest, ALongSessionSendsWhatWaitsWithoutANewLogon) {
    writeFile(homePath(QStringLiteral("profiles.ini")), "[Files]\nTransport=outbox\nOutbox=outbox\n");
    gSettings.ProfileName = QStringLiteral("Files");
    LogonSession();
    ASSERT_FALSE(gCancel);
    // The outbox cannot be written for a while: a file stands where the folder was.
    QDir(homePath(QStringLiteral("outbox"))).removeRecursively();
    writeFile(homePath(QStringLiteral("outbox")), "");
    load(kPlainMessage);
    gCurrentWord = QStringLiteral("noon");
    QString forward;
    SendAlertMessage(forward);
    ASSERT_EQ(QDir(homePath(QStringLiteral("queue"))).entryList({QStringLiteral("*.eml")}, QDir::Files).size(), 1);

    QFile::remove(homePath(QStringLiteral("outbox")));
    ASSERT_TRUE(QDir().mkpath(homePath(QStringLiteral("outbox"))));
    EXPECT_EQ(MailSession.session->flushQueue(), 1);
    EXPECT_EQ(QDir(homePath(QStringLiteral("outbox"))).entryList({QStringLiteral("*.eml")}, QDir::Files).size(), 1);
    EXPECT_TRUE(QDir(homePath(QStringLiteral("queue"))).entryList({QStringLiteral("*.eml")}, QDir::Files).isEmpty());
}

TEST_F(MailTest, ServerDownAtLogonLetsTheRunGoOnAndTheAlertsWait) {
    const quint16 port = closedLoopbackPort();
    writeProfile(QStringLiteral("smtp://127.0.0.1:%1").arg(port), QStringLiteral("none"));
    LogonSession();
    ASSERT_FALSE(gCancel) << "the logon checks the profile, not the server";
    load(kPlainMessage);
    gCurrentWord = QStringLiteral("noon");
    QString forward;
    SendAlertMessage(forward);
    EXPECT_EQ(lastAlertOutcome(), AlertOutcome::Sent) << "waiting in the queue counts as sent";
    ASSERT_EQ(QDir(homePath(QStringLiteral("queue"))).entryList({QStringLiteral("*.eml")}, QDir::Files).size(), 1);

    // The server comes up on that port: the next flush of the same session delivers.
    m_server = std::make_unique<SmtpTestServer>(homePath(QStringLiteral("spool")));
    SmtpTestServer::Options options;
    options.port = port;
    ASSERT_TRUE(m_server->start(options));
    EXPECT_EQ(MailSession.session->flushQueue(), 1);
    ASSERT_EQ(m_server->received().size(), 1u);
    EXPECT_TRUE(QDir(homePath(QStringLiteral("queue"))).entryList({QStringLiteral("*.eml")}, QDir::Files).isEmpty());
}

TEST_F(MailTest, AddressBookResolution) {
    writeFile(homePath(QStringLiteral("book.txt")), "# reviewers\n"
                                                    "Legal Team <legal@example.org>\n"
                                                    "Smith <john.smith@example.org>\n"
                                                    "Smith <jane.smith@example.org>\n");
    startServer();
    LogonSession();
    ASSERT_FALSE(gCancel);

    struct Case {
        const char* name;
        QString address;
        std::optional<int> pick;
        bool wordResult;
        bool forwardResult;
        QString forwardTo; // MessageForwardTo after ResolveForwardToAddress
        int messages;      // "Unable to resolve" boxes for the pair of calls
    };
    const Case cases[] = {
        {"address resolves to itself", QStringLiteral(" someone@example.net "), std::nullopt, true, true,
         QStringLiteral("someone@example.net"), 0},
        {"one match", QStringLiteral("legal team"), std::nullopt, true, true, QStringLiteral("Legal Team"), 0},
        {"ambiguous, picked", QStringLiteral("Smith"), 1, true, true, QStringLiteral("Smith"), 0},
        {"ambiguous, cancelled", QStringLiteral("Smith"), std::nullopt, false, false, kReviewer, 1},
        {"no match", QStringLiteral("Nobody"), std::nullopt, false, false, kReviewer, 2},
    };
    for (const Case& c : cases) {
        gSettings.MessageForwardTo = kReviewer;
        m_dialogs.asked.clear();
        m_dialogs.addressChoice = c.pick;
        QString word = c.address;
        EXPECT_EQ(ResolveWordAddress(word), c.wordResult) << c.name;
        EXPECT_EQ(word, c.address.trimmed()) << c.name;
        QString forward = c.address;
        EXPECT_EQ(ResolveForwardToAddress(forward), c.forwardResult) << c.name;
        EXPECT_EQ(gSettings.MessageForwardTo, c.forwardTo) << c.name;
        EXPECT_EQ(static_cast<int>(m_dialogs.asked.size()), c.messages) << c.name;
        for (const auto& asked : m_dialogs.asked)
            EXPECT_EQ(asked.text, QStringLiteral("Unable to resolve this e-mail address. Please correct it."));
    }

    // Without a dialog an ambiguous name cannot be resolved: that alert goes to the reviewer.
    load(kPlainMessage);
    gCurrentWord = QStringLiteral("noon");
    QString forward = QStringLiteral("Smith");
    SendAlertMessage(forward);
    EXPECT_EQ(lastAlertOutcome(), AlertOutcome::Sent);
    forward = QStringLiteral("Legal Team");
    SendAlertMessage(forward);
    const auto mails = m_server->received();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].recipients, QStringList{kReviewer});
    EXPECT_TRUE(
        parsedReceived(0)->bodyText().startsWith(QStringLiteral("TALVO could not reach the reviewer \"Smith\"")));
    EXPECT_EQ(mails[1].recipients, QStringList{QStringLiteral("legal@example.org")});
}

TEST_F(MailTest, ADisplayNameWithACommaStaysOneRecipient) {
    writeFile(homePath(QStringLiteral("book.txt")), "Doe, John <john.doe@example.org>\n");
    startServer();
    LogonSession();
    ASSERT_FALSE(gCancel);
    load(kPlainMessage);
    gCurrentWord = QStringLiteral("noon");
    QString forward = QStringLiteral("doe, john");
    SendAlertMessage(forward);
    const auto mails = m_server->received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].recipients, QStringList{QStringLiteral("john.doe@example.org")});
    EXPECT_EQ(parsedReceived(0)->toText(), QStringLiteral("\"Doe, John\" <john.doe@example.org>"));
}

TEST_F(MailTest, AddressChecksWithoutASession) {
    QString a = QStringLiteral(" x ");
    EXPECT_TRUE(ResolveWordAddress(a));
    EXPECT_FALSE(ResolveForwardToAddress(a));
}

TEST_F(MailTest, ProfileChosenAtLogonMayBecomeTheDefault) {
    gSettings.ProfileName.clear();
    m_dialogs.profileChoice = QStringLiteral("Local Outbox");
    m_dialogs.script = {MsgBoxAnswer::No};
    LogonSession();
    ASSERT_FALSE(gCancel);
    ASSERT_EQ(m_dialogs.asked.size(), 1u);
    EXPECT_EQ(m_dialogs.asked[0].title, QStringLiteral("Set as default?"));
    EXPECT_EQ(m_dialogs.asked[0].text,
              QStringLiteral("Would you like to save Local Outbox as your default profile for TALVO?"));
    EXPECT_EQ(m_dialogs.asked[0].buttons, MsgBoxButtons::YesNo);
    EXPECT_TRUE(gSettings.ProfileName.isEmpty()) << "No keeps the setting";
    LogoffSession();

    gSettings.ProfileName = QStringLiteral("local outbox"); // differs in letter case only: asked again
    m_dialogs.script = {MsgBoxAnswer::Yes};
    m_dialogs.asked.clear();
    LogonSession();
    ASSERT_EQ(m_dialogs.asked.size(), 1u);
    EXPECT_EQ(gSettings.ProfileName, QStringLiteral("Local Outbox"));
    EXPECT_EQ(ReadSetting(QStringLiteral("TALVO-Options"), QStringLiteral("ProfileName"), QString()),
              QStringLiteral("Local Outbox"));
    LogoffSession();

    m_dialogs.asked.clear();
    LogonSession();
    EXPECT_TRUE(m_dialogs.asked.empty()) << "the profile in use is the setting: nothing to ask";
}

TEST_F(MailTest, CancelledProfileChoiceAndBrokenProfilesCancelTheRun) {
    gSettings.ProfileName.clear();
    m_dialogs.profileChoice.reset();
    LogonSession();
    EXPECT_TRUE(gCancel);
    EXPECT_TRUE(m_dialogs.asked.empty()) << "a cancelled choice shows nothing";

    writeFile(homePath(QStringLiteral("profiles.ini")), "[Broken]\nTransport=carrier-pigeon\n");
    gSettings.ProfileName = QStringLiteral("Broken");
    gCancel = false;
    LogonSession();
    EXPECT_TRUE(gCancel);
    ASSERT_EQ(m_dialogs.asked.size(), 1u);
    EXPECT_EQ(m_dialogs.asked[0].title, QStringLiteral("CDO Error"));
    EXPECT_EQ(m_dialogs.asked[0].text, cdoErrorText());
    EXPECT_TRUE(cdoErrorText().startsWith(QStringLiteral("There is a problem with CDO on this computer.\r\r")));
}

// Every alert the server received, written to files and read by the standard parser.
::testing::AssertionResult receivedParseCleanly(const SmtpTestServer& server, const QString& folder) {
    int n = 0;
    for (const ReceivedMail& mail : server.received()) {
        const QString path = folder + QStringLiteral("/received-%1.eml").arg(++n);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(mail.data) != mail.data.size())
            return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
        f.close();
        if (auto checked = parsesWithoutDefects(path); !checked)
            return checked;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(MailTest, AForwardToThatDoesNotResolveFallsBackAndNothingIsLost) {
    writeFile(homePath(QStringLiteral("book.txt")), "Legal Team <legal@example.org>\n");
    startServer();
    const QString log = homePath(QStringLiteral("talvo.log"));
    startEventLog(log, EventLogMode::File);
    LogonSession();
    ASSERT_FALSE(gCancel);
    load(kPlainMessage);
    gCurrentWord = QStringLiteral("noon");

    const struct {
        const char* name;
        QString forwardTo;
        QString reviewer;       // MessageForwardTo
        QStringList recipients; // empty: nothing goes out
        AlertOutcome outcome;
        const char* firstLine;
        const char* logged;
    } cases[] = {
        {"a name the address book knows",
         QStringLiteral("legal team"),
         kReviewer,
         {QStringLiteral("legal@example.org")},
         AlertOutcome::Sent,
         "This message was found",
         nullptr},
        {"an unknown display name",
         QStringLiteral("Bob Unknown"),
         kReviewer,
         {kReviewer},
         AlertOutcome::Sent,
         "TALVO could not reach the reviewer \"Bob Unknown\" (The name \"Bob Unknown\" is not in the address "
         "book.), so this alert went to the default reviewer.",
         " warning The reviewer \"Bob Unknown\" cannot be reached"},
        {"a typo for an address",
         QStringLiteral("bobexample.org"),
         kReviewer,
         {kReviewer},
         AlertOutcome::Sent,
         "TALVO could not reach the reviewer \"bobexample.org\"",
         " warning The reviewer \"bobexample.org\""},
        {"no forward-to and an unresolvable reviewer",
         QString(),
         QStringLiteral("auditexample.org"),
         {},
         AlertOutcome::SetAside,
         "TALVO could not send this alert: no address resolves (\"auditexample.org\": ",
         " error The alert \"TALVO Found a Word: noon"},
        {"neither the word's nor the reviewer's address",
         QStringLiteral("Bob Unknown"),
         QStringLiteral("Nobody In The Book"),
         {},
         AlertOutcome::SetAside,
         "TALVO could not send this alert: no address resolves (\"Bob Unknown\": ",
         " error The alert"},
    };
    std::size_t received = 0;
    int setAside = 0;
    for (const auto& c : cases) {
        gSettings.MessageForwardTo = c.reviewer;
        QString forward = c.forwardTo;
        SendAlertMessage(forward);
        EXPECT_EQ(lastAlertOutcome(), c.outcome) << c.name;
        EXPECT_TRUE(lastAlertKept()) << c.name;
        QString body;
        if (!c.recipients.isEmpty()) {
            const auto mails = m_server->received();
            ASSERT_EQ(mails.size(), ++received) << c.name;
            EXPECT_EQ(mails.back().recipients, c.recipients) << c.name;
            body = parsedReceived(received - 1)->bodyText();
        } else {
            EXPECT_EQ(m_server->received().size(), received) << c.name;
            const QStringList failed =
                QDir(homePath(QStringLiteral("queue/failed"))).entryList({QStringLiteral("*.eml")}, QDir::Files);
            ASSERT_EQ(failed.size(), ++setAside) << c.name;
            const QString kept = homePath(QStringLiteral("queue/failed/")) + failed.last();
            EXPECT_TRUE(parsesWithoutDefects(kept)) << c.name;
            ParsedMessage parsed;
            ASSERT_TRUE(parsed.Decode(1, 0, fromCp1252(readFile(kept)))) << c.name;
            body = parsed.bodyText();
            EXPECT_TRUE(body.contains(QStringLiteral("Message auditing by Varnholt TALVO"))) << c.name;
        }
        EXPECT_TRUE(body.startsWith(QString::fromUtf8(c.firstLine))) << c.name << "\n" << body.toStdString();
        EXPECT_EQ(lines(body).filter(QStringLiteral("could not")).size(), c.logged ? 1 : 0) << c.name;
        const QByteArray lastLine = readFile(log).trimmed().split('\n').last();
        if (c.logged) {
            EXPECT_TRUE(lastLine.contains(c.logged)) << c.name << ": " << lastLine.constData();
        }
    }
    EXPECT_TRUE(QDir(homePath(QStringLiteral("queue"))).entryList({QStringLiteral("*.eml")}, QDir::Files).isEmpty())
        << "nothing set aside waits to be sent";
    EXPECT_TRUE(receivedParseCleanly(*m_server, homePath(QStringLiteral("spool"))));
    stopEventLog();
}

TEST_F(MailTest, AForwardedMessageIsAttachedAsAMessageAndReadBackIntact) {
    const QByteArray forwarded = "From: Carol <carol@example.org>\r\n"
                                 "To: alice@example.org\r\n"
                                 "Subject: Numbers for the merger\r\n"
                                 "Message-ID: <inner@example.org>\r\n"
                                 "\r\n"
                                 "Revenue is up.\r\n";
    load("From: Alice Example <alice@example.org>\r\n"
         "To: bob@example.org\r\n"
         "Subject: Fwd: numbers\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
         "\r\n"
         "--b1\r\n"
         "Content-Type: text/plain\r\n"
         "\r\n"
         "See below.\r\n"
         "--b1\r\n"
         "Content-Type: message/rfc822\r\n"
         "Content-Disposition: attachment; filename=\"numbers.bin\"\r\n"
         "\r\n" +
         forwarded + "--b1--\r\n");
    startServer();
    LogonSession();
    ASSERT_FALSE(gCancel);
    gCurrentWord = QStringLiteral("merger");
    QString forward;
    SendAlertMessage(forward);
    const auto mails = m_server->received();
    ASSERT_EQ(mails.size(), 1u);
    const QString path = homePath(QStringLiteral("alert.eml"));
    writeFile(path, mails[0].data);
    const MimeCheckResult checked = checkMime(path);
    ASSERT_TRUE(checked.ran);
    EXPECT_TRUE(checked.clean) << checked.output.toStdString();
    // multipart/mixed, the alert's text, the forwarded message (its type from the part, not from
    // the name ".bin"), the forwarded message's own text.
    ASSERT_EQ(checked.parts.size(), 4u) << checked.output.toStdString();
    EXPECT_EQ(checked.parts[2].type, QStringLiteral("message/rfc822"));
    EXPECT_EQ(checked.parts[2].encoding, QStringLiteral("7bit"));
    // The line break before the audited message's boundary belonged to that boundary.
    EXPECT_EQ(readFile(path + QStringLiteral(".part2")), forwarded.chopped(2)) << "the attached message, as it was";
}

TEST_F(MailTest, HeadersTheMessageLacksReadAsEmpty) {
    load("From: Alice <alice@example.org>\r\nSubject: Bare %T\r\n\r\nThe merger.\r\n");
    startServer();
    LogonSession();
    ASSERT_FALSE(gCancel);
    gCurrentWord = QStringLiteral("merger");
    gSettings.MessageSubject = QStringLiteral("%W: %S to %T cc %C bcc %B on %D id %I by %f");
    QString forward;
    SendAlertMessage(forward);
    ASSERT_EQ(m_server->received().size(), 1u);
    const auto alert = parsedReceived(0);
    EXPECT_EQ(alert->subject(), QStringLiteral("merger: Bare %T to  cc  bcc  on  id  by Alice <alice@example.org>"))
        << "no placeholder of the template survives; the message's own text stays as written";
    // In the body a field that cannot be read still drops its line.
    const QStringList body = lines(alert->bodyText());
    for (const char* label : {"To:", "CC:", "BCC:", "Sent:", "ID:"})
        EXPECT_TRUE(body.filter(QRegularExpression(QStringLiteral("^") + QString::fromLatin1(label))).isEmpty())
            << label;
    EXPECT_TRUE(body.contains(QStringLiteral("From:\tAlice <alice@example.org>")));
    EXPECT_TRUE(body.contains(QStringLiteral("Subject:\tBare %T")));
    EXPECT_TRUE(receivedParseCleanly(*m_server, homePath(QStringLiteral("spool"))));
}

// This machine's fully qualified name as the resolver tools see it, or empty.
QString fullyQualifiedNameOfThisMachine() {
    QProcess hostname;
    hostname.start(QStringLiteral("hostname"), {QStringLiteral("--fqdn")});
    if (!hostname.waitForFinished(30000) || hostname.exitCode() != 0)
        return {};
    const QString name = QString::fromUtf8(hostname.readAllStandardOutput()).trimmed();
    return name.contains(QLatin1Char('.')) && !name.startsWith(QLatin1String("localhost")) ? name : QString();
}

TEST_F(MailTest, TheSenderOfAnAlertOnThisMachine) {
    startServer();
    // The profile without From=.
    writeFile(homePath(QStringLiteral("profiles.ini")),
              QStringLiteral("[Company Mail]\nTransport=smtp\nUrl=%1\nSecurity=none\n").arg(m_server->url()).toUtf8());
    const QString fqdn = fullyQualifiedNameOfThisMachine();
    const QString log = homePath(QStringLiteral("talvo.log"));
    startEventLog(log, EventLogMode::File);
    LogonSession();
    stopEventLog();
    if (fqdn.isEmpty()) {
        EXPECT_TRUE(gCancel) << "servers refuse a sender in a bare host name";
        EXPECT_TRUE(readFile(log).contains("no fully qualified host name")) << readFile(log).constData();
        EXPECT_TRUE(readFile(log).contains("set From = an address in the profile"));
        return;
    }
    ASSERT_FALSE(gCancel);
    load(kPlainMessage);
    gCurrentWord = QStringLiteral("noon");
    QString forward;
    SendAlertMessage(forward);
    const auto mails = m_server->received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].sender, QStringLiteral("talvo@") + fqdn);
    EXPECT_TRUE(mails[0].data.contains("@" + fqdn.toUtf8() + ">\r\n")) << "the Message-ID's domain";
}

TEST_F(MailTest, TheBuiltInProfileNamesThisMachineInItsSender) {
    const QString fqdn = fullyQualifiedNameOfThisMachine();
    gSettings.ProfileName = QStringLiteral("Local Outbox");
    LogonSession();
    ASSERT_FALSE(gCancel) << "local profiles need no fully qualified name";
    load(kPlainMessage);
    gCurrentWord = QStringLiteral("noon");
    QString forward;
    SendAlertMessage(forward);
    const QStringList sent = QDir(homePath(QStringLiteral("outbox"))).entryList({QStringLiteral("*.eml")}, QDir::Files);
    ASSERT_EQ(sent.size(), 1);
    const QByteArray alert = readFile(homePath(QStringLiteral("outbox/")) + sent[0]);
    char shortName[256] = {};
    ASSERT_EQ(::gethostname(shortName, sizeof shortName - 1), 0);
    const QByteArray host = fqdn.isEmpty() ? QByteArray(shortName) : fqdn.toUtf8();
    EXPECT_TRUE(alert.contains("From: TALVO <talvo@" + host + ">\r\n")) << alert.constData();
}

} // namespace
} // namespace talvo::test
