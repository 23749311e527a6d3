// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/ParsedMessage.h"

#include "outside/FileDescriptor.h"

// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include "outside/Cp1252.h"
#include "outside/MailSupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo {

namespace {

// Multipart nesting deeper than this is not walked: the leaves below it are neither listed nor
// saved. Real mail rarely nests more than four or five levels; GMime itself stops building the
// tree at 1024 levels.
constexpr int kMaxMultipartDepth = 32;

// Attachment names: at most this many characters, and at most this many bytes once encoded for the
// file system, which leaves room for a " (999)" clash suffix within the 255 bytes of NAME_MAX.
constexpr qsizetype kMaxNameCharacters = 120;
constexpr qsizetype kMaxNameBytes = 200;
// An extension longer than this (dot included) is not worth keeping when a name is shortened.
constexpr qsizetype kMaxKeptExtension = 16;
// How many numbered variants of a clashing name are tried before the attachment is given up.
constexpr int kMaxClashVariants = 999;

void initGMimeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Ownership of GMime (GObject) references and of the boxed parser options.
struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            g_object_unref(object);
    }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ParserOptionsFree {
    void operator()(GMimeParserOptions* options) const { g_mime_parser_options_free(options); }
};
using ParserOptionsPtr = std::unique_ptr<GMimeParserOptions, ParserOptionsFree>;

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

ParserOptionsPtr makeParserOptions() {
    ParserOptionsPtr options(g_mime_parser_options_new());
    g_mime_parser_options_set_rfc2047_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
    // Undeclared 8-bit header text: UTF-8 when it is valid UTF-8, else the Windows code page.
    const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(options.get(), fallback);
    return options;
}

QByteArray bytesOf(GMimeStream* memoryStream) {
    const GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memoryStream));
    if (!array || array->len == 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(array->data), static_cast<qsizetype>(array->len));
}

// Raw bytes of unknown encoding: UTF-8 when they are valid UTF-8, else Windows-1252.
QString textFromUnlabelledBytes(QByteArrayView bytes) {
    if (bytes.isValidUtf8())
        return QString::fromUtf8(bytes);
    return fromCp1252(bytes);
}

// Content bytes in the part's declared charset, as text.
QString textFromCharset(const QByteArray& bytes, const char* charset) {
    if (!charset || !*charset)
        return textFromUnlabelledBytes(bytes);
    const char* canonical = g_mime_charset_canon_name(charset);
    if (!canonical)
        return textFromUnlabelledBytes(bytes);
    if (g_ascii_strcasecmp(canonical, "UTF-8") == 0)
        return QString::fromUtf8(bytes);
    if (g_ascii_strcasecmp(canonical, "us-ascii") == 0)
        return textFromUnlabelledBytes(bytes); // often mislabelled 8-bit text
    // Latin-1 labels are read as Windows-1252, as every mail reader does.
    if (g_ascii_strcasecmp(canonical, "iso-8859-1") == 0 || g_ascii_strcasecmp(canonical, "windows-1252") == 0 ||
        g_ascii_strcasecmp(canonical, "cp1252") == 0)
        return fromCp1252(bytes);

    GObjectPtr<GMimeFilter> filter(g_mime_filter_charset_new(canonical, "UTF-8"));
    if (!filter)
        return textFromUnlabelledBytes(bytes); // a charset iconv does not know
    GObjectPtr<GMimeStream> output(g_mime_stream_mem_new());
    GObjectPtr<GMimeStream> filtered(g_mime_stream_filter_new(output.get()));
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), filter.get());
    g_mime_stream_write(filtered.get(), bytes.constData(), static_cast<size_t>(bytes.size()));
    g_mime_stream_flush(filtered.get());
    return QString::fromUtf8(bytesOf(output.get()));
}

// Unfolds a raw header value: every run of blanks that holds a line break (CR or LF) becomes
// one space, other blanks stay as written; the ends are trimmed. The result holds no CR or LF.
QByteArray unfold(QByteArrayView raw) {
    QByteArray out;
    out.reserve(raw.size());
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    qsizetype i = 0;
    while (i < raw.size()) {
        if (!isBlank(raw[i])) {
            out.append(raw[i++]);
            continue;
        }
        qsizetype end = i;
        bool lineBreak = false;
        while (end < raw.size() && isBlank(raw[end])) {
            lineBreak = lineBreak || raw[end] == '\r' || raw[end] == '\n';
            ++end;
        }
        if (lineBreak)
            out.append(' ');
        else
            out.append(raw.sliced(i, end - i));
        i = end;
    }
    return out.trimmed();
}

struct Header {
    GMimeHeader* header; // borrowed from its object's header list
    QByteArray value;    // the raw value, unfolded
};

// The header fields of `object` in the order they were written. A message keeps its Content-*
// fields in the header list of its top-level part, so both lists are merged by stream offset.
std::vector<Header> headersOf(GMimeObject* object) {
    std::vector<Header> headers;
    const auto collect = [&headers](GMimeObject* from) {
        GMimeHeaderList* list = g_mime_object_get_header_list(from);
        if (!list)
            return;
        const int count = g_mime_header_list_get_count(list);
        for (int i = 0; i < count; ++i) {
            GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
            const char* raw = g_mime_header_get_raw_value(header);
            headers.push_back({header, unfold(raw ? QByteArrayView(raw) : QByteArrayView())});
        }
    };
    collect(object);
    if (GMIME_IS_MESSAGE(object)) {
        if (GMimeObject* body = g_mime_message_get_mime_part(GMIME_MESSAGE(object)))
            collect(body);
        std::stable_sort(headers.begin(), headers.end(), [](const Header& a, const Header& b) {
            return g_mime_header_get_offset(a.header) < g_mime_header_get_offset(b.header);
        });
    }
    return headers;
}

bool hasName(const Header& header, const char* name) {
    const char* own = g_mime_header_get_name(header.header);
    return own && g_ascii_strcasecmp(own, name) == 0;
}

QString headerBlockOf(const std::vector<Header>& headers) {
    QStringList lines;
    for (const Header& h : headers) {
        const char* name = g_mime_header_get_name(h.header);
        lines.append(QString::fromLatin1(name ? name : "") + QStringLiteral(": ") + textFromUnlabelledBytes(h.value));
    }
    return lines.join(QLatin1Char('\n'));
}

const char* headerNameOf(int number) {
    switch (number) {
    case field::ContentType:
        return "Content-Type";
    case field::Date:
        return "Date";
    case field::MessageId:
        return "Message-ID";
    default:
        return nullptr;
    }
}

// A header's value for the alert: RFC 2047 words decoded, undeclared 8-bit text read by the
// fallback charsets, no CR or LF left (an encoded word may carry them).
QString decodedValue(GMimeParserOptions* options, const QByteArray& unfolded) {
    GCharPtr decoded(g_mime_utils_header_decode_text(options, unfolded.constData()));
    QString text = decoded ? QString::fromUtf8(decoded.get()) : textFromUnlabelledBytes(unfolded);
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

// The first header called `name`, decoded; with `joinAll`, every such header joined by ", "
// (a message may carry its recipients in more than one To or Cc field).
std::optional<QString> decodedHeader(GMimeParserOptions* options, const std::vector<Header>& headers, const char* name,
                                     bool joinAll) {
    std::optional<QString> result;
    for (const Header& h : headers) {
        if (!hasName(h, name))
            continue;
        const QString value = decodedValue(options, h.value);
        if (!result) {
            result = value;
            if (!joinAll)
                break;
        } else if (!value.isEmpty()) {
            if (!result->isEmpty())
                result->append(QStringLiteral(", "));
            result->append(value);
        }
    }
    return result;
}

// The content of a leaf as it stands in the message, transfer encoding and all; nothing when its
// stream cannot say how long it is or cannot be read to its end. Room for two more bytes is left
// at the end.
std::optional<QByteArray> rawContent(GMimeDataWrapper* content) {
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    const gint64 length = raw ? g_mime_stream_length(raw) : -1;
    if (length < 0 || length > (qsizetype(1) << 40))
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(length) + 2);
    bytes.resize(static_cast<qsizetype>(length));
    g_mime_stream_reset(raw);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = g_mime_stream_read(raw, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n <= 0)
            break;
        got += n;
    }
    g_mime_stream_reset(raw);
    if (got != bytes.size())
        return std::nullopt;
    return bytes;
}

// A leaf's content with its transfer encoding undone, and, when asked for and it came in base64
// exactly as an outgoing message writes it, that text (with the CRLF that ends its last line).
struct LeafContent {
    QByteArray bytes;
    QByteArray base64;
};

// Base64 and quoted-printable are undone with GMime's decoder straight into the result; other
// encodings (uuencode with its "begin" line, unknown ones) through the content object's own
// stream, as before. Both give the same bytes: the object's stream runs the same decoder.
LeafContent decodedContent(GMimePart* part, bool wantBase64) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return {};
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    const bool direct = encoding == GMIME_CONTENT_ENCODING_DEFAULT || encoding == GMIME_CONTENT_ENCODING_7BIT ||
                        encoding == GMIME_CONTENT_ENCODING_8BIT || encoding == GMIME_CONTENT_ENCODING_BINARY ||
                        encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    std::optional<QByteArray> raw = direct ? rawContent(content) : std::nullopt;
    if (!raw) {
        GObjectPtr<GMimeStream> output(g_mime_stream_mem_new());
        g_mime_data_wrapper_write_to_stream(content, output.get());
        return {bytesOf(output.get()), {}};
    }
    if (encoding != GMIME_CONTENT_ENCODING_BASE64 && encoding != GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE)
        return {*std::move(raw), {}};
    GMimeEncoding decoder;
    g_mime_encoding_init_decode(&decoder, encoding);
    // At most three bytes for four base64 characters, at most one for each quoted-printable one
    // (GMime's own bound for base64 leaves a third more room than that, which would stay with
    // the bytes).
    const qsizetype room = encoding == GMIME_CONTENT_ENCODING_BASE64 ? raw->size() / 4 * 3 + 3 : raw->size() + 2;
    QByteArray bytes(room, Qt::Uninitialized);
    const size_t n = g_mime_encoding_flush(&decoder, raw->constData(), static_cast<size_t>(raw->size()), bytes.data());
    bytes.truncate(static_cast<qsizetype>(n));
    if (!wantBase64 || encoding != GMIME_CONTENT_ENCODING_BASE64 || raw->isEmpty())
        return {bytes, {}};
    // The content ends before the line break that belongs to the next boundary; its last line
    // has its own CRLF only when the message left a blank line there.
    if (!raw->endsWith("\r\n"))
        raw->append("\r\n", 2);
    if (!mailsupport::isBase64Body(*raw, bytes.size()))
        return {bytes, {}};
    return {bytes, *std::move(raw)};
}

QByteArray messageBytes(GMimeMessage* message) {
    GObjectPtr<GMimeStream> output(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, output.get());
    return bytesOf(output.get());
}

QString mimeTypeOf(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (!type)
        return QStringLiteral("text/plain");
    const char* media = g_mime_content_type_get_media_type(type);
    const char* sub = g_mime_content_type_get_media_subtype(type);
    return (QString::fromLatin1(media ? media : "") + QLatin1Char('/') + QString::fromLatin1(sub ? sub : "")).toLower();
}

QString fileNameOf(GMimeObject* object) {
    const char* name = nullptr;
    if (GMIME_IS_PART(object)) {
        name = g_mime_part_get_filename(GMIME_PART(object));
    } else {
        name = g_mime_object_get_content_disposition_parameter(object, "filename");
        if (!name)
            name = g_mime_object_get_content_type_parameter(object, "name");
    }
    QString fileName = name ? textFromUnlabelledBytes(name) : QString();
    fileName.remove(QLatin1Char('\r'));
    fileName.remove(QLatin1Char('\n'));
    return fileName;
}

bool hasAttachmentDisposition(GMimeObject* object) {
    const char* disposition = g_mime_object_get_disposition(object);
    return disposition && g_ascii_strcasecmp(disposition, GMIME_DISPOSITION_ATTACHMENT) == 0;
}

std::u32string codePointsOf(QStringView text) {
    const QList<uint> list = text.toUcs4();
    std::u32string points;
    points.reserve(static_cast<size_t>(list.size()));
    for (uint c : list)
        points.push_back(static_cast<char32_t>(c));
    return points;
}

qsizetype utf8Length(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// "name.ext" → "name (n).ext"; "name" → "name (n)".
QString numberedName(const QString& name, int n) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0)
        return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

// ---- Decoded sections ------------------------------------------------------------------------

// The named character references of HTML 4 for U+00A0..U+00FF, in code point order.
constexpr const char* kLatin1EntityNames[] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

struct NamedEntity {
    const char* name;
    char32_t code;
};
constexpr NamedEntity kOtherEntities[] = {
    {"amp", U'&'},         {"lt", U'<'},          {"gt", U'>'},          {"quot", U'"'},        {"apos", U'\''},
    {"OElig", U'\u0152'},  {"oelig", U'\u0153'},  {"Scaron", U'\u0160'}, {"scaron", U'\u0161'}, {"Yuml", U'\u0178'},
    {"Zcaron", U'\u017D'}, {"zcaron", U'\u017E'}, {"circ", U'\u02C6'},   {"tilde", U'\u02DC'},  {"ensp", U'\u2002'},
    {"emsp", U'\u2003'},   {"thinsp", U'\u2009'}, {"zwnj", U'\u200C'},   {"zwj", U'\u200D'},    {"ndash", U'\u2013'},
    {"mdash", U'\u2014'},  {"lsquo", U'\u2018'},  {"rsquo", U'\u2019'},  {"sbquo", U'\u201A'},  {"ldquo", U'\u201C'},
    {"rdquo", U'\u201D'},  {"bdquo", U'\u201E'},  {"dagger", U'\u2020'}, {"Dagger", U'\u2021'}, {"bull", U'\u2022'},
    {"hellip", U'\u2026'}, {"permil", U'\u2030'}, {"lsaquo", U'\u2039'}, {"rsaquo", U'\u203A'}, {"euro", U'\u20AC'},
    {"trade", U'\u2122'}};

std::optional<char32_t> entityValue(QStringView name) {
    if (name.startsWith(u'#')) {
        const bool hex = name.size() > 1 && (name[1] == u'x' || name[1] == u'X');
        bool ok = false;
        const uint code = name.sliced(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::nullopt;
        return static_cast<char32_t>(code);
    }
    for (std::size_t i = 0; i < std::size(kLatin1EntityNames); ++i)
        if (name == QLatin1String(kLatin1EntityNames[i]))
            return static_cast<char32_t>(0xA0 + i);
    for (const NamedEntity& e : kOtherEntities)
        if (name == QLatin1String(e.name))
            return e.code;
    return std::nullopt;
}

// Elements after whose tags a browser starts a new line (or, for cells, leaves a gap).
bool breaksLine(QStringView tag) {
    static const char* const kBlocks[] = {"br",    "p",      "div",    "tr",         "td",      "th",      "li",
                                          "ul",    "ol",     "dl",     "dt",         "dd",      "table",   "h1",
                                          "h2",    "h3",     "h4",     "h5",         "h6",      "hr",      "pre",
                                          "title", "header", "footer", "blockquote", "section", "article", "address",
                                          "tbody", "thead",  "tfoot",  "caption",    "center",  "form",    "body"};
    for (const char* block : kBlocks)
        if (tag.compare(QLatin1String(block), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString childNumber(const QString& prefix, int index) {
    return prefix.isEmpty() ? QString::number(index) : prefix + QLatin1Char('.') + QString::number(index);
}

// Collects the sections of one message and, through its forwarded messages, of those inside it.
class SectionCollector {
public:
    SectionCollector(GMimeParserOptions* options, int maxNesting) : m_options(options), m_maxNesting(maxNesting) {}

    void message(GMimeMessage* message, const QString& number, int nesting) {
        const std::vector<Header> headers = headersOf(GMIME_OBJECT(message));
        for (const char* name : {"Subject", "From", "To", "Cc", "Reply-To"}) {
            const std::optional<QString> value = decodedHeader(m_options, headers, name, true);
            if (!value || value->isEmpty())
                continue;
            DecodedSection section;
            section.kind = DecodedSection::Kind::Header;
            section.header = QString::fromLatin1(name);
            section.partNumber = number;
            section.text = *value;
            m_sections.push_back(std::move(section));
        }
        if (GMimeObject* root = g_mime_message_get_mime_part(message))
            body(root, number, nesting, 1);
    }

    std::vector<DecodedSection> take() { return std::move(m_sections); }

private:
    void body(GMimeObject* root, const QString& number, int nesting, int depth) {
        if (GMIME_IS_MULTIPART(root))
            multipart(GMIME_MULTIPART(root), number, nesting, depth);
        else
            leaf(root, childNumber(number, 1), nesting);
    }

    void multipart(GMimeMultipart* multipart, const QString& number, int nesting, int depth) {
        if (depth > kMaxMultipartDepth)
            return;
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            GMimeObject* child = g_mime_multipart_get_part(multipart, i);
            if (GMIME_IS_MULTIPART(child))
                this->multipart(GMIME_MULTIPART(child), childNumber(number, i + 1), nesting, depth + 1);
            else
                leaf(child, childNumber(number, i + 1), nesting);
        }
    }

    void leaf(GMimeObject* object, const QString& number, int nesting) {
        DecodedSection section;
        section.partNumber = number;
        section.contentType = mimeTypeOf(object);
        section.fileName = fileNameOf(object);
        if (!section.fileName.isEmpty()) {
            DecodedSection name = section;
            name.kind = DecodedSection::Kind::AttachmentName;
            name.text = section.fileName;
            m_sections.push_back(std::move(name));
        }
        if (GMIME_IS_MESSAGE_PART(object)) {
            GMimeMessage* embedded = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            if (embedded && nesting < m_maxNesting)
                message(embedded, number, nesting + 1);
            return;
        }
        if (!GMIME_IS_PART(object))
            return;
        const QByteArray bytes = decodedContent(GMIME_PART(object), false).bytes;
        if (section.contentType.startsWith(QLatin1String("text/"))) {
            section.kind = DecodedSection::Kind::Text;
            section.text = textFromCharset(bytes, g_mime_object_get_content_type_parameter(object, "charset"));
            if (section.contentType == QLatin1String("text/html"))
                section.text = htmlToText(section.text);
        } else {
            section.kind = DecodedSection::Kind::Attachment;
            section.content = bytes;
        }
        m_sections.push_back(std::move(section));
    }

    GMimeParserOptions* m_options;
    int m_maxNesting;
    std::vector<DecodedSection> m_sections;
};

} // namespace

std::optional<QString> MessagePart::headerField(int number) const {
    if (number == field::ContentType)
        return contentType;
    const char* name = headerNameOf(number);
    if (!name)
        return std::nullopt;
    const QString wanted = QString::fromLatin1(name);
    for (QStringView line : QStringView(headerBlock).split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && line.first(colon).trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return line.sliced(colon + 1).trimmed().toString();
    }
    return std::nullopt;
}

struct ParsedMessage::Impl {
    QString attachmentDirectory;

    std::optional<QString> sender;
    std::optional<QString> to;
    std::optional<QString> cc;
    std::optional<QString> bcc;
    std::optional<QString> subject;
    QString body;
    std::vector<std::pair<QString, QString>> headers; // top-level name and unfolded value, in order
    QString headerBlock;
    std::vector<MessagePart> parts;
    std::vector<QString> partTypes; // lower-case "type/subtype" of each part, for choosing the body
    QStringList saved;
    // What was written to each saved file, and the file as it stood right after.
    struct SavedFile {
        SavedAttachment attachment;
        struct stat written;
    };
    std::vector<SavedFile> savedFiles; // in the order of `saved`

    // The attachment directory while a Decode saves into it.
    std::unique_ptr<FileDescriptor> directory;

    void clearDecoded() {
        sender.reset();
        to.reset();
        cc.reset();
        bcc.reset();
        subject.reset();
        body.clear();
        headers.clear();
        headerBlock.clear();
        parts.clear();
        partTypes.clear();
        saved.clear();
        savedFiles.clear();
    }

    // The common part of the decode calls, over a stream of the message.
    bool decodeStream(GMimeStream* stream);
    void walk(GMimeObject* object, int depth);
    void addLeaf(GMimeObject* object);
    void saveAttachment(const QString& fileName, const SavedAttachment& attachment);
};

void ParsedMessage::Impl::walk(GMimeObject* object, int depth) {
    if (!GMIME_IS_MULTIPART(object)) {
        addLeaf(object);
        return;
    }
    if (depth > kMaxMultipartDepth)
        return;
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i)
        walk(g_mime_multipart_get_part(multipart, i), depth + 1);
}

void ParsedMessage::Impl::addLeaf(GMimeObject* object) {
    MessagePart part;
    const std::vector<Header> own = headersOf(object);
    part.headerBlock = headerBlockOf(own);
    for (const Header& h : own) {
        if (hasName(h, "Content-Type")) {
            part.contentType = textFromUnlabelledBytes(h.value);
            break;
        }
    }
    const QString type = mimeTypeOf(object);
    const bool isText = type.startsWith(QLatin1String("text/"));
    part.fileName = fileNameOf(object);
    part.isAttachment = hasAttachmentDisposition(object) || (!part.fileName.isEmpty() && !isText);

    const bool saving = part.isAttachment && directory;
    LeafContent content;
    if (GMIME_IS_MESSAGE_PART(object)) {
        if (GMimeMessage* embedded = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object)))
            content.bytes = messageBytes(embedded);
        part.text = textFromUnlabelledBytes(content.bytes);
    } else if (GMIME_IS_PART(object)) {
        content = decodedContent(GMIME_PART(object), saving);
        // A binary part's bytes are never read as text; widening them to UTF-16 would cost twice
        // their size for nothing (a large attachment's text alone was 1.5 times the message).
        const bool readAsText = isText || (part.contentType && part.contentType->contains(QLatin1String("text/plain"),
                                                                                          Qt::CaseInsensitive));
        if (isText)
            part.text = textFromCharset(content.bytes, g_mime_object_get_content_type_parameter(object, "charset"));
        else if (readAsText)
            part.text = QString::fromLatin1(content.bytes);
        else
            part.content = content.bytes; // shared with the saved attachment's bytes, not copied
    }

    if (saving) {
        QString name = part.fileName;
        if (name.isEmpty() && GMIME_IS_MESSAGE_PART(object))
            name = QStringLiteral("message.eml");
        // The type the message declared goes along with the file; a part without a Content-Type
        // has its type guessed from the name when it is sent on.
        saveAttachment(name, {content.bytes, content.base64, part.contentType ? type.toLatin1() : QByteArray()});
    }
    parts.push_back(std::move(part));
    partTypes.push_back(type);
}

void ParsedMessage::Impl::saveAttachment(const QString& fileName, const SavedAttachment& attachment) {
    const QString name = sanitizeAttachmentName(fileName);
    for (int n = 1; n <= kMaxClashVariants; ++n) {
        const QString candidate = n == 1 ? name : numberedName(name, n);
        const QByteArray native = QFile::encodeName(candidate);
        const int fd =
            ::openat(directory->get(), native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return; // the directory refuses the file: the attachment is not saved
        }
        FileDescriptor file(fd);
        struct stat written {};
        const bool complete =
            writeAll(file.get(), attachment.content.constData(), static_cast<std::size_t>(attachment.content.size())) &&
            ::fstat(file.get(), &written) == 0;
        if (!file.close() || !complete) {
            ::unlinkat(directory->get(), native.constData(), 0);
            return;
        }
        saved.append(QDir(attachmentDirectory).filePath(candidate));
        savedFiles.push_back({attachment, written});
        return;
    }
}

ParsedMessage::ParsedMessage() : m_impl(std::make_unique<Impl>()) {}

ParsedMessage::~ParsedMessage() = default;

void ParsedMessage::setAttachmentDirectory(const QString& directory) {
    m_impl->attachmentDirectory = directory;
}

QString ParsedMessage::attachmentDirectory() const {
    return m_impl->attachmentDirectory;
}

bool ParsedMessage::Decode(int /*mode*/, int /*flags*/, const QString& text) {
    return decodeBytes(toCp1252(text));
}

bool ParsedMessage::decodeBytes(QByteArrayView bytes) {
    m_impl->clearDecoded();
    if (bytes.isEmpty())
        return false;
    initGMimeOnce();
    GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(bytes.constData(), static_cast<size_t>(bytes.size())));
    return m_impl->decodeStream(stream.get());
}

bool ParsedMessage::decodeFile(int fd, qint64 start) {
    m_impl->clearDecoded();
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || start < 0 || start >= st.st_size)
        return false;
    initGMimeOnce();
    // The stream owns what it is given (it closes it), hence a descriptor of its own. Mapped
    // privately and read-only: the file need not be writable.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return false;
    GObjectPtr<GMimeStream> stream(g_mime_stream_mmap_new_with_bounds(own, PROT_READ, MAP_PRIVATE, start, -1));
    if (!stream) {
        ::close(own);
        return false;
    }
    return m_impl->decodeStream(stream.get());
}

bool ParsedMessage::Impl::decodeStream(GMimeStream* stream) {
    Impl& d = *this;
    // The options outlive the message: GMime's header objects keep a pointer to them.
    const ParserOptionsPtr options = makeParserOptions();
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options.get()));
    if (!message)
        return false;

    const std::vector<Header> headers = headersOf(GMIME_OBJECT(message.get()));
    if (headers.empty())
        return false;

    for (const Header& h : headers) {
        const char* name = g_mime_header_get_name(h.header);
        d.headers.emplace_back(QString::fromLatin1(name ? name : ""), textFromUnlabelledBytes(h.value));
    }
    d.headerBlock = headerBlockOf(headers);
    d.sender = decodedHeader(options.get(), headers, "From", true);
    d.to = decodedHeader(options.get(), headers, "To", true);
    d.cc = decodedHeader(options.get(), headers, "Cc", true);
    d.bcc = decodedHeader(options.get(), headers, "Bcc", true);
    d.subject = decodedHeader(options.get(), headers, "Subject", false);

    if (!d.attachmentDirectory.isEmpty()) {
        const int fd = ::open(QFile::encodeName(d.attachmentDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            d.directory = std::make_unique<FileDescriptor>(fd);
    }

    GMimeObject* root = g_mime_message_get_mime_part(message.get());
    if (root && GMIME_IS_MULTIPART(root)) {
        d.walk(root, 1);
        const auto firstBody = [&d](QLatin1String type) -> const MessagePart* {
            for (size_t i = 0; i < d.parts.size(); ++i) {
                if (d.partTypes[i] == type && !d.parts[i].isAttachment)
                    return &d.parts[i];
            }
            return nullptr;
        };
        const MessagePart* body = firstBody(QLatin1String("text/plain"));
        if (!body)
            body = firstBody(QLatin1String("text/html"));
        if (body)
            d.body = body->text;
    } else if (root) {
        // A single-part message: its content is the body, and it is saved when it is an attachment
        // itself; it is not listed as a part.
        d.walk(root, 1);
        if (d.partTypes.front().startsWith(QLatin1String("text/")))
            d.body = d.parts.front().text;
        d.parts.clear();
        d.partTypes.clear();
    }
    d.directory.reset();
    return true;
}

std::optional<QString> ParsedMessage::sender() const {
    return m_impl->sender;
}

std::optional<QString> ParsedMessage::toText() const {
    return m_impl->to;
}

std::optional<QString> ParsedMessage::ccText() const {
    return m_impl->cc;
}

std::optional<QString> ParsedMessage::bccText() const {
    return m_impl->bcc;
}

std::optional<QString> ParsedMessage::subject() const {
    return m_impl->subject;
}

QString ParsedMessage::bodyText() const {
    return m_impl->body;
}

std::optional<QString> ParsedMessage::headerField(int number) const {
    const char* name = headerNameOf(number);
    if (!name)
        return std::nullopt;
    for (const auto& [own, value] : m_impl->headers) {
        if (own.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QString ParsedMessage::headerBlock() const {
    return m_impl->headerBlock;
}

int ParsedMessage::partCount() const {
    return static_cast<int>(m_impl->parts.size());
}

const MessagePart& ParsedMessage::part(int index) const {
    return m_impl->parts.at(static_cast<size_t>(index - 1));
}

QStringList ParsedMessage::savedAttachments() const {
    return m_impl->saved;
}

std::optional<SavedAttachment> ParsedMessage::savedAttachment(const QString& path) const {
    const qsizetype index = m_impl->saved.indexOf(path);
    if (index < 0)
        return std::nullopt;
    const Impl::SavedFile& file = m_impl->savedFiles[static_cast<size_t>(index)];
    struct stat now {};
    if (::lstat(QFile::encodeName(path).constData(), &now) != 0)
        return std::nullopt;
    const struct stat& then = file.written;
    const bool same = S_ISREG(now.st_mode) && now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
                      now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
                      now.st_mtim.tv_nsec == then.st_mtim.tv_nsec && now.st_ctim.tv_sec == then.st_ctim.tv_sec &&
                      now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
    if (!same)
        return std::nullopt;
    return file.attachment;
}

std::vector<DecodedSection> decodedSections(QByteArrayView bytes, int maxNesting) {
    if (bytes.isEmpty())
        return {};
    initGMimeOnce();
    const ParserOptionsPtr options = makeParserOptions();
    // The parser reads the caller's bytes where they are instead of a copy (a memory stream made
    // from a buffer copies it, grown to a power of two): the array wraps them without taking
    // them, nothing writes to the stream, and everything made from it is gone before they are.
    GByteArray* wrapped = g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(bytes.constData())),
                                                static_cast<gsize>(bytes.size()));
    const auto release = qScopeGuard([wrapped] { g_byte_array_free(wrapped, FALSE); });
    std::vector<DecodedSection> sections;
    {
        GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(wrapped));
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
        GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
        g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
        GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options.get()));
        if (message) {
            SectionCollector collector(options.get(), maxNesting);
            collector.message(message.get(), QString(), 0);
            sections = collector.take();
        }
    }
    return sections;
}

QString htmlToText(QStringView html) {
    QString text;
    text.reserve(html.size());
    const qsizetype n = html.size();
    qsizetype i = 0;
    // Skips past the end of the element named `tag` (its content is not shown).
    const auto skipElement = [&](QLatin1String tag) {
        const QString closing = QStringLiteral("</") + tag;
        const qsizetype end = html.indexOf(closing, i, Qt::CaseInsensitive);
        if (end < 0) {
            i = n;
            return;
        }
        const qsizetype close = html.indexOf(u'>', end);
        i = close < 0 ? n : close + 1;
    };
    while (i < n) {
        const QChar c = html[i];
        if (c == u'<') {
            if (html.sliced(i).startsWith(QLatin1String("<!--"))) {
                const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
                i = end < 0 ? n : end + 3;
                continue;
            }
            qsizetype nameStart = i + 1;
            const bool opening = !(nameStart < n && html[nameStart] == u'/');
            if (!opening)
                ++nameStart;
            qsizetype nameEnd = nameStart;
            while (nameEnd < n && (html[nameEnd].isLetterOrNumber() || html[nameEnd] == u'-'))
                ++nameEnd;
            if (nameEnd == nameStart && (nameStart >= n || (html[nameStart] != u'!' && html[nameStart] != u'?'))) {
                text += c; // a lone '<' is text
                ++i;
                continue;
            }
            const QStringView tag = html.sliced(nameStart, nameEnd - nameStart);
            // The tag ends at the first '>' outside a quoted attribute value.
            qsizetype end = nameEnd;
            QChar quote;
            while (end < n && (html[end] != u'>' || !quote.isNull())) {
                if (quote.isNull() && (html[end] == u'"' || html[end] == u'\''))
                    quote = html[end];
                else if (html[end] == quote)
                    quote = QChar();
                ++end;
            }
            i = end < n ? end + 1 : n;
            if (opening && tag.compare(QLatin1String("script"), Qt::CaseInsensitive) == 0)
                skipElement(QLatin1String("script"));
            else if (opening && tag.compare(QLatin1String("style"), Qt::CaseInsensitive) == 0)
                skipElement(QLatin1String("style"));
            else if (breaksLine(tag))
                text += QLatin1Char('\n');
            continue;
        }
        if (c == u'&') {
            const qsizetype semicolon = html.indexOf(u';', i + 1);
            if (semicolon > i + 1 && semicolon - i <= 12) {
                if (const std::optional<char32_t> value = entityValue(html.sliced(i + 1, semicolon - i - 1))) {
                    if (*value == U'\u00A0')
                        text += QLatin1Char(' ');
                    else
                        text += QString::fromUcs4(&*value, 1);
                    i = semicolon + 1;
                    continue;
                }
            }
        }
        text += c == QChar(0xA0) ? QChar(u' ') : c;
        ++i;
    }
    return text;
}

QString sanitizeAttachmentName(const QString& name) {
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    std::u32string points = codePointsOf(QStringView(name).sliced(slash + 1));

    const auto isControl = [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); };
    std::erase_if(points, isControl);

    const auto isBlankOrDot = [](char32_t c) { return c == U'.' || QChar::isSpace(c); };
    const auto trimTrailing = [&isBlankOrDot](std::u32string& text) {
        while (!text.empty() && isBlankOrDot(text.back()))
            text.pop_back();
    };
    points.erase(points.begin(), std::find_if_not(points.begin(), points.end(), isBlankOrDot));
    trimTrailing(points);

    qsizetype bytes = 0;
    for (char32_t c : points)
        bytes += utf8Length(c);
    if (qsizetype(points.size()) > kMaxNameCharacters || bytes > kMaxNameBytes) {
        // Keep a short extension and shorten the stem in front of it.
        std::u32string extension;
        const size_t dot = points.rfind(U'.');
        if (dot != std::u32string::npos && dot > 0 && qsizetype(points.size() - dot) <= kMaxKeptExtension)
            extension = points.substr(dot);
        std::u32string stem = points.substr(0, points.size() - extension.size());
        qsizetype characters = kMaxNameCharacters - qsizetype(extension.size());
        qsizetype budget = kMaxNameBytes;
        for (char32_t c : extension)
            budget -= utf8Length(c);
        size_t keep = 0;
        while (keep < stem.size() && characters > 0 && budget >= utf8Length(stem[keep])) {
            budget -= utf8Length(stem[keep]);
            --characters;
            ++keep;
        }
        stem.resize(keep);
        trimTrailing(stem);
        points = stem.empty() ? std::u32string() : stem + extension;
    }

    if (points.empty())
        return QStringLiteral("attachment");
    return QString::fromUcs4(points.data(), qsizetype(points.size()));
}

} // namespace talvo
