// SPDX-License-Identifier: GPL-3.0-or-later
// Building outgoing messages with GMime.
#include "outside/MailSupport.h"
#include "outside/MailTransport.h"

#include <QMimeDatabase>
#include <QRandomGenerator>
#include <algorithm>
#include <cstring>
#include <optional>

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

GObjectPtr<GMimeDataWrapper> contentOf(const QByteArray& bytes,
                                       GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_DEFAULT) {
    GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(bytes.constData()), bytes.size()));
    return GObjectPtr<GMimeDataWrapper>(g_mime_data_wrapper_new_with_stream(stream.get(), encoding));
}

// True when the bytes, with their line breaks as CRLF, fit a 7bit or 8bit body: no NUL and no
// line longer than 998 bytes.
bool fitsEightBit(const QByteArray& data) {
    if (data.contains('\0'))
        return false;
    qsizetype line = 0;
    for (const char c : data) {
        line = c == '\r' || c == '\n' ? 0 : line + 1;
        if (line > 998)
            return false;
    }
    return true;
}

bool isAscii(const QByteArray& data) {
    return std::all_of(data.begin(), data.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The program composes texts with single CRs; the body carries CRLF (canonical text form).
QByteArray canonicalText(const QString& text) {
    return mailsupport::withCrlf(text.toUtf8());
}

GObjectPtr<GMimeObject> textPart(const QString& text) {
    GObjectPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
    g_mime_text_part_set_charset(part.get(), "utf-8");
    const QByteArray bytes = canonicalText(text);
    g_mime_part_set_content(GMIME_PART(part.get()), contentOf(bytes).get());
    // Never base64, which GMime's choice of the best encoding takes once enough of the text is not
    // ASCII (Cyrillic, CJK) or holds a NUL: quoted-printable keeps every ASCII line (the signature
    // line above all) as it is in the raw message, so that the word search recognises the
    // program's own mail.
    g_mime_part_set_content_encoding(GMIME_PART(part.get()), isAscii(bytes) && fitsEightBit(bytes)
                                                                 ? GMIME_CONTENT_ENCODING_7BIT
                                                                 : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    return GObjectPtr<GMimeObject>(GMIME_OBJECT(part.release()));
}

void paramsToUtf8(GMimeParamList* params) {
    const int n = params ? g_mime_param_list_length(params) : 0;
    for (int i = 0; i < n; ++i)
        g_mime_param_set_charset(g_mime_param_list_get_parameter_at(params, i), "utf-8");
}

} // namespace

namespace {

// True for "type/subtype" with two non-empty tokens of printable ASCII and no blanks or
// separators that a Content-Type value could not carry.
bool isMediaType(const QByteArray& type) {
    const QList<QByteArray> split = type.split('/');
    if (split.size() != 2 || split[0].isEmpty() || split[1].isEmpty())
        return false;
    for (const char c : type)
        if (c <= ' ' || c >= 0x7f || std::strchr("()<>@,;:\\\"[]?=", c))
            return false;
    return true;
}

} // namespace

mailsupport::AttachmentForm mailsupport::attachmentForm(const OutgoingAttachment& attachment) {
    AttachmentForm form;
    QByteArray type = attachment.type.trimmed().toLower();
    if (!isMediaType(type)) {
        static const QMimeDatabase mimeDatabase;
        const QMimeType guessed =
            mimeDatabase.mimeTypeForFile(cleanAttachmentName(attachment.name), QMimeDatabase::MatchExtension);
        type = guessed.isValid() && !guessed.isDefault() ? guessed.name().toLatin1() : QByteArray();
    }
    if (isMediaType(type)) {
        const qsizetype slash = type.indexOf('/');
        form.mediaType = type.left(slash);
        form.subType = type.mid(slash + 1);
    }
    if (form.mediaType == "message") {
        // A message may not be base64 (RFC 2046); what 8bit cannot carry goes as plain bytes.
        if (fitsEightBit(attachment.data)) {
            form.encoding = isAscii(attachment.data) ? GMIME_CONTENT_ENCODING_7BIT : GMIME_CONTENT_ENCODING_8BIT;
        } else {
            form.mediaType = "application";
            form.subType = "octet-stream";
        }
    }
    return form;
}

QByteArray mailsupport::attachmentBody(const OutgoingAttachment& attachment, const AttachmentForm& form) {
    if (form.encoding == GMIME_CONTENT_ENCODING_BASE64)
        return base64Body(attachment.data);
    // GMime writes the line break before the next boundary itself.
    return withCrlf(attachment.data);
}

namespace {

// An attachment part whose content is `body`, already in the form the part declares (base64, or
// a message as it is): GMime writes it as it is instead of encoding it.
GObjectPtr<GMimeObject> attachmentPart(const OutgoingAttachment& attachment, const QByteArray& body) {
    const QString name = mailsupport::cleanAttachmentName(attachment.name);
    const mailsupport::AttachmentForm form = mailsupport::attachmentForm(attachment);
    GObjectPtr<GMimePart> part(g_mime_part_new_with_type(form.mediaType.constData(), form.subType.constData()));
    g_mime_part_set_content(part.get(), contentOf(body, form.encoding).get());
    g_mime_part_set_content_encoding(part.get(), form.encoding);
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

// The message as GMime writes it, each attachment's content being the matching entry of
// `contents` (base64, or a marker line that stands in for it).
QByteArray writeMessage(const OutgoingMail& mail, const QDateTime& date, const std::vector<QByteArray>& contents) {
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
        for (size_t i = 0; i < mail.attachments.size(); ++i)
            g_mime_multipart_add(mixed.get(), attachmentPart(mail.attachments[i], contents[i]).get());
        body.reset(GMIME_OBJECT(mixed.release()));
    }
    g_mime_message_set_mime_part(message.get(), body.get());

    std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> options(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
    g_mime_format_options_set_param_encoding_method(options.get(), GMIME_PARAM_ENCODING_METHOD_RFC2231);
    // Room for the whole message from the start, so that the buffer is not copied as it grows.
    qsizetype expected = 8192 + 2 * mail.text.size();
    for (const QByteArray& content : contents)
        expected += content.size() + 1024;
    GObjectPtr<GMimeStream> out(g_mime_stream_mem_new_with_byte_array(
        g_byte_array_sized_new(static_cast<guint>(std::min<qsizetype>(expected, 1 << 30)))));
    g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), options.get(), out.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
}

// Marker lines, one for each non-empty body, that cannot occur anywhere else in the message: a
// random token of this build and the attachment's number. An empty body needs none (nothing
// stands where it goes).
std::vector<QByteArray> markersFor(const std::vector<QByteArray>& bodies) {
    const QByteArray token = QByteArray::number(QRandomGenerator::global()->generate64(), 36) +
                             QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    std::vector<QByteArray> markers;
    markers.reserve(bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i)
        markers.push_back(bodies[i].isEmpty()
                              ? QByteArray()
                              : "talvo-attachment-" + token + '-' + QByteArray::number(qulonglong(i)) + "\r\n");
    return markers;
}

// The message with each marker replaced by its body; nothing when a marker is not found in
// order (then the message must be written with the bodies themselves).
std::optional<QByteArray> withBodies(const QByteArray& skeleton, const std::vector<QByteArray>& markers,
                                     const std::vector<QByteArray>& bodies) {
    qsizetype size = skeleton.size();
    for (size_t i = 0; i < bodies.size(); ++i)
        size += bodies[i].size() - markers[i].size();
    QByteArray message;
    message.reserve(size);
    qsizetype from = 0;
    for (size_t i = 0; i < bodies.size(); ++i) {
        if (markers[i].isEmpty())
            continue;
        const qsizetype at = skeleton.indexOf(markers[i], from);
        if (at < 0)
            return std::nullopt;
        message.append(skeleton.constData() + from, at - from);
        message.append(bodies[i]);
        from = at + markers[i].size();
    }
    message.append(skeleton.constData() + from, skeleton.size() - from);
    return message;
}

// True when the two hold the same bytes. Two arrays sharing one buffer of their own hold the same
// bytes without a look at them: a shared buffer is copied before anything changes it. (An array
// over memory it does not own, QByteArray::fromRawData, has no capacity and is compared.)
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    if (a.constData() == b.constData() && a.capacity() > 0 && b.capacity() > 0)
        return true;
    return a == b;
}

} // namespace

QString mailsupport::cleanAttachmentName(const QString& name) {
    QString out;
    for (const QChar c : name)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            out += c;
    out = out.trimmed();
    return out.isEmpty() ? QStringLiteral("attachment") : out;
}

QByteArray mailsupport::base64Body(const QByteArray& data) {
    if (data.isEmpty())
        return {};
    GMimeEncoding encoder;
    g_mime_encoding_init_encode(&encoder, GMIME_CONTENT_ENCODING_BASE64);
    QByteArray lines(static_cast<qsizetype>(g_mime_encoding_outlen(&encoder, static_cast<size_t>(data.size()))),
                     Qt::Uninitialized);
    const size_t n = g_mime_encoding_flush(&encoder, data.constData(), static_cast<size_t>(data.size()), lines.data());
    lines.truncate(static_cast<qsizetype>(n));
    // GMime's encoder ends its lines with LF; its writer would turn each into CRLF.
    return withCrlf(lines);
}

bool mailsupport::isBase64Body(QByteArrayView text, qsizetype decodedSize) {
    constexpr qsizetype kLine = 76; // characters of a full line, before its CRLF
    const qsizetype n = text.size();
    if (n == 0)
        return decodedSize == 0;
    if (n < 6 || text[n - 2] != '\r' || text[n - 1] != '\n')
        return false;
    const qsizetype lines = (n + kLine + 1) / (kLine + 2);
    const qsizetype last = n - (lines - 1) * (kLine + 2) - 2; // characters of the last line
    if (last < 4 || last > kLine || last % 4 != 0)
        return false;
    const char* const p = text.data();
    for (qsizetype line = 0; line + 1 < lines; ++line) {
        const qsizetype end = line * (kLine + 2) + kLine;
        if (p[end] != '\r' || p[end + 1] != '\n')
            return false;
    }
    // '=' only as padding, in the last one or two places of the last line.
    const char* const end = p + n - 2;
    const auto* pad = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(n)));
    const qsizetype pads = pad ? end - pad : 0;
    if (pads > 2 || (pads == 2 && end[-1] != '='))
        return false;
    // Every other character is one of the alphabet exactly when the decoder took every one of
    // them: it passes over anything else, and then gives fewer bytes than four characters in
    // three make. So no byte-by-byte look is needed.
    const qsizetype characters = n - 2 * lines;
    if (decodedSize != characters / 4 * 3 - pads)
        return false;
    // The bits after the last byte are zero.
    const auto value = [](char c) -> unsigned {
        return c >= 'a' ? c - 'a' + 26 : c >= 'A' ? c - 'A' : c >= '0' ? c - '0' + 52 : c == '+' ? 62 : 63;
    };
    if (pads == 2)
        return (value(end[-3]) & 0x0f) == 0;
    if (pads == 1)
        return (value(end[-2]) & 0x03) == 0;
    return true;
}

void mailsupport::MessageBuilder::offerBody(const QByteArray& data, const QByteArray& body) {
    // Four characters for every three bytes begun, and a CRLF for every 76 characters begun: a
    // body of another length cannot be the one for these bytes.
    const qsizetype characters = (data.size() + 2) / 3 * 4;
    if (data.isEmpty() || body.size() != characters + 2 * ((characters + 75) / 76))
        return;
    for (const Encoded& known : m_last)
        if (sameBytes(known.data, data))
            return;
    m_last.push_back({data, body});
}

QByteArray mailsupport::MessageBuilder::build(const OutgoingMail& mail, const QDateTime& date) {
    initGMime();
    // The bodies of this message's attachments, from the last message where the bytes are the
    // same.
    std::vector<Encoded> encoded;
    encoded.reserve(mail.attachments.size());
    std::vector<QByteArray> bodies;
    bodies.reserve(mail.attachments.size());
    for (const OutgoingAttachment& attachment : mail.attachments) {
        const AttachmentForm form = attachmentForm(attachment);
        if (form.encoding != GMIME_CONTENT_ENCODING_BASE64) {
            // Not base64: nothing to keep for the next message.
            bodies.push_back(attachmentBody(attachment, form));
            continue;
        }
        const auto same = [&attachment](const Encoded& e) { return sameBytes(e.data, attachment.data); };
        auto kept = std::find_if(m_last.begin(), m_last.end(), same);
        if (kept != m_last.end()) {
            ++m_reused;
            encoded.push_back(*kept);
        } else if (auto earlier = std::find_if(encoded.begin(), encoded.end(), same); earlier != encoded.end()) {
            encoded.push_back(*earlier);
        } else {
            encoded.push_back({attachment.data, base64Body(attachment.data)});
        }
        bodies.push_back(encoded.back().body);
    }
    m_last = std::move(encoded);

    // GMime writes the message with a short marker line for each attachment's content, and the
    // bodies take the markers' places afterwards: GMime's writer passes every byte of a part's
    // content through its newline filter, one byte at a time, which for the attachments (most
    // of an alert's bytes) cost more than their encoding.
    const std::vector<QByteArray> markers = markersFor(bodies);
    if (auto message = withBodies(writeMessage(mail, date, markers), markers, bodies))
        return *std::move(message);
    return writeMessage(mail, date, bodies);
}

QByteArray buildMimeMessage(const OutgoingMail& mail, const QDateTime& date) {
    mailsupport::MessageBuilder builder;
    return builder.build(mail, date);
}

} // namespace talvo
