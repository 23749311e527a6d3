// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/MailSupport.h"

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

QByteArray withCrlf(const QByteArray& bytes) {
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
