// SPDX-License-Identifier: GPL-3.0-or-later
// The outgoing message builder, checked by reading its output back with GMime's parser.
#include "outside/MailSupport.h"
#include "outside/MailTransport.h"
#include "support/MimeCheck.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace talvo::test {
namespace {

using mailsupport::GObjectPtr;

// Parses raw message bytes with GMime, initialising it first; a null pointer comes back when no
// message can be built, which every caller asserts against before use.
GObjectPtr<GMimeMessage> parse(const QByteArray& bytes) {
    mailsupport::initGMime();
    GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(bytes.constData(), static_cast<size_t>(bytes.size())));
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return GObjectPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// The content of a leaf part with its transfer encoding undone.
QByteArray decodedContent(GMimeObject* object) {
    // Writing the part's data wrapper to a memory stream undoes its transfer encoding, so base64
    // or quoted-printable content comes back as the original bytes; object must be a leaf part,
    // not a multipart.
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, out.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
}

QByteArray headerBlock(const QByteArray& message) {
    // Keeps the headers including the CRLF that ends the last header line: the +2 takes in that
    // CRLF but not the empty line after it.
    return message.left(message.indexOf("\r\n\r\n") + 2);
}

// Every header line of the top level, unfolded, as "Name: value".
QStringList headerLines(const QByteArray& message) {
    // Splits on LF, drops CRs, and joins lines that start with a space or tab to the previous one,
    // so a folded header becomes one string with the fold's whitespace kept; blank lines are
    // skipped.
    QStringList lines;
    for (const QByteArray& line : headerBlock(message).split('\n')) {
        const QString text = QString::fromUtf8(line).remove(QLatin1Char('\r'));
        if (text.isEmpty())
            continue;
        if ((text.startsWith(QLatin1Char(' ')) || text.startsWith(QLatin1Char('\t'))) && !lines.isEmpty())
            lines.back() += text;
        else
            lines << text;
    }
    return lines;
}

QStringList headerNames(const QByteArray& message) {
    // Names are lower-cased so counts do not depend on how the builder capitalises them, such as
    // Message-Id against Message-ID.
    QStringList names;
    for (const QString& line : headerLines(message))
        names << line.section(QLatin1Char(':'), 0, 0).toLower();
    return names;
}

OutgoingMail simpleMail() {
    // Its text uses lone CR breaks; several tests expect it back as "Word found: secret\r\n\r\n"
    // and the signature with CRLF after the conversion.
    OutgoingMail mail;
    mail.from = QStringLiteral("TALVO <talvo@example.org>");
    mail.to = QStringLiteral("Reviewer <reviewer@example.org>");
    mail.subject = QStringLiteral("TALVO Found a Word");
    mail.text = QStringLiteral("Word found: secret\r\rMessage auditing by Varnholt TALVO\r");
    return mail;
}

QByteArray allByteValues(int rounds) {
    // Returns rounds × 256 bytes, each round every byte value from 0 to 255 in order, so 40 rounds
    // give 10240 bytes including NUL, CR and LF.
    QByteArray bytes;
    for (int r = 0; r < rounds; ++r)
        for (int b = 0; b < 256; ++b)
            bytes += static_cast<char>(b);
    return bytes;
}

// Each raw message is checked byte by byte: every LF must follow a CR, every CR must precede an
// LF, no line may exceed the limit, and no byte may have its high bit set.
TEST(MimeBuildTest, EveryLineEndsInCrlfAndStaysShort) {
    struct Case {
        const char* name;
        OutgoingMail mail;
    };
    std::vector<Case> cases;
    cases.push_back({"plain ASCII", simpleMail()});
    {
        OutgoingMail m = simpleMail();
        // Every kind of line break at once, including CR CR and LF CR, which withCrlf turns into
        // two breaks each.
        m.text = QStringLiteral("lone CR\rlone LF\nCRLF\r\nCR CR\r\rLF CR\n\rend");
        cases.push_back({"mixed line breaks", m});
    }
    {
        OutgoingMail m = simpleMail();
        // The 200 x's push the subject far past one header line, forcing encoded words to fold,
        // and 3000 CJK characters make one body line of 9000 UTF-8 bytes that must be broken up.
        m.subject = QStringLiteral("Prüfung: Grüße aus Köln – 日本語 ") + QString(200, QLatin1Char('x'));
        m.from = QStringLiteral("Jörg Müller <joerg@example.org>");
        m.text = QStringLiteral("Größe\r") + QString(3000, QChar(0x65e5)) + QStringLiteral("\rEnde");
        cases.push_back({"non-ASCII and long lines", m});
    }
    {
        OutgoingMail m = simpleMail();
        m.text = QString(5000, QLatin1Char('a'));
        cases.push_back({"one very long ASCII line", m});
    }
    {
        OutgoingMail m = simpleMail();
        m.attachments.push_back({QStringLiteral("binary.bin"), allByteValues(40)});
        m.attachments.push_back({QStringLiteral("Übersicht €.txt"), QByteArray("a\nb\rc\r\n")});
        cases.push_back({"attachments", m});
    }
    for (const Case& c : cases) {
        const QByteArray message = buildMimeMessage(c.mail);
        ASSERT_FALSE(message.isEmpty()) << c.name;
        for (qsizetype i = 0; i < message.size(); ++i) {
            // i > 0 guards the first byte and i + 1 < size the last, so a message ending in a lone
            // CR is caught as well.
            if (message[i] == '\n') {
                ASSERT_TRUE(i > 0 && message[i - 1] == '\r') << c.name << ": bare LF at " << i;
            }
            if (message[i] == '\r') {
                ASSERT_TRUE(i + 1 < message.size() && message[i + 1] == '\n') << c.name << ": bare CR at " << i;
            }
        }
        // Splitting on LF leaves the CR on each piece, so 999 here allows 998 characters plus CR.
        for (const QByteArray& line : message.split('\n'))
            EXPECT_LE(line.size(), 999) << c.name << ": line longer than RFC 5322 allows";
        // Nothing but 7-bit text on the wire: every non-ASCII byte is encoded.
        for (const char ch : message)
            ASSERT_EQ(static_cast<unsigned char>(ch) & 0x80, 0) << c.name;
    }
}

// Each text goes in with its own mix of breaks and must come back, once the parser undoes the
// transfer encoding, as UTF-8 with CRLF breaks; lines starting with "From " or a dot come through
// unaltered, and an empty text stays empty rather than gaining a CRLF.
TEST(MimeBuildTest, BodyCarriesTheTextWithCrlfBreaksInUtf8) {
    // A message ends with a line break, so the body of a one-part message gets a final CRLF.
    const struct {
        QString text;
        QByteArray body;
    } cases[] = {
        {QStringLiteral("one\rtwo\rthree"), "one\r\ntwo\r\nthree\r\n"},
        {QStringLiteral("one\ntwo\n"), "one\r\ntwo\r\n"},
        {QStringLiteral("one\r\ntwo\r\n"), "one\r\ntwo\r\n"},
        {QStringLiteral("a\r\rb\n\nc\r"), "a\r\n\r\nb\r\n\r\nc\r\n"},
        {QStringLiteral("\rlead and trail\r"), "\r\nlead and trail\r\n"},
        {QStringLiteral("Grüße\rKöln\r"), QStringLiteral("Grüße\r\nKöln\r\n").toUtf8()},
        {QStringLiteral("日本語のテキスト\r二行目\r"), QStringLiteral("日本語のテキスト\r\n二行目\r\n").toUtf8()},
        {QStringLiteral("From the start\r.\r.dot line\r"), "From the start\r\n.\r\n.dot line\r\n"},
        {QString(), QByteArray()},
    };
    for (const auto& c : cases) {
        OutgoingMail mail = simpleMail();
        mail.text = c.text;
        const QByteArray message = buildMimeMessage(mail);
        const auto parsed = parse(message);
        ASSERT_TRUE(parsed) << c.text.toStdString();
        // Without attachments the message's top part is the text part itself, not a multipart.
        GMimeObject* body = g_mime_message_get_mime_part(parsed.get());
        ASSERT_TRUE(GMIME_IS_TEXT_PART(body)) << c.text.toStdString();
        // EXPECT_STREQ compares case-sensitively, so the charset must be written exactly as
        // lower-case "utf-8".
        EXPECT_STREQ(g_mime_object_get_content_type_parameter(body, "charset"), "utf-8") << c.text.toStdString();
        EXPECT_TRUE(g_mime_content_type_is_type(g_mime_object_get_content_type(body), "text", "plain"));
        EXPECT_EQ(decodedContent(body), c.body) << c.text.toStdString();
    }
}

// ASCII subjects must stand verbatim on the Subject line, and any with non-ASCII characters must
// be RFC 2047 encoded words in UTF-8; both kinds, the long folded one included, must parse back to
// the exact subject.
TEST(MimeBuildTest, SubjectIsEncodedOnlyWhenNotAscii) {
    const struct {
        QString subject;
        bool encoded;
    } cases[] = {
        {QStringLiteral("TALVO Found a Word: secret sent by a@example.org"), false},
        {QStringLiteral("Grüße"), true},
        {QStringLiteral("Prüfung ✓ 日本語"), true},
        {QStringLiteral("Long ") + QString(40, QChar(0xe9)) + QStringLiteral(" subject ") +
             QString(120, QLatin1Char('y')),
         true},
    };
    for (const auto& c : cases) {
        OutgoingMail mail = simpleMail();
        mail.subject = c.subject;
        const QByteArray message = buildMimeMessage(mail);
        QString subjectLine;
        // headerLines has already joined a folded subject into one string before this search.
        for (const QString& line : headerLines(message))
            if (line.startsWith(QLatin1String("Subject:")))
                subjectLine = line;
        if (c.encoded) {
            // Only the "=?utf-8?" start is checked, so either the B or the Q encoding passes.
            EXPECT_TRUE(subjectLine.contains(QLatin1String("=?utf-8?"), Qt::CaseInsensitive))
                << subjectLine.toStdString();
        } else {
            // An unencoded subject must follow "Subject: " exactly as given.
            EXPECT_EQ(subjectLine, QLatin1String("Subject: ") + c.subject);
        }
        const auto parsed = parse(message);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(QString::fromUtf8(g_mime_message_get_subject(parsed.get())), c.subject) << c.subject.toStdString();
    }
}

TEST(MimeBuildTest, LineBreaksInHeaderValuesCannotAddHeaders) {
    const struct {
        const char* name;
        QString subject;
        QString from;
        QString to;
    } cases[] = {
        {"CRLF in subject", QStringLiteral("Alert\r\nBcc: victim@example.org"), QStringLiteral("a@example.org"),
         QStringLiteral("b@example.org")},
        {"LF in subject", QStringLiteral("Alert\nX-Injected: yes"), QStringLiteral("a@example.org"),
         QStringLiteral("b@example.org")},
        {"CR in subject", QStringLiteral("Alert\rX-Injected: yes"), QStringLiteral("a@example.org"),
         QStringLiteral("b@example.org")},
        {"empty line in subject", QStringLiteral("Alert\r\n\r\nX-Injected: yes"), QStringLiteral("a@example.org"),
         QStringLiteral("b@example.org")},
        {"CRLF in the sender's name", QStringLiteral("Alert"),
         QStringLiteral("\"Evil\r\nBcc: victim@example.org\" <a@example.org>"), QStringLiteral("b@example.org")},
        {"CRLF in the recipient's name", QStringLiteral("Alert"), QStringLiteral("a@example.org"),
         QStringLiteral("\"Rev\r\nX-Injected: yes\" <b@example.org>")},
    };
    for (const auto& c : cases) {
        OutgoingMail mail = simpleMail();
        mail.subject = c.subject;
        mail.from = c.from;
        mail.to = c.to;
        const QByteArray message = buildMimeMessage(mail);
        const QStringList names = headerNames(message);
        EXPECT_FALSE(names.contains(QLatin1String("bcc"))) << c.name;
        EXPECT_FALSE(names.contains(QLatin1String("x-injected"))) << c.name;
        EXPECT_EQ(names.count(QLatin1String("subject")), 1) << c.name;
        const auto parsed = parse(message);
        ASSERT_TRUE(parsed) << c.name;
        QString expected = c.subject;
        expected.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        EXPECT_EQ(QString::fromUtf8(g_mime_message_get_subject(parsed.get())), expected) << c.name;
        QStringList to;
        // appendMailboxAddresses collects the bare addresses of the To list, which must still be
        // only the intended recipient.
        mailsupport::appendMailboxAddresses(g_mime_message_get_to(parsed.get()), to);
        EXPECT_EQ(to, QStringList{QStringLiteral("b@example.org")}) << c.name;
        // The body must be untouched by whatever was done to the headers.
        EXPECT_EQ(decodedContent(g_mime_message_get_mime_part(parsed.get())),
                  QByteArray("Word found: secret\r\n\r\nMessage auditing by Varnholt TALVO\r\n"))
            << c.name;
    }
}

// The message must be multipart/mixed with the text first and the attachments after it in their
// order, each base64, marked as attachment, under its own name and with its bytes back exactly,
// the empty one included.
TEST(MimeBuildTest, AttachmentsArriveByteForByteUnderTheirNames) {
    OutgoingMail mail = simpleMail();
    mail.attachments = {
        {QStringLiteral("binary.bin"), allByteValues(30)},
        {QStringLiteral("notes.txt"), QByteArray("line\nline\r\nlone CR\rend without break")},
        {QStringLiteral("empty.dat"), QByteArray()},
        {QStringLiteral("Übersicht €.pdf"), QByteArray("%PDF-1.4\n\x00\xff\x80", 12)},
        {QStringLiteral("日本語.doc"), allByteValues(1)},
    };
    const QByteArray message = buildMimeMessage(mail);
    const auto parsed = parse(message);
    ASSERT_TRUE(parsed);
    GMimeObject* top = g_mime_message_get_mime_part(parsed.get());
    ASSERT_TRUE(GMIME_IS_MULTIPART(top));
    EXPECT_TRUE(g_mime_content_type_is_type(g_mime_object_get_content_type(top), "multipart", "mixed"));
    GMimeMultipart* mixed = GMIME_MULTIPART(top);
    // One part more than there are attachments, for the text.
    ASSERT_EQ(g_mime_multipart_get_count(mixed), static_cast<int>(mail.attachments.size()) + 1);
    EXPECT_EQ(decodedContent(g_mime_multipart_get_part(mixed, 0)),
              QByteArray("Word found: secret\r\n\r\nMessage auditing by Varnholt TALVO\r\n"));
    for (int i = 0; i < static_cast<int>(mail.attachments.size()); ++i) {
        const OutgoingAttachment& expected = mail.attachments[static_cast<size_t>(i)];
        GMimeObject* part = g_mime_multipart_get_part(mixed, i + 1);
        ASSERT_TRUE(GMIME_IS_PART(part)) << expected.name.toStdString();
        EXPECT_EQ(QString::fromUtf8(g_mime_part_get_filename(GMIME_PART(part))), expected.name);
        EXPECT_STREQ(g_mime_object_get_disposition(part), "attachment") << expected.name.toStdString();
        EXPECT_EQ(g_mime_part_get_content_encoding(GMIME_PART(part)), GMIME_CONTENT_ENCODING_BASE64)
            << expected.name.toStdString();
        // decodedContent undoes the base64, so the empty attachment must come back as zero bytes.
        EXPECT_EQ(decodedContent(part), expected.data) << expected.name.toStdString();
    }
    // Non-ASCII names as RFC 2231 parameters in UTF-8.
    const QByteArray lower = message.toLower();
    EXPECT_TRUE(lower.contains("filename*=utf-8''%c3%9cbersicht%20%e2%82%ac.pdf")) << message.toStdString();
    EXPECT_TRUE(lower.contains("filename*=utf-8''%e6%97%a5%e6%9c%ac%e8%aa%9e.doc"));
    // An ASCII name may be written plainly or quoted.
    EXPECT_TRUE(message.contains("filename=binary.bin") || message.contains("filename=\"binary.bin\""));
}

// The message written to a file in `dir`, for the standard parser.
QString saved(const QTemporaryDir& dir, const QString& name, const QByteArray& message) {
    // Writes message to name inside dir and returns its path, or an empty string if the file
    // cannot be opened or is written short.
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(message) != message.size())
        return {};
    return path;
}

// The text part's encoding follows its content: short-lined ASCII goes as 7bit, and non-ASCII
// text, a NUL or an overlong line go as quoted-printable, never base64. In every case the ASCII
// signature must still stand in the raw bytes as its own CRLF-delimited line.
TEST(MimeBuildTest, TextIsNeverBase64AndItsAsciiLinesStayInTheRawBytes) {
    const QString signature = QStringLiteral("Message auditing by Varnholt TALVO");
    const QString cyrillic =
        QStringLiteral("Слияние компаний будет объявлено в пятницу, никому не говорите. ").repeated(8);
    const QString cjk = QStringLiteral("合併は金曜日に発表されます。誰にも言わないでください。").repeated(10);
    const QString greek = QStringLiteral("Η συγχώνευση ανακοινώνεται την Παρασκευή. ").repeated(6);
    const struct {
        const char* name;
        QString text;
        GMimeContentEncoding encoding;
    } cases[] = {
        {"ascii", QStringLiteral("The merger closes on Friday."), GMIME_CONTENT_ENCODING_7BIT},
        {"cyrillic", cyrillic, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE},
        {"cjk", cjk, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE},
        {"greek", greek, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE},
        {"nul", QStringLiteral("before") + QChar(u'\0') + QStringLiteral("after merger"),
         GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE},
        {"long ascii line", QStringLiteral("merger ").repeated(200), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        OutgoingMail mail = simpleMail();
        // The case text sits between a first line, the signature and a line starting "From: ", so
        // each message mixes the tested text with lines that must stay readable.
        mail.text = QStringLiteral("Word found: merger\r\r") + c.text + QStringLiteral("\r\r") + signature +
                    QStringLiteral("\r\rFrom: a@example.org\r");
        const QByteArray message = buildMimeMessage(mail);
        EXPECT_TRUE(message.contains("\r\n" + signature.toLatin1() + "\r\n")) << c.name << "\n"
                                                                              << message.toStdString();
        const auto parsed = parse(message);
        ASSERT_TRUE(parsed) << c.name;
        GMimeObject* body = g_mime_message_get_mime_part(parsed.get());
        ASSERT_TRUE(GMIME_IS_TEXT_PART(body)) << c.name;
        EXPECT_EQ(g_mime_part_get_content_encoding(GMIME_PART(body)), c.encoding) << c.name;
        // The decoded body must equal withCrlf applied to the UTF-8 text, the conversion checked
        // separately below.
        EXPECT_EQ(decodedContent(body), mailsupport::withCrlf(mail.text.toUtf8())) << c.name;
        EXPECT_TRUE(parsesWithoutDefects(saved(dir, QString::fromLatin1(c.name) + QStringLiteral(".eml"), message)))
            << c.name;
    }
}

// A message attachment, chosen by a declared message/rfc822 type or else by the .eml name, travels
// raw with CRLF line ends as 7bit or 8bit. A NUL or a line over 998 bytes turns it into base64
// application/octet-stream even when declared as a message. Other types go as base64, and a
// declared value without a slash still gives application/pdf for report.pdf.
TEST(MimeBuildTest, MessageAttachmentsTravelAsTheyAreNeverAsBase64) {
    const QByteArray ascii = "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: Plans\r\n"
                             "Message-ID: <f1@example.org>\r\n\r\nThe merger closes on Friday.\r\n";
    const QByteArray lfOnly = QByteArray(ascii).replace("\r\n", "\n");
    const QByteArray eightBit = "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: Plans\r\n"
                                "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                "Content-Transfer-Encoding: 8bit\r\n\r\nСлияние в пятницу.\r\n";
    // The length 40 is given because of the NUL inside the literal.
    const QByteArray withNul = QByteArray("From: a@example.org\r\nSubject: n\r\n\r\nbin\0ary\r\n", 40);
    // One line of 1200 bytes, past the 998 a message line may have.
    const QByteArray longLine = "Subject: l\r\n\r\n" + QByteArray(1200, 'x') + "\r\n";
    const struct {
        const char* name;
        const char* fileName;
        QByteArray data;
        QByteArray declared;
        const char* type;
        GMimeContentEncoding encoding;
        QByteArray carried; // what stands in the raw message as the part's content
    } cases[] = {
        {"forwarded message by its extension", "forwarded.eml", ascii, "", "message/rfc822",
         GMIME_CONTENT_ENCODING_7BIT, ascii},
        {"LF line ends become CRLF", "forwarded.eml", lfOnly, "", "message/rfc822", GMIME_CONTENT_ENCODING_7BIT, ascii},
        {"8bit message", "forwarded.eml", eightBit, "", "message/rfc822", GMIME_CONTENT_ENCODING_8BIT, eightBit},
        {"declared type wins over the name", "part-2.bin", ascii, "message/rfc822", "message/rfc822",
         GMIME_CONTENT_ENCODING_7BIT, ascii},
        {"declared type in other letter case", "part", ascii, "Message/RFC822", "message/rfc822",
         GMIME_CONTENT_ENCODING_7BIT, ascii},
        {"a NUL cannot go as a message", "forwarded.eml", withNul, "", "application/octet-stream",
         GMIME_CONTENT_ENCODING_BASE64, mailsupport::base64Body(withNul)},
        {"a line over 998 bytes cannot go as a message", "forwarded.eml", longLine, "message/rfc822",
         "application/octet-stream", GMIME_CONTENT_ENCODING_BASE64, mailsupport::base64Body(longLine)},
        {"a text the message declared", "notes.eml", "plain words\r\n", "text/plain", "text/plain",
         GMIME_CONTENT_ENCODING_BASE64, mailsupport::base64Body("plain words\r\n")},
        {"a declared type that is no type", "report.pdf", "%PDF-1.4\r\n", "pdf", "application/pdf",
         GMIME_CONTENT_ENCODING_BASE64, mailsupport::base64Body("%PDF-1.4\r\n")},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // n numbers the saved files so each case writes its own file.
    int n = 0;
    for (const auto& c : cases) {
        OutgoingMail mail = simpleMail();
        mail.attachments = {{QString::fromUtf8(c.fileName), c.data, c.declared}};
        const QByteArray message = buildMimeMessage(mail);
        // The content stands in the message as it is, followed by the boundary's own line break.
        EXPECT_TRUE(message.contains("\r\n\r\n" + c.carried + "\r\n--")) << c.name << "\n" << message.toStdString();
        const auto parsed = parse(message);
        ASSERT_TRUE(parsed) << c.name;
        GMimeObject* top = g_mime_message_get_mime_part(parsed.get());
        ASSERT_TRUE(GMIME_IS_MULTIPART(top)) << c.name;
        // Index 0 is the text part, so index 1 is the attachment.
        GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(top), 1);
        GMimeContentType* type = g_mime_object_get_content_type(part);
        const QString seen = QString::fromLatin1(g_mime_content_type_get_media_type(type)) + QLatin1Char('/') +
                             QString::fromLatin1(g_mime_content_type_get_media_subtype(type));
        EXPECT_EQ(seen, QString::fromLatin1(c.type)) << c.name;
        // A message/rfc822 attachment need not parse as a leaf part, so encoding and decoded
        // content are only checked when it does.
        if (GMIME_IS_PART(part)) {
            EXPECT_EQ(g_mime_part_get_content_encoding(GMIME_PART(part)), c.encoding) << c.name;
            EXPECT_EQ(decodedContent(part), c.data) << c.name;
        }
        const QString file = saved(dir, QStringLiteral("m%1.eml").arg(++n), message);
        // checkMime must run and report the saved message clean, listing at least three parts, the
        // one at index 2 with the attachment's expected type.
        const MimeCheckResult checked = checkMime(file);
        ASSERT_TRUE(checked.ran) << c.name;
        EXPECT_TRUE(checked.clean) << c.name << "\n" << checked.output.toStdString();
        ASSERT_GE(checked.parts.size(), 3u) << c.name << "\n" << checked.output.toStdString();
        EXPECT_EQ(checked.parts[2].type, QString::fromLatin1(c.type)) << c.name;
        // The reported encoding is compared in lower case against GMime's name for the expected
        // encoding.
        EXPECT_EQ(checked.parts[2].encoding.toLower(),
                  QString::fromLatin1(g_mime_content_encoding_to_string(c.encoding)))
            << c.name;
        if (QByteArray(c.type) == "message/rfc822") {
            // The standard parser reads the attached message back as the one that was attached.
            QFile attached(file + QStringLiteral(".part2"));
            ASSERT_TRUE(attached.open(QIODevice::ReadOnly)) << c.name << "\n" << checked.output.toStdString();
            EXPECT_EQ(attached.readAll(), c.carried) << c.name;
        }
    }
}

// CR and LF in an attachment name are dropped, not replaced, so the name keeps its other
// characters and cannot start a header line of its own.
TEST(MimeBuildTest, AttachmentNamesLoseLineBreaks) {
    OutgoingMail mail = simpleMail();
    mail.attachments = {{QStringLiteral("a\r\nContent-Type: text/html\r\n.txt"), QByteArray("x")}};
    const QByteArray message = buildMimeMessage(mail);
    const auto parsed = parse(message);
    ASSERT_TRUE(parsed);
    GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(g_mime_message_get_mime_part(parsed.get())), 1);
    EXPECT_EQ(QString::fromUtf8(g_mime_part_get_filename(GMIME_PART(part))),
              QStringLiteral("aContent-Type: text/html.txt"));
    // No raw line may end right after text/html, which would mean the name had split into its own
    // header line.
    EXPECT_FALSE(message.contains("text/html\r\n"));
}

TEST(MimeBuildTest, EnvelopeHeadersDateAndIdentity) {
    OutgoingMail mail = simpleMail();
    mail.from = QStringLiteral("Jörg Müller <joerg@example.org>");
    // A time with a 3600-second offset must appear in the Date header with the zone written as
    // +0100.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone(3600));
    const QByteArray first = buildMimeMessage(mail, when);
    const QByteArray second = buildMimeMessage(mail, when);

    const QStringList lines = headerLines(first);
    EXPECT_TRUE(lines.contains(QLatin1String("Date: Tue, 05 Mar 2024 14:07:09 +0100")))
        << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines.contains(QLatin1String("MIME-Version: 1.0")));
    EXPECT_TRUE(lines.contains(QLatin1String("To: Reviewer <reviewer@example.org>")));
    // Each of these headers must appear exactly once.
    for (const char* name : {"from", "to", "subject", "date", "message-id", "mime-version"})
        EXPECT_EQ(headerNames(first).count(QString::fromLatin1(name)), 1) << name;

    const auto a = parse(first);
    const auto b = parse(second);
    ASSERT_TRUE(a && b);
    const QString idA = QString::fromUtf8(g_mime_message_get_message_id(a.get()));
    const QString idB = QString::fromUtf8(g_mime_message_get_message_id(b.get()));
    // Two builds at the same time still get different Message-IDs, each ending in @ and the host
    // name mailsupport reports.
    EXPECT_TRUE(idA.endsWith(QLatin1Char('@') + mailsupport::hostName())) << idA.toStdString();
    EXPECT_NE(idA, idB);
    InternetAddress* from = internet_address_list_get_address(g_mime_message_get_from(a.get()), 0);
    EXPECT_EQ(QString::fromUtf8(internet_address_get_name(from)), QStringLiteral("Jörg Müller"));
    // mailboxAddresses reduces a display name with address to the bare address.
    EXPECT_EQ(mailsupport::mailboxAddresses(mail.from), QStringList{QStringLiteral("joerg@example.org")});
}

// --- line breaks, attachment bodies and the builder that reuses them ------------------------------

// The obvious way to write every line break as CRLF, one byte at a time.
QByteArray crlfOneByteAtATime(const QByteArray& in) {
    // Reference conversion: a CR LF pair is one break and any other CR or LF is one break on its
    // own, so "\n\r" gives two.
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\r' || in[i] == '\n') {
            out += "\r\n";
            if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')
                ++i;
        } else {
            out += in[i];
        }
    }
    return out;
}

// Fixed cases first, then breaks placed around block edges, then random texts, each compared with
// the byte-by-byte reference.
TEST(MailSupportTest, WithCrlfWritesEveryLineBreakAsCrlf) {
    const struct {
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"", ""},
        {"a", "a"},
        {"\n", "\r\n"},
        {"\r", "\r\n"},
        {"\r\n", "\r\n"},
        {"\n\r", "\r\n\r\n"},
        {"\r\r\n", "\r\n\r\n"},
        {"a\rb\nc\r\nd", "a\r\nb\r\nc\r\nd"},
        {"line\r\nlast\r", "line\r\nlast\r\n"},
        {"\nfirst", "\r\nfirst"},
        {QByteArray("nul\0byte\n", 9), QByteArray("nul\0byte\r\n", 10)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mailsupport::withCrlf(c.in), c.out) << c.in.toStdString();

    // Breaks on both sides of the 64-byte blocks that the CRLF check looks at, and text of only
    // CR, LF and letters in every mix, against the byte-by-byte way.
    QByteArray lines; // CRLF only: the check lets it through as it is, unless a stray break is added
    // Lines of 12 bytes until at least 200, which gives 17 lines and 204 bytes, enough to cross
    // the edges at 64, 128 and 192.
    while (lines.size() < 200)
        lines += "abcdefghij\r\n";
    ASSERT_EQ(mailsupport::withCrlf(lines), lines);
    for (const qsizetype at : {0, 1, 62, 63, 64, 65, 126, 127, 128, 129, 191, 192}) {
        for (const QByteArray& lineBreak : {QByteArray("\r"), QByteArray("\n"), QByteArray("\n\r")}) {
            QByteArray text = lines;
            // An inserted lone break makes the text no longer pure CRLF, so withCrlf cannot return
            // it as it is.
            text.insert(at, lineBreak);
            EXPECT_EQ(mailsupport::withCrlf(text), crlfOneByteAtATime(text)) << "break at " << at;
        }
    }
    // A fixed seed and a linear congruential step make the 2000 texts the same on every run;
    // lengths run from 0 to 299.
    quint32 seed = 7;
    for (int round = 0; round < 2000; ++round) {
        QByteArray text;
        const int length = round % 300;
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Bits 16 and up of the state pick one of 'a', 'b', CR and LF; % 4 never reaches the
            // literal's terminating NUL.
            text += "ab\r\n"[(seed >> 16) % 4];
        }
        ASSERT_EQ(mailsupport::withCrlf(text), crlfOneByteAtATime(text)) << text.toStdString();
    }
}

// Input with only CRLF breaks is returned sharing the caller's buffer: equal data pointers show no
// copy was made.
TEST(MailSupportTest, AFinishedMessageGoesThroughWithoutACopy) {
    const QByteArray message = QByteArray("Subject: x\r\n\r\n") + QByteArray(1000, 'y') + "\r\n";
    const QByteArray same = mailsupport::withCrlf(message);
    EXPECT_EQ(same.constData(), message.constData());
}

// Some bytes of every value, CR and LF among them, `length` long.
QByteArray someBytes(qsizetype length, unsigned salt = 0) {
    // Deterministic filler: i * 131 alone would run through all 256 byte values since 131 is odd,
    // i >> 5 shifts the pattern every 32 bytes, and salt gives other bytes at the same length.
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + salt * 7 + (i >> 5)) & 0xff);
    return bytes;
}

// What GMime itself writes as the content of a base64 attachment part with CRLF line ends.
QByteArray gmimeBase64Content(const QByteArray& data) {
    // GMime encodes data as a base64 part with DOS newlines, and only the part's content, without
    // headers, is written out.
    mailsupport::initGMime();
    GObjectPtr<GMimePart> part(g_mime_part_new_with_type("application", "octet-stream"));
    GObjectPtr<GMimeStream> in(g_mime_stream_mem_new_with_buffer(data.constData(), static_cast<size_t>(data.size())));
    GObjectPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(in.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part.get(), content.get());
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_object_write_content_to_stream(GMIME_OBJECT(part.get()), options, out.get());
    g_mime_format_options_free(options);
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
}

// The bytes a base64 text stands for, by GMime's decoder.
QByteArray gmimeBase64Decoded(const QByteArray& text) {
    // The buffer is longer than any decoding can be, as base64 yields at most three bytes per four
    // characters; it is then cut to the length the decoder reports.
    GMimeEncoding decoder;
    g_mime_encoding_init_decode(&decoder, GMIME_CONTENT_ENCODING_BASE64);
    QByteArray out(text.size() + 4, Qt::Uninitialized);
    out.truncate(static_cast<qsizetype>(
        g_mime_encoding_flush(&decoder, text.constData(), static_cast<size_t>(text.size()), out.data())));
    return out;
}

// Lengths at base64 line edges: 57 bytes fill one 76-character line, 114 two and 171 three, with
// neighbours on either side, plus tiny, block-sized and large inputs.
const qsizetype kBodyLengths[] = {0,   1,   2,   3,   4,    55,   56,   57,   58,    59,
                                  113, 114, 115, 171, 1000, 4095, 4096, 4097, 12289, 100000};

// base64Body must give byte for byte what GMime writes, and GMime must decode it back to the
// input.
TEST(MailSupportTest, Base64BodyIsWhatGMimeWritesForAnAttachment) {
    for (const qsizetype length : kBodyLengths) {
        const QByteArray data = someBytes(length);
        const QByteArray body = mailsupport::base64Body(data);
        EXPECT_EQ(body, gmimeBase64Content(data)) << length << " bytes";
        EXPECT_EQ(gmimeBase64Decoded(body), data) << length << " bytes";
    }
}

// isBase64Body as the parser asks it: with what GMime's decoder makes of the text.
bool isBase64Body(const QByteArray& text) {
    return mailsupport::isBase64Body(text, gmimeBase64Decoded(text).size());
}

// Every body base64Body makes is accepted, each listed variant is refused, and a few hand-made
// bodies are accepted; then 5000 mutated bodies check that whatever is accepted is exactly what
// base64Body makes of its decoded bytes.
TEST(MailSupportTest, IsBase64BodyTakesExactlyTheOutgoingForm) {
    for (const qsizetype length : kBodyLengths)
        EXPECT_TRUE(isBase64Body(mailsupport::base64Body(someBytes(length)))) << length << " bytes";

    const QByteArray valid = mailsupport::base64Body(someBytes(200)); // three lines, the last one short
    const QByteArray full = mailsupport::base64Body(someBytes(114));  // two full lines
    // Removes the CRLFs and rewraps at width with the given break; width 76 with CRLF would
    // rebuild the accepted form.
    const auto refolded = [](const QByteArray& body, int width, const char* lineBreak) {
        const QByteArray plain = QByteArray(body).replace("\r\n", "");
        QByteArray out;
        for (qsizetype i = 0; i < plain.size(); i += width)
            out += plain.mid(i, width) + lineBreak;
        return out;
    };
    const struct {
        const char* name;
        QByteArray text;
    } rejected[] = {
        {"LF line ends", QByteArray(valid).replace("\r\n", "\n")},
        {"lines of 64", refolded(valid, 64, "\r\n")},
        {"lines of 72", refolded(valid, 72, "\r\n")},
        {"lines of 80", refolded(valid, 80, "\r\n")},
        {"one long line", refolded(valid, 10000, "\r\n")},
        {"no final line break", valid.chopped(2)},
        {"a blank line at the end", valid + "\r\n"},
        {"a blank line between", QByteArray(full).insert(78, "\r\n")},
        {"a blank at a line end", QByteArray(valid).insert(76, " ")},
        {"a blank for a letter", QByteArray(valid).replace(10, 1, " ")},
        {"a CR for a letter", QByteArray(valid).replace(10, 1, "\r")},
        {"a CR alone", QByteArray(valid).replace(76, 2, "\r")},
        {"CR and LF swapped", QByteArray(valid).replace(76, 2, "\n\r")},
        {"'=' inside", QByteArray(valid).replace(10, 1, "=")},
        {"'=' in the last line", QByteArray(valid).replace(valid.size() - 8, 1, "=")},
        {"URL-safe '-'", QByteArray(valid).replace(10, 1, "-")},
        {"URL-safe '_'", QByteArray(valid).replace(10, 1, "_")},
        {"a stray byte", QByteArray(valid).replace(10, 1, "\x80")},
        {"four strays in the last line", QByteArray(valid).insert(valid.size() - 6, "....")},
        {"a last line of 3", "QUJ\r\n"},
        {"a last line of 5", "QUJDR\r\n"},
        {"three '='", "Q===\r\n"},
        {"'=' then a letter", "QU=D\r\n"},
        {"a letter after '='", "QUJDRQ=A\r\n"},
        {"bits after the one byte", "QR==\r\n"},
        {"bits after the two bytes", "QUJ=\r\n"},
        {"a first line of 77", refolded(valid, 77, "\r\n")},
        {"a short line in the middle", QByteArray(full).insert(40, "\r\n")},
        {"just a line break", "\r\n"},
    };
    for (const auto& c : rejected)
        EXPECT_FALSE(isBase64Body(c.text)) << c.name;
    // One-line bodies with two, one and no padding characters, and one using the alphabet's '+'
    // and '/'.
    for (const char* text : {"QQ==\r\n", "QUI=\r\n", "QUJD\r\n", "+/+/\r\n"})
        EXPECT_TRUE(isBase64Body(QByteArray(text))) << text;

    // Whatever it takes stands for the bytes it decodes to, exactly as base64Body writes them.
    quint32 seed = 11;
    const char replacements[] = "AZaz09+/=\r\n -_.:*\x80\xff";
    // Each round mutates a fresh valid body of 1 to 240 bytes one to three times, inserting a
    // character in a quarter of the changes and overwriting one otherwise.
    for (int round = 0; round < 5000; ++round) {
        QByteArray text = mailsupport::base64Body(someBytes(round % 240 + 1, static_cast<unsigned>(round)));
        for (int change = 0; change < 1 + round % 3; ++change) {
            seed = seed * 1103515245u + 12345u;
            const qsizetype at = static_cast<qsizetype>((seed >> 8) % static_cast<quint32>(text.size()));
            seed = seed * 1103515245u + 12345u;
            // sizeof minus one leaves the literal's terminating NUL out of the choice.
            const char replacement = replacements[(seed >> 16) % (sizeof replacements - 1)];
            if ((seed >> 12) % 4 == 0)
                text.insert(at, replacement);
            else
                text[at] = replacement;
        }
        if (isBase64Body(text)) {
            ASSERT_EQ(mailsupport::base64Body(gmimeBase64Decoded(text)), text) << text.toStdString();
        }
    }
}

// The message with what changes from one build to the next (the Message-ID and the boundary)
// replaced by fixed text.
QByteArray withoutIdentity(QByteArray message) {
    // Message-Id and the multipart boundary differ on every build, so both become fixed text
    // before two builds are compared; every occurrence of the boundary string is replaced, not
    // only the parameter.
    const qsizetype id = message.indexOf("\r\nMessage-Id: ");
    if (id >= 0)
        message.replace(id, message.indexOf("\r\n", id + 2) - id, "\r\nMessage-Id: (id)");
    const qsizetype at = message.indexOf("boundary=\"");
    if (at >= 0) {
        const qsizetype from = at + 10;
        const QByteArray boundary = message.mid(from, message.indexOf('"', from) - from);
        message.replace(boundary, "(boundary)");
    }
    return message;
}

// One builder builds a sequence of mails, and each result must match what buildMimeMessage gives
// for the same mail and time. Equal bytes in another buffer may reuse a body, same-length input
// with other bytes must not, and at least four bodies must be taken again from earlier builds.
TEST(MessageBuilderTest, EveryMessageIsTheOneAFreshBuilderGives) {
    const QDateTime when(QDate(2026, 12, 13), QTime(4, 5, 6), QTimeZone(0));
    const QByteArray a = someBytes(5000, 1);
    const QByteArray b = someBytes(300, 2);
    const QByteArray bOther = someBytes(300, 3); // as long as b, other bytes
    QByteArray aCopy = a;
    // detach gives aCopy its own buffer, so a reuse here cannot rest on the data pointer.
    aCopy.detach(); // the same bytes in a buffer of its own
    QByteArray aChanged = a;
    aChanged[4999] = static_cast<char>(aChanged[4999] ^ 1); // as long as a, one bit apart
    const QString aName = QStringLiteral("a.bin");
    const struct {
        const char* name;
        std::vector<OutgoingAttachment> attachments;
    } sequence[] = {
        {"a and b", {{aName, a}, {QStringLiteral("b.pdf"), b}}},
        {"the same again", {{aName, a}, {QStringLiteral("b.pdf"), b}}},
        {"a's bytes read anew, b's length with other bytes", {{aName, aCopy}, {QStringLiteral("b.pdf"), bOther}}},
        {"a with its last bit changed", {{aName, aChanged}}},
        {"a twice", {{aName, a}, {QStringLiteral("again.bin"), a}}},
        {"no attachment", {}},
        {"an empty one and a", {{QStringLiteral("empty.txt"), QByteArray()}, {aName, a}}},
        {"a alone", {{aName, a}}},
    };
    mailsupport::MessageBuilder builder;
    for (const auto& step : sequence) {
        OutgoingMail mail = simpleMail();
        mail.text += QStringLiteral("talvo-attachment-0-0\r"); // what a stand-in might look like
        mail.attachments = step.attachments;
        const QByteArray built = builder.build(mail, when);
        EXPECT_EQ(withoutIdentity(built), withoutIdentity(buildMimeMessage(mail, when))) << step.name;
        const auto parsed = parse(built);
        ASSERT_TRUE(parsed) << step.name;
        GMimeObject* top = g_mime_message_get_mime_part(parsed.get());
        // Without attachments the message is a single part, so there is nothing further to
        // compare.
        if (step.attachments.empty()) {
            EXPECT_FALSE(GMIME_IS_MULTIPART(top)) << step.name;
            continue;
        }
        ASSERT_TRUE(GMIME_IS_MULTIPART(top)) << step.name;
        ASSERT_EQ(g_mime_multipart_get_count(GMIME_MULTIPART(top)), int(step.attachments.size()) + 1) << step.name;
        for (size_t i = 0; i < step.attachments.size(); ++i)
            EXPECT_EQ(decodedContent(g_mime_multipart_get_part(GMIME_MULTIPART(top), int(i) + 1)),
                      step.attachments[i].data)
                << step.name << ", attachment " << i + 1;
    }
    EXPECT_GE(builder.reusedBodies(), 4) << "the bodies of a and b were not taken again";
}

// A body offered for data is used only when it is exactly what base64Body makes of data; any other
// offer must be ignored, leaving the message as it would be without it.
TEST(MessageBuilderTest, AnOfferedBodyIsTakenOnlyWhenItCanFit) {
    const QDateTime when(QDate(2026, 12, 13), QTime(4, 5, 6), QTimeZone(0));
    const QByteArray data = someBytes(1000);
    OutgoingMail mail = simpleMail();
    mail.attachments = {{QStringLiteral("data.bin"), data}};
    const QByteArray expected = withoutIdentity(buildMimeMessage(mail, when));
    const struct {
        const char* name;
        QByteArray body;
        bool taken;
    } offers[] = {
        {"the right body", mailsupport::base64Body(data), true},
        {"one line short", mailsupport::base64Body(data).chopped(78), false},
        {"the body of other bytes", mailsupport::base64Body(someBytes(999)), false},
        {"without line breaks", QByteArray(mailsupport::base64Body(data)).replace("\r\n", ""), false},
        {"nothing", QByteArray(), false},
    };
    for (const auto& offer : offers) {
        mailsupport::MessageBuilder builder;
        // The built message must match expected either way, and reusedBodies counts 1 only when
        // the offer was taken; someBytes(999) is the first 999 bytes of data, so that offer
        // differs only near its end, and the "one line short" offer loses 78 bytes, a full line
        // with its CRLF.
        builder.offerBody(data, offer.body);
        EXPECT_EQ(withoutIdentity(builder.build(mail, when)), expected) << offer.name;
        EXPECT_EQ(builder.reusedBodies(), offer.taken ? 1 : 0) << offer.name;
    }
}

} // namespace
} // namespace talvo::test
