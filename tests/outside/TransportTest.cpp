// SPDX-License-Identifier: GPL-3.0-or-later
// The outbox, SMTP and sendmail transports against real folders, a real SMTP server and real
// processes.
#include "SmtpTestServer.h"
#include "outside/MailSupport.h"
#include "outside/MailTransport.h"
#include "outside/OutboxTransport.h"
#include "outside/SendmailTransport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <set>
#include <sys/stat.h>

namespace talvo::test {
namespace {

// Keeps the permission bits, including setuid, setgid and sticky, and drops the file type. A path
// that cannot be stat'ed gives 0, which fails every mode check below.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// A file that cannot be opened reads as an empty array, so a missing file fails the content
// comparisons instead of stopping the test.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The mode is set with chmod after writing, so the file ends up with exactly that mode whatever
// the process umask is. The password-file tests depend on 0600 against 0644. A failed assertion
// here ends only this helper, not the calling test.
void writeAll(const QString& path, const QByteArray& bytes, mode_t mode = 0600) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// The text mixes lone CRs with lines that begin with a dot. The attachment holds a NUL, a CRLF and
// a 0xFF byte. A transport that changes any byte therefore shows up in the exact comparisons of
// what arrives.
QByteArray message(const QString& subject, const QString& to = QStringLiteral("Reviewer <reviewer@example.org>")) {
    OutgoingMail mail;
    mail.from = QStringLiteral("TALVO <talvo@example.org>");
    mail.to = to;
    mail.subject = subject;
    mail.text = QStringLiteral("Word found: secret\r.\r.leading dot\rMessage auditing by Varnholt TALVO\r");
    mail.attachments.push_back({QStringLiteral("data.bin"), QByteArray("\x00\x01\r\n\xff", 5)});
    return buildMimeMessage(mail);
}

// ---------------------------------------------------------------------------------------------
// Outbox

class OutboxTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, removed with the fixture, and path() names entries
    // inside it.
    QTemporaryDir m_dir;
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
};

TEST_F(OutboxTest, ConnectCreatesAPrivateFolder) {
    // Neither "deep" nor "outbox" exists yet, and the trailing slash on the path is accepted.
    OutboxTransport outbox(path("deep/outbox/"));
    const TransportResult r = outbox.connect();
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(QFileInfo(path("deep/outbox")).isDir());
    // connect leaves the folder readable only by its owner, and empty.
    EXPECT_EQ(modeOf(path("deep/outbox")), 0700u);
    EXPECT_TRUE(QDir(path("deep/outbox")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(OutboxTest, EachMessageIsOneCompletePrivateFileUnderANewName) {
    OutboxTransport outbox(path("outbox/"));
    ASSERT_TRUE(outbox.connect().ok);
    std::vector<QByteArray> sent;
    QStringList files;
    // Forty deliveries in a row. The expected content of each file is the sent text passed through
    // withCrlf.
    for (int i = 0; i < 40; ++i) {
        // Line ends of every kind go in; the file always holds CRLF.
        const QByteArray text = "Subject: number " + QByteArray::number(i) + "\nX: lone CR\rY: crlf\r\n\r\nbody\n";
        const TransportResult r = outbox.deliver(text);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        sent.push_back(mailsupport::withCrlf(text));
        files << outbox.lastFile();
    }
    const QStringList names = QDir(path("outbox")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Hidden entries are counted too, so any temporary file left over would push the count above
    // 40.
    ASSERT_EQ(names.size(), 40) << "no temporary file may be left behind";
    // Forty distinct names from lastFile mean no delivery reused a name. The sorted list matching
    // the original means plain string order follows the order of delivery.
    EXPECT_EQ(std::set<QString>(files.begin(), files.end()).size(), 40u);
    QStringList sorted = files;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, files) << "names sort in the order of writing";
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(files[i].endsWith(QLatin1String(".eml")));
        EXPECT_EQ(readAll(files[i]), sent[static_cast<size_t>(i)]);
        // Each file ends in .eml, holds exactly its one message, and is readable only by its
        // owner.
        EXPECT_EQ(modeOf(files[i]), 0600u);
    }
}

TEST_F(OutboxTest, TwoTransportsOnOneFolderNeverReplaceEachOther) {
    // Neither transport calls connect first, so deliver works on its own here. Both write into the
    // same folder, named without a trailing slash.
    OutboxTransport a(path("outbox"));
    OutboxTransport b(path("outbox"));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(a.deliver("A" + QByteArray::number(i)).ok);
        ASSERT_TRUE(b.deliver("B" + QByteArray::number(i)).ok);
    }
    std::set<QByteArray> contents;
    for (const QString& name : QDir(path("outbox")).entryList(QDir::Files))
        contents.insert(readAll(QDir(path("outbox")).filePath(name)));
    // Every one of the 40 bodies differs, so 40 distinct contents mean no file was overwritten by
    // the other transport.
    EXPECT_EQ(contents.size(), 40u);
}

TEST_F(OutboxTest, AFolderThatCannotBeMadeFails) {
    writeAll(path("plain-file"), "x");
    // The first folder is the plain file itself and the second lies below it, so neither can
    // become a directory.
    for (const QString& folder : {path("plain-file"), path("plain-file/outbox/")}) {
        OutboxTransport outbox(folder);
        EXPECT_FALSE(outbox.connect().ok) << folder.toStdString();
        const TransportResult r = outbox.deliver("Subject: x\r\n\r\n");
        EXPECT_FALSE(r.ok) << folder.toStdString();
        // Both failures are marked temporary, not permanent.
        EXPECT_FALSE(r.permanent);
    }
}

TEST_F(OutboxTest, ProfileGivesTheOutboxTransport) {
    MailProfile profile;
    profile.name = QStringLiteral("Local Outbox");
    profile.transport = MailProfile::Transport::Outbox;
    profile.outbox = path("outbox/");
    // makeTransport builds the transport from the profile, and made.error explains a null
    // transport.
    TransportResultPtr made = makeTransport(profile);
    ASSERT_TRUE(made.transport) << made.error.toStdString();
    ASSERT_TRUE(made.transport->connect().ok);
    ASSERT_TRUE(made.transport->deliver(message(QStringLiteral("hello"))).ok);
    // Exactly the one delivered message appears, as a .eml file.
    EXPECT_EQ(QDir(path("outbox")).entryList({QStringLiteral("*.eml")}, QDir::Files).size(), 1);
}

// ---------------------------------------------------------------------------------------------
// SMTP

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "Pa55-w0rd.xyzzy";

class SmtpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_certs = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_certs->isValid());
        ASSERT_TRUE(makeCertificate(s_certs->path(), QStringLiteral("localhost"),
                                    QStringLiteral("DNS:localhost,IP:127.0.0.1"), s_trusted));
        ASSERT_TRUE(makeCertificate(s_certs->path(), QStringLiteral("elsewhere.example"),
                                    QStringLiteral("DNS:elsewhere.example"), s_otherName));
    }
    // Dropping the directory deletes the certificate files after the last test of the suite.
    static void TearDownTestSuite() { s_certs.reset(); }

    // Each test gets a fresh spool folder and a password file holding the right password plus a
    // newline, written with mode 0600 by writeAll.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(spool()));
        m_passwordFile = m_dir.filePath(QStringLiteral("password"));
        writeAll(m_passwordFile, QByteArray(kPassword) + "\n");
    }

    QString spool() const { return m_dir.filePath(QStringLiteral("spool")); }

    // With auth the server requires the test user and password; without it no login is configured.
    SmtpTestServer::Options serverOptions(const QString& security, bool auth = true) const {
        SmtpTestServer::Options o;
        o.security = security;
        o.certificate = s_trusted;
        if (auth) {
            o.user = QString::fromLatin1(kUser);
            o.password = QString::fromLatin1(kPassword);
        }
        return o;
    }

    // The profile gets a password file, never the password itself. An empty caFile adds no
    // certificate to trust.
    MailProfile profileFor(const QString& url, MailProfile::Security security, bool auth, const QString& caFile) const {
        MailProfile p;
        p.name = QStringLiteral("Relay");
        p.transport = MailProfile::Transport::Smtp;
        p.url = url;
        p.security = security;
        if (auth) {
            p.user = QString::fromLatin1(kUser);
            p.passwordFile = m_passwordFile;
        }
        p.caFile = caFile;
        return p;
    }

    // Uses EXPECT, not ASSERT, because gtest's fatal assertions only work in functions returning
    // void. A null result reaches the caller, which asserts on it.
    static std::unique_ptr<MailTransport> transportFor(const MailProfile& profile) {
        TransportResultPtr made = makeTransport(profile);
        EXPECT_TRUE(made.transport) << made.error.toStdString();
        return std::move(made.transport);
    }

    // Inline statics, shared by every test of the suite and filled in before its first test.
    static inline std::unique_ptr<QTemporaryDir> s_certs;
    static inline ServerCertificate s_trusted;
    static inline ServerCertificate s_otherName;
    QTemporaryDir m_dir;
    QString m_passwordFile;
};

TEST_F(SmtpTest, MessageArrivesIntact) {
    using S = MailProfile::Security;
    const struct {
        const char* name;
        const char* serverSecurity;
        const char* scheme;
        S security;
        bool auth;
        bool tls;
    } cases[] = {
        {"plain, no login", "plain", "smtp", S::None, false, false},
        {"STARTTLS and login", "starttls", "smtp", S::StartTls, true, true},
        {"implicit TLS and login", "tls", "smtps", S::Tls, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The spool is emptied and made again, and a fresh server is started for every case, so
        // each case sees only its own message.
        QDir(spool()).removeRecursively();
        QDir().mkpath(spool());
        SmtpTestServer server(spool());
        ASSERT_TRUE(server.start(serverOptions(QString::fromLatin1(c.serverSecurity), c.auth)));
        auto transport = transportFor(profileFor(server.url(c.scheme), c.security, c.auth, s_trusted.certFile));
        ASSERT_TRUE(transport);
        const TransportResult connected = transport->connect();
        ASSERT_TRUE(connected.ok) << connected.error.toStdString();
        // The subject holds a non-ASCII letter, and the To header holds two addresses, one with a
        // display name.
        const QByteArray sent = message(QStringLiteral("Prüfung: %1").arg(QString::fromLatin1(c.name)),
                                        QStringLiteral("Rev <rev@example.org>, other@example.org"));
        const TransportResult delivered = transport->deliver(sent);
        ASSERT_TRUE(delivered.ok) << delivered.error.toStdString();
        const auto received = server.received();
        ASSERT_EQ(received.size(), 1u);
        // The data must match byte for byte. The envelope holds the bare addresses from From and
        // To, and the server records whether TLS was used and which user logged in.
        EXPECT_EQ(received[0].data, sent);
        EXPECT_EQ(received[0].sender, QStringLiteral("talvo@example.org"));
        EXPECT_EQ(received[0].recipients,
                  (QStringList{QStringLiteral("rev@example.org"), QStringLiteral("other@example.org")}));
        EXPECT_EQ(received[0].tls, c.tls);
        EXPECT_EQ(received[0].user, c.auth ? QString::fromLatin1(kUser) : QString());
    }
}

TEST_F(SmtpTest, WrongPasswordFailsConnectWithoutShowingIt) {
    SmtpTestServer server(spool());
    ASSERT_TRUE(server.start(serverOptions(QStringLiteral("starttls"))));
    const QByteArray wrong = "Wr0ng-but-l0ng-enough";
    // The password file is overwritten with another password, still at mode 0600, so the server
    // refuses the login.
    writeAll(m_passwordFile, wrong + "\n");
    auto transport = transportFor(profileFor(server.url(), MailProfile::Security::StartTls, true, s_trusted.certFile));
    ASSERT_TRUE(transport);
    const TransportResult connected = transport->connect();
    EXPECT_FALSE(connected.ok);
    EXPECT_TRUE(connected.permanent) << "a refused login is not cured by retrying";
    EXPECT_FALSE(connected.error.isEmpty());
    const TransportResult delivered = transport->deliver(message(QStringLiteral("x")));
    EXPECT_FALSE(delivered.ok);
    // The refused login is permanent for connect, while the message itself only gets a temporary
    // failure.
    EXPECT_FALSE(delivered.permanent) << "the message is not at fault; it must wait for a fixed profile";
    for (const QString& error : {connected.error, delivered.error}) {
        EXPECT_FALSE(error.contains(QString::fromLatin1(wrong))) << error.toStdString();
        EXPECT_FALSE(error.contains(QString::fromLatin1(kPassword))) << error.toStdString();
        // No error may carry either password, neither in plain text nor in the base64 form that
        // SMTP logins send.
        EXPECT_FALSE(error.contains(QString::fromLatin1(wrong.toBase64()))) << error.toStdString();
    }
    EXPECT_TRUE(server.received().empty());
}

TEST_F(SmtpTest, LoginThatTheServerDoesNotOfferFailsConnect) {
    SmtpTestServer server(spool());
    ASSERT_TRUE(server.start(serverOptions(QStringLiteral("plain"), false)));
    // The profile asks for a login over plain SMTP on a server that offers none. The failure is
    // permanent and its message names AUTH.
    auto transport = transportFor(profileFor(server.url(), MailProfile::Security::None, true, {}));
    ASSERT_TRUE(transport);
    const TransportResult connected = transport->connect();
    EXPECT_FALSE(connected.ok);
    EXPECT_TRUE(connected.permanent);
    EXPECT_TRUE(connected.error.contains(QLatin1String("AUTH"))) << connected.error.toStdString();
}

TEST_F(SmtpTest, ClosedPortIsATemporaryFailure) {
    // The test needs a real closed port, so a port of 0 stops it here.
    const quint16 port = closedLoopbackPort();
    ASSERT_NE(port, 0);
    auto transport = transportFor(profileFor(QStringLiteral("smtp://127.0.0.1:%1").arg(port),
                                             MailProfile::Security::StartTls, true, s_trusted.certFile));
    ASSERT_TRUE(transport);
    // Both connect and deliver fail as temporary, name the port, and keep the password out of
    // their messages.
    for (const TransportResult& r : {transport->connect(), transport->deliver(message(QStringLiteral("x")))}) {
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.permanent);
        EXPECT_TRUE(r.error.contains(QString::number(port))) << r.error.toStdString();
        EXPECT_FALSE(r.error.contains(QString::fromLatin1(kPassword)));
    }
}

TEST_F(SmtpTest, ServerCertificateMustBeTrustedAndMatchTheHost) {
    using S = MailProfile::Security;
    const struct {
        const char* name;
        const char* serverSecurity;
        const char* scheme;
        S security;
        bool otherName;
        bool caFile;
    } cases[] = {
        {"STARTTLS, certificate not trusted", "starttls", "smtp", S::StartTls, false, false},
        {"implicit TLS, certificate not trusted", "tls", "smtps", S::Tls, false, false},
        {"STARTTLS, trusted certificate of another host", "starttls", "smtp", S::StartTls, true, true},
        {"implicit TLS, trusted certificate of another host", "tls", "smtps", S::Tls, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpTestServer server(spool());
        SmtpTestServer::Options options = serverOptions(QString::fromLatin1(c.serverSecurity));
        // In the other-host cases the server presents the elsewhere.example certificate, and the
        // profile trusts exactly that file. Only the host name then fails to match. In the first
        // two cases no CA file is given, so the test certificate is not trusted at all.
        if (c.otherName)
            options.certificate = s_otherName;
        ASSERT_TRUE(server.start(options));
        auto transport = transportFor(
            profileFor(server.url(c.scheme), c.security, true, c.caFile ? options.certificate.certFile : QString()));
        ASSERT_TRUE(transport);
        const TransportResult connected = transport->connect();
        EXPECT_FALSE(connected.ok);
        const TransportResult delivered = transport->deliver(message(QStringLiteral("x")));
        EXPECT_FALSE(delivered.ok);
        // Whatever the certificate fault, deliver reports a temporary failure and nothing reaches
        // the server.
        EXPECT_FALSE(delivered.permanent);
        EXPECT_TRUE(server.received().empty());
    }
}

TEST_F(SmtpTest, StartTlsIsRequiredWhenAsked) {
    // A server (or a man in the middle) that does not offer STARTTLS gets nothing in clear text.
    SmtpTestServer server(spool());
    ASSERT_TRUE(server.start(serverOptions(QStringLiteral("plain"), false)));
    // No login is asked for, so the only reason left for the refusal is the missing STARTTLS
    // offer.
    auto transport = transportFor(profileFor(server.url(), MailProfile::Security::StartTls, false, {}));
    ASSERT_TRUE(transport);
    EXPECT_FALSE(transport->connect().ok);
    const TransportResult delivered = transport->deliver(message(QStringLiteral("x")));
    EXPECT_FALSE(delivered.ok);
    EXPECT_FALSE(delivered.permanent);
    EXPECT_TRUE(server.received().empty());
}

TEST_F(SmtpTest, RefusedRecipientsArePermanentOnlyFor5xx) {
    SmtpTestServer server(spool());
    SmtpTestServer::Options options = serverOptions(QStringLiteral("starttls"));
    // Each entry pairs a reply code with the recipient address that draws it.
    options.rejections = {QStringLiteral("550:gone@example.org"), QStringLiteral("553:bad@example.org"),
                          QStringLiteral("451:later@example.org"), QStringLiteral("452:full@example.org")};
    ASSERT_TRUE(server.start(options));
    auto transport = transportFor(profileFor(server.url(), MailProfile::Security::StartTls, true, s_trusted.certFile));
    ASSERT_TRUE(transport);
    // The 5xx replies 550 and 553 fail permanently and the 4xx replies 451 and 452 temporarily.
    // Any other recipient is accepted.
    const struct {
        const char* to;
        bool ok;
        bool permanent;
    } cases[] = {
        {"gone@example.org", false, true},  {"bad@example.org", false, true},  {"later@example.org", false, false},
        {"full@example.org", false, false}, {"fine@example.org", true, false},
    };
    // One transport, never connected explicitly, handles all five deliveries in turn.
    for (const auto& c : cases) {
        const TransportResult r = transport->deliver(
            message(QStringLiteral("to %1").arg(QString::fromLatin1(c.to)), QString::fromLatin1(c.to)));
        EXPECT_EQ(r.ok, c.ok) << c.to << ": " << r.error.toStdString();
        EXPECT_EQ(r.permanent, c.permanent) << c.to << ": " << r.error.toStdString();
        if (!c.ok) {
            EXPECT_FALSE(r.error.isEmpty()) << c.to;
        }
    }
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    // Only the accepted recipient's message reaches the server.
    EXPECT_EQ(received[0].recipients, QStringList{QStringLiteral("fine@example.org")});
}

TEST_F(SmtpTest, EnvelopeComesFromTheHeaders) {
    SmtpTestServer server(spool());
    ASSERT_TRUE(server.start(serverOptions(QStringLiteral("plain"), false)));
    auto transport = transportFor(profileFor(server.url(), MailProfile::Security::None, false, {}));
    ASSERT_TRUE(transport);
    // The cases cover three things. An address given in both To and Cc goes into the envelope
    // once. A group contributes its members without its name. An encoded display name containing a
    // comma does not split the address list.
    const struct {
        const char* name;
        QByteArray headers;
        const char* sender; // nullptr: refused permanently
        QStringList recipients;
    } cases[] = {
        {"To and Cc, repeated address once",
         "From: A <a@example.org>\r\nTo: b@example.org\r\nCc: C <c@example.org>, b@example.org\r\n",
         "a@example.org",
         {QStringLiteral("b@example.org"), QStringLiteral("c@example.org")}},
        {"group",
         "From: a@example.org\r\nTo: Team: x@example.org, y@example.org;\r\n",
         "a@example.org",
         {QStringLiteral("x@example.org"), QStringLiteral("y@example.org")}},
        {"encoded name holding a comma",
         "From: =?utf-8?q?M=C3=BCller=2C_J=C3=B6rg?= <j@example.org>\r\nTo: b@example.org\r\n",
         "j@example.org",
         {QStringLiteral("b@example.org")}},
        {"LF line ends",
         "From: a@example.org\nTo: b@example.org\n",
         "a@example.org",
         {QStringLiteral("b@example.org")}},
        {"no From", "To: b@example.org\r\n", nullptr, {}},
        {"no To", "From: a@example.org\r\n", nullptr, {}},
    };
    // accepted counts the cases the server must have taken, so each accepted delivery has to add
    // exactly one message.
    size_t accepted = 0;
    for (const auto& c : cases) {
        const QByteArray sent = c.headers + "Subject: " + QByteArray(c.name) + "\r\n\r\nbody\r\n";
        const TransportResult r = transport->deliver(sent);
        // Without From or To there is no envelope sender or recipient, and the message is refused
        // as permanent.
        if (!c.sender) {
            EXPECT_FALSE(r.ok) << c.name;
            EXPECT_TRUE(r.permanent) << c.name << ": " << r.error.toStdString();
            continue;
        }
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error.toStdString();
        const auto received = server.received();
        ASSERT_EQ(received.size(), ++accepted) << c.name;
        EXPECT_EQ(received.back().sender, QString::fromLatin1(c.sender)) << c.name;
        EXPECT_EQ(received.back().recipients, c.recipients) << c.name;
        // The LF-only case arrives with CRLF line ends, since the expected data is the sent text
        // passed through withCrlf.
        EXPECT_EQ(received.back().data, mailsupport::withCrlf(sent)) << c.name;
    }
    // The refused cases added nothing to what the server received.
    EXPECT_EQ(server.received().size(), accepted);
}

TEST_F(SmtpTest, ProfileThatCannotBeSetUpIsAnError) {
    MailProfile exposed = profileFor(QStringLiteral("smtp://127.0.0.1:25"), MailProfile::Security::StartTls, true, {});
    // A password file readable by others makes makeTransport refuse the profile. The error names
    // the profile but never the password.
    ASSERT_EQ(::chmod(QFile::encodeName(m_passwordFile).constData(), 0644), 0);
    TransportResultPtr made = makeTransport(exposed);
    EXPECT_FALSE(made.transport);
    EXPECT_TRUE(made.error.contains(QLatin1String("Relay"))) << made.error.toStdString();
    EXPECT_FALSE(made.error.contains(QString::fromLatin1(kPassword)));

    // With the mode back at 0600, the missing CA file is the only fault left, and the error names
    // the CaFile setting.
    ASSERT_EQ(::chmod(QFile::encodeName(m_passwordFile).constData(), 0600), 0);
    MailProfile noCa = profileFor(QStringLiteral("smtp://127.0.0.1:25"), MailProfile::Security::StartTls, true,
                                  m_dir.filePath(QStringLiteral("missing-ca.pem")));
    made = makeTransport(noCa);
    EXPECT_FALSE(made.transport);
    EXPECT_TRUE(made.error.contains(QLatin1String("CaFile"))) << made.error.toStdString();
}

// ---------------------------------------------------------------------------------------------
// sendmail

class SendmailTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
};

TEST_F(SendmailTest, MissingProgramFailsConnect) {
    // The program path lies in a fresh temporary folder, so nothing exists there.
    SendmailTransport transport(m_dir.filePath(QStringLiteral("no-such-sendmail")));
    const TransportResult connected = transport.connect();
    EXPECT_FALSE(connected.ok);
    EXPECT_TRUE(connected.error.contains(QLatin1String("no-such-sendmail")));
    const TransportResult delivered = transport.deliver(message(QStringLiteral("x")));
    EXPECT_FALSE(delivered.ok);
    // Delivering through the missing program fails as temporary, not permanent.
    EXPECT_FALSE(delivered.permanent);
}

// The transport's handling of the program (arguments, standard input, exit status) with a
// stand-in program that records what it was given.
TEST_F(SendmailTest, ProgramGetsTheMessageOnStandardInputAndItsStatusCounts) {
    const QString out = m_dir.filePath(QStringLiteral("standin"));
    qputenv("TALVO_STANDIN_OUT", QFile::encodeName(out));
    // Status 0 succeeds. 67, 68 and 65 fail permanently, and 75, 69 and 1 fail temporarily. Every
    // failure message names its status.
    const struct {
        int status;
        bool ok;
        bool permanent;
    } cases[] = {{0, true, false},  {75, false, false}, {67, false, true}, {68, false, true},
                 {65, false, true}, {69, false, false}, {1, false, false}};
    SendmailTransport transport(supportFile("sendmail_standin.sh"));
    ASSERT_TRUE(transport.connect().ok);
    const QByteArray sent = message(QStringLiteral("via sendmail"));
    for (const auto& c : cases) {
        qputenv("TALVO_STANDIN_STATUS", QByteArray::number(c.status));
        // The record is removed first, so a stale one from an earlier case cannot satisfy the
        // checks.
        QFile::remove(out);
        const TransportResult r = transport.deliver(sent);
        EXPECT_EQ(r.ok, c.ok) << c.status << ": " << r.error.toStdString();
        EXPECT_EQ(r.permanent, c.permanent) << c.status;
        if (!c.ok) {
            EXPECT_TRUE(r.error.contains(QString::number(c.status))) << r.error.toStdString();
        }
        // The program receives the message with LF line ends and exactly the arguments -t and -i,
        // one per line in the record. With -t sendmail takes the recipients from the headers, and
        // with -i a lone dot does not end the input.
        EXPECT_EQ(readAll(out), mailsupport::withLf(sent)) << c.status;
        EXPECT_EQ(readAll(out + QStringLiteral(".args")), QByteArray("-t\n-i\n")) << c.status;
    }
    // Cleared so the variables do not reach later tests.
    qunsetenv("TALVO_STANDIN_STATUS");
    qunsetenv("TALVO_STANDIN_OUT");
}

TEST_F(SendmailTest, SystemSendmailAcceptsAMessage) {
    // Skipped, not failed, on machines without the program.
    if (!QFileInfo::exists(QString::fromLatin1(kSendmailProgram)))
        GTEST_SKIP() << kSendmailProgram << " is not installed";
    // The profile sets no program path, yet makeTransport must still produce a working transport.
    MailProfile profile;
    profile.name = QStringLiteral("Local MTA");
    profile.transport = MailProfile::Transport::Sendmail;
    TransportResultPtr made = makeTransport(profile);
    ASSERT_TRUE(made.transport) << made.error.toStdString();
    ASSERT_TRUE(made.transport->connect().ok);
    const TransportResult r =
        made.transport->deliver(message(QStringLiteral("sendmail test"), QStringLiteral("root@localhost")));
    EXPECT_TRUE(r.ok) << r.error.toStdString();
}

} // namespace
} // namespace talvo::test
