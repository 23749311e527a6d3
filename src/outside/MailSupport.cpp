// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/MailSupport.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace talvo::mailsupport {

void appendMailboxAddresses(InternetAddressList* list, QStringList& out) {
    if (!list)
        return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char* addr = internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(address));
            if (addr && *addr)
                out << QString::fromUtf8(addr);
        } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
            appendMailboxAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
        }
    }
}

void initGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

namespace {

QString shortHostName() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
        return {};
    const QString name = QString::fromLocal8Bit(buffer);
    return name == QLatin1String("(none)") ? QString() : name;
}

std::optional<QString> lookUpFullyQualifiedName() {
    const QString host = shortHostName();
    if (host.isEmpty())
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toLocal8Bit().constData(), nullptr, &hints, &found) != 0 || !found)
        return host.contains(QLatin1Char('.')) ? std::optional<QString>(host) : std::nullopt;
    const QString canonical = found->ai_canonname ? QString::fromLocal8Bit(found->ai_canonname) : QString();
    ::freeaddrinfo(found);
    // "localhost.localdomain" and the like name no machine that another server can reach.
    for (const QString& name : {canonical, host})
        if (name.contains(QLatin1Char('.')) && !name.startsWith(QLatin1String("localhost")) &&
            !name.endsWith(QLatin1Char('.')))
            return name;
    return std::nullopt;
}

} // namespace

std::optional<QString> fullyQualifiedHostName() {
    static const std::optional<QString> name = lookUpFullyQualifiedName();
    return name;
}

QString hostName() {
    if (const std::optional<QString> full = fullyQualifiedHostName())
        return *full;
    const QString name = shortHostName();
    return name.isEmpty() ? QStringLiteral("localhost") : name;
}

QString withoutLineBreaks(const QString& text) {
    QString out = text;
    out.remove(QLatin1Char('\r'));
    out.remove(QLatin1Char('\n'));
    return out;
}

QStringList mailboxAddresses(const QString& text) {
    initGMime();
    QStringList out;
    const QByteArray utf8 = withoutLineBreaks(text).toUtf8();
    GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, utf8.constData()));
    appendMailboxAddresses(list.get(), out);
    return out;
}

namespace {

// True when every line break of the bytes already is a CRLF: no CR without an LF after it, no LF
// without a CR before it. That is, from the second byte on, a byte is an LF exactly when the one
// before it is a CR; the loop over blocks of 64 bytes is one the compiler turns into vector
// compares (a finished message is checked whole before it is written).
bool hasOnlyCrlf(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const size_t n = static_cast<size_t>(bytes.size());
    if (n == 0)
        return true;
    if (p[0] == '\n' || p[n - 1] == '\r')
        return false;
    constexpr size_t kBlock = 64;
    size_t i = 1;
    for (; i + kBlock <= n; i += kBlock) {
        const unsigned char* const block = p + i;
        unsigned char stray = 0;
        for (int j = 0; j < int(kBlock); ++j)
            stray |= (block[j] == '\n') != (block[j - 1] == '\r');
        if (stray)
            return false;
    }
    for (; i < n; ++i)
        if ((p[i] == '\n') != (p[i - 1] == '\r'))
            return false;
    return true;
}

// How many bytes are CR or LF (vector compares again, a block at a time).
size_t lineBreakBytes(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const size_t n = static_cast<size_t>(bytes.size());
    constexpr size_t kBlock = 64;
    size_t count = 0;
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        const unsigned char* const block = p + i;
        unsigned char inBlock = 0;
        for (int j = 0; j < int(kBlock); ++j)
            inBlock += (block[j] == '\r') | (block[j] == '\n');
        count += inBlock;
    }
    for (; i < n; ++i)
        count += static_cast<size_t>(p[i] == '\r' || p[i] == '\n');
    return count;
}

} // namespace

QByteArray withCrlf(const QByteArray& bytes) {
    // A finished message (GMime writes CRLF) goes through as it is, shared rather than copied.
    if (!bytes.isEmpty() && hasOnlyCrlf(bytes))
        return bytes;
    // Each break grows by one byte at most. The runs between breaks are copied whole; the next
    // CR and the next LF are each looked for with memchr only once the copy has passed them, so
    // text with one kind of break costs one memchr a line.
    QByteArray out(bytes.size() + static_cast<qsizetype>(lineBreakBytes(bytes)), Qt::Uninitialized);
    char* to = out.data();
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    const auto next = [end](const char* from, char c) {
        const auto* found = static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
        return found ? found : end;
    };
    const char* cr = next(p, '\r');
    const char* lf = next(p, '\n');
    while (true) {
        if (cr < p)
            cr = next(p, '\r');
        if (lf < p)
            lf = next(p, '\n');
        const char* const q = std::min(cr, lf);
        std::memcpy(to, p, static_cast<size_t>(q - p));
        to += q - p;
        if (q == end)
            break;
        *to++ = '\r';
        *to++ = '\n';
        p = (q == cr && q + 1 < end && q[1] == '\n') ? q + 2 : q + 1;
    }
    out.truncate(to - out.constData());
    return out;
}

QByteArray withLf(const QByteArray& bytes) {
    QByteArray out = bytes;
    out.replace("\r\n", "\n");
    return out;
}

} // namespace talvo::mailsupport
