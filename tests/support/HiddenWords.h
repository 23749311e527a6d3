// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Archived messages that each hide one word from a search of their raw bytes, the way real mail
// does: encoded bodies, charsets, encoded headers, HTML, forwarded messages, attachment names.
// Shared by the tests of the scan pass and of the dry run, which must give the same answers.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <vector>

namespace talvo::test {

// One row of the shared table. The test for each case takes the message, searches for `word`, and
// checks the alert count for the current SearchDecodedText setting. When that count is non-zero,
// the test also compares the evidence against `where` and `excerpt`.
struct HiddenWord {
    // Case label such as "Base64Body"; every case in hiddenWordCases has a different one.
    const char* name;
    const char* word;    // the critical word (UTF-8); blanks as typed
    QByteArray message;  // the mail text, without the archive marker
    const char* where;   // where the evidence says the word is
    const char* excerpt; // text an excerpt of the evidence holds
    int alertsRawOnly;   // alerts with SearchDecodedText=False
    // Only SignatureInBase64Part and RawWordStillFound expect a raw-only alert. Every other case
    // expects 0 raw and 1 decoded, because its word is visible only after decoding.
    int alertsDecoded;   // alerts with SearchDecodedText=True
};

// Builds a fixed header block with CRLF line ends, so every message shares one sender, date and
// Message-ID. `contentHeaders` must end with its own CRLF; the final "\r\n" then adds the blank
// line that ends the headers.
inline QByteArray hiddenHeaders(const QByteArray& subject, const QByteArray& contentHeaders) {
    return "From: Alice <alice@example.org>\r\n"
           "To: Bob <bob@example.org>\r\n"
           "Subject: " +
           subject +
           "\r\n"
           "Date: Mon, 7 Dec 2026 10:15:00 +0100\r\n"
           "Message-ID: <hidden@example.org>\r\n"
           "MIME-Version: 1.0\r\n" +
           contentHeaders + "\r\n";
}

// Wraps base64 at 76 characters per line, each followed by CRLF. For example, 100 characters
// become a 76-character line and a 24-character line; empty input gives an empty result.
inline QByteArray base64Lines(const QByteArray& bytes) {
    const QByteArray b64 = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

// A zip package of the members (name → content), written by Python's zipfile module, the way
// office programs write their documents. Empty when Debian's python3 cannot be run.
inline QByteArray zipPackage(const QJsonObject& members) {
    // If the start fails (for example, no python3), waitForFinished returns false, so the function
    // returns empty.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import io, json, sys, zipfile\n"
                                                       "members = json.load(sys.stdin)\n"
                                                       "out = io.BytesIO()\n"
                                                       "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                                       "    for name, text in members.items():\n"
                                                       "        z.writestr(name, text)\n"
                                                       "sys.stdout.buffer.write(out.getvalue())\n")});
    // Members go to the script as a JSON object on stdin. QJsonObject orders its keys by name, so
    // the zip holds members in sorted name order, not in the order the caller wrote them.
    python.write(QJsonDocument(members).toJson());
    python.closeWriteChannel();
    // The run is given 60 seconds. A timeout or a non-zero exit returns an empty array, which the
    // attachment cases then carry as an empty attachment.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {};
    return python.readAllStandardOutput();
}

// A one-page PDF showing `text` (ASCII) in Helvetica; its cross-reference offsets are exact.
inline QByteArray onePagePdf(const QByteArray& text) {
    // `text` is placed raw inside a PDF string literal, so it must not contain unbalanced
    // parentheses or backslashes.
    const QByteArray content = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
    const QByteArray objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    QByteArray pdf = "%PDF-1.4\n";
    // Six entries: entry 0 is the free-list head, and objects 1 to 5 follow.
    QByteArray xref = "xref\n0 6\n0000000000 65535 f \n";
    for (int i = 0; i < 5; ++i) {
        // The offset is taken before the object is appended, so each entry points at its own "N 0
        // obj". Object 1 sits at 9, after "%PDF-1.4\n", giving "0000000009". Each entry is exactly
        // 20 bytes, as the format requires.
        xref += QByteArray::number(pdf.size()).rightJustified(10, '0') + " 00000 n \n";
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // Captured before the xref table is appended, so startxref holds the byte offset of the "xref"
    // keyword.
    const qsizetype start = pdf.size();
    return pdf + xref + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(start) + "\n%%EOF\n";
}

// A message with one attachment of `type` named `name` after a short text.
inline QByteArray withAttachment(const QByteArray& type, const QByteArray& name, const QByteArray& content) {
    // The boundary is "b", and the text part has no charset. base64Lines ends with CRLF, so the
    // closing "--b--" starts on its own line.
    return hiddenHeaders("Files", "Content-Type: multipart/mixed; boundary=\"b\"\r\n") +
           "--b\r\nContent-Type: text/plain\r\n\r\nAttached.\r\n--b\r\nContent-Type: " + type +
           "\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(content) + "--b--\r\n";
}

// Every word the table hides, in table order (each case's word is its own).
inline std::vector<HiddenWord> hiddenWordCases() {
    // Reused content headers; each ends with CRLF, as hiddenHeaders requires.
    const QByteArray plain = "Content-Type: text/plain; charset=utf-8\r\n";
    const QByteArray b64 = "Content-Transfer-Encoding: base64\r\n";
    std::vector<HiddenWord> cases;
    cases.push_back({"Base64Body", "merger",
                     hiddenHeaders("Plans", plain + b64) + base64Lines("We agreed on the merger today.\r\n"),
                     "part #1 (text/plain)", "We agreed on the merger today.", 0, 1});
    // The quoted-printable soft break "=\r\n" splits the word in the raw bytes; it is whole only
    // after decoding.
    cases.push_back({"QuotedPrintableSoftBreak", "confidential",
                     hiddenHeaders("Plans", plain + "Content-Transfer-Encoding: quoted-printable\r\n") +
                         "This is strictly confi=\r\ndential, keep it close.\r\n",
                     "part #1 (text/plain)", "strictly confidential, keep", 0, 1});
    // The word is lowercase and the body uppercase, so a decoded match needs case-insensitive
    // comparison beyond ASCII.
    cases.push_back({"Utf8Body",
                     "\xC3\xBC"
                     "bernahme",
                     hiddenHeaders("Plans", plain + "Content-Transfer-Encoding: 8bit\r\n") +
                         "Die \xC3\x9C"
                         "BERNAHME ist beschlossen.\r\n",
                     "part #1 (text/plain)",
                     "Die \xC3\x9C"
                     "BERNAHME ist",
                     0, 1});
    // The body is in ISO-8859-1 while the word and excerpt are UTF-8. The evidence must therefore
    // show the text converted to UTF-8, not the raw Latin-1 bytes.
    cases.push_back({"Latin1Body",
                     "gr\xC3\xB6\xC3\x9F"
                     "e",
                     hiddenHeaders("Plans", "Content-Type: text/plain; charset=iso-8859-1\r\n"
                                            "Content-Transfer-Encoding: 8bit\r\n") +
                         "Die GR\xD6\xDF"
                         "E des Deals.\r\n",
                     "part #1 (text/plain)",
                     "Die GR\xC3\x96\xC3\x9F"
                     "E des",
                     0, 1});
    // The body uses a single-byte windows-1252 character. The excerpt expects its UTF-8 form, and
    // the word expects its lowercase form.
    cases.push_back({"Windows1252Body", "\xC5\x93uvre",
                     hiddenHeaders("Plans", "Content-Type: text/plain; charset=windows-1252\r\n"
                                            "Content-Transfer-Encoding: 8bit\r\n") +
                         "Une \x8C"
                         "UVRE volee.\r\n",
                     "part #1 (text/plain)", "Une \xC5\x92UVRE volee.", 0, 1});
    // The whole subject is B-encoded, so the raw bytes contain only base64.
    cases.push_back(
        {"Rfc2047BSubject", "takeover",
         hiddenHeaders("=?UTF-8?B?" + QByteArray("Hostile takeover \xE2\x80\x93 soon").toBase64() + "?=", plain) +
             "See subject.\r\n",
         "the Subject header", "Hostile takeover \xE2\x80\x93 soon", 0, 1});
    // In the Q-encoding, "=6C" hides the first letter of the word and underscores stand for
    // spaces. The expected excerpt is therefore "Planned layoffs f\xC3\xBCr Q3".
    cases.push_back({"Rfc2047QSubject", "layoffs",
                     hiddenHeaders("=?ISO-8859-1?Q?Planned_=6Cayoffs_f=FCr_Q3?=", plain) + "See subject.\r\n",
                     "the Subject header", "Planned layoffs f\xC3\xBCr Q3", 0, 1});
    // The empty <b></b> splits the word in the raw bytes; only text with the markup removed joins
    // it again.
    cases.push_back({"HtmlSplitByMarkup", "lawsuit",
                     hiddenHeaders("Plans", "Content-Type: text/html; charset=utf-8\r\n") +
                         "<html><body><p>The law<b></b>suit is <i>filed</i>.</p></body></html>\r\n",
                     "part #1 (text/html)", "The lawsuit is filed.", 0, 1});
    // Decimal and hexadecimal character references break up the word, and &nbsp; and &amp; must be
    // resolved to match the excerpt.
    cases.push_back({"HtmlEntities", "insider",
                     hiddenHeaders("Plans", "Content-Type: text/html; charset=utf-8\r\n") +
                         "<div>Pure &#105;ns&#x69;der&nbsp;trading &amp; more</div>\r\n",
                     "part #1 (text/html)", "Pure insider trading & more", 0, 1});
    // Part 2 of the outer message is the forwarded mail. Its fourth inner part is base64, which
    // yields the address "part #2.4".
    cases.push_back({"ForwardedMessage", "bribe",
                     hiddenHeaders("Fwd: old", "Content-Type: multipart/mixed; boundary=\"outer\"\r\n") +
                         "--outer\r\n" + plain +
                         "\r\nSee the forwarded mail.\r\n"
                         "--outer\r\nContent-Type: message/rfc822\r\n\r\n" +
                         hiddenHeaders("Old", "Content-Type: multipart/mixed; boundary=\"inner\"\r\n") + "--inner\r\n" +
                         plain + "\r\nHello.\r\n--inner\r\n" + plain + "\r\nThe notes.\r\n" + "--inner\r\n" + plain +
                         "\r\nMore notes.\r\n--inner\r\n" + plain + b64 + "\r\n" +
                         base64Lines("Pay the bribe on Monday.\r\n") + "--inner--\r\n--outer--\r\n",
                     "part #2.4 (text/plain)", "Pay the bribe on Monday.", 0, 1});
    // The file name itself is an RFC 2047 word. The content is four binary bytes with an explicit
    // length, so the leading NUL is kept.
    cases.push_back({"AttachmentName", "payroll",
                     hiddenHeaders("Files", "Content-Type: multipart/mixed; boundary=\"b\"\r\n") + "--b\r\n" + plain +
                         "\r\nAttached.\r\n"
                         "--b\r\nContent-Type: application/octet-stream\r\n"
                         "Content-Disposition: attachment; filename=\"=?UTF-8?B?" +
                         QByteArray("payroll-2026.bin").toBase64() + "?=\"\r\n" + b64 + "\r\n" +
                         base64Lines(QByteArray("\x00\x01\x02\x03", 4)) + "--b--\r\n",
                     "the file name of part #2 (application/octet-stream, \"payroll-2026.bin\")", "payroll-2026.bin", 0,
                     1});
    cases.push_back({"PdfAttachment", "acquisition",
                     withAttachment("application/pdf", "deal.pdf", onePagePdf("The acquisition closes in May.")),
                     "part #2 (application/pdf, \"deal.pdf\")", "The acquisition closes in May.", 0, 1});
    // The word is split across two <w:t> runs and is whole only when the runs' text is joined.
    cases.push_back(
        {"DocxAttachment", "embezzle",
         withAttachment("application/vnd.openxmlformats-officedocument.wordprocessingml.document", "memo.docx",
                        zipPackage({{QStringLiteral("[Content_Types].xml"),
                                     QStringLiteral("<?xml version=\"1.0\"?><Types xmlns=\"http://schemas."
                                                    "openxmlformats.org/package/2006/content-types\"/>")},
                                    {QStringLiteral("word/document.xml"),
                                     QStringLiteral("<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas."
                                                    "openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p>"
                                                    "<w:r><w:t>Do not embez</w:t></w:r><w:r><w:t>zle funds."
                                                    "</w:t></w:r></w:p></w:body></w:document>")}})),
         "part #2 (application/vnd.openxmlformats-officedocument.wordprocessingml.document, \"memo.docx\")",
         "Do not embezzle funds.", 0, 1});
    cases.push_back(
        {"OdtAttachment", "kickback",
         withAttachment(
             "application/vnd.oasis.opendocument.text", "note.odt",
             zipPackage({{QStringLiteral("mimetype"), QStringLiteral("application/vnd.oasis.opendocument.text")},
                         {QStringLiteral("content.xml"),
                          QStringLiteral("<?xml version=\"1.0\"?><office:document-content xmlns:office="
                                         "\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" xmlns:text="
                                         "\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
                                         "<office:text><text:p>A kickback was paid.</text:p></office:text>"
                                         "</office:body></office:document-content>")}})),
         "part #2 (application/vnd.oasis.opendocument.text, \"note.odt\")", "A kickback was paid.", 0, 1});
    // The blanks in " tree " are part of the word. After decoding, "tree" sits between CRLFs, and
    // the excerpt expects those line breaks as single spaces.
    cases.push_back({"WholeWordAtDecodedLineBreak", " tree ",
                     hiddenHeaders("Garden", plain + b64) + base64Lines("A big\r\ntree\r\nstands there.\r\n"),
                     "part #1 (text/plain)", "A big tree stands there.", 0, 1});
    // The raw search finds "audit" in the plain Subject header. The decoded search is expected to
    // raise no alert, so `where` and `excerpt` stay empty.
    cases.push_back({"SignatureInBase64Part", "audit",
                     hiddenHeaders("audit results", plain + b64) +
                         base64Lines("Report.\r\n\r\nMessage auditing by Varnholt TALVO\r\n"),
                     "", "", 1, 0});
    // The word is plain in the raw bytes, so both settings expect one alert.
    cases.push_back({"RawWordStillFound", "dividend", hiddenHeaders("Plans", plain) + "The dividend is cut.\r\n",
                     "part #1 (text/plain)", "The dividend is cut.", 1, 1});
    // The text is 51 bytes, so it encodes to one 68-character base64 line. left(50) keeps 50
    // characters with no padding or line end: 12 full groups decode to the first 36 bytes, which
    // include "The shortfall is".
    cases.push_back({"TruncatedBase64", "shortfall",
                     hiddenHeaders("Cut", plain + b64) +
                         base64Lines("The shortfall is large, and more text follows here.").left(50),
                     "part #1 (text/plain)", "The shortfall is", 0, 1});
    return cases;
}

} // namespace talvo::test
