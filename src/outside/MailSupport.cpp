// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/MailSupport.h"

#include <cstring>
#include <mutex>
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

QString hostName() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
        return QStringLiteral("localhost");
    const QString name = QString::fromLocal8Bit(buffer);
    if (name == QLatin1String("(none)"))
        return QStringLiteral("localhost");
    return name;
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
// without a CR before it. Looks at the bytes a line at a time, with memchr.
bool hasOnlyCrlf(const QByteArray& bytes) {
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    while (p < end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* const lineEnd = lf ? lf : end;
        const auto* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(lineEnd - p)));
        if (lf ? cr != lf - 1 : cr != nullptr)
            return false;
        if (!lf)
            break;
        p = lf + 1;
    }
    return true;
}

} // namespace

QByteArray withCrlf(const QByteArray& bytes) {
    // A finished message (GMime writes CRLF) goes through as it is, shared rather than copied.
    if (!bytes.isEmpty() && hasOnlyCrlf(bytes))
        return bytes;
    // Copies the runs between line breaks whole; only the breaks are looked at one by one.
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 32 + 2);
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    while (p < end) {
        const char* q = p;
        while (q < end && *q != '\r' && *q != '\n')
            ++q;
        out.append(p, q - p);
        if (q == end)
            break;
        out.append("\r\n", 2);
        p = (*q == '\r' && q + 1 < end && q[1] == '\n') ? q + 2 : q + 1;
    }
    return out;
}

QByteArray withLf(const QByteArray& bytes) {
    QByteArray out = bytes;
    out.replace("\r\n", "\n");
    return out;
}

} // namespace talvo::mailsupport
