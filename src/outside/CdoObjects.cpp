// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/CdoObjects.h"

#include "outside/EventLog.h"
#include "outside/MailSupport.h"

#include <QFile>
#include <QRegularExpression>

namespace talvo {

// What the session and everything it made share: the home directory, the profiles, the profile
// in use and its transport, and the builder of its outgoing messages (which keeps the encoded
// attachments of the last one).
class MapiSessionState {
public:
    // One state is shared through shared_ptr by the session and by every message, recipient and
    // attachment it makes, so those objects stay valid after the session is gone; ui is only a
    // reference, so the MapiUserInterface must outlive all of them.
    MapiSessionState(QString home, MapiUserInterface& ui, std::vector<MailProfile> profiles)
        : home(std::move(home)), ui(ui), profiles(std::move(profiles)) {}

    // Each public call on messages, recipients and attachments checks this first, so an object
    // kept after Logoff throws kMapiNotLoggedOn instead of reaching the transport that Logoff
    // reset.
    void requireLogon() const {
        if (!loggedOn)
            throw CdoError(kMapiNotLoggedOn, QStringLiteral("The session is not logged on."));
    }
    // A fresh MailQueue for each call, at plain home + "queue/", so home is expected to end with a
    // path separator.
    MailQueue queue() const { return MailQueue(home + QStringLiteral("queue/")); }

    QString home;
    MapiUserInterface& ui;
    std::vector<MailProfile> profiles;
    // False until Logon has checked the profile and made the transport; Logoff sets it back to
    // false.
    bool loggedOn = false;
    MailProfile profile;
    std::unique_ptr<MailTransport> transport;
    // Lives as long as the state, across messages and logons, so encodings offered by one compose
    // stay with it for the next.
    mailsupport::MessageBuilder builder;
    // Set when a message (or the queue's oldest) could not be delivered for a fault of the server
    // or the profile, not of the message: the session's further messages go straight to the queue
    // instead of each waiting for the same time-out, until the queue is tried again (before the
    // next pass, or at the next logon).
    QString deliveryHeldFor;
};

namespace {

// "local@domain" with a domain of letters, digits, hyphens and dots.
const QRegularExpression& addressPattern() {
    static const QRegularExpression re(
        QStringLiteral(R"(^[^\s@<>()\[\]",;:\\]+@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*$)"));
    return re;
}

// An address with an optional display name: "Name <local@domain>" or "local@domain".
struct NamedAddress {
    QString display;
    QString address;
};

// A bare address is tried first, then "Name <address>" with the angle part last on the line. A
// plain name such as "Sales" gives nullopt, which callers take as a cue to search the address
// book.
std::optional<NamedAddress> parseNamedAddress(const QString& text) {
    const QString t = text.trimmed();
    if (addressPattern().match(t).hasMatch())
        return NamedAddress{QString(), t};
    static const QRegularExpression named(QStringLiteral(R"(^(.*?)\s*<([^<>]+)>$)"));
    const auto m = named.match(t);
    if (!m.hasMatch() || !addressPattern().match(m.captured(2).trimmed()).hasMatch())
        return std::nullopt;
    QString display = m.captured(1).trimmed();
    if (display.size() >= 2 && display.startsWith(QLatin1Char('"')) && display.endsWith(QLatin1Char('"')))
        display = display.mid(1, display.size() - 2);
    return NamedAddress{display, m.captured(2).trimmed()};
}

// The address as a header writes it; a display name with characters that would split or
// confuse an address list ("Doe, John") is quoted.
QString formatAddress(const NamedAddress& a) {
    if (a.display.isEmpty())
        return a.address;
    static const QRegularExpression special(QStringLiteral(R"([,;:<>()\[\]"@\\.])"));
    QString display = a.display;
    // Backslashes are doubled before quotes are escaped, so the backslash added before a quote is
    // not doubled again. The set includes '.', so "J. Doe" is quoted as well.
    if (display.contains(special)) {
        display.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        display.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        display = QLatin1Char('"') + display + QLatin1Char('"');
    }
    return QStringLiteral("%1 <%2>").arg(display, a.address);
}

// The entries of an address book file: one "Display Name <address>" a line; blank lines and
// lines starting with '#' are skipped, and so are lines that hold no valid address.
std::vector<NamedAddress> readAddressBook(const QString& path) {
    std::vector<NamedAddress> entries;
    // No address book configured: no entries and no file access, so every lookup by name finds
    // nothing.
    if (path.isEmpty())
        return entries;
    QFile f(path);
    // Unlike an empty path, a configured but unreadable book throws; Resolve and lookUpAddress let
    // this escape, unresolvedAddressReason turns it into its reason text.
    if (!f.open(QIODevice::ReadOnly))
        throw CdoError(kMapiCallFailed, QStringLiteral("Cannot read the address book %1: %2").arg(path, f.errorString()));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        // Trimming also removes the '\r' of CRLF files.
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Duplicate entries are kept, so a name listed twice later counts as ambiguous.
        if (auto a = parseNamedAddress(line))
            entries.push_back(*a);
    }
    return entries;
}

// The address book entries that `name` matches (case-insensitive, by display name or address).
std::vector<NamedAddress> lookUp(const QString& addressBook, const QString& name) {
    // The file is read again on every lookup, so edits to the book take effect at the next
    // resolve. Matching is whole-string and case-insensitive, never by prefix.
    std::vector<NamedAddress> matches;
    for (const NamedAddress& entry : readAddressBook(addressBook)) {
        if (entry.display.compare(name, Qt::CaseInsensitive) == 0 ||
            entry.address.compare(name, Qt::CaseInsensitive) == 0)
            matches.push_back(entry);
    }
    return matches;
}

} // namespace

// Empty means nothing to report: an empty name, an own address, or exactly one book entry. The
// profiles are reloaded from homeDirectory, independently of any session. An empty profileName
// selects a profile only when exactly one exists; when several names match, the last one wins.
QString unresolvedAddressReason(const QString& homeDirectory, const QString& profileName, const QString& name) {
    const QString wanted = name.trimmed();
    if (wanted.isEmpty() || parseNamedAddress(wanted))
        return {};
    const ProfilesResult loaded = loadMailProfiles(homeDirectory);
    const MailProfile* profile = nullptr;
    for (const MailProfile& p : loaded.profiles)
        if (p.name.compare(profileName.trimmed(), Qt::CaseInsensitive) == 0 ||
            (profileName.trimmed().isEmpty() && loaded.profiles.size() == 1))
            profile = &p;
    if (!profile || profile->addressBook.isEmpty())
        return QStringLiteral("\"%1\" is not a mail address (local@domain) and the mail profile has no address book")
            .arg(wanted);
    try {
        // Example: "Sales" listed twice gives "\"Sales\" names 2 entries of the address book …".
        const std::size_t found = lookUp(profile->addressBook, wanted).size();
        if (found == 0)
            return QStringLiteral("\"%1\" is neither a mail address (local@domain) nor a name in the address book %2")
                .arg(wanted, profile->addressBook);
        if (found > 1)
            return QStringLiteral("\"%1\" names %2 entries of the address book %3")
                .arg(wanted)
                .arg(found)
                .arg(profile->addressBook);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// The code is kept beside the message; the text reaches what() as UTF-8 through toStdString.
CdoError::CdoError(qint64 code, const QString& text) : std::runtime_error(text.toStdString()), m_code(code) {}

// ---- Attachment ------------------------------------------------------------------------------

MapiAttachment::MapiAttachment(std::shared_ptr<MapiSessionState> session) : m_session(std::move(session)) {}

void MapiAttachment::ReadFromFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw CdoError(kMapiCallFailed, QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()));
    // The whole file is held in memory; the cached base64 is cleared so an encoding of the
    // previous content is never offered to the builder.
    m_data = f.readAll();
    m_base64.clear();
    // Reports a read error that happened after the open succeeded.
    if (f.error() != QFileDevice::NoError)
        throw CdoError(kMapiCallFailed, QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()));
}

// ---- Recipient -------------------------------------------------------------------------------

MapiRecipient::MapiRecipient(std::shared_ptr<MapiSessionState> session) : m_session(std::move(session)) {}

void MapiRecipient::setName(const QString& name) {
    // Renaming drops any earlier resolution, so the recipient does not count for Send until it is
    // resolved again.
    m_name = name;
    m_resolved = false;
    m_address.clear();
}

// Gives either a formatted address or a reason, never both, and never asks the user to choose
// among ambiguous matches; only an unreadable book throws.
AddressLookup lookUpAddress(const QString& recipient, const QString& addressBook) {
    const QString name = recipient.trimmed();
    if (name.isEmpty())
        return {{}, QStringLiteral("no recipient name")};
    if (auto own = parseNamedAddress(name))
        return {formatAddress(*own), {}};
    const std::vector<NamedAddress> matches = lookUp(addressBook, name);
    if (matches.empty())
        return {{}, QStringLiteral("\"%1\" is not in the address book").arg(name)};
    if (matches.size() > 1)
        return {{}, QStringLiteral("\"%1\" is ambiguous in the address book").arg(name)};
    return {formatAddress(matches.front()), {}};
}

void MapiRecipient::Resolve(std::optional<bool> showDialog) {
    m_session->requireLogon();
    // An own address is accepted without consulting the book and leaves m_name as written; only
    // book matches can need a choice.
    const QString name = m_name.trimmed();
    if (name.isEmpty())
        throw CdoError(kMapiNotFound, QStringLiteral("No recipient name to resolve."));
    if (auto own = parseNamedAddress(name)) {
        m_address = formatAddress(*own);
        m_resolved = true;
        return;
    }
    const std::vector<NamedAddress> matches = lookUp(m_session->profile.addressBook, name);
    if (matches.empty())
        throw CdoError(kMapiNotFound, QStringLiteral("The name \"%1\" is not in the address book.").arg(name));
    std::size_t chosen = 0;
    if (matches.size() > 1) {
        // An absent showDialog counts as false, so several matches fail unless a dialog was asked
        // for.
        if (!showDialog.value_or(false))
            throw CdoError(kMapiAmbiguousRecipient, QStringLiteral("The name \"%1\" is ambiguous.").arg(name));
        QStringList candidates;
        for (const NamedAddress& m : matches)
            candidates << formatAddress(m);
        const std::optional<int> pick = m_session->ui.pickAddress(name, candidates);
        if (!pick)
            throw CdoError(kMapiUserCancel, QStringLiteral("The choice of an address was cancelled."));
        // The index returned by the user interface is checked against the offered list before it
        // is used.
        if (*pick < 0 || *pick >= static_cast<int>(matches.size()))
            throw CdoError(kMapiCallFailed, QStringLiteral("No such address was offered."));
        chosen = static_cast<std::size_t>(*pick);
    }
    const NamedAddress& entry = matches[chosen];
    // The name becomes the book's display name, or the address when the entry has none, so a
    // caller reading the name afterwards gets the book's spelling.
    m_name = entry.display.isEmpty() ? entry.address : entry.display;
    m_address = formatAddress(entry);
    m_resolved = true;
}

// ---- Message ---------------------------------------------------------------------------------

MapiMessage::MapiMessage(std::shared_ptr<MapiSessionState> session) : m_session(std::move(session)) {}

std::shared_ptr<MapiRecipient> MapiMessage::addRecipient() {
    m_session->requireLogon();
    m_recipients.push_back(std::make_shared<MapiRecipient>(m_session));
    return m_recipients.back();
}

std::shared_ptr<MapiAttachment> MapiMessage::addAttachment() {
    m_session->requireLogon();
    m_attachments.push_back(std::make_shared<MapiAttachment>(m_session));
    return m_attachments.back();
}

// Only the logon check: nothing is stored, since composing happens at Send or SetAside.
void MapiMessage::Update() { m_session->requireLogon(); }

QByteArray MapiMessage::compose(const QString& to) {
    OutgoingMail mail;
    mail.from = m_session->profile.from;
    mail.to = to;
    mail.subject = m_subject;
    mail.text = m_text;
    for (const auto& a : m_attachments) {
        // Attachments that already carry base64 are offered to the builder, which can then reuse
        // that encoding instead of making it again.
        mail.attachments.push_back({a->Name(), a->data(), a->contentType()});
        if (!a->base64().isEmpty())
            m_session->builder.offerBody(a->data(), a->base64());
    }
    return m_session->builder.build(mail);
}

// The flag is ignored. Unresolved recipients are skipped silently; the call fails only when none
// is resolved.
void MapiMessage::Send(bool) {
    m_session->requireLogon();
    QStringList to;
    for (const auto& r : m_recipients)
        if (r->resolved())
            to << r->address();
    if (to.isEmpty())
        throw CdoError(kMapiNotFound, QStringLiteral("The message has no resolved recipient."));

    const QByteArray message = compose(to.join(QStringLiteral(", ")));
    // While a hold is set the transport is not tried: example, after one time-out the next three
    // alerts of the pass go straight to the queue, each recording the held reason.
    const bool held = !m_session->deliveryHeldFor.isEmpty();
    const TransportResult sent =
        held ? TransportResult::failure(QStringLiteral("not tried: the previous message could not be sent either, ") +
                                        m_session->deliveryHeldFor)
             : m_session->transport->deliver(message);
    if (sent.ok)
        return;
    // Only a transient failure of a real attempt sets the hold; a permanent one blames this
    // message and leaves later messages free to try.
    if (!held && !sent.permanent)
        m_session->deliveryHeldFor = sent.error;
    // Not delivered now: the message waits, complete, for the next logon.
    const auto kept = m_session->queue().enqueue(message);
    // The queue refused the message too: only now does the caller see an error, and the message is
    // lost.
    if (!kept)
        throw CdoError(kMapiCallFailed,
                       QStringLiteral("The message to %1 could not be sent (%2) nor kept in the queue.")
                           .arg(to.join(QStringLiteral(", ")), sent.error));
    // A queued message counts as success for the caller; only the diagnostic log records the
    // delay.
    logDiagnostic(QStringLiteral("The message \"%1\" to %2 could not be sent (%3); it waits in %4.")
                      .arg(m_subject.left(200), to.join(QStringLiteral(", ")), sent.error, *kept));
}

QString MapiMessage::SetAside() {
    m_session->requireLogon();
    // Composed with an empty To, since no recipient resolved; returns the path the queue reports.
    const auto kept = m_session->queue().setAside(compose(QString()));
    if (!kept)
        throw CdoError(
            kMapiCallFailed,
            QStringLiteral("The message \"%1\" could not be set aside in the mail queue.").arg(m_subject.left(200)));
    return *kept;
}

// ---- Session ---------------------------------------------------------------------------------

std::unique_ptr<MapiSession> MapiSession::create(const QString& homeDirectory, MapiUserInterface& ui) {
    // Profiles are read once here; changes on disk need a new session. A bad profiles file means
    // no session at all, with code kCdoCannotCreate.
    ProfilesResult loaded = loadMailProfiles(homeDirectory);
    if (!loaded.ok())
        throw CdoError(kCdoCannotCreate, loaded.error);
    return std::unique_ptr<MapiSession>(
        new MapiSession(std::make_shared<MapiSessionState>(homeDirectory, ui, std::move(loaded.profiles))));
}

MapiSession::MapiSession(std::shared_ptr<MapiSessionState> state) : m_state(std::move(state)) {}

// Only clears the logon and drops the transport; objects holding the shared state remain usable
// but refuse calls.
MapiSession::~MapiSession() { Logoff(); }

void MapiSession::Logon(const QString& profileName, const std::optional<QString>& parentWindow) {
    // Logging off first means a failed logon leaves the session logged off, not on the previous
    // profile.
    Logoff();
    MapiSessionState& s = *m_state;
    const MailProfile* profile = nullptr;
    const QString wanted = profileName.trimmed();
    // An exact match first, then one that differs only in letter case.
    for (const MailProfile& p : s.profiles)
        if (!wanted.isEmpty() && p.name == wanted)
            profile = &p;
    // The case-insensitive pass runs only when no exact match was found; within each pass the last
    // match wins. An empty name always goes to the user's choice.
    for (const MailProfile& p : s.profiles)
        if (!profile && !wanted.isEmpty() && p.name.compare(wanted, Qt::CaseInsensitive) == 0)
            profile = &p;
    if (!profile) {
        QStringList names;
        for (const MailProfile& p : s.profiles)
            names << p.name;
        const std::optional<QString> choice = s.ui.chooseProfile(names, parentWindow.value_or(QString()));
        if (!choice)
            throw CdoError(
                kMapiUserCancel,
                wanted.isEmpty()
                    ? QStringLiteral("no profile is set, and none was chosen among: %1")
                          .arg(names.join(QStringLiteral(", ")))
                    : QStringLiteral("there is no profile \"%1\" (the profiles are: %2), and none was chosen")
                          .arg(wanted, names.join(QStringLiteral(", "))));
        // The chosen name must match exactly, without trimming or case folding.
        for (const MailProfile& p : s.profiles)
            if (p.name == *choice)
                profile = &p;
        if (!profile)
            throw CdoError(kMapiNotFound, QStringLiteral("There is no mail profile \"%1\".").arg(*choice));
    }

    TransportResultPtr made = makeTransport(*profile);
    if (!made.transport)
        throw CdoError(kMapiLogonFailed, made.error);
    // An smtp profile is checked (Url, PasswordFile, CaFile, From) but its server is not needed
    // now: mail that cannot go out waits in the queue, and each pass and logon tries again. The
    // local transports must be usable at once.
    if (profile->transport != MailProfile::Transport::Smtp) {
        const TransportResult connected = made.transport->connect();
        if (!connected.ok)
            throw CdoError(connected.permanent ? kMapiLogonFailed : kMapiNetworkError, connected.error);
    }

    // State is committed only after every check has passed, so a throw above leaves the previous
    // profile copy but loggedOn false.
    s.profile = *profile;
    s.transport = std::move(made.transport);
    s.loggedOn = true;
    s.deliveryHeldFor.clear();
    // The hold is cleared so the queue gets one real try; a transient failure there sets it again
    // for this session's messages.
    s.queue().flush(*s.transport, &s.deliveryHeldFor);
}

int MapiSession::flushQueue() {
    m_state->requireLogon();
    // Clearing the hold first lets the queue be tried again; the result is whatever count flush
    // returns.
    m_state->deliveryHeldFor.clear();
    return m_state->queue().flush(*m_state->transport, &m_state->deliveryHeldFor);
}

QString MapiSession::Name() const {
    m_state->requireLogon();
    return m_state->profile.name;
}

std::shared_ptr<MapiMessage> MapiSession::addOutboxMessage() {
    m_state->requireLogon();
    return std::make_shared<MapiMessage>(m_state);
}

void MapiSession::Logoff() {
    // Profile, builder and hold stay; a second call does nothing more, so the destructor may call
    // it after an explicit Logoff.
    m_state->loggedOn = false;
    m_state->transport.reset();
}

bool MapiSession::loggedOn() const { return m_state->loggedOn; }

} // namespace talvo
