// SPDX-License-Identifier: GPL-3.0-or-later
// The outgoing message builder, checked by reading its output back with GMime's parser.
#include "outside/MailSupport.h"
#include "outside/MailTransport.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace talvo::test {
namespace {

using mailsupport::GObjectPtr;

GObjectPtr<GMimeMessage> parse(const QByteArray& bytes) {
    mailsupport::initGMime();
    GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(bytes.constData(), static_cast<size_t>(bytes.size())));
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return GObjectPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// The content of a leaf part with its transfer encoding undone.
QByteArray decodedContent(GMimeObject* object) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, out.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
}

QByteArray headerBlock(const QByteArray& message) {
    return message.left(message.indexOf("\r\n\r\n") + 2);
}

// Every header line of the top level, unfolded, as "Name: value".
QStringList headerLines(const QByteArray& message) {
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
    QStringList names;
    for (const QString& line : headerLines(message))
        names << line.section(QLatin1Char(':'), 0, 0).toLower();
    return names;
}

OutgoingMail simpleMail() {
    OutgoingMail mail;
    mail.from = QStringLiteral("TALVO <talvo@example.org>");
    mail.to = QStringLiteral("Reviewer <reviewer@example.org>");
    mail.subject = QStringLiteral("TALVO Found a Word");
    mail.text = QStringLiteral("Word found: secret\r\rMessage auditing by Varnholt TALVO\r");
    return mail;
}

QByteArray allByteValues(int rounds) {
    QByteArray bytes;
    for (int r = 0; r < rounds; ++r)
        for (int b = 0; b < 256; ++b)
            bytes += static_cast<char>(b);
    return bytes;
}

TEST(MimeBuildTest, EveryLineEndsInCrlfAndStaysShort) {
    struct Case {
        const char* name;
        OutgoingMail mail;
    };
    std::vector<Case> cases;
    cases.push_back({"plain ASCII", simpleMail()});
    {
        OutgoingMail m = simpleMail();
        m.text = QStringLiteral("lone CR\rlone LF\nCRLF\r\nCR CR\r\rLF CR\n\rend");
        cases.push_back({"mixed line breaks", m});
    }
    {
        OutgoingMail m = simpleMail();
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
            if (message[i] == '\n') {
                ASSERT_TRUE(i > 0 && message[i - 1] == '\r') << c.name << ": bare LF at " << i;
            }
            if (message[i] == '\r') {
                ASSERT_TRUE(i + 1 < message.size() && message[i + 1] == '\n') << c.name << ": bare CR at " << i;
            }
        }
        for (const QByteArray& line : message.split('\n'))
            EXPECT_LE(line.size(), 999) << c.name << ": line longer than RFC 5322 allows";
        // Nothing but 7-bit text on the wire: every non-ASCII byte is encoded.
        for (const char ch : message)
            ASSERT_EQ(static_cast<unsigned char>(ch) & 0x80, 0) << c.name;
    }
}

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
        GMimeObject* body = g_mime_message_get_mime_part(parsed.get());
        ASSERT_TRUE(GMIME_IS_TEXT_PART(body)) << c.text.toStdString();
        EXPECT_STREQ(g_mime_object_get_content_type_parameter(body, "charset"), "utf-8") << c.text.toStdString();
        EXPECT_TRUE(g_mime_content_type_is_type(g_mime_object_get_content_type(body), "text", "plain"));
        EXPECT_EQ(decodedContent(body), c.body) << c.text.toStdString();
    }
}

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
        for (const QString& line : headerLines(message))
            if (line.startsWith(QLatin1String("Subject:")))
                subjectLine = line;
        if (c.encoded) {
            EXPECT_TRUE(subjectLine.contains(QLatin1String("=?utf-8?"), Qt::CaseInsensitive))
                << subjectLine.toStdString();
        } else {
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
        mailsupport::appendMailboxAddresses(g_mime_message_get_to(parsed.get()), to);
        EXPECT_EQ(to, QStringList{QStringLiteral("b@example.org")}) << c.name;
        EXPECT_EQ(decodedContent(g_mime_message_get_mime_part(parsed.get())),
                  QByteArray("Word found: secret\r\n\r\nMessage auditing by Varnholt TALVO\r\n"))
            << c.name;
    }
}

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
        EXPECT_EQ(decodedContent(part), expected.data) << expected.name.toStdString();
    }
    // Non-ASCII names as RFC 2231 parameters in UTF-8.
    const QByteArray lower = message.toLower();
    EXPECT_TRUE(lower.contains("filename*=utf-8''%c3%9cbersicht%20%e2%82%ac.pdf")) << message.toStdString();
    EXPECT_TRUE(lower.contains("filename*=utf-8''%e6%97%a5%e6%9c%ac%e8%aa%9e.doc"));
    EXPECT_TRUE(message.contains("filename=binary.bin") || message.contains("filename=\"binary.bin\""));
}

TEST(MimeBuildTest, AttachmentNamesLoseLineBreaks) {
    OutgoingMail mail = simpleMail();
    mail.attachments = {{QStringLiteral("a\r\nContent-Type: text/html\r\n.txt"), QByteArray("x")}};
    const QByteArray message = buildMimeMessage(mail);
    const auto parsed = parse(message);
    ASSERT_TRUE(parsed);
    GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(g_mime_message_get_mime_part(parsed.get())), 1);
    EXPECT_EQ(QString::fromUtf8(g_mime_part_get_filename(GMIME_PART(part))),
              QStringLiteral("aContent-Type: text/html.txt"));
    EXPECT_FALSE(message.contains("text/html\r\n"));
}

TEST(MimeBuildTest, EnvelopeHeadersDateAndIdentity) {
    OutgoingMail mail = simpleMail();
    mail.from = QStringLiteral("Jörg Müller <joerg@example.org>");
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone(3600));
    const QByteArray first = buildMimeMessage(mail, when);
    const QByteArray second = buildMimeMessage(mail, when);

    const QStringList lines = headerLines(first);
    EXPECT_TRUE(lines.contains(QLatin1String("Date: Tue, 05 Mar 2024 14:07:09 +0100")))
        << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines.contains(QLatin1String("MIME-Version: 1.0")));
    EXPECT_TRUE(lines.contains(QLatin1String("To: Reviewer <reviewer@example.org>")));
    for (const char* name : {"from", "to", "subject", "date", "message-id", "mime-version"})
        EXPECT_EQ(headerNames(first).count(QString::fromLatin1(name)), 1) << name;

    const auto a = parse(first);
    const auto b = parse(second);
    ASSERT_TRUE(a && b);
    const QString idA = QString::fromUtf8(g_mime_message_get_message_id(a.get()));
    const QString idB = QString::fromUtf8(g_mime_message_get_message_id(b.get()));
    EXPECT_TRUE(idA.endsWith(QLatin1Char('@') + mailsupport::hostName())) << idA.toStdString();
    EXPECT_NE(idA, idB);
    InternetAddress* from = internet_address_list_get_address(g_mime_message_get_from(a.get()), 0);
    EXPECT_EQ(QString::fromUtf8(internet_address_get_name(from)), QStringLiteral("Jörg Müller"));
    EXPECT_EQ(mailsupport::mailboxAddresses(mail.from), QStringList{QStringLiteral("joerg@example.org")});
}

} // namespace
} // namespace talvo::test
