// SPDX-License-Identifier: GPL-3.0-or-later
// profiles.ini and password files.
#include "outside/MailSupport.h"
#include "outside/MailTransport.h"
#include "support/TalvoTest.h"

#include <QDir>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::test {
namespace {

class MailProfilesTest : public TalvoTest {
protected:
    void writeProfiles(const QByteArray& text) { writeFile(homePath(QStringLiteral("profiles.ini")), text); }
    QString defaultFrom() const { return QStringLiteral("TALVO <talvo@") + mailsupport::hostName() + QLatin1Char('>'); }
};

TEST_F(MailProfilesTest, WithoutProfilesFileThereIsTheLocalOutbox) {
    const ProfilesResult result = loadMailProfiles(home());
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    ASSERT_EQ(result.profiles.size(), 1u);
    const MailProfile& p = result.profiles[0];
    EXPECT_EQ(p.name, QStringLiteral("Local Outbox"));
    EXPECT_EQ(p.transport, MailProfile::Transport::Outbox);
    EXPECT_EQ(p.outbox, home() + QStringLiteral("outbox/"));
    EXPECT_EQ(p.from, defaultFrom());
}

TEST_F(MailProfilesTest, ProfilesAreReadWithTheirDefaults) {
    using T = MailProfile::Transport;
    using S = MailProfile::Security;
    struct Case {
        const char* name;
        QByteArray ini;
        QString profile;
        MailProfile expected;
    };
    const QString h = home();
    const auto profile = [&](T transport, QString url, S security, QString user, QString passwordFile, QString caFile,
                             QString from, QString addressBook, QString outbox) {
        MailProfile p;
        p.transport = transport;
        p.url = std::move(url);
        p.security = security;
        p.user = std::move(user);
        p.passwordFile = std::move(passwordFile);
        p.caFile = std::move(caFile);
        p.from = std::move(from);
        p.addressBook = std::move(addressBook);
        p.outbox = std::move(outbox);
        return p;
    };
    const Case cases[] = {
        {"smtp:// defaults to starttls", "[Office Relay]\nTransport=smtp\nUrl=smtp://mail.example.org:587\n",
         QStringLiteral("Office Relay"),
         profile(T::Smtp, QStringLiteral("smtp://mail.example.org:587"), S::StartTls, {}, {}, {}, defaultFrom(), {},
                 {})},
        {"smtps:// defaults to tls", "[Secure]\nTransport = SMTP\nUrl = smtps://mail.example.org\n",
         QStringLiteral("Secure"),
         profile(T::Smtp, QStringLiteral("smtps://mail.example.org"), S::Tls, {}, {}, {}, defaultFrom(), {}, {})},
        {"relative paths are taken from the home directory",
         "; the relay\n[Relay]\ntransport=smtp\nurl=smtp://relay:25\nsecurity=none\nuser=talvo\n"
         "passwordfile=secrets/relay.pw\ncafile=/etc/talvo/ca.pem\nfrom=Audit <audit@example.org>\n"
         "addressbook=book.txt\n",
         QStringLiteral("Relay"),
         profile(T::Smtp, QStringLiteral("smtp://relay:25"), S::None, QStringLiteral("talvo"),
                 h + QLatin1String("secrets/relay.pw"), QStringLiteral("/etc/talvo/ca.pem"),
                 QStringLiteral("Audit <audit@example.org>"), h + QLatin1String("book.txt"), {})},
        {"outbox folder relative, with trailing slash added", "[Drop]\nTransport=outbox\nOutbox=drop/here\n",
         QStringLiteral("Drop"),
         profile(T::Outbox, {}, S::StartTls, {}, {}, {}, defaultFrom(), {}, h + QLatin1String("drop/here/"))},
        {"outbox folder defaults to outbox/", "# comment\n\n[Mine]\nTransport=outbox\n", QStringLiteral("Mine"),
         profile(T::Outbox, {}, S::StartTls, {}, {}, {}, defaultFrom(), {}, h + QLatin1String("outbox/"))},
        {"sendmail, quoted value keeps blanks",
         "[Local MTA]\nTransport=sendmail\nFrom=\" Talvo Audit <audit@example.org> \"\n", QStringLiteral("Local MTA"),
         profile(T::Sendmail, {}, S::StartTls, {}, {}, {}, QStringLiteral(" Talvo Audit <audit@example.org> "), {},
                 {})},
        {"second of two profiles, CRLF file", "[First]\r\nTransport=outbox\r\n[Second One]\r\nTransport=sendmail\r\n",
         QStringLiteral("Second One"), profile(T::Sendmail, {}, S::StartTls, {}, {}, {}, defaultFrom(), {}, {})},
    };
    for (const Case& c : cases) {
        writeProfiles(c.ini);
        const ProfilesResult result = loadMailProfiles(home());
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.error.toStdString();
        const MailProfile* p = nullptr;
        for (const MailProfile& candidate : result.profiles)
            if (candidate.name == c.profile)
                p = &candidate;
        ASSERT_NE(p, nullptr) << c.name;
        const MailProfile& e = c.expected;
        EXPECT_EQ(p->transport, e.transport) << c.name;
        EXPECT_EQ(p->url, e.url) << c.name;
        if (e.transport == T::Smtp) {
            EXPECT_EQ(p->security, e.security) << c.name;
        }
        EXPECT_EQ(p->user, e.user) << c.name;
        EXPECT_EQ(p->passwordFile, e.passwordFile) << c.name;
        EXPECT_EQ(p->caFile, e.caFile) << c.name;
        EXPECT_EQ(p->from, e.from) << c.name;
        EXPECT_EQ(p->addressBook, e.addressBook) << c.name;
        EXPECT_EQ(p->outbox, e.outbox) << c.name;
    }
}

TEST_F(MailProfilesTest, TheInstalledExampleIsAValidProfilesFile) {
    writeProfiles(readFile(QStringLiteral(TALVO_EXAMPLE_PROFILES)));
    const ProfilesResult result = loadMailProfiles(home());
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    using T = MailProfile::Transport;
    const struct {
        const char* name;
        T transport;
    } expected[] = {
        {"Local Outbox", T::Outbox}, {"Local Server", T::Smtp}, {"Relay", T::Smtp}, {"Sendmail", T::Sendmail}};
    ASSERT_EQ(result.profiles.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(result.profiles[i].name, QString::fromLatin1(expected[i].name));
        EXPECT_EQ(result.profiles[i].transport, expected[i].transport) << expected[i].name;
    }
    EXPECT_EQ(result.profiles[0].outbox, home() + QStringLiteral("outbox/"));
    EXPECT_EQ(result.profiles[1].security, MailProfile::Security::None);
    EXPECT_EQ(result.profiles[2].security, MailProfile::Security::StartTls);
    EXPECT_EQ(result.profiles[2].passwordFile, home() + QStringLiteral("relay.password"));
}

TEST_F(MailProfilesTest, ProfilesKeepTheirOrder) {
    writeProfiles("[B]\nTransport=outbox\n[A]\nTransport=sendmail\n[C with blanks]\nTransport=outbox\n");
    const ProfilesResult result = loadMailProfiles(home());
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    QStringList names;
    for (const MailProfile& p : result.profiles)
        names << p.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("C with blanks")}));
}

TEST_F(MailProfilesTest, InvalidProfilesAreErrorsNamingProfileAndKey) {
    const struct {
        const char* name;
        QByteArray ini;
        std::vector<const char*> mentions;
    } cases[] = {
        {"unknown transport", "[Relay]\nTransport=carrier-pigeon\n", {"Relay", "Transport"}},
        {"missing transport", "[Relay]\nUrl=smtp://x\n", {"Relay", "Transport"}},
        {"smtp without Url", "[Relay]\nTransport=smtp\n", {"Relay", "Url"}},
        {"http Url", "[Relay]\nTransport=smtp\nUrl=http://mail.example.org\n", {"Relay", "Url"}},
        {"Url without host", "[Relay]\nTransport=smtp\nUrl=smtp://\n", {"Relay", "Url"}},
        {"unknown security", "[Relay]\nTransport=smtp\nUrl=smtp://x\nSecurity=maybe\n", {"Relay", "Security"}},
        {"tls with smtp://", "[Relay]\nTransport=smtp\nUrl=smtp://x\nSecurity=tls\n", {"Relay", "Security"}},
        {"none with smtps://", "[Relay]\nTransport=smtp\nUrl=smtps://x\nSecurity=none\n", {"Relay", "Security"}},
        {"user without password file", "[Relay]\nTransport=smtp\nUrl=smtp://x\nUser=u\n", {"Relay", "PasswordFile"}},
        {"password file without user", "[Relay]\nTransport=smtp\nUrl=smtp://x\nPasswordFile=p\n", {"Relay", "User"}},
        {"unknown key", "[Relay]\nTransport=smtp\nUrl=smtp://x\nPasword=p\n", {"Relay", "Pasword"}},
        {"repeated key", "[Relay]\nTransport=smtp\nTransport=outbox\n", {"Relay", "Transport"}},
        {"From not an address", "[Relay]\nTransport=outbox\nFrom=nobody\n", {"Relay", "From"}},
        {"repeated profile", "[Relay]\nTransport=outbox\n[Relay]\nTransport=outbox\n", {"Relay"}},
        {"setting before any profile", "Transport=outbox\n", {"line 1"}},
        {"not a setting", "[Relay]\nTransport outbox\n", {"line 2"}},
        {"empty file", "", {"no profile"}},
    };
    for (const auto& c : cases) {
        writeProfiles(c.ini);
        const ProfilesResult result = loadMailProfiles(home());
        EXPECT_FALSE(result.ok()) << c.name;
        EXPECT_TRUE(result.profiles.empty()) << c.name;
        for (const char* word : c.mentions)
            EXPECT_TRUE(result.error.contains(QLatin1String(word))) << c.name << ": " << result.error.toStdString();
    }
}

TEST_F(MailProfilesTest, UrlWithPasswordIsRefusedWithoutRepeatingIt) {
    writeProfiles("[Relay]\nTransport=smtp\nUrl=smtp://user:hunter2@mail.example.org\n");
    const ProfilesResult result = loadMailProfiles(home());
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.error.contains(QLatin1String("Url")));
    EXPECT_FALSE(result.error.contains(QLatin1String("hunter2"))) << result.error.toStdString();
}

TEST_F(MailProfilesTest, UnreadableProfilesFileIsAnError) {
    ASSERT_TRUE(QDir().mkpath(homePath(QStringLiteral("profiles.ini"))));
    const ProfilesResult result = loadMailProfiles(home());
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.profiles.empty());
    EXPECT_TRUE(result.error.contains(QLatin1String("profiles.ini"))) << result.error.toStdString();
}

class PasswordFileTest : public TalvoTest {};

TEST_F(PasswordFileTest, OnlyAPrivateRegularFileOfThisUserIsRead) {
    const QByteArray secret = "S3cret pass";
    struct Case {
        const char* name;
        QByteArray content;
        mode_t mode;
        std::optional<QString> password;
    };
    const Case cases[] = {
        {"0600, one line", secret + "\n", 0600, QString::fromUtf8(secret)},
        {"0400, CRLF and more lines", secret + "\r\nsecond line\r\n", 0400, QString::fromUtf8(secret)},
        {"0600, no line end", secret, 0600, QString::fromUtf8(secret)},
        {"0644 readable by all", secret + "\n", 0644, std::nullopt},
        {"0640 readable by the group", secret + "\n", 0640, std::nullopt},
        {"0604 readable by others", secret + "\n", 0604, std::nullopt},
        {"0620 writable by the group", secret + "\n", 0620, std::nullopt},
        {"0600 but empty first line", "\n" + secret + "\n", 0600, std::nullopt},
        {"0600 but empty", "", 0600, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString path = homePath(QStringLiteral("pw"));
        QFile::remove(path);
        writeFile(path, c.content);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        const PasswordResult result = readPasswordFile(path);
        EXPECT_EQ(result.password, c.password) << c.name << ": " << result.error.toStdString();
        EXPECT_EQ(result.error.isEmpty(), c.password.has_value()) << c.name;
        EXPECT_FALSE(result.error.contains(QString::fromUtf8(secret))) << c.name;
        if (!c.password) {
            EXPECT_TRUE(result.error.contains(path)) << c.name << ": " << result.error.toStdString();
        }
    }
}

TEST_F(PasswordFileTest, LinksDirectoriesMissingAndForeignFilesAreRefused) {
    const QString real = homePath(QStringLiteral("real"));
    writeFile(real, "secret\n");
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0600), 0);
    ASSERT_TRUE(readPasswordFile(real).password.has_value());

    const QString link = homePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(real, link));
    const QString dir = homePath(QStringLiteral("dir"));
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0700), 0);
    const QString fifo = homePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    for (const QString& path : {link, dir, fifo, homePath(QStringLiteral("missing")), QString()}) {
        const PasswordResult result = readPasswordFile(path);
        EXPECT_FALSE(result.password.has_value()) << path.toStdString();
        EXPECT_FALSE(result.error.isEmpty()) << path.toStdString();
        EXPECT_FALSE(result.error.contains(QLatin1String("secret"))) << path.toStdString();
    }
}

TEST_F(PasswordFileTest, FileOfAnotherOwnerIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const QString path = homePath(QStringLiteral("foreign"));
    writeFile(path, "secret\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    const PasswordResult result = readPasswordFile(path);
    EXPECT_FALSE(result.password.has_value());
    EXPECT_TRUE(result.error.contains(QLatin1String("owned"))) << result.error.toStdString();
}

} // namespace
} // namespace talvo::test
