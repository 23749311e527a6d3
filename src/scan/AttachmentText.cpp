// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/AttachmentText.h"

#include "outside/Cp1252.h"
#include "scan/AttachmentTextExtraction.h"

#include <QStringDecoder>
#include <QStringList>
#include <algorithm>

namespace talvo {
namespace attachmenttext {

// The deadline starts running here, so time spent before extraction begins does not count. A
// negative time limit is treated as 0, which makes the first timeUp() stop the extraction.
Extraction::Extraction(AttachmentText& out, const AttachmentTextLimits& limits)
    : m_out(out), m_limits(limits), m_deadline(std::max(0, limits.maxMilliseconds)) {}

qint64 Extraction::roomLeft() const {
    // maxTextBytes counts two bytes per UTF-16 unit, so the room in units is half the cap minus
    // what is already held. With the 8 MB default and 4,194,000 units held, 304 units remain; the
    // result never goes below 0.
    return std::max<qint64>(0, m_limits.maxTextBytes / 2 - m_out.text.size());
}

bool Extraction::append(QStringView text) {
    // Once the cap has been hit, every later append is refused, even an empty one.
    if (m_textFull)
        return false;
    const qint64 room = roomLeft();
    if (text.size() <= room) {
        m_out.text += text;
        return true;
    }
    // Keeps exactly as many units as fit. With room 304 and a high surrogate at index 303, only
    // 303 units are kept, so no half surrogate pair ends the text.
    qsizetype cut = static_cast<qsizetype>(room);
    if (cut > 0 && text[cut - 1].isHighSurrogate())
        --cut; // never leave half a character at the end
    m_out.text += text.first(cut);
    m_textFull = true;
    // This names the text cap only if no problem was named before, because note() keeps the first
    // problem.
    stop(textProblem());
    return false;
}

void Extraction::endLine() {
    // Nothing is added to empty text, so nested text read first does not open with a blank line.
    // The added break counts against the text cap like any other text.
    if (!m_out.text.isEmpty() && !m_out.text.endsWith(QLatin1Char('\n')))
        append(u"\n");
}

qint64 Extraction::expand(qint64 bytes) {
    // With a 64 MB cap, 63 MB already counted and 2 MB asked for, 1 MB is allowed and the counter
    // reaches the cap. Later calls get 0. A request of 0 never stops the extraction.
    const qint64 allowed = std::min(bytes, expansionLeft());
    m_expanded += allowed;
    if (allowed < bytes)
        stop(expansionProblem());
    return allowed;
}

qint64 Extraction::expansionLeft() const {
    return std::max<qint64>(0, m_limits.maxExpandedBytes - m_expanded);
}

bool Extraction::timeUp() {
    // The time limit is only checked when a reader calls this; nothing interrupts a reader that
    // does not call it.
    if (!m_deadline.hasExpired())
        return false;
    stop(timeProblem());
    return true;
}

qint64 Extraction::millisecondsLeft() const {
    // This is clamped so that callers never receive a negative remaining time.
    return std::max<qint64>(0, m_deadline.remainingTime());
}

void Extraction::stop(const QString& problem) {
    // stop() goes further than cutShort(): it also sets the flag that extractNested() checks, so
    // no further nested documents are read.
    cutShort(problem);
    m_stopped = true;
}

void Extraction::cutShort(const QString& problem) {
    note(problem);
    m_out.truncated = true;
}

void Extraction::note(const QString& problem) {
    // Later problems are dropped. For example, a text cap reached after a nesting skip still
    // reports the nesting problem.
    if (m_out.problem.isEmpty())
        m_out.problem = problem;
}

QString Extraction::expansionProblem() const {
    return QStringLiteral("searched as far as %1 of its expanded content").arg(sizeInWords(m_limits.maxExpandedBytes));
}

QString Extraction::textProblem() const {
    return QStringLiteral("searched as far as %1 of its text").arg(sizeInWords(m_limits.maxTextBytes));
}

QString Extraction::timeProblem() const {
    const int ms = std::max(0, m_limits.maxMilliseconds);
    // 5000 ms gives "5 seconds" and 2500 ms gives "2.5 seconds", shown to one decimal place.
    const QString time = ms % 1000 == 0 ? QStringLiteral("%1 seconds").arg(ms / 1000)
                                        : QStringLiteral("%1 seconds").arg(ms / 1000.0, 0, 'f', 1);
    return QStringLiteral("searched as far as it got in %1").arg(time);
}

QString Extraction::nestingProblem() const {
    return QStringLiteral("documents inside it nested more than %1 deep were not searched").arg(m_limits.maxNesting);
}

// Worked values: 8388608 gives "8 MB", 1572864 gives "1.5 MB", 1536 rounds to "2 KB" because
// (1536+512)/1024 is 2, and 1023 gives "1023 bytes".
QString sizeInWords(qint64 bytes) {
    constexpr qint64 kKilo = 1024;
    constexpr qint64 kMega = 1024 * 1024;
    if (bytes >= kMega && bytes % kMega == 0)
        return QStringLiteral("%1 MB").arg(bytes / kMega);
    if (bytes >= kMega)
        return QStringLiteral("%1 MB").arg(double(bytes) / double(kMega), 0, 'f', 1);
    if (bytes >= kKilo)
        return QStringLiteral("%1 KB").arg((bytes + kKilo / 2) / kKilo);
    return QStringLiteral("%1 bytes").arg(bytes);
}

namespace {

using Kind = AttachmentText::Kind;

// The media type without its parameters, in lower case ("text/plain").
QString mediaType(const QString& contentType) {
    // "Text/Plain; charset=utf-8" becomes "text/plain". An empty content type gives an empty
    // string, which matches no claim.
    return contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

QString extensionOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Only the part after the last dot counts: "a.tar.GZ" gives "gz". A name with no dot gives an
    // empty extension.
    return dot < 0 ? QString() : fileName.mid(dot + 1).trimmed().toLower();
}

bool startsWith(QByteArrayView data, const char* prefix) {
    return data.startsWith(QByteArrayView(prefix));
}

// A PDF reader accepts the header anywhere in the first kilobyte.
bool looksLikePdf(QByteArrayView data) {
    return data.first(std::min<qsizetype>(data.size(), 1024)).indexOf(QByteArrayView("%PDF-")) >= 0;
}

bool looksLikeZip(QByteArrayView data) {
    // These are the zip signatures of a local file header and of an end-of-central-directory
    // record (an empty archive).
    return startsWith(data, "PK\x03\x04") || startsWith(data, "PK\x05\x06");
}

bool claimsPdf(const QString& type, const QString& extension) {
    return type == QLatin1String("application/pdf") || extension == QLatin1String("pdf");
}

bool claimsOfficeDocument(const QString& type, const QString& extension) {
    static const QStringList extensions{QStringLiteral("docx"), QStringLiteral("docm"), QStringLiteral("xlsx"),
                                        QStringLiteral("xlsm"), QStringLiteral("pptx"), QStringLiteral("pptm"),
                                        QStringLiteral("odt"),  QStringLiteral("ods"),  QStringLiteral("odp")};
    return extensions.contains(extension) || type.startsWith(QLatin1String("application/vnd.openxmlformats-")) ||
           type.startsWith(QLatin1String("application/vnd.oasis.opendocument."));
}

bool claimsText(const QString& type, const QString& extension) {
    static const QStringList extensions{QStringLiteral("txt"), QStringLiteral("text"), QStringLiteral("csv"),
                                        QStringLiteral("tsv"), QStringLiteral("log"),  QStringLiteral("md"),
                                        QStringLiteral("ini"), QStringLiteral("json"), QStringLiteral("xml"),
                                        QStringLiteral("htm"), QStringLiteral("html"), QStringLiteral("ics"),
                                        QStringLiteral("vcf")};
    return type.startsWith(QLatin1String("text/")) || extensions.contains(extension);
}

// Text files hold no NUL bytes (UTF-16 files, which do, are told by their byte order mark).
bool bytesAreText(QByteArrayView data) {
    // Only the first 64 KB are checked, which bounds the cost on large files.
    return !data.first(std::min<qsizetype>(data.size(), 64 * 1024)).contains('\0');
}

// Plain text: UTF-16 with a byte order mark, UTF-8 when the bytes are valid UTF-8 (a byte order
// mark is dropped), else Windows-1252. Only as many bytes as the text cap can hold are decoded.
void extractPlainText(Extraction& x, QByteArrayView data) {
    if (startsWith(data, "\xFF\xFE") || startsWith(data, "\xFE\xFF")) {
        const bool little = startsWith(data, "\xFF\xFE");
        QByteArrayView body = data.sliced(2);
        // Each UTF-16 unit takes two bytes, so with room for 100 units at most 200 bytes of the
        // body are decoded.
        const qint64 room = x.roomLeft() * 2;
        if (body.size() > room)
            body = body.first(static_cast<qsizetype>(room));
        QStringDecoder decoder(little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                               QStringConverter::Flag::Stateless);
        x.append(QString(decoder.decode(body)));
        // Stop is called after the append, so an append that already hit the cap keeps its own
        // problem; calling stop a second time only sets the flag again.
        if (data.size() - 2 > room)
            x.stop(x.textProblem());
        return;
    }
    if (startsWith(data, "\xEF\xBB\xBF"))
        data = data.sliced(3);
    // Each byte gives at most one UTF-16 unit in either code page.
    const qint64 room = x.roomLeft();
    // In both encodings each byte gives at most one unit, so decoding room bytes cannot overflow
    // the cap.
    const QByteArrayView head = data.size() > room ? data.first(static_cast<qsizetype>(room)) : data;
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8.decode(head);
    x.append(utf8.hasError() ? fromCp1252(head) : text);
    if (data.size() > room)
        x.stop(x.textProblem());
}

QString notADocumentProblem() {
    return QStringLiteral("holds no text of a Word, Excel, PowerPoint or OpenDocument file");
}

// Reads one document (the attachment or a file inside it) into `x`; the kind it was read as.
Kind extractDocument(Extraction& x, QByteArrayView data, const QString& contentType, const QString& fileName) {
    if (data.isEmpty())
        return Kind::None;
    const QString type = mediaType(contentType);
    const QString extension = extensionOf(fileName);
    // Content is sniffed before the claimed type. A PDF header wins over any type or name. A zip
    // counts only if the package reader recognises it; otherwise the claims decide.
    if (looksLikePdf(data)) {
        extractPdfText(x, data);
        return Kind::Pdf;
    }
    if (looksLikeZip(data)) {
        const Kind kind = extractPackageText(x, data);
        if (kind != Kind::None)
            return kind;
    }
    if (claimsPdf(type, extension)) {
        extractPdfText(x, data);
        return Kind::Pdf;
    }
    if (claimsOfficeDocument(type, extension)) {
        // A claimed office file that is not a recognised package is only noted. It is not marked
        // truncated, and it has no kind, so there is nothing to search.
        x.note(notADocumentProblem());
        return Kind::None;
    }
    // A text claim is accepted for non-text/ types only when the bytes also look like text or
    // start with a UTF-16 byte order mark.
    if (claimsText(type, extension) && (type.startsWith(QLatin1String("text/")) || bytesAreText(data) ||
                                        startsWith(data, "\xFF\xFE") || startsWith(data, "\xFE\xFF"))) {
        extractPlainText(x, data);
        return Kind::PlainText;
    }
    return Kind::None;
}

} // namespace

void Extraction::extractNested(QByteArrayView data, const QString& fileName) {
    if (m_stopped)
        return;
    // The attachment is at depth 0. With maxNesting 3, documents at depths 1 to 3 are read and one
    // found at depth 3 is skipped. cutShort does not stop the extraction, so sibling documents are
    // still read.
    if (m_depth >= m_limits.maxNesting) {
        cutShort(nestingProblem()); // only this document is left out
        return;
    }
    ++m_depth;
    endLine();
    // No content type is passed, so the kind comes from the bytes and the file name alone. The
    // kind returned is not used.
    extractDocument(*this, data, QString(), fileName);
    endLine();
    --m_depth;
}

} // namespace attachmenttext

AttachmentText extractAttachmentText(QByteArrayView data, const QString& contentType, const QString& fileName,
                                     const AttachmentTextLimits& limits) {
    AttachmentText result;
    attachmenttext::Extraction extraction(result, limits);
    result.kind = attachmenttext::extractDocument(extraction, data, contentType, fileName);
    // This removes the trailing line breaks that endLine() leaves after nested documents.
    while (result.text.endsWith(QLatin1Char('\n')))
        result.text.chop(1);
    return result;
}

} // namespace talvo
