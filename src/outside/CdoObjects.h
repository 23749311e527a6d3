// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The messaging objects: a session logged on to a mail profile, outgoing messages with their
// recipient and attachments, and address resolution against the profile's address book.
// Every failing operation throws CdoError with a code; the codes callers tell apart are
// kCdoCannotCreate (the messaging component cannot be created, e.g. an unreadable profiles.ini)
// and kMapiUserCancel (the user cancelled a profile or address dialog).
//
// Ownership: the session is owned by its creator; messages, recipients and attachments are
// shared objects that keep what they need of the session alive (they may outlive a Logoff, after
// which their operations fail).

#include "outside/MailTransport.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

namespace talvo {

inline constexpr qint64 kCdoCannotCreate = 429;
inline constexpr qint64 kMapiUserCancel = 0x80040113;
inline constexpr qint64 kMapiLogonFailed = 0x80040111;
inline constexpr qint64 kMapiNotFound = 0x8004010F;
inline constexpr qint64 kMapiAmbiguousRecipient = 0x80040700;
inline constexpr qint64 kMapiNetworkError = 0x80040115;
inline constexpr qint64 kMapiNotLoggedOn = 0x80040112; // operation on a session that is not logged on
inline constexpr qint64 kMapiCallFailed = 0x80004005;

class CdoError : public std::runtime_error {
public:
    CdoError(qint64 code, const QString& text);
    qint64 code() const { return m_code; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    qint64 m_code;
};

// What the messaging objects ask the user. The windows show dialogs; headless, the only profile
// is taken when there is exactly one, and everything else is a cancel.
class MapiUserInterface {
public:
    virtual ~MapiUserInterface() = default;
    // Lets the user choose a profile; nothing when cancelled. `parentWindow` is the owner's
    // handle as decimal text, or empty.
    virtual std::optional<QString> chooseProfile(const QStringList& profiles, const QString& parentWindow) = 0;
    // Lets the user pick one of several address book entries matching `name`; the index into
    // `candidates`, or nothing when cancelled.
    virtual std::optional<int> pickAddress(const QString& name, const QStringList& candidates) = 0;
};

// Why `name` would not resolve, without a dialog, through the profile `profileName` of the home
// directory (empty: the only profile): neither a valid address nor exactly one entry of the
// profile's address book. Empty when it resolves (or is empty). Reaches no server and changes
// nothing, so the command line can warn before mail is lost to a typo.
QString unresolvedAddressReason(const QString& homeDirectory, const QString& profileName, const QString& name);
// How a recipient resolves without a session and without asking: a valid address as itself,
// else the one entry of the address book file `addressBook` with that display name or address.
// `address` as MapiRecipient::address() gives it, or `error` saying why it does not resolve.
struct AddressLookup {
    QString address;
    QString error;
    bool ok() const { return error.isEmpty(); }
};
AddressLookup lookUpAddress(const QString& recipient, const QString& addressBook);

class MapiSessionState; // shared between the session and the objects it made

class MapiAttachment {
public:
    explicit MapiAttachment(std::shared_ptr<MapiSessionState> session);
    void setType(int type) { m_type = type; }
    int Type() const { return m_type; }
    void setPosition(int position) { m_position = position; }
    int Position() const { return m_position; }
    void setName(const QString& name) { m_name = name; }
    QString Name() const { return m_name; }
    // Takes the file's bytes as the attachment's content. Throws when it cannot be read.
    void ReadFromFile(const QString& path);
    // Takes bytes already in memory as the attachment's content (what ReadFromFile would read from
    // a file known to hold them), with their base64 text when the caller has it at hand (exactly
    // as an outgoing message carries it, see mailsupport::isBase64Body), else empty.
    void setData(const QByteArray& data, const QByteArray& base64 = QByteArray()) {
        m_data = data;
        m_base64 = base64;
    }
    const QByteArray& data() const { return m_data; }
    const QByteArray& base64() const { return m_base64; }
    // The "type/subtype" that the audited message declared for this content; empty: the type
    // follows from the name.
    void setContentType(const QByteArray& type) { m_contentType = type; }
    const QByteArray& contentType() const { return m_contentType; }

private:
    std::shared_ptr<MapiSessionState> m_session;
    int m_type = 1;
    int m_position = 0;
    QString m_name;
    QByteArray m_data;
    QByteArray m_base64;
    QByteArray m_contentType;
};

class MapiRecipient {
public:
    explicit MapiRecipient(std::shared_ptr<MapiSessionState> session);
    void setName(const QString& name);
    QString Name() const { return m_name; }
    void setType(int type) { m_type = type; }
    int Type() const { return m_type; }
    // Resolves Name: a valid address resolves to itself; otherwise the profile's address book is
    // searched (case-insensitive, by display name or address). One match resolves (Name becomes
    // the entry's display name); several are ambiguous: with showDialog true (the default when
    // not given is false) the user picks one, else kMapiAmbiguousRecipient; none is kMapiNotFound;
    // a cancelled pick is kMapiUserCancel.
    void Resolve(std::optional<bool> showDialog = std::nullopt);
    bool resolved() const { return m_resolved; }
    // The resolved recipient as "Name <address>" or an address; empty before Resolve.
    QString address() const { return m_address; }

private:
    std::shared_ptr<MapiSessionState> m_session;
    QString m_name;
    int m_type = 1;
    bool m_resolved = false;
    QString m_address;
};

class MapiMessage {
public:
    explicit MapiMessage(std::shared_ptr<MapiSessionState> session);
    void setSubject(const QString& subject) { m_subject = subject; }
    QString Subject() const { return m_subject; }
    void setText(const QString& text) { m_text = text; }
    QString Text() const { return m_text; }
    std::shared_ptr<MapiRecipient> addRecipient();
    std::shared_ptr<MapiAttachment> addAttachment();
    // Saves the message (it must have a resolved recipient before Send).
    void Update();
    // Hands the message to the profile's transport. When the transport refuses it or cannot be
    // reached, the complete message waits in the queue for the next logon (and this counts as
    // sent). After a fault of the server or the profile, the session's further messages are not
    // tried but queued at once, until flushQueue or the next logon tries the queue again: a server
    // that does not answer costs one time-out per pass, not one per alert. Throws only when the
    // message cannot even be kept (no resolved recipient, queue not writable, session logged off).
    void Send(bool showDialog = false);
    // Keeps the complete message, without recipient, in failed/ of the queue folder, where no
    // flush sends it (for mail whose every address failed to resolve). Returns the file's path;
    // throws when it cannot be written or the session is logged off.
    QString SetAside();

private:
    QByteArray compose(const QString& to);

    std::shared_ptr<MapiSessionState> m_session;
    QString m_subject;
    QString m_text;
    std::vector<std::shared_ptr<MapiRecipient>> m_recipients;
    std::vector<std::shared_ptr<MapiAttachment>> m_attachments;
};

class MapiSession {
public:
    // Creates the session for a home directory (with its trailing '/'). Throws kCdoCannotCreate
    // when profiles.ini exists but cannot be read or is invalid. `ui` must outlive the session.
    static std::unique_ptr<MapiSession> create(const QString& homeDirectory, MapiUserInterface& ui);
    ~MapiSession();
    MapiSession(const MapiSession&) = delete;
    MapiSession& operator=(const MapiSession&) = delete;

    // Logs on to the profile `profileName`; an empty or unknown name lets the user choose
    // (kMapiUserCancel when cancelled). A profile that cannot be used is kMapiLogonFailed with
    // its reason; an outbox or sendmail profile must be usable now, an smtp profile's server is
    // not contacted (its mail waits in the queue while the server is down). Then the messages
    // waiting in the queue are sent, oldest first.
    void Logon(const QString& profileName, const std::optional<QString>& parentWindow = std::nullopt);
    // Sends the messages waiting in the queue, oldest first (a logon does this first thing; a
    // long-lived session calls it again now and then). Returns how many went; throws when not
    // logged on.
    int flushQueue();
    // The name of the profile in use; throws when not logged on.
    QString Name() const;
    // Outbox.Messages.Add: a new empty outgoing message.
    std::shared_ptr<MapiMessage> addOutboxMessage();
    void Logoff();
    bool loggedOn() const;

private:
    explicit MapiSession(std::shared_ptr<MapiSessionState> state);
    std::shared_ptr<MapiSessionState> m_state;
};

} // namespace talvo
