// SPDX-License-Identifier: GPL-3.0-or-later
// Attachment text: PDFs, office packages and plain text made by the tests in memory, read back
// through the real readers (poppler in its child process, libarchive, Qt's XML reader); and the
// bounds that keep hostile attachments (zip bombs, looping or broken PDFs, deep nesting, hostile
// XML) from crashing, hanging or reaching outside.

#include "scan/AttachmentText.h"

#include "outside/Cp1252.h"
#include "outside/FileTestSupport.h"

#include <QDir>
#include <QStringList>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/wait.h>
#include <vector>

namespace talvo::test {
namespace {

using Kind = AttachmentText::Kind;

// gtest messages print std::string, so QStrings are converted for them.
std::string show(const QString& s) {
    return s.toStdString();
}

// True when no child process of this one is left, running or unreaped.
bool noChildLeft() {
    // With WNOHANG, waitpid returns 0 while a child still runs and reaps and returns the pid of a
    // finished one. Only -1 with ECHILD therefore means no child at all. A finished child found
    // here is reaped by this very call.
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// ---- Fixtures: zip packages ----------------------------------------------------------------

struct ZipMember {
    QByteArray name;
    QByteArray data;
    qint64 filler = 0; // bytes of `fillerByte` after `data` (a member that expands enormously)
    char fillerByte = '\0';
};

// libarchive's write callback. The client data is the output QByteArray, and returning the full
// length tells libarchive that every byte was taken.
la_ssize_t appendToByteArray(archive*, void* out, const void* buffer, size_t length) {
    static_cast<QByteArray*>(out)->append(static_cast<const char*>(buffer), static_cast<qsizetype>(length));
    return static_cast<la_ssize_t>(length);
}

// A zip file of the members, deflated, written by libarchive.
QByteArray zipOf(const std::vector<ZipMember>& members) {
    QByteArray out;
    // archive_write_free releases the writer on every return path.
    const std::unique_ptr<archive, decltype(&archive_write_free)> zip(archive_write_new(), archive_write_free);
    EXPECT_EQ(archive_write_set_format_zip(zip.get()), ARCHIVE_OK);
    // Without this setting libarchive pads the last block to its block size, adding bytes after
    // the end of the zip.
    EXPECT_EQ(archive_write_set_bytes_in_last_block(zip.get(), 1), ARCHIVE_OK);
    EXPECT_EQ(archive_write_open(zip.get(), &out, nullptr, appendToByteArray, nullptr), ARCHIVE_OK);
    const QByteArray chunk(1024 * 1024, '\0');
    for (const ZipMember& m : members) {
        const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                                  archive_entry_free);
        archive_entry_set_pathname(entry.get(), m.name.constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        // The header must carry the full size, data plus filler, before any bytes are written.
        archive_entry_set_size(entry.get(), m.data.size() + m.filler);
        EXPECT_EQ(archive_write_header(zip.get(), entry.get()), ARCHIVE_OK);
        archive_write_data(zip.get(), m.data.constData(), static_cast<size_t>(m.data.size()));
        const QByteArray fill(chunk.size(), m.fillerByte);
        // The filler goes out in pieces of the 1 MiB chunk, the last one possibly shorter, so no
        // buffer of the full size is needed. A filler of 48 MiB is 48 writes of 1048576 bytes.
        for (qint64 left = m.filler; left > 0; left -= fill.size())
            archive_write_data(zip.get(), fill.constData(), static_cast<size_t>(std::min<qint64>(left, fill.size())));
    }
    EXPECT_EQ(archive_write_close(zip.get()), ARCHIVE_OK);
    return out;
}

const QByteArray kContentTypes = R"(<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";

// root replaces the element name, so the same wrapper serves the header, footer, footnotes and
// styles parts.
QByteArray wordXml(const QByteArray& body, const QByteArray& root = "w:document") {
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           "<" +
           root + R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" + body +
           "</w:body></" + root + ">";
}

// Every package gets the content-types part and word/document.xml first, then any extra members in
// the order given.
QByteArray docx(const QByteArray& body, std::vector<ZipMember> more = {}) {
    std::vector<ZipMember> members{{"[Content_Types].xml", kContentTypes}, {"word/document.xml", wordXml(body)}};
    members.insert(members.end(), more.begin(), more.end());
    return zipOf(members);
}

QByteArray paragraph(const QByteArray& text) {
    return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

const char* const kSheetNs = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
const char* const kDrawingNs = R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")";
const char* const kOdfNs = R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
                           R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
                           R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
                           R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")";

// A slide whose single shape holds the given paragraphs; the notes slide in the tests reuses it.
QByteArray slide(const QByteArray& paragraphs) {
    return QByteArray("<p:sld ") + kDrawingNs +
           R"( xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree><p:sp><p:txBody>)" +
           paragraphs + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// The mimetype member comes first, then content.xml with the given body inside office:body, then a
// bare manifest.
QByteArray odf(const char* mimeType, const QByteArray& body) {
    return zipOf({{"mimetype", mimeType},
                  {"content.xml", QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )") +
                                      kOdfNs + "><office:automatic-styles/><office:body>" + body +
                                      "</office:body></office:document-content>"},
                  {"META-INF/manifest.xml", "<manifest/>"}});
}

// ---- Fixtures: PDF files -------------------------------------------------------------------

// A PDF of numbered objects with a correct cross-reference table. `prevIsItself` makes the
// trailer name its own table as the previous one, a loop for a reader that follows /Prev.
QByteArray pdfOf(const QList<QByteArray>& objects, bool prevIsItself = false) {
    QByteArray pdf("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Each object's offset is taken before the object is written, because the cross-reference
        // table must point at its first byte.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // Entry 0 is the free head of the list, so /Size is one more than the number of objects. Each
    // entry is 20 bytes: a ten-digit offset, a five-digit generation, the 'n' flag and the line
    // end.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // /Root 1 0 R means the first object passed in must be the catalog.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R";
    if (prevIsItself)
        pdf += " /Prev " + QByteArray::number(xref);
    pdf += " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray stream(const QByteArray& content) {
    return "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// One page per text (Windows-1252 bytes in a literal string), in Helvetica. With `kidsLoop`
// the page tree lists itself among its kids.
QByteArray textPdf(const QList<QByteArray>& pages, bool kidsLoop = false, bool prevIsItself = false) {
    // With kidsLoop the kids list starts with 2 0 R, the page tree itself, which /Count does not
    // count.
    QByteArray kids = kidsLoop ? "2 0 R " : "";
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                              {},
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
    for (const QByteArray& text : pages) {
        // Objects 1 to 3 are the catalog, the page tree and the font. Each page then takes two
        // numbers, the page and its content stream. Two pages give pages 4 and 6, contents 5 and
        // 7, and kids "4 0 R 6 0 R ".
        const qsizetype page = objects.size() + 1;
        kids += QByteArray::number(page) + " 0 R ";
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                       "/Contents " +
                       QByteArray::number(page + 1) + " 0 R >>");
        objects.append(stream("BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET"));
    }
    // The page tree is filled in last because its kids are known only after the loop; slot 2 was
    // held empty until now.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
    return pdfOf(objects, prevIsItself);
}

// ---- The table -----------------------------------------------------------------------------

struct Case {
    const char* what;
    QByteArray data;
    const char* contentType;
    const char* fileName;
    Kind kind;
    QStringList found;                     // each must be in the text
    QStringList notFound;                  // none may be in the text
    std::optional<QString> exactText = {}; // the whole text, when the case fixes it
    bool truncated = false;
    QString problem; // a text the problem must hold ("" when there must be none)
};

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Runs one case with the given limits and checks the kind, the words, the exact text and the
// truncated flag. An empty expected problem demands no problem at all; any other is only searched
// for as a part. Every case must also leave no child process behind.
void check(const Case& c, const AttachmentTextLimits& limits = {}) {
    SCOPED_TRACE(c.what);
    const AttachmentText result =
        extractAttachmentText(c.data, QString::fromLatin1(c.contentType), QString::fromUtf8(c.fileName), limits);
    EXPECT_EQ(result.kind, c.kind);
    for (const QString& word : c.found)
        EXPECT_TRUE(result.text.contains(word)) << show(word) << " not in: " << show(result.text.left(500));
    for (const QString& word : c.notFound)
        EXPECT_FALSE(result.text.contains(word)) << show(word) << " in: " << show(result.text.left(500));
    if (c.exactText) {
        EXPECT_EQ(show(result.text), show(*c.exactText));
    }
    EXPECT_EQ(result.truncated, c.truncated) << show(result.problem);
    if (c.problem.isEmpty())
        EXPECT_EQ(show(result.problem), "");
    else
        EXPECT_TRUE(result.problem.contains(c.problem)) << show(result.problem);
    EXPECT_TRUE(noChildLeft());
}

TEST(AttachmentTextTest, ReadsTheTextOfEachKind) {
    // Each kind is recognised from its bytes before its name or type, as the PDF named notes.txt
    // and the package named scan0001.bin show. The exact texts fix the joins. PDF pages and
    // document paragraphs go on their own lines, runs and spans are joined, and tabs and repeated
    // spaces are kept. The styles part, phonetic readings, numeric cells and deleted text are left
    // out. Slides come in numeric order before the notes. Plain text loses its byte order mark and
    // final LF but keeps the CR. Binary, image and empty data give Kind::None.
    const std::vector<Case> cases{
        {"a PDF page",
         textPdf({"the confidential report"}),
         "application/pdf",
         "report.pdf",
         Kind::Pdf,
         {},
         {},
         u("the confidential report"),
         false,
         {}},
        {"a PDF of two pages: each page on its own line",
         textPdf({"alpha first", "omega second"}),
         "application/pdf",
         "two.pdf",
         Kind::Pdf,
         {},
         {},
         u("alpha first\nomega second"),
         false,
         {}},
        {"a PDF with a Windows-1252 word",
         textPdf({"\xDC"
                  "bernahme geplant"}),
         "application/octet-stream",
         "x.pdf",
         Kind::Pdf,
         {u("Übernahme geplant")},
         {},
         {},
         false,
         {}},
        {"a PDF told by its header, whatever its name",
         textPdf({"hidden header"}),
         "text/plain",
         "notes.txt",
         Kind::Pdf,
         {u("hidden header")},
         {},
         {},
         false,
         {}},
        {"a .docx with a word split across runs",
         docx("<w:p><w:r><w:t>the confi</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>dential</w:t></w:r>"
              "<w:r><w:tab/><w:t xml:space=\"preserve\"> plan</w:t></w:r></w:p>" +
              paragraph("second &amp; last")),
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         "plan.docx",
         Kind::OfficeOpenXml,
         {},
         {},
         u("the confidential\t plan\nsecond & last"),
         false,
         {}},
        {"a .docx with a table, a header, a footer and footnotes",
         docx("<w:tbl><w:tr><w:tc>" + paragraph("cell one") + "</w:tc><w:tc>" + paragraph("cell two") +
                  "</w:tc></w:tr></w:tbl>",
              {{"word/header1.xml", wordXml(paragraph("page header"), "w:hdr")},
               {"word/footer1.xml", wordXml(paragraph("page footer"), "w:ftr")},
               {"word/footnotes.xml", wordXml(paragraph("a footnote"), "w:footnotes")},
               {"word/styles.xml", wordXml(paragraph("style sample"), "w:styles")}}),
         "application/octet-stream",
         "x.docx",
         Kind::OfficeOpenXml,
         {},
         {},
         u("cell one\ncell two\npage header\npage footer\na footnote"),
         false,
         {}},
        {"a .docx told by its members, whatever its name",
         docx(paragraph("by content")),
         "application/octet-stream",
         "scan0001.bin",
         Kind::OfficeOpenXml,
         {},
         {},
         u("by content"),
         false,
         {}},
        {"an .xlsx: shared strings (rich and plain), inline strings and formula text",
         zipOf({{"[Content_Types].xml", kContentTypes},
                {"xl/workbook.xml", "<workbook/>"},
                {"xl/sharedStrings.xml", QByteArray("<sst ") + kSheetNs +
                                             "><si><t>Quarterly</t></si><si><r><t>take</t></r><r><t>over</t></r></si>"
                                             "<si><t>Kanji</t><rPh><t>PHONETIC</t></rPh></si></sst>"},
                {"xl/worksheets/sheet1.xml",
                 QByteArray("<worksheet ") + kSheetNs +
                     "><sheetData><row><c t=\"s\"><v>0</v></c><c><v>4711</v></c>"
                     "<c t=\"inlineStr\"><is><t>inline secret</t></is></c></row>"
                     "<row><c t=\"str\"><f>A1</f><v>formula text</v></c></row></sheetData></worksheet>"}}),
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
         "book.xlsx",
         Kind::OfficeOpenXml,
         {},
         {},
         u("Quarterly\ntakeover\nKanji\ninline secret\nformula text"),
         false,
         {}},
        {"a .pptx: slides in their order (slide10 after slide2), then the notes",
         zipOf({{"[Content_Types].xml", kContentTypes},
                {"ppt/presentation.xml", "<presentation/>"},
                {"ppt/slides/slide10.xml", slide("<a:p><a:r><a:t>tenth</a:t></a:r></a:p>")},
                {"ppt/slides/slide1.xml", slide("<a:p><a:r><a:t>first </a:t></a:r><a:r><a:t>slide</a:t></a:r><a:br/>"
                                                "<a:r><a:t>broken line</a:t></a:r></a:p>")},
                {"ppt/slides/slide2.xml", slide("<a:p><a:r><a:t>second</a:t></a:r></a:p>")},
                {"ppt/notesSlides/notesSlide1.xml", slide("<a:p><a:r><a:t>speaker note</a:t></a:r></a:p>")}}),
         "application/vnd.openxmlformats-officedocument.presentationml.presentation",
         "deck.pptx",
         Kind::OfficeOpenXml,
         {},
         {},
         u("first slide\nbroken line\nsecond\ntenth\nspeaker note"),
         false,
         {}},
        {"an .odt: spans join, spaces and tabs, headings, deleted text left out",
         odf("application/vnd.oasis.opendocument.text",
             "<office:text><text:tracked-changes><text:changed-region><text:deletion><text:p>struck out</text:p>"
             "</text:deletion></text:changed-region></text:tracked-changes>"
             "<text:h>Heading</text:h><text:p>the confi<text:span>dential</text:span><text:s text:c=\"2\"/>plan"
             "<text:tab/>end</text:p>\n  <text:p>line<text:line-break/>break</text:p></office:text>"),
         "application/vnd.oasis.opendocument.text",
         "minutes.odt",
         Kind::OpenDocument,
         {},
         {},
         u("Heading\nthe confidential  plan\tend\nline\nbreak"),
         false,
         {}},
        {"an .ods: a cell a line, repeated empty cells not expanded",
         odf("application/vnd.oasis.opendocument.spreadsheet",
             "<office:spreadsheet><table:table><table:table-row><table:table-cell><text:p>Budget</text:p>"
             "</table:table-cell><table:table-cell table:number-columns-repeated=\"16000\"/>"
             "<table:table-cell><text:p>geheim</text:p></table:table-cell></table:table-row></table:table>"
             "</office:spreadsheet>"),
         "application/octet-stream",
         "sheet.ods",
         Kind::OpenDocument,
         {},
         {},
         u("Budget\ngeheim"),
         false,
         {}},
        {"an .odp",
         odf("application/vnd.oasis.opendocument.presentation",
             "<office:presentation><draw:page><draw:frame><draw:text-box><text:p>slide words</text:p>"
             "</draw:text-box></draw:frame></draw:page></office:presentation>"),
         "application/vnd.oasis.opendocument.presentation",
         "talk.odp",
         Kind::OpenDocument,
         {},
         {},
         u("slide words"),
         false,
         {}},
        {"plain text in UTF-8",
         "\xC3\x9C"
         "bernahme geplant\r\n",
         "text/plain",
         "note",
         Kind::PlainText,
         {},
         {},
         u("Übernahme geplant\r"),
         false,
         {}},
        {"plain text with a UTF-8 byte order mark",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9",
         "text/plain",
         "",
         Kind::PlainText,
         {},
         {},
         u("café"),
         false,
         {}},
        {"plain text in Windows-1252",
         "\x80 f\xFCr \x84Gr\xFC\xDF"
         "e\x93",
         "application/octet-stream",
         "memo.txt",
         Kind::PlainText,
         {},
         {},
         fromCp1252("\x80 f\xFCr \x84Gr\xFC\xDF"
                    "e\x93"),
         false,
         {}},
        {"plain text in UTF-16 with its byte order mark",
         QByteArray("\xFF\xFEH\0i\0!\0", 8),
         "",
         "list.csv",
         Kind::PlainText,
         {},
         {},
         u("Hi!"),
         false,
         {}},
        {"binary bytes under a text name",
         QByteArray("MZ\0\0\x90\0binary", 12),
         "application/octet-stream",
         "setup.txt",
         Kind::None,
         {},
         {},
         u(""),
         false,
         {}},
        {"an image",
         QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16),
         "image/png",
         "logo.png",
         Kind::None,
         {},
         {},
         u(""),
         false,
         {}},
        {"an empty attachment", QByteArray(), "application/pdf", "empty.pdf", Kind::None, {}, {}, u(""), false, {}},
    };
    for (const Case& c : cases)
        check(c);
}

// A zip holding no document members is Kind::None, with a problem only when its name or type
// claimed a document. A package whose XML breaks, or whose zip is cut short, keeps what was read
// before the fault and is marked truncated and damaged. Anything named or typed as a PDF stays
// Kind::Pdf and says it could not be read.
TEST(AttachmentTextTest, DocumentsThatAreNotWhatTheyClaim) {
    const std::vector<Case> cases{
        {"a zip named .docx holding no document",
         zipOf({{"readme.txt", "nothing to see"}}),
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         "report.docx",
         Kind::None,
         {},
         {},
         u(""),
         false,
         u("holds no text of a Word, Excel, PowerPoint or OpenDocument file")},
        {"a zip that claims nothing: not a document, no problem",
         zipOf({{"photos/a.jpg", "\xFF\xD8\xFF"}}),
         "application/zip",
         "photos.zip",
         Kind::None,
         {},
         {},
         u(""),
         false,
         {}},
        {"garbage named .xlsx",
         "this is not a zip at all",
         "application/octet-stream",
         "book.xlsx",
         Kind::None,
         {},
         {},
         u(""),
         false,
         u("holds no text")},
        {"a .docx whose document is not XML",
         zipOf({{"[Content_Types].xml", kContentTypes},
                {"word/document.xml", wordXml(paragraph("kept") + "<w:p><<<not xml")}}),
         "application/octet-stream",
         "bad.docx",
         Kind::OfficeOpenXml,
         {},
         {},
         u("kept"),
         true,
         u("damaged")},
        {"a .docx cut off in the middle",
         docx(paragraph("kept part") + paragraph(QByteArray(4000, 'x'))).left(300),
         "application/octet-stream",
         "cut.docx",
         Kind::OfficeOpenXml,
         {},
         {},
         {},
         true,
         u("damaged")},
        {"garbage behind a PDF header",
         "%PDF-1.7\nthis is no PDF at all\n",
         "application/pdf",
         "fake.pdf",
         Kind::Pdf,
         {},
         {},
         u(""),
         false,
         u("could not be read as a PDF")},
        {"garbage named .pdf",
         "\x01\x02\x03 not a pdf",
         "application/pdf",
         "fake.pdf",
         Kind::Pdf,
         {},
         {},
         u(""),
         false,
         u("could not be read as a PDF")},
    };
    for (const Case& c : cases)
        check(c);
}

// Hostile PDFs come back (text or not) with the reader's child reaped and nothing written.
TEST(AttachmentTextTest, HostilePdfsReturnWithoutHarm) {
    const QByteArray good = textPdf({"first page", "second page"});
    const struct {
        const char* what;
        QByteArray data;
        const char* found; // the text that must still be read, if any
    } cases[]{
        {"a page tree that lists itself", textPdf({"looping tree"}, true), "looping tree"},
        {"a cross-reference table whose previous table is itself", textPdf({"looping xref"}, false, true),
         "looping xref"},
        {"a page whose content stream lies about its length", QByteArray(good).replace("/Length ", "/Length 99999"),
         "first page"},
        {"the first half of a PDF", good.left(good.size() / 2), nullptr},
        {"a PDF without its cross-reference table", good.left(good.indexOf("xref")), nullptr},
        {"random bytes behind a header", "%PDF-1.5\n" + QByteArray(20000, '\xA7'), nullptr},
    };
    ScratchDir dir;
    // The working directory moves to an empty scratch folder for the cases, so any file the reader
    // writes by relative path shows up in the final check. The old directory is restored
    // afterwards.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AttachmentText result =
            extractAttachmentText(c.data, QStringLiteral("application/pdf"), QStringLiteral("x.pdf"));
        EXPECT_EQ(result.kind, Kind::Pdf);
        // A case with text to find must still yield it; one without must at least report a
        // problem.
        if (c.found)
            EXPECT_TRUE(result.text.contains(u(c.found))) << show(result.text);
        else
            EXPECT_FALSE(result.problem.isEmpty()) << show(result.text);
        EXPECT_TRUE(noChildLeft());
    }
    QDir::setCurrent(before);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// A reader that runs out of memory costs the attachment only: the program goes on and says so.
TEST(AttachmentTextTest, APdfReaderOutOfMemoryCostsOnlyTheAttachment) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves the address space of its heap at start-up, so the reader's
    // address-space limit cannot bite in that build.
    GTEST_SKIP() << "the address-space limit cannot be tried under AddressSanitizer";
#endif
    // Two million glyphs on one tall page: the reader needs far more memory for them than the
    // program has spare.
    const QByteArray hungry =
        pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 30000] "
               "/Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>",
               stream("BT /F1 1 Tf 10 29990 Td " +
                      ("(" + QByteArray("never read ").repeated(8) + ") Tj 0 -1 Td\n").repeated(25000) + "ET")});
    // "never read " is 11 bytes, so eight copies give 88 per line, and 25000 lines give 2.2
    // million characters. At size 1, moving down one unit per line from 29990, every line still
    // lies inside the 30000-high page.
    AttachmentTextLimits starved;
    starved.maxPdfMemoryBytes = 1; // the child may not grow beyond the program's own size
    // Sixty seconds, so only the memory limit can cut the reading short.
    starved.maxMilliseconds = 60 * 1000;
    const AttachmentText result =
        extractAttachmentText(hungry, QStringLiteral("application/pdf"), QStringLiteral("a.pdf"), starved);
    EXPECT_EQ(result.kind, Kind::Pdf);
    EXPECT_TRUE(result.truncated);
    EXPECT_TRUE(result.problem.endsWith(u("searched as far as it got"))) << show(result.problem);
    EXPECT_TRUE(noChildLeft());
    // The same document reads whole with the usual allowance.
    EXPECT_EQ(extractAttachmentText(textPdf({"now read"}), {}, QStringLiteral("a.pdf")).text, u("now read"));
}

TEST(AttachmentTextTest, HostileXmlFetchesNothingAndStaysSmall) {
    ScratchDir dir;
    const QString secretFile = dir.write(QStringLiteral("secret.txt"), "leakedword");
    // The external entity names the secret file by its absolute path. The result must keep the
    // words around the entity and never contain the file's word.
    const QByteArray external = "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY x SYSTEM \"file://" +
                                QFile::encodeName(secretFile) + "\">]>" +
                                wordXml(paragraph("before &x; after")).mid(wordXml({}).indexOf("<w:document"));
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY a0 \"lol\">";
    // a0 is "lol" and each later entity holds ten references to the one before. a9 thus stands for
    // 10^9 copies, three billion bytes.
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY a" + QByteArray::number(i) + " \"" +
                  QByteArray("&a").append(QByteArray::number(i - 1)).append(';').repeated(10) + "\">";
    laughs += "]>" + wordXml(paragraph("start &a9; end")).mid(wordXml({}).indexOf("<w:document"));
    // The expansion must not happen. The result holds no long run of "lol" and comes back
    // truncated and marked damaged.
    const std::vector<Case> cases{
        {"an external entity naming a local file",
         zipOf({{"[Content_Types].xml", kContentTypes}, {"word/document.xml", external}}),
         "",
         "x.docx",
         Kind::OfficeOpenXml,
         {u("before"), u("after")},
         {u("leakedword")},
         {},
         false,
         {}},
        {"entities that expand a billion times",
         zipOf({{"[Content_Types].xml", kContentTypes}, {"word/document.xml", laughs}}),
         "",
         "x.docx",
         Kind::OfficeOpenXml,
         {},
         {u("lollollollollollollollollollollollollollol")},
         {},
         true,
         u("damaged")},
    };
    for (const Case& c : cases)
        check(c);
}

TEST(AttachmentTextTest, CapsCutTheSearchShortAndSaySo) {
    // chopped drops the closing tags, so the 48 MB of spaces that follow stay inside the open body
    // element.
    const QByteArray opening =
        wordXml(paragraph("secret before the bomb")).chopped(QByteArray("</w:body></w:document>").size());
    const QByteArray bomb =
        zipOf({{"[Content_Types].xml", kContentTypes}, {"word/document.xml", opening, 48 * 1024 * 1024, ' '}});
    // This package is well formed but carries a footer member of 48 MB of NUL bytes.
    const QByteArray zeros =
        docx(paragraph("secret before the zeros"), {{"word/footer1.xml", {}, 48 * 1024 * 1024, '\0'}});
    // Both must compress below 512 KB; otherwise they would not test the expansion cap at all.
    ASSERT_LT(bomb.size(), 512 * 1024) << "the fixture is no zip bomb";
    ASSERT_LT(zeros.size(), 512 * 1024) << "the fixture is no zip bomb";

    AttachmentTextLimits small;
    // 1 MiB of expanded content, which the expected message calls 1 MB.
    small.maxExpandedBytes = 1024 * 1024;
    small.maxMilliseconds = 60 * 1000; // only the cap under test may cut these short
    const QString expansion = u("searched as far as 1 MB of its expanded content");
    check({"a document that expands to 48 MB",
           bomb,
           "",
           "bomb.docx",
           Kind::OfficeOpenXml,
           {u("secret before the bomb")},
           {},
           {},
           true,
           expansion},
          small);
    check({"a member of 48 MB of zeros",
           zeros,
           "",
           "zeros.docx",
           Kind::OfficeOpenXml,
           {u("secret before the zeros")},
           {},
           {},
           true,
           expansion},
          small);

    AttachmentTextLimits tiny;
    // longText is 7000 bytes, so each capped case keeps exactly its first 1024 characters.
    tiny.maxTextBytes = 2 * 1024; // 1024 UTF-16 units
    tiny.maxMilliseconds = 60 * 1000;
    const QString text = u("searched as far as 2 KB of its text");
    const QByteArray longText = QByteArray("needle ").repeated(1000);
    // The last case is exactly 1024 characters, right at the cap, and comes back whole and not
    // truncated.
    const Case textCases[]{
        {"plain text over the text cap",
         longText,
         "text/plain",
         "a.txt",
         Kind::PlainText,
         {u("needle")},
         {},
         QString::fromLatin1(longText.left(1024)),
         true,
         text},
        {"a document over the text cap",
         docx(paragraph(longText)),
         "",
         "a.docx",
         Kind::OfficeOpenXml,
         {},
         {},
         QString::fromLatin1(longText.left(1024)),
         true,
         text},
        {"a PDF over the text cap",
         textPdf(QList<QByteArray>(30, QByteArray("needle ").repeated(10))),
         "",
         "a.pdf",
         Kind::Pdf,
         {u("needle")},
         {},
         {},
         true,
         text},
        {"text just under the cap is whole",
         longText.left(1024),
         "text/plain",
         "a.txt",
         Kind::PlainText,
         {},
         {},
         QString::fromLatin1(longText.left(1024)),
         false,
         {}},
    };
    for (const Case& c : textCases) {
        check(c, tiny);
        // Each case is read a second time to check that the text itself stays within the cap, at
        // two bytes per UTF-16 unit.
        const AttachmentText result =
            extractAttachmentText(c.data, QString::fromLatin1(c.contentType), QString::fromLatin1(c.fileName), tiny);
        EXPECT_LE(result.text.size() * 2, tiny.maxTextBytes) << c.what;
    }
}

// With no time left nothing is read, the result says why, and the PDF reader's child is gone.
TEST(AttachmentTextTest, TheTimeLimitStopsEveryReader) {
    AttachmentTextLimits none;
    // A limit of 0 ms leaves no time at all, so both readers stop before any text and report
    // truncation.
    none.maxMilliseconds = 0;
    const QString time = u("searched as far as it got in 0 seconds");
    const Case cases[]{
        {"a PDF", textPdf({"late"}), "", "a.pdf", Kind::Pdf, {}, {u("late")}, {}, true, time},
        {"a .docx", docx(paragraph("late")), "", "a.docx", Kind::OfficeOpenXml, {}, {u("late")}, {}, true, time},
    };
    for (const Case& c : cases)
        check(c, none);
}

// Documents inside documents are read down to the nesting limit; deeper ones are left out and named.
TEST(AttachmentTextTest, EmbeddedDocumentsAreReadToTheNestingLimit) {
    const QByteArray innermost = docx(paragraph("level three"));
    const QByteArray middle = docx(paragraph("level two"), {{"word/embeddings/inner.docx", innermost}});
    // The outer package embeds the middle one, a PDF and a binary member. In the first check the
    // problem must stay empty, so the binary member raises no problem.
    const QByteArray outer = docx(paragraph("level one"), {{"word/embeddings/Microsoft_Word_Document.docx", middle},
                                                           {"word/embeddings/scan.pdf", textPdf({"embedded pdf"})},
                                                           {"word/embeddings/oleObject1.bin", "\xD0\xCF\x11\xE0"}});
    const QByteArray sheet =
        zipOf({{"xl/workbook.xml", "<workbook/>"},
               {"xl/embeddings/doc.odt", odf("application/vnd.oasis.opendocument.text",
                                             "<office:text><text:p>odt in xlsx</text:p></office:text>")}});
    AttachmentTextLimits deep;
    deep.maxNesting = 3;
    check({"every level within the limit",
           outer,
           "",
           "a.docx",
           Kind::OfficeOpenXml,
           {u("level one"), u("level two"), u("level three"), u("embedded pdf")},
           {},
           {},
           false,
           {}},
          deep);
    // The spreadsheet has no content-types part, yet it is read as a package and its embedded .odt
    // is still read.
    check({"an .odt inside an .xlsx", sheet, "", "a.xlsx", Kind::OfficeOpenXml, {}, {}, u("odt in xlsx"), false, {}},
          deep);
    AttachmentTextLimits shallow;
    // The outer document is at depth 0. The middle package and the PDF sit at depth 1 and are
    // still read. The innermost sits at depth 2, past the limit of 1, so its text is missing, the
    // result is truncated and the problem names the limit.
    shallow.maxNesting = 1;
    check({"the third level is past the limit",
           outer,
           "",
           "a.docx",
           Kind::OfficeOpenXml,
           {u("level one"), u("level two"), u("embedded pdf")},
           {u("level three")},
           {},
           true,
           u("documents inside it nested more than 1 deep were not searched")},
          shallow);
}

} // namespace
} // namespace talvo::test
