// SPDX-License-Identifier: GPL-3.0-or-later
// Building outgoing messages with GMime.
#include "outside/MailSupport.h"
#include "outside/MailTransport.h"

#include <QMimeDatabase>
#include <algorithm>

namespace talvo {
namespace {

using mailsupport::GObjectPtr;

struct DateTimeUnref {
    void operator()(GDateTime* d) const {
        if (d)
            g_date_time_unref(d);
    }
};
struct TimeZoneUnref {
    void operator()(GTimeZone* z) const {
        if (z)
            g_time_zone_unref(z);
    }
};
struct FormatOptionsFree {
    void operator()(GMimeFormatOptions* o) const {
        if (o)
            g_mime_format_options_free(o);
    }
};
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};

// Names of addresses are written as RFC 2047 words in UTF-8 when they are not plain ASCII.
void useUtf8(InternetAddressList* list) {
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        internet_address_set_charset(address, "utf-8");
        if (INTERNET_ADDRESS_IS_GROUP(address))
            useUtf8(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)));
    }
}

void addAddresses(InternetAddressList* header, const QString& text) {
    const QByteArray utf8 = mailsupport::withoutLineBreaks(text).trimmed().toUtf8();
    if (utf8.isEmpty())
        return;
    GObjectPtr<InternetAddressList> parsed(internet_address_list_parse(nullptr, utf8.constData()));
    if (!parsed)
        return;
    useUtf8(parsed.get());
    internet_address_list_append(header, parsed.get());
}

GObjectPtr<GMimeDataWrapper> contentOf(const QByteArray& bytes) {
    GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(bytes.constData()), bytes.size()));
    return GObjectPtr<GMimeDataWrapper>(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
}

// The program composes texts with single CRs; the body carries CRLF (canonical text form).
QByteArray canonicalText(const QString& text) {
    return mailsupport::withCrlf(text.toUtf8());
}

GObjectPtr<GMimeObject> textPart(const QString& text) {
    GObjectPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
    g_mime_text_part_set_charset(part.get(), "utf-8");
    g_mime_part_set_content(GMIME_PART(part.get()), contentOf(canonicalText(text)).get());
    g_mime_part_set_content_encoding(
        GMIME_PART(part.get()),
        g_mime_part_get_best_content_encoding(GMIME_PART(part.get()), GMIME_ENCODING_CONSTRAINT_7BIT));
    return GObjectPtr<GMimeObject>(GMIME_OBJECT(part.release()));
}

// A name as it may appear in a header parameter: one line, no control characters.
QString cleanFileName(const QString& name) {
    QString out;
    for (const QChar c : name)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            out += c;
    out = out.trimmed();
    return out.isEmpty() ? QStringLiteral("attachment") : out;
}

void paramsToUtf8(GMimeParamList* params) {
    const int n = params ? g_mime_param_list_length(params) : 0;
    for (int i = 0; i < n; ++i)
        g_mime_param_set_charset(g_mime_param_list_get_parameter_at(params, i), "utf-8");
}

GObjectPtr<GMimeObject> attachmentPart(const OutgoingAttachment& attachment) {
    const QString name = cleanFileName(attachment.name);
    static const QMimeDatabase mimeDatabase;
    const QMimeType type = mimeDatabase.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QByteArray mediaType = "application";
    QByteArray subType = "octet-stream";
    if (type.isValid() && !type.isDefault()) {
        const QList<QByteArray> split = type.name().toLatin1().split('/');
        if (split.size() == 2 && !split[0].isEmpty() && !split[1].isEmpty()) {
            mediaType = split[0];
            subType = split[1];
        }
    }
    GObjectPtr<GMimePart> part(g_mime_part_new_with_type(mediaType.constData(), subType.constData()));
    g_mime_part_set_content(part.get(), contentOf(attachment.data).get());
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
    g_mime_part_set_filename(part.get(), name.toUtf8().constData());
    // GMime encodes a non-ASCII name per RFC 2231 in the smallest fitting charset; UTF-8 is what
    // every reader understands and matches the rest of the message.
    paramsToUtf8(
        g_mime_content_disposition_get_parameters(g_mime_object_get_content_disposition(GMIME_OBJECT(part.get()))));
    paramsToUtf8(g_mime_content_type_get_parameters(g_mime_object_get_content_type(GMIME_OBJECT(part.get()))));
    return GObjectPtr<GMimeObject>(GMIME_OBJECT(part.release()));
}

void setDate(GMimeMessage* message, const QDateTime& when) {
    const QDateTime date = when.isValid() ? when : QDateTime::currentDateTime();
    std::unique_ptr<GTimeZone, TimeZoneUnref> zone(g_time_zone_new_offset(date.offsetFromUtc()));
    std::unique_ptr<GDateTime, DateTimeUnref> utc(g_date_time_new_from_unix_utc(date.toSecsSinceEpoch()));
    std::unique_ptr<GDateTime, DateTimeUnref> local(g_date_time_to_timezone(utc.get(), zone.get()));
    g_mime_message_set_date(message, local.get());
}

} // namespace

QByteArray buildMimeMessage(const OutgoingMail& mail, const QDateTime& date) {
    mailsupport::initGMime();
    GObjectPtr<GMimeMessage> message(g_mime_message_new(TRUE));

    addAddresses(g_mime_message_get_from(message.get()), mail.from);
    addAddresses(g_mime_message_get_to(message.get()), mail.to);
    g_mime_message_set_subject(message.get(), mailsupport::withoutLineBreaks(mail.subject).toUtf8().constData(),
                               "utf-8");
    setDate(message.get(), date);
    const QByteArray host = mailsupport::hostName().toUtf8();
    std::unique_ptr<char, GFreeDeleter> messageId(g_mime_utils_generate_message_id(host.constData()));
    g_mime_message_set_message_id(message.get(), messageId.get());
    // Alerts and reports are sent by a program: auto-responders must not answer them (RFC 3834).
    g_mime_object_set_header(GMIME_OBJECT(message.get()), "Auto-Submitted", "auto-generated", nullptr);

    GObjectPtr<GMimeObject> body = textPart(mail.text);
    if (!mail.attachments.empty()) {
        GObjectPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), body.get());
        for (const OutgoingAttachment& attachment : mail.attachments)
            g_mime_multipart_add(mixed.get(), attachmentPart(attachment).get());
        body.reset(GMIME_OBJECT(mixed.release()));
    }
    g_mime_message_set_mime_part(message.get(), body.get());

    std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> options(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
    g_mime_format_options_set_param_encoding_method(options.get(), GMIME_PARAM_ENCODING_METHOD_RFC2231);
    // Room for the whole message from the start (base64 takes 4 bytes for 3, plus CRLF every 76),
    // so that the buffer is not copied over and over as it grows.
    qsizetype expected = 8192 + 2 * mail.text.size();
    for (const OutgoingAttachment& attachment : mail.attachments)
        expected += attachment.data.size() / 57 * 78 + 1024;
    GObjectPtr<GMimeStream> out(g_mime_stream_mem_new_with_byte_array(
        g_byte_array_sized_new(static_cast<guint>(std::min<qsizetype>(expected, 1 << 30)))));
    g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), options.get(), out.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
}

} // namespace talvo
