// SPDX-License-Identifier: GPL-3.0-or-later
// Reading profiles.ini and password files.
#include "outside/MailSupport.h"
#include "outside/MailTransport.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo {
namespace {

// The limits are 1 MiB for profiles.ini and 64 KiB for a password file.
constexpr char kProfilesFile[] = "profiles.ini";
constexpr qint64 kMaxProfilesFile = 1 << 20;
constexpr qint64 kMaxPasswordFile = 1 << 16;

// One group of profiles.ini as written: its name and its settings, keyed by the canonical
// spelling of the setting's name.
struct IniGroup {
    // The 1-based number of the line holding this group's "[name]" header.
    QString name;
    int line = 0;
    // Keyed by canonical spelling, so "user" and "User" in one group are caught as the same key
    // appearing twice.
    std::map<QString, QString> values;
};

// Only these names are accepted as keys; any other key fails the whole file.
const QStringList& knownKeys() {
    static const QStringList keys{
        QStringLiteral("Transport"), QStringLiteral("Url"),          QStringLiteral("Security"),
        QStringLiteral("User"),      QStringLiteral("PasswordFile"), QStringLiteral("CaFile"),
        QStringLiteral("From"),      QStringLiteral("AddressBook"),  QStringLiteral("Outbox")};
    return keys;
}

// Matches letter case loosely and returns the spelling from the list, e.g. "passwordfile" gives
// "PasswordFile"; an unknown key gives an empty string, which parseIni reports.
QString canonicalKey(const QString& key) {
    for (const QString& k : knownKeys())
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return k;
    return {};
}

// The file's format: "[Profile Name]" opens a profile (the name may hold blanks), "Key = Value"
// sets one of its settings (key names in any letter case, blanks around both trimmed, a value in
// double quotes keeps its blanks), lines starting with ';' or '#' are comments. UTF-8.
QString parseIni(const QString& text, std::vector<IniGroup>& groups) {
    // The text is split on '\n' only; the '\r' of a CRLF line is removed by the trim below.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        const QString line = lines[i].trimmed();
        // A comment marker counts only as the first character after leading blanks; a ';' after a
        // value stays part of the value.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        const QString where = QStringLiteral("line %1: ").arg(number);
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                return where + QLatin1String("a profile name needs a closing ']'");
            const QString name = line.mid(1, line.size() - 2).trimmed();
            if (name.isEmpty())
                return where + QLatin1String("empty profile name");
            // Profile names are compared with letter case, so "[Work]" and "[work]" are two
            // profiles.
            for (const IniGroup& g : groups)
                if (g.name == name)
                    return where + QStringLiteral("profile \"%1\" appears twice").arg(name);
            groups.push_back({name, number, {}});
            continue;
        }
        // The first '=' splits the line, so a value may itself hold '=' (e.g. a Url with a port
        // and path).
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            return where + QLatin1String("expected \"Key = Value\" or \"[Profile Name]\"");
        // A setting always belongs to the group opened last; with no group yet open, it is an
        // error.
        if (groups.empty())
            return where + QLatin1String("a setting before the first [profile]");
        const QString rawKey = line.left(eq).trimmed();
        const QString key = canonicalKey(rawKey);
        IniGroup& group = groups.back();
        if (key.isEmpty())
            return where + QStringLiteral("profile \"%1\": unknown key \"%2\"").arg(group.name, rawKey);
        if (group.values.count(key))
            return where + QStringLiteral("profile \"%1\": key %2 appears twice").arg(group.name, key);
        QString value = line.mid(eq + 1).trimmed();
        // Quotes are stripped only when the value both starts and ends with one: `From = " a "`
        // keeps " a ", and a lone `"` stays as it is.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        group.values[key] = value;
    }
    // Empty means success. Parsing stops at the first error, which names the line; groups read
    // before it stay in `groups`.
    return {};
}

// An empty setting stays empty (not set). A relative path is taken from the home directory and an
// absolute one is kept; cleanPath removes "." and "..".
QString fromHome(const QString& home, const QString& path) {
    if (path.isEmpty())
        return {};
    return QDir::cleanPath(QDir(home).absoluteFilePath(path));
}

// Used when a profile gives no From, and by the built-in profile.
QString defaultFrom() {
    return QLatin1String("TALVO <talvo@") + mailsupport::hostName() + QLatin1Char('>');
}

// Builds one profile from its group; an error text naming the profile and the key otherwise.
QString makeProfile(const IniGroup& group, const QString& home, MailProfile& profile) {
    // Looks keys up by canonical spelling; an absent key gives an empty string, which the checks
    // below treat as not set.
    const auto value = [&](const char* key) {
        const auto it = group.values.find(QString::fromLatin1(key));
        return it == group.values.end() ? QString() : it->second;
    };
    const auto error = [&](const char* key, const QString& text) {
        return QStringLiteral("profile \"%1\", %2: %3").arg(group.name, QString::fromLatin1(key), text);
    };

    profile.name = group.name;
    // Transport names are compared ignoring letter case; the error quotes the value as written.
    const QString transport = value("Transport").toLower();
    if (transport == QLatin1String("outbox"))
        profile.transport = MailProfile::Transport::Outbox;
    else if (transport == QLatin1String("smtp"))
        profile.transport = MailProfile::Transport::Smtp;
    else if (transport == QLatin1String("sendmail"))
        profile.transport = MailProfile::Transport::Sendmail;
    else if (transport.isEmpty())
        return error("Transport", QStringLiteral("missing (smtp, sendmail or outbox)"));
    else
        return error("Transport",
                     QStringLiteral("unknown transport \"%1\" (smtp, sendmail or outbox)").arg(value("Transport")));

    profile.from = value("From");
    // Records that the sender was filled in here, not taken from the file.
    profile.defaultFrom = profile.from.isEmpty();
    if (profile.defaultFrom)
        profile.from = defaultFrom();
    else if (const QStringList addresses = mailsupport::mailboxAddresses(profile.from);
             addresses.size() != 1 || !addresses.first().contains(QLatin1Char('@')))
        return error("From", QStringLiteral("\"%1\" is not one mail address").arg(profile.from));

    profile.addressBook = fromHome(home, value("AddressBook"));
    profile.caFile = fromHome(home, value("CaFile"));
    profile.passwordFile = fromHome(home, value("PasswordFile"));
    profile.user = value("User");
    profile.outbox = fromHome(home, value("Outbox"));
    // An outbox profile with no Outbox uses home/outbox. Any outbox path, given or defaulted, is
    // made to end in '/'.
    if (profile.transport == MailProfile::Transport::Outbox && profile.outbox.isEmpty())
        profile.outbox = home + QLatin1String("outbox");
    if (!profile.outbox.isEmpty() && !profile.outbox.endsWith(QLatin1Char('/')))
        profile.outbox += QLatin1Char('/');

    // Everything below applies to smtp only: Url, Security, User and PasswordFile of other
    // transports are not checked.
    if (profile.transport != MailProfile::Transport::Smtp)
        return {};

    profile.url = value("Url");
    if (profile.url.isEmpty())
        return error("Url", QStringLiteral("missing (smtp://host:port or smtps://host:port)"));
    const QUrl url(profile.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty())
        return error("Url", QStringLiteral("\"%1\" is not a valid server address").arg(profile.url));
    if (scheme != QLatin1String("smtp") && scheme != QLatin1String("smtps"))
        return error("Url", QStringLiteral("\"%1\" must start with smtp:// or smtps://").arg(profile.url));
    // A Url with user info is refused outright, so credentials come only from User and
    // PasswordFile.
    if (!url.userInfo().isEmpty())
        // Never echo the Url here: it may hold a password.
        return error("Url", QStringLiteral("must not hold a user or password; use User and PasswordFile"));
    if (url.hasQuery() || url.hasFragment())
        return error("Url", QStringLiteral("\"%1\" must not hold a query or fragment").arg(profile.url));

    const bool implicitTls = scheme == QLatin1String("smtps");
    const QString security = value("Security").toLower();
    if (security.isEmpty())
        profile.security = implicitTls ? MailProfile::Security::Tls : MailProfile::Security::StartTls;
    else if (security == QLatin1String("starttls"))
        profile.security = MailProfile::Security::StartTls;
    else if (security == QLatin1String("tls"))
        profile.security = MailProfile::Security::Tls;
    else if (security == QLatin1String("none"))
        profile.security = MailProfile::Security::None;
    else
        return error("Security", QStringLiteral("unknown value \"%1\" (starttls, tls or none)").arg(value("Security")));
    if (implicitTls != (profile.security == MailProfile::Security::Tls))
        return error("Security", implicitTls
                                     ? QStringLiteral("smtps:// always uses tls")
                                     : QStringLiteral("tls needs an smtps:// Url (smtp:// is starttls or none)"));

    // User and PasswordFile must be given together or not at all.
    if (!profile.user.isEmpty() && profile.passwordFile.isEmpty())
        return error("PasswordFile", QStringLiteral("missing (User is set)"));
    if (profile.user.isEmpty() && !profile.passwordFile.isEmpty())
        return error("User", QStringLiteral("missing (PasswordFile is set)"));
    return {};
}

QString systemError(const QString& path, int error) {
    return path + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// A trailing '/' is added so every path built below, and every relative setting, is under the home
// directory.
ProfilesResult loadMailProfiles(const QString& homeDirectory) {
    ProfilesResult result;
    QString home = homeDirectory;
    if (!home.endsWith(QLatin1Char('/')))
        home += QLatin1Char('/');
    const QString path = home + QLatin1String(kProfilesFile);

    QFile file(path);
    // A missing profiles.ini is no error: it yields the single built-in outbox profile with the
    // default sender. An unreadable or invalid file instead yields an error and no profiles.
    if (!file.exists()) {
        MailProfile builtIn;
        builtIn.name = QString::fromLatin1(kBuiltInProfileName);
        builtIn.transport = MailProfile::Transport::Outbox;
        builtIn.from = defaultFrom();
        builtIn.defaultFrom = true;
        builtIn.outbox = home + QLatin1String("outbox/");
        result.profiles.push_back(builtIn);
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return result;
    }
    // The size is checked before anything is read, so an oversized file is refused without being
    // loaded.
    if (file.size() > kMaxProfilesFile) {
        result.error = QStringLiteral("%1 is too large").arg(path);
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return result;
    }
    // Bytes that are not valid UTF-8 become replacement characters rather than an error; a leading
    // byte order mark is dropped.
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    std::vector<IniGroup> groups;
    QString error = parseIni(text, groups);
    // A file holding only blanks and comments is an error, not an empty profile list.
    if (error.isEmpty() && groups.empty())
        error = QStringLiteral("no profile in the file");
    // Profiles are built in file order and stop at the first invalid one. On any error the list is
    // cleared, so the caller gets either every profile or none, with the error prefixed by the
    // file's path.
    for (const IniGroup& group : groups) {
        if (!error.isEmpty())
            break;
        MailProfile profile;
        error = makeProfile(group, home, profile);
        result.profiles.push_back(profile);
    }
    if (!error.isEmpty()) {
        result.profiles.clear();
        result.error = path + QLatin1String(": ") + error;
    }
    return result;
}

// Returns the first line of the file as the password, or an error text saying why it was refused.
PasswordResult readPasswordFile(const QString& path) {
    PasswordResult result;
    if (path.isEmpty()) {
        result.error = QStringLiteral("no password file given");
        return result;
    }
    // O_NOFOLLOW: the checks below must be about the file itself, not a link to it; O_NONBLOCK:
    // a FIFO in its place must not hang the program (it is refused as not a regular file).
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        result.error = e == ELOOP ? QStringLiteral("password file %1 is a symbolic link").arg(path)
                                  : QLatin1String("cannot read the password file ") + systemError(path, e);
        return result;
    }
    struct stat st {};
    QString refusal;
    // The checks use fstat on the already opened descriptor, so they concern the very file that is
    // read next.
    if (::fstat(fd, &st) != 0)
        refusal = QLatin1String("cannot examine the password file ") + systemError(path, errno);
    else if (!S_ISREG(st.st_mode))
        refusal = QStringLiteral("password file %1 is not a regular file").arg(path);
    else if (st.st_uid != ::geteuid())
        refusal = QStringLiteral("password file %1 is not owned by this user").arg(path);
    else if ((st.st_mode & 077) != 0)
        refusal = QStringLiteral("password file %1 may be read by others (mode %2); allow its owner only (chmod 600)")
                      .arg(path)
                      .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
    else if (st.st_size > kMaxPasswordFile)
        refusal = QStringLiteral("password file %1 is too large").arg(path);
    if (!refusal.isEmpty()) {
        ::close(fd);
        result.error = refusal;
        return result;
    }

    QByteArray content;
    // One byte more than the size from fstat: the read stops when the buffer is full or at end of
    // file, so a file that grew afterwards is read no further.
    content.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype got = 0;
    while (got < content.size()) {
        const ssize_t n = ::read(fd, content.data() + got, static_cast<size_t>(content.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.error = QLatin1String("cannot read the password file ") + systemError(path, errno);
            ::close(fd);
            // The buffer is zeroed before returning, so no partial password is left in it.
            content.fill('\0');
            return result;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);

    // The password is the first line, up to '\n' or '\r', with blanks kept: "secret\r\n" gives
    // "secret". An empty first line is an error even when later lines hold text.
    qsizetype end = 0;
    while (end < got && content[end] != '\n' && content[end] != '\r')
        ++end;
    if (end == 0)
        result.error = QStringLiteral("password file %1 holds no password on its first line").arg(path);
    else
        result.password = QString::fromUtf8(content.constData(), end);
    // Zeroed on success and on error alike; only `result.password` keeps the text.
    content.fill('\0');
    return result;
}

} // namespace talvo
