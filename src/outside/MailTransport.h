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
//   CaFile       extra trusted certificates (PEM) for the server's certificate
//   From         sender address of outgoing mail ("Name <address>" or an address)
//   AddressBook  file of "Display Name <address>" lines (relative: from the home directory)
//   Outbox       folder for the outbox transport (relative: from the home directory)
// With no profiles.ini there is one built-in profile, "Local Outbox", writing into outbox/ of the
// home directory.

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

// Reads a profile's password from its PasswordFile; refuses a file that others may read.
struct PasswordResult {
    std::optional<QString> password;
    QString error;
};
PasswordResult readPasswordFile(const QString& path);

// One outgoing message as the messaging objects hand it over. Text lines may be separated by a
// single CR (the program's own line break); the wire form always uses CRLF.
struct OutgoingAttachment {
    QString name;     // shown to the recipient (encoded per RFC 2231 when not ASCII)
    QByteArray data;
};
struct OutgoingMail {
    QString from;     // "Name <address>" or an address
    QString to;       // the resolved recipient: "Name <address>" or an address
    QString subject;  // CR and LF are removed
    QString text;
    std::vector<OutgoingAttachment> attachments;
};

// The complete RFC 5322 message (CRLF line ends): From, To, Subject (RFC 2047 when not ASCII),
// Date, Message-ID, MIME-Version, a UTF-8 text body, and base64 attachment parts.
QByteArray buildMimeMessage(const OutgoingMail& mail, const QDateTime& date = QDateTime::currentDateTime());

// The outcome of a transport operation. `permanent` marks a refusal that retrying will not cure
// (for example an address the server rejects).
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
    // Hands one complete message over; the envelope comes from its From and To headers.
    virtual TransportResult deliver(const QByteArray& message) = 0;
};

// The transport of a profile. Nothing and an error text when it cannot be set up (for example an
// unreadable password file).
struct TransportResultPtr {
    std::unique_ptr<MailTransport> transport;
    QString error;
};
TransportResultPtr makeTransport(const MailProfile& profile);

// Messages that could not be delivered wait as complete files in a queue folder (queue/ of the
// home directory) until the next logon sends them, oldest first. A file is removed only once its
// message was accepted.
class MailQueue {
public:
    explicit MailQueue(QString directory);
    // Keeps the message; returns the file's path, or nothing when it could not be written.
    std::optional<QString> enqueue(const QByteArray& message);
    // Delivers what waits, oldest first, stopping at the first failure that is not permanent.
    // Returns how many were delivered.
    int flush(MailTransport& transport);
    QStringList pending() const;

private:
    QString m_directory;
};

} // namespace talvo
