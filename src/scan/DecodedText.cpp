// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/DecodedText.h"

#include "common/modGlobals.h"
#include "outside/Cp1252.h"
#include "outside/ParsedMessage.h"
#include "scan/AttachmentText.h"
#include "scan/ScanPass.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace talvo {
namespace {

// Characters of context on each side of a hit in an excerpt, and excerpts per word.
constexpr qsizetype kExcerptContext = 60;
constexpr int kMaxExcerpts = 3;

// The text as the search reads it: characters that a reader does not see as such (soft hyphen,
// zero-width characters) gone, line breaks and no-break spaces blanks, and a blank at each end.
QString searchable(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char(' ');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 0x00AD: // soft hyphen
        case 0x200B: // zero-width space
        case 0x200C: // zero-width non-joiner
        case 0x200D: // zero-width joiner
        case 0x2060: // word joiner
        case 0xFEFF: // zero-width no-break space
            break;
        case u'\r':
        case u'\n':
        case 0x00A0:
        case 0x2028:
        case 0x2029:
            out += QLatin1Char(' ');
            break;
        default:
            out += c;
        }
    }
    out += QLatin1Char(' ');
    return out;
}

QString sourceText(QByteArrayView bytes) {
    return bytes.isValidUtf8() ? QString::fromUtf8(bytes) : fromCp1252(bytes);
}

// One piece of the message prepared for the search.
struct Prepared {
    QString where;
    QString note;
    QString shown;  // searchable()
    QString folded; // shown, case-folded
};

Prepared prepare(QString where, const QString& text, QString note = QString()) {
    Prepared p{std::move(where), std::move(note), searchable(text), QString()};
    p.folded = p.shown.toCaseFolded();
    return p;
}

// A part is named "part #N" or, inside a forwarded message, "part #N.M" (its MIME number).
QString partDescription(const DecodedSection& s) {
    QString d = QStringLiteral("part #%1 (%2").arg(s.partNumber, s.contentType);
    if (!s.fileName.isEmpty())
        d += QStringLiteral(", \"%1\"").arg(s.fileName);
    return d + QLatin1Char(')');
}

QString whereOf(const DecodedSection& s) {
    switch (s.kind) {
    case DecodedSection::Kind::Header:
        if (s.partNumber.isEmpty())
            return QStringLiteral("the %1 header").arg(s.header);
        return QStringLiteral("the %1 header of the forwarded message in part #%2").arg(s.header, s.partNumber);
    case DecodedSection::Kind::AttachmentName:
        return QStringLiteral("the file name of ") + partDescription(s);
    case DecodedSection::Kind::Text:
    case DecodedSection::Kind::Attachment:
        break;
    }
    return partDescription(s);
}

// One line of text around [at, at + length) of `shown`: control characters and runs of white
// space become one blank.
QString excerpt(const QString& shown, qsizetype at, qsizetype length) {
    qsizetype from = std::max<qsizetype>(0, at - kExcerptContext);
    qsizetype to = std::min(shown.size(), at + length + kExcerptContext);
    if (from > 0 && shown[from].isLowSurrogate())
        --from;
    if (to < shown.size() && shown[to].isLowSurrogate())
        ++to;
    QString piece = shown.mid(from, to - from);
    for (QChar& c : piece) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    piece = piece.simplified();
    if (from > 0)
        piece.prepend(QStringLiteral("..."));
    if (to < shown.size())
        piece.append(QStringLiteral("..."));
    return piece;
}

Evidence evidenceIn(const Prepared& p, const QString& word, qsizetype first) {
    Evidence e{p.where, p.note, {}};
    // Case folding keeps the length of almost every text; where it does not, the excerpts are cut
    // from the folded text, which still shows the hit.
    const QString& shown = p.folded.size() == p.shown.size() ? p.shown : p.folded;
    for (qsizetype at = first; at >= 0 && e.excerpts.size() < kMaxExcerpts;
         at = p.folded.indexOf(word, at + word.size()))
        e.excerpts << excerpt(shown, at, word.size());
    return e;
}

} // namespace

QString Evidence::text(const QString& word, const QString& lineBreak) const {
    QString t = QStringLiteral("Found \"%1\" in %2").arg(word, where);
    if (!note.isEmpty())
        t += QStringLiteral(" (%1)").arg(note);
    t += QLatin1Char(':');
    for (const QString& e : excerpts)
        t += lineBreak + QStringLiteral("    ") + e;
    return t;
}

bool mayHideWords(QByteArrayView message) {
    std::string lower;
    lower.resize(static_cast<size_t>(message.size()));
    for (qsizetype i = 0; i < message.size(); ++i) {
        const auto c = static_cast<unsigned char>(message[i]);
        if (c >= 0x80)
            return true;
        lower[static_cast<size_t>(i)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    static constexpr std::string_view kSigns[] = {
        "=?",     "base64", "quoted-printable", "uuencode", "text/html", "message/",  "application/",
        "image/", "audio/", "video/",           "name=",    "name*",     "attachment"};
    const std::string_view text(lower);
    return std::any_of(std::begin(kSigns), std::end(kSigns),
                       [&](std::string_view sign) { return text.find(sign) != std::string_view::npos; });
}

DecodedSearch::DecodedSearch(const QStringList& words)
    : m_signature(QString::fromLatin1(kSignatureLine).toCaseFolded()) {
    for (const QString& word : words)
        m_folded << word.toCaseFolded();
}

DecodedSearch::Result DecodedSearch::search(QByteArrayView message, const std::vector<bool>& skip,
                                            bool withEvidence) const {
    Result result;
    const auto count = static_cast<size_t>(m_folded.size());
    result.found.assign(count, false);
    result.evidence.assign(count, std::nullopt);

    std::vector<Prepared> pieces;
    for (const DecodedSection& s : decodedSections(message)) {
        if (s.kind != DecodedSection::Kind::Attachment) {
            pieces.push_back(prepare(whereOf(s), s.text));
            continue;
        }
        const AttachmentText a = extractAttachmentText(s.content, s.contentType, s.fileName);
        if (a.kind == AttachmentText::Kind::None)
            continue;
        QString note;
        if (a.truncated)
            note = a.problem.isEmpty() ? QStringLiteral("searched only as far as the cap") : a.problem;
        pieces.push_back(prepare(whereOf(s), a.text, note));
    }

    for (const Prepared& p : pieces) {
        if (p.folded.contains(m_signature)) {
            result.signature = true;
            break;
        }
    }

    std::optional<Prepared> source; // made only when a word needs it
    for (size_t i = 0; i < count; ++i) {
        const QString& word = m_folded[static_cast<qsizetype>(i)];
        const bool skipped = i < skip.size() && skip[i];
        if (word.isEmpty() || (skipped && !withEvidence))
            continue;
        for (const Prepared& p : pieces) {
            const qsizetype at = p.folded.indexOf(word);
            if (at < 0)
                continue;
            result.found[i] = !skipped;
            if (withEvidence)
                result.evidence[i] = evidenceIn(p, word, at);
            break;
        }
        if (skipped && !result.evidence[i]) {
            if (!source)
                source = prepare(QStringLiteral("the message source"), sourceText(message));
            const qsizetype at = source->folded.indexOf(word);
            result.evidence[i] = at >= 0 ? evidenceIn(*source, word, at) : Evidence{source->where, {}, {}};
        }
    }
    return result;
}

FileWords findWords(const QString& path, const WordMatcher& matcher, const DecodedSearch& decoded,
                    const FindOptions& options) {
    FileWords words;
    words.raw = matcher.scanFile(path);
    words.found = words.raw.found;
    words.ownMail = words.raw.signature;
    words.evidence.assign(words.found.size(), std::nullopt);
    if (!words.raw.ok() || words.ownMail)
        return words;
    const bool anyFound = words.raw.anyWord();
    const bool allFound = std::all_of(words.found.begin(), words.found.end(), [](bool f) { return f; });
    // The decoded text is read when it may add a word, when a word found raw may stand in a
    // message that is own mail only decoded (an alert sent base64-encoded), and for evidence.
    const bool searchDecoded = options.decoded && (!allFound || anyFound);
    const bool wantEvidence = options.evidence && anyFound;
    if (!searchDecoded && !wantEvidence)
        return words;

    const MappedMessage load(path, options.wholeFileWithoutMarker);
    if (load.result == MessageLoad::Result::Unreadable) {
        words.problem = load.reason;
        return words;
    }
    if (load.result != MessageLoad::Result::Loaded)
        return words;
    const bool decode = searchDecoded && mayHideWords(load.bytes());
    if (!decode && !wantEvidence)
        return words;

    DecodedSearch::Result more = decoded.search(
        load.bytes(), decode ? words.raw.found : std::vector<bool>(words.found.size(), true), options.evidence);
    if (decode) {
        words.ownMail = more.signature;
        for (size_t i = 0; i < words.found.size(); ++i)
            words.found[i] = words.found[i] || more.found[i];
    }
    if (words.ownMail)
        return words;
    if (options.evidence)
        for (size_t i = 0; i < words.found.size(); ++i)
            if (words.found[i])
                words.evidence[i] = std::move(more.evidence[i]);
    return words;
}

} // namespace talvo
