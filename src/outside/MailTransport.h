// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Mail profiles and the transports that deliver outgoing mail.
//
// A mail profile is a named group of "profiles.ini" in the home directory:
//   Transport    smtp | sendmail | outbox
//   Url          smtp://host:port or smtps://host:port (smtp)
//   Security     starttls (default for smtp://) | tls (default for smtps://) | none
//   User         login name (smtp, optional)
//   PasswordFile file holding the password; must be readable by its owner only
//   CaFile       extra trusted certificates (PEM) for the server's certificate, trusted besides
//                the system's; certificate and host name checks cannot be turned off
//   From         sender address of outgoing mail ("Name <address>" or an address)
//   AddressBook  file of "Display Name <address>" lines (relative: from the home directory)
//   Outbox       folder for the outbox transport (relative: from the home directory)
// With no profiles.ini there is one built-in profile, "Local Outbox", writing into outbox/ of the
// home directory.
//
// profiles.ini: "[Profile Name]" opens a profile (blanks allowed), "Key = Value" sets one of the
// keys above (any letter case; a value in double quotes keeps its outer blanks), lines starting
// with ';' or '#' are comments, UTF-8. From defaults to "TALVO <talvo@host name>" with the fully
// qualified host name; an smtp profile without From on a machine that has none cannot be used
// (servers refuse a sender in a bare host name) and says to set From. An unknown key,
// a repeated key or profile, an unknown Transport or Security, an smtp profile without Url or with
// a Url other than smtp://host[:port] / smtps://host[:port] (no user or password in it), Security
// tls with smtp:// or starttls/none with smtps://, User without PasswordFile (or the reverse) and
// a From that is not one address are errors that name the profile and the key.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace talvo {

inline constexpr char kBuiltInProfileName[] = "Local Outbox";

struct MailProfile {
    enum class Transport { Outbox, Smtp, Sendmail };
    enum class Security { StartTls, Tls, None };

    QString name;
    Transport transport = Transport::Outbox;
    QString url;
    Security security = Security::StartTls;
    QString user;
    QString passwordFile; // absolute
    QString caFile;       // absolute, or empty
    QString from;
    bool defaultFrom = false; // From was not given: "TALVO <talvo@" this machine's host name ">"
    QString addressBook;  // absolute, or empty
    QString outbox;       // absolute folder, ends in '/'
};

// The profiles of a home directory (with its trailing '/'). Nothing and an error text when
// profiles.ini exists but cannot be read or holds an invalid profile.
struct ProfilesResult {
    std::vector<MailProfile> profiles;
    QString error;
    bool ok() const { return error.isEmpty(); }
};
ProfilesResult loadMailProfiles(const QString& homeDirectory);

// Reads a profile's password from its PasswordFile: the first line without its line end. Refuses
// anything but a regular file (no symbolic link) owned by the current user with no permission for
// group or others (mode & 077 == 0), and a file with an empty first line. The error text names the
// file, never its content.
struct PasswordResult {
    std::optional<QString> password;
    QString error;
};
PasswordResult readPasswordFile(const QString& path);

// One outgoing message as the messaging objects hand it over. Text lines may be separated by a
// single CR (the program's own line break); the wire form always uses CRLF.
struct OutgoingAttachment {
    OutgoingAttachment() = default;
    OutgoingAttachment(QString name, QByteArray data, QByteArray type = QByteArray())
        : name(std::move(name)), data(std::move(data)), type(std::move(type)) {}

    QString name;     // shown to the recipient (encoded per RFC 2231 when not ASCII)
    QByteArray data;
    QByteArray type; // "type/subtype" as the audited message declared it; empty: from the name
};
struct OutgoingMail {
    QString from;     // "Name <address>" or an address
    QString to;       // the resolved recipient: "Name <address>" or an address
    QString subject;  // CR and LF are removed
    QString text;
    std::vector<OutgoingAttachment> attachments;
};

// The complete RFC 5322 message (CRLF line ends): From, To, Subject (RFC 2047 when not ASCII),
// Date, Message-ID, MIME-Version, a UTF-8 text body (7bit when it is plain ASCII in short lines,
// else quoted-printable: never base64, so that its ASCII lines stay readable in the raw bytes),
// and attachment parts: base64, except a message/* attachment, which RFC 2046 allows only in
// 7bit or 8bit: it goes as it is (CRLF line ends), or as application/octet-stream in base64 when
// it holds what 8bit cannot carry (a NUL, a line over 998 bytes). An empty `to` writes no To
// header (a message that is only kept, never sent).
QByteArray buildMimeMessage(const OutgoingMail& mail, const QDateTime& date = QDateTime::currentDateTime());

// The outcome of a transport operation. `permanent` marks a refusal that retrying will not cure.
// From deliver() it concerns the message itself (for example an address the server rejects): a
// queue sets such a message aside. A fault of the profile or the server (a refused login, an
// untrusted certificate, a connection failure, a time-out, a 4xx reply) is not permanent there,
// so that the message waits; from connect(), such a fault of the profile (a refused login, an
// untrusted certificate, no STARTTLS) is permanent. The error text never holds a password.
struct TransportResult {
    bool ok = true;
    bool permanent = false;
    QString error;
    static TransportResult success() { return {}; }
    static TransportResult failure(QString text, bool permanent = false) { return {false, permanent, std::move(text)}; }
};

class MailTransport {
public:
    virtual ~MailTransport() = default;
    // Checks that mail can be handed over (smtp: connects and authenticates; outbox: the folder
    // can be created and written; sendmail: the program exists).
    virtual TransportResult connect() = 0;
    // Hands one complete message over; the envelope comes from its From and To (and Cc) headers.
    virtual TransportResult deliver(const QByteArray& message) = 0;
};

// The transport of a profile (OutboxTransport, SmtpTransport or SendmailTransport). Nothing and an
// error text when it cannot be set up (for example an unreadable password file or CaFile, or an
// smtp profile without From on a machine without a fully qualified host name). Reaches no server.
struct TransportResultPtr {
    std::unique_ptr<MailTransport> transport;
    QString error;
};
TransportResultPtr makeTransport(const MailProfile& profile);

// Messages that could not be delivered wait as complete files in a queue folder (queue/ of the
// home directory) until the next logon sends them, oldest first. A file is removed only once its
// message was accepted. A message that the transport refuses permanently is moved to failed/ in
// the queue folder (kept, never deleted) and logged. Files are written atomically (mode 0600, the
// folder 0700) under names that sort oldest first; only one process flushes a queue at a time.
class MailQueue {
public:
    explicit MailQueue(QString directory);
    // Keeps the message; returns the file's path, or nothing when it could not be written.
    std::optional<QString> enqueue(const QByteArray& message);
    // Keeps a message that cannot be sent at all in failed/ of the queue folder (never sent, never
    // deleted); returns the file's path, or nothing when it could not be written.
    std::optional<QString> setAside(const QByteArray& message);
    // Delivers what waits, oldest first, stopping at the first failure that is not permanent
    // (its error then goes to `stoppedBy`, when given). Returns how many were delivered (0 when
    // another process is flushing this queue).
    int flush(MailTransport& transport, QString* stoppedBy = nullptr);
    // The paths of the waiting messages, oldest first.
    QStringList pending() const;

private:
    QString m_directory;
};

} // namespace talvo
