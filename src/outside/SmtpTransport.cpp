// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/SmtpTransport.h"

#include "outside/MailSupport.h"

#include <QFile>
#include <QUrl>
#include <cstring>
#include <curl/curl.h>
#include <mutex>

namespace talvo {
namespace {

using mailsupport::GObjectPtr;

struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, SlistFree>;

void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Upload {
    const QByteArray* data = nullptr;
    qsizetype offset = 0;
};

size_t readUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const qsizetype left = upload->data->size() - upload->offset;
    const qsizetype n = std::min<qsizetype>(left, static_cast<qsizetype>(size * count));
    std::memcpy(buffer, upload->data->constData() + upload->offset, static_cast<size_t>(n));
    upload->offset += n;
    return static_cast<size_t>(n);
}

struct Envelope {
    QString sender;
    QStringList recipients;
};

Envelope envelopeOf(const QByteArray& message) {
    mailsupport::initGMime();
    Envelope envelope;
    GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(message.constData(), static_cast<size_t>(message.size())));
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GObjectPtr<GMimeMessage> parsed(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!parsed)
        return envelope;
    QStringList from;
    mailsupport::appendMailboxAddresses(g_mime_message_get_from(parsed.get()), from);
    if (!from.isEmpty())
        envelope.sender = from.first();
    mailsupport::appendMailboxAddresses(g_mime_message_get_to(parsed.get()), envelope.recipients);
    mailsupport::appendMailboxAddresses(g_mime_message_get_cc(parsed.get()), envelope.recipients);
    envelope.recipients.removeDuplicates();
    return envelope;
}

enum class Stage { Connect, Deliver };

// SMTP replies that mean the login or the profile is at fault, not the message: authentication
// required, mechanism too weak, credentials invalid, encryption required.
bool isLoginReply(long reply) {
    return reply == 530 || reply == 534 || reply == 535 || reply == 538;
}

// The easy handle with everything but the transfer itself; nothing when an option is refused
// (a libcurl without SMTP or TLS support).
CurlHandle prepare(const SmtpSettings& s, char* errorBuffer) {
    CurlHandle handle(curl_easy_init());
    if (!handle)
        return {};
    CURL* h = handle.get();
    const QByteArray url = s.url.toUtf8();
    bool ok = true;
    ok &= curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_URL, url.constData()) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps") == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(s.connectTimeout.count())) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(s.totalTimeout.count())) == CURLE_OK;
    // Certificate and host name checks are always on; there is deliberately no way to turn them off.
    ok &= curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK;
    if (!s.caFile.isEmpty())
        ok &= curl_easy_setopt(h, CURLOPT_CAINFO, QFile::encodeName(s.caFile).constData()) == CURLE_OK;
    // STARTTLS must succeed or nothing is sent; Security=none is the administrator's explicit choice.
    const long useSsl = s.security == MailProfile::Security::None ? static_cast<long>(CURLUSESSL_NONE)
                                                                  : static_cast<long>(CURLUSESSL_ALL);
    ok &= curl_easy_setopt(h, CURLOPT_USE_SSL, useSsl) == CURLE_OK;
    if (!s.user.isEmpty()) {
        ok &= curl_easy_setopt(h, CURLOPT_USERNAME, s.user.toUtf8().constData()) == CURLE_OK;
        ok &= curl_easy_setopt(h, CURLOPT_PASSWORD, s.password.constData()) == CURLE_OK;
    }
    if (!ok)
        return {};
    return handle;
}

// Describes a failed exchange and sorts it into permanent or temporary (see the class comment).
TransportResult failureOf(const SmtpSettings& s, CURLcode code, long reply, const char* errorBuffer, Stage stage) {
    QString what = QString::fromUtf8(errorBuffer).trimmed();
    if (what.isEmpty())
        what = QString::fromUtf8(curl_easy_strerror(code));
    QString text = QStringLiteral("SMTP %1: %2").arg(QUrl(s.url).toString(QUrl::RemoveUserInfo), what);
    if (reply >= 400 && !what.contains(QString::number(reply)))
        text += QStringLiteral(" (server reply %1)").arg(reply);
    if (!s.password.isEmpty())
        text.replace(QString::fromUtf8(s.password), QStringLiteral("********"));

    const bool profileAtFault = code == CURLE_LOGIN_DENIED || isLoginReply(reply) ||
                                code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_USE_SSL_FAILED ||
                                code == CURLE_SSL_CACERT_BADFILE;
    if (profileAtFault)
        return TransportResult::failure(text, stage == Stage::Connect);
    return TransportResult::failure(text, reply >= 500 && reply < 600);
}

} // namespace

SmtpTransport::SmtpTransport(SmtpSettings settings) : m_settings(std::move(settings)) {
    initCurl();
}

SmtpTransport::~SmtpTransport() {
    m_settings.password.fill('\0');
}

TransportResult SmtpTransport::connect() {
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlHandle handle = prepare(m_settings, errorBuffer);
    if (!handle)
        return TransportResult::failure(QStringLiteral("SMTP: this libcurl cannot send mail securely"), true);
    // CONNECT_ONLY runs the whole SMTP connection phase (greeting, EHLO, STARTTLS, AUTH) and stops
    // before any mail command; the cleanup says QUIT.
    curl_easy_setopt(handle.get(), CURLOPT_CONNECT_ONLY, 1L);
    const CURLcode code = curl_easy_perform(handle.get());
    long reply = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &reply);
    if (code != CURLE_OK)
        return failureOf(m_settings, code, reply, errorBuffer, Stage::Connect);
    // libcurl skips the login when the server does not offer AUTH; the last reply then is the
    // EHLO's 250 rather than 235 (authentication successful). A login that did not happen is not
    // a successful logon: every message would be refused later.
    if (!m_settings.user.isEmpty() && reply != 235)
        return TransportResult::failure(
            QStringLiteral("SMTP %1: the server does not offer a login (AUTH) on this connection")
                .arg(QUrl(m_settings.url).toString(QUrl::RemoveUserInfo)),
            true);
    return TransportResult::success();
}

TransportResult SmtpTransport::deliver(const QByteArray& message) {
    const Envelope envelope = envelopeOf(message);
    if (envelope.sender.isEmpty())
        return TransportResult::failure(QStringLiteral("SMTP: the message has no From address"), true);
    if (envelope.recipients.isEmpty())
        return TransportResult::failure(QStringLiteral("SMTP: the message has no To or Cc address"), true);

    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlHandle handle = prepare(m_settings, errorBuffer);
    if (!handle)
        return TransportResult::failure(QStringLiteral("SMTP: this libcurl cannot send mail securely"));
    CURL* h = handle.get();

    CurlList recipients;
    for (const QString& address : envelope.recipients) {
        // Appending returns the list's head, which changes only when the list was empty.
        curl_slist* head =
            curl_slist_append(recipients.get(), (QLatin1Char('<') + address + QLatin1Char('>')).toUtf8().constData());
        if (!head)
            return TransportResult::failure(QStringLiteral("SMTP: out of memory"));
        if (!recipients)
            recipients.reset(head);
    }
    const QByteArray wire = mailsupport::withCrlf(message);
    Upload upload{&wire, 0};
    curl_easy_setopt(h, CURLOPT_MAIL_FROM,
                     (QLatin1Char('<') + envelope.sender + QLatin1Char('>')).toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(wire.size()));

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK)
        return TransportResult::success();
    long reply = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
    return failureOf(m_settings, code, reply, errorBuffer, Stage::Deliver);
}

} // namespace talvo
