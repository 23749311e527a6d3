// SPDX-License-Identifier: GPL-3.0-or-later
// Text of office documents: Office Open XML (.docx, .xlsx, .pptx) and OpenDocument (.odt, .ods,
// .odp) are zip packages of XML parts. The package is read from memory with libarchive, only the
// parts that hold what a reader sees are expanded (never more than the expansion cap in all), and
// their XML is walked with QXmlStreamReader, which fetches no external entity or DTD and caps
// what internal entities may expand to. Paragraph, cell and row ends become line breaks; the runs
// of one paragraph join without one, so a word split across runs is whole again.

#include "scan/AttachmentTextExtraction.h"

#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <optional>

namespace talvo::attachmenttext {
namespace {

using Kind = AttachmentText::Kind;

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

ArchivePtr openZip(QByteArrayView data) {
    ArchivePtr zip(archive_read_new());
    if (!zip || archive_read_support_format_zip(zip.get()) != ARCHIVE_OK ||
        archive_read_open_memory(zip.get(), data.data(), static_cast<size_t>(data.size())) != ARCHIVE_OK)
        return {};
    return zip;
}

// Part names compare without regard to case (as the packages' own rules say) and without a
// leading slash.
QString partName(archive_entry* entry) {
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* raw = utf8 ? utf8 : archive_entry_pathname(entry);
    QString name = raw ? QString::fromUtf8(raw).toLower() : QString();
    while (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    return name;
}

// How a part's XML is turned into text.
enum class Style { Word, SharedStrings, Sheet, Slide, OpenDocument, Embedded };

struct Part {
    QString name;
    Style style;
    int rank; // reading order: the main text first, then headers, notes and embedded files
};

enum class Package { None, Word, Excel, PowerPoint, OpenDocument };

Package packageOf(const QStringList& names) {
    if (names.contains(QLatin1String("word/document.xml")))
        return Package::Word;
    if (names.contains(QLatin1String("xl/workbook.xml")))
        return Package::Excel;
    if (names.contains(QLatin1String("ppt/presentation.xml")))
        return Package::PowerPoint;
    if (names.contains(QLatin1String("content.xml")))
        return Package::OpenDocument;
    return Package::None;
}

bool isXmlIn(const QString& name, QLatin1StringView folder, QLatin1StringView stem) {
    if (!name.startsWith(folder) || !name.endsWith(QLatin1String(".xml")))
        return false;
    const QStringView rest = QStringView(name).sliced(folder.size());
    return rest.startsWith(stem) && !rest.contains(QLatin1Char('/'));
}

bool isEmbeddedFile(const QString& name, QLatin1StringView folder) {
    return name.startsWith(folder) && name.size() > folder.size() && !name.endsWith(QLatin1Char('/'));
}

// The parts of `name` worth reading in a package of the given kind; nothing for the others.
std::optional<Part> partFor(Package package, const QString& name) {
    using L = QLatin1StringView;
    switch (package) {
    case Package::Word:
        if (name == L("word/document.xml"))
            return Part{name, Style::Word, 0};
        if (isXmlIn(name, L("word/"), L("header")))
            return Part{name, Style::Word, 1};
        if (isXmlIn(name, L("word/"), L("footer")))
            return Part{name, Style::Word, 2};
        if (name == L("word/footnotes.xml") || name == L("word/endnotes.xml") || name == L("word/comments.xml"))
            return Part{name, Style::Word, 3};
        if (isEmbeddedFile(name, L("word/embeddings/")))
            return Part{name, Style::Embedded, 9};
        break;
    case Package::Excel:
        if (name == L("xl/sharedstrings.xml"))
            return Part{name, Style::SharedStrings, 0};
        if (isXmlIn(name, L("xl/worksheets/"), L("sheet")))
            return Part{name, Style::Sheet, 1};
        if (isEmbeddedFile(name, L("xl/embeddings/")))
            return Part{name, Style::Embedded, 9};
        break;
    case Package::PowerPoint:
        if (isXmlIn(name, L("ppt/slides/"), L("slide")))
            return Part{name, Style::Slide, 0};
        if (isXmlIn(name, L("ppt/notesslides/"), L("notesslide")))
            return Part{name, Style::Slide, 1};
        if (isEmbeddedFile(name, L("ppt/embeddings/")))
            return Part{name, Style::Embedded, 9};
        break;
    case Package::OpenDocument:
        if (name == L("content.xml"))
            return Part{name, Style::OpenDocument, 0};
        // Embedded objects (charts, formulas, other documents) keep their own content.xml.
        if (name.endsWith(L("/content.xml")) && !name.startsWith(L("meta-inf/")))
            return Part{name, Style::OpenDocument, 1};
        break;
    case Package::None:
        break;
    }
    return std::nullopt;
}

// "slide10.xml" after "slide9.xml": names compare by their text, then by their number.
bool readsBefore(const Part& a, const Part& b) {
    static const QRegularExpression numbered(QStringLiteral("^(.*?)(\\d+)(\\.[^/]*)$"));
    if (a.rank != b.rank)
        return a.rank < b.rank;
    const QRegularExpressionMatch ma = numbered.match(a.name);
    const QRegularExpressionMatch mb = numbered.match(b.name);
    if (ma.hasMatch() && mb.hasMatch() && ma.captured(1) == mb.captured(1)) {
        const QString na = ma.captured(2);
        const QString nb = mb.captured(2);
        if (na.size() != nb.size())
            return na.size() < nb.size();
        if (na != nb)
            return na < nb;
    }
    return a.name < b.name;
}

QString damagedProblem() {
    return QStringLiteral("the document is damaged; searched as far as it could be read");
}

// ---- XML ------------------------------------------------------------------------------------

QStringView attribute(const QXmlStreamReader& reader, QLatin1StringView localName) {
    for (const QXmlStreamAttribute& a : reader.attributes())
        if (a.name() == localName)
            return a.value();
    return {};
}

bool isBlockEnd(Style style, QStringView name) {
    using L = QLatin1StringView;
    switch (style) {
    case Style::Word:
        return name == L("p") || name == L("tc") || name == L("tr");
    case Style::SharedStrings:
        return name == L("si");
    case Style::Sheet:
        return name == L("c") || name == L("row");
    case Style::Slide:
        return name == L("p");
    case Style::OpenDocument:
        return name == L("p") || name == L("h") || name == L("table-cell") || name == L("table-row") ||
               name == L("list-item");
    case Style::Embedded:
        break;
    }
    return false;
}

// Walks one XML part and appends what a reader sees; false when the extraction is to stop.
class PartWalker {
public:
    PartWalker(Extraction& x, Style style) : m_x(x), m_style(style) {}

    bool walk(const QByteArray& xml) {
        QXmlStreamReader reader(xml);
        qint64 tokens = 0;
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if ((++tokens & 0x3FF) == 0 && m_x.timeUp())
                return false;
            bool more = true;
            if (token == QXmlStreamReader::StartElement)
                more = start(reader);
            else if (token == QXmlStreamReader::EndElement)
                more = end(reader.name());
            else if (token == QXmlStreamReader::Characters && collecting())
                more = m_x.append(reader.text());
            if (!more)
                return false;
        }
        if (reader.hasError())
            m_x.cutShort(damagedProblem());
        m_x.endLine();
        return true;
    }

private:
    bool inside(QLatin1StringView name) const {
        return std::find(m_open.cbegin(), m_open.cend(), name) != m_open.cend();
    }

    bool start(const QXmlStreamReader& reader) {
        using L = QLatin1StringView;
        const QStringView name = reader.name();
        const bool inRun = !m_open.isEmpty() && m_open.constLast() == L("r");
        m_open.append(name.toString());
        if (m_style == Style::OpenDocument) {
            if (!inside(L("p")) && !inside(L("h")))
                return true;
            if (name == L("s")) {
                bool ok = false;
                const int count = attribute(reader, L("c")).toInt(&ok);
                return m_x.append(QString(ok ? std::clamp(count, 1, 100) : 1, QLatin1Char(' ')));
            }
            if (name == L("tab"))
                return m_x.append(u"\t");
            if (name == L("line-break"))
                return m_x.append(u"\n");
            return true;
        }
        if (name == L("br") || name == L("cr"))
            return m_x.append(u"\n");
        if (name == L("tab") && inRun) // not the tab stops of a paragraph's properties
            return m_x.append(u"\t");
        if (name == L("c"))
            m_cellType = attribute(reader, L("t")).toString();
        return true;
    }

    bool end(QStringView name) {
        if (!m_open.isEmpty())
            m_open.removeLast();
        if (isBlockEnd(m_style, name))
            m_x.endLine();
        return true;
    }

    bool collecting() const {
        using L = QLatin1StringView;
        if (m_open.isEmpty())
            return false;
        const QString& top = m_open.constLast();
        switch (m_style) {
        case Style::OpenDocument:
            return (inside(L("p")) || inside(L("h"))) && !inside(L("tracked-changes"));
        case Style::SharedStrings:
            return top == L("t") && !inside(L("rPh")); // not the phonetic reading
        case Style::Sheet:
            return top == L("t") || (top == L("v") && m_cellType == L("str"));
        case Style::Word:
        case Style::Slide:
            // Alternate content repeats a text box for older readers: read it once.
            return top == L("t") && !inside(L("Fallback"));
        case Style::Embedded:
            break;
        }
        return false;
    }

    Extraction& m_x;
    Style m_style;
    QList<QString> m_open; // names of the open elements, outermost first
    QString m_cellType;
};

// ---- The package ----------------------------------------------------------------------------

// The names of the package's parts; none when the data is no readable zip.
struct Listing {
    QStringList names;
    bool damaged = false;
};

Listing listParts(Extraction& x, QByteArrayView data) {
    Listing listing;
    const ArchivePtr zip = openZip(data);
    if (!zip)
        return listing;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(zip.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        listing.names.append(partName(entry));
        if ((listing.names.size() & 0xFF) == 0 && x.timeUp())
            return listing;
    }
    listing.damaged = status != ARCHIVE_EOF;
    return listing;
}

// The wanted parts, expanded (at most the expansion cap in all), by name.
struct Contents {
    QMap<QString, QByteArray> parts;
    bool damaged = false;
};

Contents readParts(Extraction& x, QByteArrayView data, const QList<Part>& wanted) {
    Contents contents;
    const ArchivePtr zip = openZip(data);
    if (!zip) {
        contents.damaged = true;
        return contents;
    }
    QSet<QString> names;
    for (const Part& part : wanted)
        names.insert(part.name);
    constexpr la_ssize_t kChunk = 64 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while (!x.stopped() &&
           ((status = archive_read_next_header(zip.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN)) {
        const QString name = partName(entry);
        if (!names.contains(name) || contents.parts.contains(name))
            continue; // libarchive skips the data of a part that is not read
        QByteArray& content = contents.parts[name];
        for (;;) {
            if (x.timeUp())
                return contents;
            const la_ssize_t n = archive_read_data(zip.get(), buffer.get(), kChunk);
            if (n == 0)
                break;
            if (n < 0) {
                contents.damaged = true;
                break;
            }
            const qint64 allowed = x.expand(n);
            content.append(buffer.get(), static_cast<qsizetype>(allowed));
            if (allowed < n)
                return contents;
        }
    }
    if (!x.stopped() && status != ARCHIVE_EOF && status != ARCHIVE_OK && status != ARCHIVE_WARN)
        contents.damaged = true;
    return contents;
}

} // namespace

Kind extractPackageText(Extraction& x, QByteArrayView data) {
    const Listing listing = listParts(x, data);
    const Package package = packageOf(listing.names);
    if (package == Package::None)
        return Kind::None;

    QList<Part> wanted;
    for (const QString& name : listing.names)
        if (const std::optional<Part> part = partFor(package, name))
            wanted.append(*part);
    std::sort(wanted.begin(), wanted.end(), readsBefore);

    const Contents contents = readParts(x, data, wanted);
    for (const Part& part : wanted) {
        const auto content = contents.parts.constFind(part.name);
        if (content == contents.parts.cend())
            continue;
        if (part.style == Style::Embedded) {
            x.extractNested(*content, part.name.section(QLatin1Char('/'), -1));
            continue;
        }
        PartWalker walker(x, part.style);
        if (!walker.walk(*content))
            break;
    }
    if (listing.damaged || contents.damaged)
        x.cutShort(damagedProblem());
    return package == Package::OpenDocument ? Kind::OpenDocument : Kind::OfficeOpenXml;
}

} // namespace talvo::attachmenttext
