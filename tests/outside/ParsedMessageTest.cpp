// SPDX-License-Identifier: GPL-3.0-or-later
// The message parser: header members, header fields by number, the header block, the leaf parts,
// the body text, the saved attachments and their names, and hostile input.

#include "outside/ParsedMessage.h"

#include "outside/Cp1252.h"
#include "outside/FileDescriptor.h"
#include "outside/MailSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Drives ParsedMessage through decode, decodeBytes and decodeFile; decode widens each byte to one
// character through fromCp1252 before calling Decode. The tests then read back the sender, To, Cc
// and Bcc text, the subject, header fields by number, the header block, the 1-based leaf parts,
// the body text and the attachments saved under setAttachmentDirectory. Messages are built by
// small helpers such as mixedMessage, attachmentPart and withOneAttachment, plus one fixture file,
// and attachment bytes are checked against GMime's own decoding. AttachmentSandbox gives each case
// a fresh folder, so a file written outside "work" shows up. The PrintTo overload sits in Qt's
// namespace so that GoogleTest finds it and prints a failing QString as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace talvo::test {
namespace {

// The parser is handed the message the way the scanner hands it over: bytes read as Windows-1252.
bool decode(ParsedMessage& message, QByteArrayView bytes) {
    return message.Decode(1, 0, fromCp1252(bytes));
}

// Turns every LF into CR LF, so the input must hold bare LF only; an existing CR LF would become
// CR CR LF.
QByteArray crlf(QByteArray text) {
    return text.replace("\n", "\r\n");
}

// Returns empty bytes when the file cannot be opened, so a missing file compares equal to an empty
// one.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Lists hidden and system entries too, sorted by name, so dot files and links count as entries.
QStringList entriesOf(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Prints "(absent)" when there is no value, so failure messages tell an absent field from an empty
// one.
std::string str(const std::optional<QString>& value) {
    return value ? '"' + value->toStdString() + '"' : std::string("(absent)");
}

// A message of one multipart/mixed part holding `parts`, each given with its headers and body.
QByteArray mixedMessage(const QList<QByteArray>& parts, const QByteArray& boundary = "b0undary") {
    // Uses LF line ends throughout. The preamble line before the first delimiter must not become a
    // part, and each part ends in an LF before the next delimiter line.
    QByteArray m = "From: a@example.org\nSubject: parts\nMIME-Version: 1.0\n"
                   "Content-Type: multipart/mixed; boundary=\"" +
                   boundary + "\"\n\npreamble\n";
    for (const QByteArray& p : parts)
        m += "--" + boundary + "\n" + p + "\n";
    m += "--" + boundary + "--\n";
    return m;
}

// Every line, the last one included, holds at most 76 characters and ends in LF.
QByteArray base64Lines(const QByteArray& bytes) {
    const QByteArray encoded = bytes.toBase64();
    QByteArray lines;
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        lines += encoded.mid(i, 76) + "\n";
    return lines;
}

// dispositionName is pasted after "attachment; " as it stands, so callers pass whole parameters
// such as filename="x", an RFC 2231 form or none at all.
QByteArray attachmentPart(const QByteArray& dispositionName, const QByteArray& content = "content\n") {
    return "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
           "Content-Disposition: attachment; " +
           dispositionName + "\n\n" + base64Lines(content);
}

// A scratch folder holding the attachment directory "work", so that a file written beside it
// (outside the attachment directory) would show up.
class AttachmentSandbox {
public:
    // QTemporaryDir removes the whole tree when the sandbox is destroyed, so each case starts from
    // an empty folder.
    AttachmentSandbox() {
        EXPECT_TRUE(m_root.isValid());
        EXPECT_TRUE(QDir(m_root.path()).mkdir(QStringLiteral("work")));
    }
    QString root() const { return m_root.path(); }
    QString work() const { return m_root.filePath(QStringLiteral("work")); }
    QString inWork(const QString& name) const { return QDir(work()).filePath(name); }

private:
    QTemporaryDir m_root;
};

// --- the members of a simple message --------------------------------------------------------

TEST(ParsedMessage, SimpleTextMessageFillsEveryMember) {
    // The Subject folds twice: a line break plus the blanks that open the next line read as one
    // space, while the tab inside "report\tis" stays, giving "Quarterly report\tis ready". The
    // body is quoted-printable UTF-8 with a soft break after the euro sign, so "=E2=82=AC=" and
    // "5" join into "€5".
    const QByteArray text = crlf("From: Alice Example <alice@example.org>\n"
                                 "To: bob@example.org, \"Carol, C.\" <carol@example.org>\n"
                                 "Bcc:\n"
                                 "Subject: Quarterly\n"
                                 " report\tis\n"
                                 "\tready\n"
                                 "Date: Tue, 5 Mar 2024 14:07:09 +0100\n"
                                 "Message-ID: <abc.123@example.org>\n"
                                 "MIME-Version: 1.0\n"
                                 "Content-Type: text/plain; charset=utf-8\n"
                                 "Content-Transfer-Encoding: quoted-printable\n"
                                 "\n"
                                 "Hello Bob,\n"
                                 "the numbers are in. Gr=C3=BC=C3=9Fe =E2=82=AC=\n"
                                 "5\n");
    ParsedMessage m;
    ASSERT_TRUE(decode(m, text));
    EXPECT_EQ(m.sender(), QStringLiteral("Alice Example <alice@example.org>"));
    EXPECT_EQ(m.toText(), QStringLiteral("bob@example.org, \"Carol, C.\" <carol@example.org>"));
    // Cc is missing and reads as nullopt, while the empty Bcc is present and reads as empty text;
    // the two must stay apart.
    EXPECT_EQ(m.ccText(), std::nullopt);
    EXPECT_EQ(m.bccText(), QString()) << "present but empty reads as empty text";
    EXPECT_TRUE(m.bccText().has_value());
    EXPECT_EQ(m.subject(), QStringLiteral("Quarterly report\tis ready"));
    EXPECT_EQ(m.bodyText(), QString::fromUtf8("Hello Bob,\r\nthe numbers are in. Grüße €5\r\n"));
    EXPECT_EQ(m.headerField(field::Date), QStringLiteral("Tue, 5 Mar 2024 14:07:09 +0100"));
    EXPECT_EQ(m.headerField(field::MessageId), QStringLiteral("<abc.123@example.org>"));
    EXPECT_EQ(m.headerField(field::ContentType), QStringLiteral("text/plain; charset=utf-8"));
    // The header block holds one unfolded line per field in the written order, joined by LF with
    // no LF after the last field; an empty field keeps its ": ".
    EXPECT_EQ(m.headerBlock(), QStringLiteral("From: Alice Example <alice@example.org>\n"
                                              "To: bob@example.org, \"Carol, C.\" <carol@example.org>\n"
                                              "Bcc: \n"
                                              "Subject: Quarterly report\tis ready\n"
                                              "Date: Tue, 5 Mar 2024 14:07:09 +0100\n"
                                              "Message-ID: <abc.123@example.org>\n"
                                              "MIME-Version: 1.0\n"
                                              "Content-Type: text/plain; charset=utf-8\n"
                                              "Content-Transfer-Encoding: quoted-printable"));
    // A message that is not multipart lists no parts, so partCount is 0 even though there is a
    // body.
    EXPECT_EQ(m.partCount(), 0);
    EXPECT_TRUE(m.savedAttachments().isEmpty());
}

// Each raw value goes into both Subject and From, with a second field after it, so plain and
// address fields decode alike and a value cannot run into the next field. Encoded words split over
// a fold join with no blank between them, and CR and LF decoded from a word are dropped. A word in
// an unknown charset is read as UTF-8 when that is valid, else as Windows-1252.
TEST(ParsedMessage, EncodedAndEightBitHeadersAreDecoded) {
    const struct {
        const char* what;
        QByteArray raw;
        QString expected;
    } cases[] = {
        {"UTF-8 B word", "=?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=", QString::fromUtf8("Grüße aus Köln")},
        {"UTF-8 Q word", "=?utf-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=", QString::fromUtf8("Grüße aus Köln")},
        {"ISO-8859-1 Q word", "=?iso-8859-1?q?Gr=FC=DFe?=", QString::fromUtf8("Grüße")},
        {"ISO-8859-1 B word in an address", "=?ISO-8859-1?B?SvZyZw==?= <joerg@example.org>",
         QString::fromUtf8("Jörg <joerg@example.org>")},
        {"words split over a fold", "=?utf-8?q?Gr=C3=BC?=\r\n =?utf-8?q?=C3=9Fe?= und mehr",
         QString::fromUtf8("Grüße und mehr")},
        {"word inside plain text", "Re: =?utf-8?q?caf=C3=A9?= time", QString::fromUtf8("Re: café time")},
        {"word carrying CR LF", "=?utf-8?q?one=0D=0Atwo?=", QStringLiteral("onetwo")},
        {"raw UTF-8 bytes",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         QString::fromUtf8("Grüße")},
        {"raw Windows-1252 bytes",
         "Gr\xFC\xDF"
         "e \x80"
         "5",
         QString::fromUtf8("Grüße €5")},
        {"unknown charset read as UTF-8", "=?x-no-such?q?Gr=C3=BC=C3=9Fe?=", QString::fromUtf8("Grüße")},
        {"unknown charset read as Windows-1252", "=?x-no-such?q?Gr=FC=DFe?=", QString::fromUtf8("Grüße")},
    };
    for (const auto& c : cases) {
        for (const char* header : {"Subject", "From"}) {
            ParsedMessage m;
            ASSERT_TRUE(decode(m, QByteArray(header) + ": " + c.raw + "\r\nX-Other: 1\r\n\r\nbody\r\n")) << c.what;
            const std::optional<QString> value = QByteArray(header) == "Subject" ? m.subject() : m.sender();
            EXPECT_EQ(value, c.expected) << c.what << " in " << header << ": got " << str(value);
        }
    }
}

// Each optional tells absent (nullopt) from present but empty (QString()). Field names match in
// any case. Repeated To fields are joined with ", ", empty ones add nothing, and for Subject only
// the first field counts.
TEST(ParsedMessage, AbsentHeadersAreNothingAndRepeatedAddressFieldsAreJoined) {
    const struct {
        const char* what;
        QByteArray headers;
        std::optional<QString> from, to, cc, bcc, subject;
    } cases[] = {
        {"no Cc, Bcc or Subject", "From: a@x\nTo: b@y\n", QStringLiteral("a@x"), QStringLiteral("b@y"), {}, {}, {}},
        {"empty fields", "From:\nTo: \nCc:\nSubject:\n", QString(), QString(), QString(), {}, QString()},
        {"field names in other case", "from: a@x\nTO: b@y\ncc: c@z\nBCC: d@w\nsubject: s\n", QStringLiteral("a@x"),
         QStringLiteral("b@y"), QStringLiteral("c@z"), QStringLiteral("d@w"), QStringLiteral("s")},
        {"two To fields",
         "From: a@x\nTo: b@y\nTo: c@z\nSubject: one\nSubject: two\n",
         QStringLiteral("a@x"),
         QStringLiteral("b@y, c@z"),
         {},
         {},
         QStringLiteral("one")},
        {"empty To before a full one",
         "To:\nTo: b@y\nCc: c@z\nCc:\n",
         {},
         QStringLiteral("b@y"),
         QStringLiteral("c@z"),
         {},
         {}},
        {"only a Date", "Date: Mon, 1 Jan 2024 00:00:00 +0000\n", {}, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        ParsedMessage m;
        ASSERT_TRUE(decode(m, c.headers + "\nbody\n")) << c.what;
        EXPECT_EQ(m.sender(), c.from) << c.what << ": from " << str(m.sender());
        EXPECT_EQ(m.toText(), c.to) << c.what << ": to " << str(m.toText());
        EXPECT_EQ(m.ccText(), c.cc) << c.what << ": cc " << str(m.ccText());
        EXPECT_EQ(m.bccText(), c.bcc) << c.what << ": bcc " << str(m.bccText());
        EXPECT_EQ(m.subject(), c.subject) << c.what << ": subject " << str(m.subject());
    }
}

// --- header fields by number and the header block --------------------------------------------

TEST(ParsedMessage, HeaderFieldsByNumber) {
    // Message-ID is written with extra blanks on both sides and must read back trimmed; the folded
    // Content-Type must read back as one line.
    const QByteArray text = "From: a@example.org\n"
                            "message-id:   <id-1@example.org>  \n"
                            "DATE: Wed, 6 Mar 2024 08:00:00 -0500\n"
                            "Content-Type: multipart/mixed;\n"
                            "\tboundary=\"xyz\"\n"
                            "\n"
                            "--xyz\n"
                            "Content-Type: text/plain; charset=iso-8859-1\n"
                            "Message-ID: <inner@example.org>\n"
                            "\n"
                            "text\n"
                            "--xyz--\n";
    ParsedMessage m;
    ASSERT_TRUE(decode(m, text));
    // By number, 22 reads Content-Type, 26 Date and 53 Message-ID, while the numbers next to them,
    // 0, -1 and 1000, read nothing. The part's fields are looked up apart from the top ones: the
    // part has no Date, and its Message-ID is its own.
    const struct {
        int number;
        std::optional<QString> top;
        std::optional<QString> part;
    } cases[] = {
        {22, QStringLiteral("multipart/mixed; boundary=\"xyz\""), QStringLiteral("text/plain; charset=iso-8859-1")},
        {26, QStringLiteral("Wed, 6 Mar 2024 08:00:00 -0500"), {}},
        {53, QStringLiteral("<id-1@example.org>"), QStringLiteral("<inner@example.org>")},
        {0, {}, {}},
        {-1, {}, {}},
        {21, {}, {}},
        {23, {}, {}},
        {25, {}, {}},
        {27, {}, {}},
        {52, {}, {}},
        {54, {}, {}},
        {1000, {}, {}},
    };
    // part(1) is used below, so the single leaf must exist first.
    ASSERT_EQ(m.partCount(), 1);
    for (const auto& c : cases) {
        EXPECT_EQ(m.headerField(c.number), c.top) << "field " << c.number << ": " << str(m.headerField(c.number));
        EXPECT_EQ(m.part(1).headerField(c.number), c.part) << "part field " << c.number;
    }

    // A message without those fields answers nullopt for each of them.
    ParsedMessage noMime;
    ASSERT_TRUE(decode(noMime, "Subject: x\n\nbody\n"));
    EXPECT_EQ(noMime.headerField(field::ContentType), std::nullopt);
    EXPECT_EQ(noMime.headerField(field::Date), std::nullopt);
    EXPECT_EQ(noMime.headerField(field::MessageId), std::nullopt);
}

TEST(ParsedMessage, HeaderBlockKeepsTheWrittenOrderAndReadsEightBitText) {
    // Content-* fields come between the others: the block keeps them where they were written.
    const QByteArray text = "Received: from a\n"
                            "  by b;\n"
                            "\tMon, 1 Jan 2024 00:00:00 +0000\n"
                            "Content-Type: text/plain\n"
                            "Subject: =?utf-8?q?encoded?=\n"
                            "X-Latin: Gr\xFC\xDF"
                            "e \x80\n"
                            "Content-Transfer-Encoding: 8bit\n"
                            "X-Utf8: Gr\xC3\xBC\xC3\x9F"
                            "e\n"
                            "\n"
                            "body\n";
    ParsedMessage m;
    ASSERT_TRUE(decode(m, text));
    // Encoded words stay as written in the block. Raw 8-bit bytes are read field by field: valid
    // UTF-8 as UTF-8 and other bytes as Windows-1252, so "\x80" shows as "€". The three-line
    // Received field collapses to "from a by b; Mon, ...".
    EXPECT_EQ(m.headerBlock(), QString::fromUtf8("Received: from a by b; Mon, 1 Jan 2024 00:00:00 +0000\n"
                                                 "Content-Type: text/plain\n"
                                                 "Subject: =?utf-8?q?encoded?=\n"
                                                 "X-Latin: Grüße €\n"
                                                 "Content-Transfer-Encoding: 8bit\n"
                                                 "X-Utf8: Grüße"));
}

// --- parts and body ---------------------------------------------------------------------------

TEST(ParsedMessage, MixedMessageSavesTheBase64AttachmentByteForByte) {
    // Because 37 is odd, (i * 37 + 11) % 256 over the first 256 values of i hits every byte value.
    // A NUL follows, so any text handling of the attachment would show in the saved copy.
    QByteArray binary;
    for (int i = 0; i < 1000; ++i)
        binary.append(static_cast<char>((i * 37 + 11) % 256));
    binary.append('\0');
    binary.append("\r\n\r\n--b0undary--\r\n"); // looks like a boundary only once decoded
    const QByteArray text = mixedMessage({
        "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\nSee the report.",
        "Content-Type: application/octet-stream; name=\"report.bin\"\nContent-Transfer-Encoding: base64\n"
        "Content-Disposition: attachment; filename=\"report.bin\"\n\n" +
            base64Lines(binary),
    });
    AttachmentSandbox box;
    ParsedMessage m;
    // Setting the directory before decoding is what makes attachments get saved, and
    // attachmentDirectory returns the path as it was given.
    m.setAttachmentDirectory(box.work());
    EXPECT_EQ(m.attachmentDirectory(), box.work());
    ASSERT_TRUE(decode(m, text));

    EXPECT_EQ(m.bodyText(), QStringLiteral("See the report."));
    ASSERT_EQ(m.partCount(), 2);
    EXPECT_EQ(m.part(1).contentType, QStringLiteral("text/plain; charset=utf-8"));
    EXPECT_EQ(m.part(1).text, QStringLiteral("See the report."));
    EXPECT_FALSE(m.part(1).isAttachment);
    // contentType keeps its parameters, and fileName comes from the disposition's filename.
    EXPECT_EQ(m.part(2).contentType, QStringLiteral("application/octet-stream; name=\"report.bin\""));
    EXPECT_EQ(m.part(2).fileName, QStringLiteral("report.bin"));
    EXPECT_TRUE(m.part(2).isAttachment);
    EXPECT_EQ(m.part(2).headerBlock, QStringLiteral("Content-Type: application/octet-stream; name=\"report.bin\"\n"
                                                    "Content-Transfer-Encoding: base64\n"
                                                    "Content-Disposition: attachment; filename=\"report.bin\""));

    const QString saved = box.inWork(QStringLiteral("report.bin"));
    ASSERT_EQ(m.savedAttachments(), QStringList{saved});
    // The decoded base64 must equal the bytes before encoding, the NUL and the fake delimiter
    // included.
    EXPECT_EQ(readBytes(saved), binary);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(saved).constData(), &st), 0);
    // The saved file gets mode 0600: readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Without an attachment directory nothing is written.
    AttachmentSandbox other;
    // Decoding without setAttachmentDirectory lists no saved attachment.
    ParsedMessage unsaved;
    ASSERT_TRUE(decode(unsaved, text));
    EXPECT_TRUE(unsaved.savedAttachments().isEmpty());
    EXPECT_TRUE(entriesOf(other.work()).isEmpty());
}

// The scanner parses the archived file itself, from after its marker: every member, part and
// saved attachment is what parsing the same bytes from memory gives.
TEST(ParsedMessage, DecodingFromTheFileGivesWhatDecodingTheBytesGives) {
    // 70000 bytes encode to 93336 base64 characters, just over 1228 lines of 76, so the attachment
    // spans many lines.
    QByteArray binary;
    for (int i = 0; i < 70000; ++i)
        binary.append(static_cast<char>((i * 131 + 7) % 256));
    const struct {
        const char* name;
        QByteArray message;
    } cases[] = {
        {"plain", crlf("From: A <a@example.org>\nTo: b@example.org\nSubject: =?UTF-8?B?w6ls?=\n\nthe merger\n")},
        {"mixed with an attachment",
         crlf(mixedMessage({"Content-Type: text/plain; charset=windows-1252\n\ncaf\xe9 merger",
                            attachmentPart("filename=\"data.bin\"", binary)}))},
        {"the received fixture", readBytes(QStringLiteral(TALVO_TEST_DATA "/mail/nodemailer.eml"))},
        {"cut off inside a part", crlf(mixedMessage({attachmentPart("filename=\"x.bin\"", binary)})).left(5000)},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.message.isEmpty()) << c.name;
        AttachmentSandbox box;
        const QString archived = QDir(box.root()).filePath(QStringLiteral("archived.msg"));
        // The prefix is 13 bytes, and that length is passed as the offset, so decodeFile starts at
        // the message's first byte.
        const QByteArray prefix = QByteArray("\x01\x02gatewayEwLs", 13);
        QFile out(archived);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(prefix + c.message), prefix.size() + c.message.size());
        out.close();

        ParsedMessage fromBytes;
        // Each decode saves into its own folder, so neither sees the other's files and both get
        // the same attachment names.
        ASSERT_TRUE(QDir(box.root()).mkdir(QStringLiteral("bytes")));
        fromBytes.setAttachmentDirectory(QDir(box.root()).filePath(QStringLiteral("bytes")));
        ASSERT_TRUE(fromBytes.decodeBytes(c.message)) << c.name;

        ParsedMessage fromFile;
        fromFile.setAttachmentDirectory(box.work());
        const FileDescriptor fd(::open(QFile::encodeName(archived).constData(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        ASSERT_TRUE(fromFile.decodeFile(fd.get(), prefix.size())) << c.name;

        EXPECT_EQ(fromFile.sender(), fromBytes.sender()) << c.name;
        EXPECT_EQ(fromFile.toText(), fromBytes.toText()) << c.name;
        EXPECT_EQ(fromFile.subject(), fromBytes.subject()) << c.name;
        EXPECT_EQ(fromFile.bodyText(), fromBytes.bodyText()) << c.name;
        EXPECT_EQ(fromFile.headerBlock(), fromBytes.headerBlock()) << c.name;
        ASSERT_EQ(fromFile.partCount(), fromBytes.partCount()) << c.name;
        for (int i = 1; i <= fromFile.partCount(); ++i) {
            EXPECT_EQ(fromFile.part(i).headerBlock, fromBytes.part(i).headerBlock) << c.name << " part " << i;
            EXPECT_EQ(fromFile.part(i).text, fromBytes.part(i).text) << c.name << " part " << i;
            EXPECT_EQ(fromFile.part(i).fileName, fromBytes.part(i).fileName) << c.name << " part " << i;
        }
        ASSERT_EQ(fromFile.savedAttachments().size(), fromBytes.savedAttachments().size()) << c.name;
        for (qsizetype i = 0; i < fromFile.savedAttachments().size(); ++i)
            EXPECT_EQ(readBytes(fromFile.savedAttachments()[i]), readBytes(fromBytes.savedAttachments()[i])) << c.name;
        // decodeFile must leave the descriptor it was given open.
        EXPECT_TRUE(::fcntl(fd.get(), F_GETFD) >= 0) << c.name << ": the caller's descriptor stays open";
    }
    ParsedMessage none;
    // -1 is no descriptor, so decoding fails.
    EXPECT_FALSE(none.decodeFile(-1, 0));
    AttachmentSandbox box;
    const QString empty = QDir(box.root()).filePath(QStringLiteral("marker-at-end.msg"));
    QFile out(empty);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("junkEwLs");
    out.close();
    const FileDescriptor fd(::open(QFile::encodeName(empty).constData(), O_RDONLY | O_CLOEXEC));
    // The marker ends the 8-byte file, so offset 8 leaves no message bytes and decodeFile fails.
    EXPECT_FALSE(none.decodeFile(fd.get(), 8)) << "nothing after the marker";
}

// The alternative's two leaves come first, in written order, before the later parts of the outer
// multipart: leaves are listed depth first.
TEST(ParsedMessage, NestedAlternativeLeavesComeDepthFirst) {
    const QByteArray alternative = "Content-Type: multipart/alternative; boundary=alt\n\n"
                                   "--alt\nContent-Type: text/plain\n\nplain body\n"
                                   "--alt\nContent-Type: text/html; charset=utf-8\n\n<p>html body</p>\n"
                                   "--alt--";
    const QByteArray text = mixedMessage({
        alternative,
        "Content-Type: text/plain; name=notes.txt\nContent-Disposition: attachment; filename=notes.txt\n\nnotes",
        "Content-Type: image/png; name=pic.png\nContent-Disposition: inline\nContent-Transfer-Encoding: base64\n\n" +
            base64Lines("\x89PNG"),
        "Content-Type: text/plain\nContent-Disposition: inline; filename=inline.txt\n\ninline text",
    });
    AttachmentSandbox box;
    ParsedMessage m;
    m.setAttachmentDirectory(box.work());
    ASSERT_TRUE(decode(m, text));

    // The inline image is still an attachment and takes its name from the Content-Type name
    // parameter, while the inline text part with a filename is not an attachment; only notes.txt
    // and pic.png get saved.
    const struct {
        const char* contentType;
        const char* text;
        const char* fileName;
        bool attachment;
    } expected[] = {
        {"text/plain", "plain body", "", false},
        {"text/html; charset=utf-8", "<p>html body</p>", "", false},
        {"text/plain; name=notes.txt", "notes", "notes.txt", true},
        {"image/png; name=pic.png", "\x89PNG", "pic.png", true},
        {"text/plain", "inline text", "inline.txt", false},
    };
    ASSERT_EQ(m.partCount(), int(std::size(expected)));
    for (int i = 1; i <= m.partCount(); ++i) {
        const auto& e = expected[i - 1];
        EXPECT_EQ(m.part(i).contentType, QString::fromLatin1(e.contentType)) << "part " << i;
        // Parts not typed text/ keep their decoded bytes in content and leave text empty, and text
        // parts do the reverse; fromLatin1 maps each byte to one character for the comparison.
        const bool binary = !QByteArray(e.contentType).startsWith("text/");
        EXPECT_EQ(binary ? QString::fromLatin1(m.part(i).content) : m.part(i).text, QString::fromLatin1(e.text))
            << "part " << i;
        EXPECT_TRUE(binary ? m.part(i).text.isEmpty() : m.part(i).content.isEmpty())
            << "part " << i << ": a binary part is not widened to text, a text part keeps no bytes";
        EXPECT_EQ(m.part(i).fileName, QString::fromLatin1(e.fileName)) << "part " << i;
        EXPECT_EQ(m.part(i).isAttachment, e.attachment) << "part " << i;
    }
    EXPECT_EQ(m.bodyText(), QStringLiteral("plain body"));
    EXPECT_EQ(m.savedAttachments(),
              (QStringList{box.inWork(QStringLiteral("notes.txt")), box.inWork(QStringLiteral("pic.png"))}));
    EXPECT_EQ(readBytes(box.inWork(QStringLiteral("pic.png"))), QByteArray("\x89PNG"));
}

// The body is the first text/plain leaf that is not an attachment, else the first text/html one,
// and a part without Content-Type counts as text/plain. Text without a charset is read as
// Windows-1252, an unknown charset as UTF-8 when valid, and KOI8-R through iconv. With no text
// leaf the body is empty.
TEST(ParsedMessage, BodyIsTheFirstPlainTextElseTheFirstHtml) {
    const struct {
        const char* what;
        QList<QByteArray> parts;
        QString body;
    } cases[] = {
        {"html only", {"Content-Type: text/html\n\n<b>hi</b> &amp; bye"}, QStringLiteral("<b>hi</b> &amp; bye")},
        {"html before plain",
         {"Content-Type: text/html\n\n<i>html</i>", "Content-Type: text/plain\n\nplain"},
         QStringLiteral("plain")},
        {"plain attachment is skipped",
         {"Content-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\nattached",
          "Content-Type: text/html\n\n<i>html</i>"},
         QStringLiteral("<i>html</i>")},
        {"part without Content-Type is plain text", {"X-Note: none\n\ndefault typed"}, QStringLiteral("default typed")},
        {"Latin-1 quoted-printable",
         {"Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: quoted-printable\n\nK=F6ln =80"},
         QString::fromUtf8("Köln €")},
        {"KOI8-R through iconv",
         {"Content-Type: text/plain; charset=koi8-r\n\n\xF0\xD2\xC9\xD7\xC5\xD4"},
         QString::fromUtf8("Привет")},
        {"unknown charset, valid UTF-8",
         {"Content-Type: text/plain; charset=x-bogus\n\nGr\xC3\xBC\xC3\x9F"
          "e"},
         QString::fromUtf8("Grüße")},
        {"no charset, Windows-1252 bytes",
         {"Content-Type: text/plain\n\nGr\xFC\xDF"
          "e \x80"},
         QString::fromUtf8("Grüße €")},
        {"no text part", {"Content-Type: application/pdf\n\n%PDF"}, QString()},
    };
    for (const auto& c : cases) {
        ParsedMessage m;
        ASSERT_TRUE(decode(m, mixedMessage(c.parts))) << c.what;
        EXPECT_EQ(m.bodyText(), c.body) << c.what;
    }
}

// A message that is not multipart lists no parts, whether it is base64 HTML or a single image.
TEST(ParsedMessage, SinglePartMessages) {
    ParsedMessage html;
    ASSERT_TRUE(decode(html, "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n" +
                                 QByteArray("<p>Gr\xC3\xBC\xC3\x9F"
                                            "e</p>")
                                     .toBase64() +
                                 "\n"));
    EXPECT_EQ(html.bodyText(), QString::fromUtf8("<p>Grüße</p>"));
    EXPECT_EQ(html.partCount(), 0);

    // The whole message is one attachment: saved, no body, no parts.
    AttachmentSandbox box;
    ParsedMessage image;
    image.setAttachmentDirectory(box.work());
    // Content-Type and Content-Disposition both fold their parameters onto a second line, and
    // shot.png must still come out as the name.
    ASSERT_TRUE(decode(image, "From: a@x\nContent-Type: image/png;\n name=\"shot.png\"\n"
                              "Content-Transfer-Encoding: base64\n"
                              "Content-Disposition: attachment;\n filename=\"shot.png\"\n\n" +
                                  base64Lines("\x89PNG\r\n\x1A\n")));
    EXPECT_EQ(image.bodyText(), QString());
    EXPECT_EQ(image.partCount(), 0);
    EXPECT_EQ(image.savedAttachments(), QStringList{box.inWork(QStringLiteral("shot.png"))});
    EXPECT_EQ(readBytes(box.inWork(QStringLiteral("shot.png"))), QByteArray("\x89PNG\r\n\x1A\n"));
}

// Each message/rfc822 part is a single leaf whose text holds the embedded message, its headers and
// inner parts included, and its own parts never reach the part list.
TEST(ParsedMessage, EmbeddedMessageIsOneLeafWithItsTextForm) {
    const QByteArray inner = "From: inner@example.org\n"
                             "Subject: Inner subject\n"
                             "Content-Type: multipart/mixed; boundary=inner\n\n"
                             "--inner\nContent-Type: text/plain\n\ninner body\n"
                             "--inner\nContent-Type: application/pdf\nContent-Disposition: attachment; "
                             "filename=inner.pdf\n\n%PDF-1.4\n"
                             "--inner--\n";
    const QByteArray text = mixedMessage({
        "Content-Type: text/plain\n\nsee attached",
        "Content-Type: message/rfc822\nContent-Disposition: attachment; filename=\"fwd.eml\"\n\n" + inner,
        "Content-Type: message/rfc822\n\nSubject: unnamed\n\nquoted inline",
        "Content-Type: text/plain\n\nafter",
        "Content-Type: message/rfc822\nContent-Disposition: attachment\n\nSubject: nameless\n\nforwarded",
    });
    AttachmentSandbox box;
    ParsedMessage m;
    m.setAttachmentDirectory(box.work());
    ASSERT_TRUE(decode(m, text));

    ASSERT_EQ(m.partCount(), 5) << "the embedded message's own parts are not listed";
    EXPECT_EQ(m.part(1).text, QStringLiteral("see attached"));
    EXPECT_EQ(m.part(2).contentType, QStringLiteral("message/rfc822"));
    EXPECT_TRUE(m.part(2).isAttachment);
    EXPECT_EQ(m.part(2).fileName, QStringLiteral("fwd.eml"));
    for (const char* piece : {"From: inner@example.org", "Subject: Inner subject", "inner body", "%PDF-1.4"})
        EXPECT_TRUE(m.part(2).text.contains(QLatin1String(piece))) << piece << " in " << m.part(2).text.toStdString();
    // An embedded message without a disposition is not an attachment and is not saved, though its
    // text is kept.
    EXPECT_FALSE(m.part(3).isAttachment);
    EXPECT_TRUE(m.part(3).text.contains(QLatin1String("quoted inline")));
    EXPECT_EQ(m.part(4).text, QStringLiteral("after"));
    EXPECT_EQ(m.bodyText(), QStringLiteral("see attached"));

    // A forwarded message is saved whole, once; its inner attachment is not saved apart. One
    // without a name is still saved as a message file.
    ASSERT_EQ(m.savedAttachments(),
              (QStringList{box.inWork(QStringLiteral("fwd.eml")), box.inWork(QStringLiteral("message.eml"))}));
    // message.eml is the name the nameless embedded message is saved under.
    EXPECT_TRUE(readBytes(box.inWork(QStringLiteral("message.eml"))).contains("Subject: nameless"));
    const QByteArray saved = readBytes(box.inWork(QStringLiteral("fwd.eml")));
    EXPECT_TRUE(saved.contains("Subject: Inner subject"));
    EXPECT_TRUE(saved.contains("%PDF-1.4"));
}

// The expected values come from the fixture file, where 23 header fields each unfold to one line
// of the block.
TEST(ParsedMessage, RealReceivedMessage) {
    QFile file(QStringLiteral(TALVO_TEST_DATA "/mail/nodemailer.eml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    AttachmentSandbox box;
    ParsedMessage m;
    m.setAttachmentDirectory(box.work());
    ASSERT_TRUE(decode(m, file.readAll()));

    EXPECT_EQ(m.sender(), QStringLiteral("Andris Kreata <andris@kreata.ee>"));
    EXPECT_EQ(m.toText(), QStringLiteral("Andris Reinman <andris+123@kreata.ee>, andris.reinman@gmail.com"));
    EXPECT_EQ(m.subject(), QString::fromUtf8("Nodemailer is unicode friendly ✔ (1476358788189)"));
    EXPECT_EQ(m.headerField(field::MessageId), QStringLiteral("<012d606e-3550-2d94-b566-6cd996de88e3@kreata.ee>"));
    EXPECT_EQ(m.headerField(field::Date), QStringLiteral("Thu, 13 Oct 2016 11:39:48 +0000"));
    EXPECT_EQ(m.bodyText(), QStringLiteral("Hello to myself! http://www.nodemailer.com/"));
    EXPECT_TRUE(m.headerBlock().startsWith(QLatin1String("Delivered-To: andris.reinman@gmail.com\nReceived: by ")));
    EXPECT_EQ(m.headerBlock().count(QLatin1Char('\n')) + 1, 23) << "one line per header field";

    // text/watch-html is a text leaf like the plain and HTML ones. The GIF's name is an encoded
    // word inside the quoted Content-Type name and decodes to "nyan cat ✔.gif".
    const struct {
        const char* type;
        QString fileName;
        bool attachment;
    } expected[] = {
        {"text/plain", QString(), false},
        {"text/watch-html", QString(), false},
        {"text/html", QString(), false},
        {"image/png; name=image.png", QStringLiteral("image.png"), true},
        {"image/gif; name=\"nyan cat =?UTF-8?Q?=E2=9C=94=2Egif?=\"", QString::fromUtf8("nyan cat ✔.gif"), true},
        {"text/plain; name=notes.txt", QStringLiteral("notes.txt"), true},
    };
    ASSERT_EQ(m.partCount(), int(std::size(expected)));
    for (int i = 1; i <= m.partCount(); ++i) {
        EXPECT_EQ(m.part(i).contentType, QString::fromLatin1(expected[i - 1].type)) << "part " << i;
        EXPECT_EQ(m.part(i).fileName, expected[i - 1].fileName) << "part " << i;
        EXPECT_EQ(m.part(i).isAttachment, expected[i - 1].attachment) << "part " << i;
    }
    // Saved in part order: the three attachments and none of the text leaves.
    EXPECT_EQ(m.savedAttachments(),
              (QStringList{box.inWork(QStringLiteral("image.png")), box.inWork(QString::fromUtf8("nyan cat ✔.gif")),
                           box.inWork(QStringLiteral("notes.txt"))}));
    EXPECT_TRUE(readBytes(box.inWork(QString::fromUtf8("nyan cat ✔.gif"))).startsWith("GIF89a"));
    EXPECT_TRUE(readBytes(box.inWork(QStringLiteral("image.png"))).startsWith("\x89PNG"));
    EXPECT_EQ(readBytes(box.inWork(QStringLiteral("notes.txt"))), QByteArray("Some notes about this e-mail"));
}

// --- the saved bytes kept at hand ------------------------------------------------------------

// A message with one text part and one attachment "data.bin" whose content is `body` as it stands
// in the message under `encoding`; CRLF line ends throughout, as the archive writes them.
QByteArray withOneAttachment(const QByteArray& encoding, const QByteArray& body) {
    // The attachment is the second part; body goes in raw between its headers and a CR LF before
    // the closing delimiter.
    return "From: a@example.org\r\nSubject: one attachment\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b0undary\"\r\n\r\n"
           "--b0undary\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
           "--b0undary\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: " +
           encoding + "\r\nContent-Disposition: attachment; filename=\"data.bin\"\r\n\r\n" + body +
           "\r\n--b0undary--\r\n";
}

// What GMime's own content stream gives for the attachment of such a message.
QByteArray gmimeDecodedAttachment(const QByteArray& message) {
    // GMime must be initialised before any of its calls below.
    mailsupport::initGMime();
    mailsupport::GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(message.constData(), static_cast<size_t>(message.size())));
    mailsupport::GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    mailsupport::GObjectPtr<GMimeMessage> parsed(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!parsed)
        return {};
    // g_mime_multipart_get_part counts from 0, so index 1 is the attachment, the second part.
    GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(g_mime_message_get_mime_part(parsed.get())), 1);
    mailsupport::GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
    // The data wrapper writes the part's decoded content, which becomes the expected bytes.
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), out.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
}

// The (i >> 7) term shifts the pattern every 128 bytes, so it does not repeat every 256 bytes. For
// example, i = 128 gives (4736 + 11 + 1) & 0xff = 140.
QByteArray binaryBytes(qsizetype length) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 37 + 11 + (i >> 7)) & 0xff);
    return bytes;
}

// Base64 of the bytes in lines of `width` characters, each ending in `lineBreak`.
QByteArray folded(const QByteArray& bytes, int width, const QByteArray& lineBreak = "\r\n") {
    const QByteArray encoded = bytes.toBase64();
    QByteArray lines;
    for (qsizetype i = 0; i < encoded.size(); i += width)
        lines += encoded.mid(i, width) + lineBreak;
    // The last line break is cut off, so the text ends on base64, and withOneAttachment adds the
    // CR LF before the delimiter.
    return lines.chopped(lineBreak.size());
}

TEST(ParsedMessage, EveryTransferEncodingDecodesAsGMimeDecodesIt) {
    // 3000 bytes encode to exactly 4000 base64 characters, with no padding.
    const QByteArray data = binaryBytes(3000);
    QByteArray withJunk = folded(data, 60);
    // Blanks and a '!' go into the middle of the first line to test junk inside base64.
    withJunk.insert(30, " \t!");
    const struct {
        const char* name;
        QByteArray encoding;
        QByteArray body;
    } cases[] = {
        {"base64, lines of 76", "base64", folded(data, 76)},
        {"base64, lines of 64 and a blank line", "base64", folded(data, 64) + "\r\n"},
        {"base64 with blanks and junk", "base64", withJunk},
        {"base64 without padding", "base64", QByteArray("QUJDREU")},
        {"base64 in upper case name", "BASE64", folded(data, 76)},
        {"quoted-printable", "quoted-printable",
         "caf=C3=A9 and a soft=\r\n break, =3D sign, trailing blank =20\r\nand a lone = sign at the end="},
        {"7bit", "7bit", "plain text\r\nline two"},
        {"8bit", "8bit", QByteArray("Gr\xC3\xBC\xC3\x9F") + "e\r\n"},
        {"binary", "binary", QByteArray("\x00\x01\xff\r\nrest", 9)},
        {"uuencode", "x-uuencode", "begin 644 data.bin\r\n#86)C\r\n`\r\nend"},
        {"unknown", "x-something", "as it stands"},
    };
    // The expected bytes are GMime's decoding of the same message. They must match in three
    // places: the saved file, part(2).content and the content savedAttachment reports for that
    // path.
    for (const auto& c : cases) {
        const QByteArray message = withOneAttachment(c.encoding, c.body);
        AttachmentSandbox box;
        ParsedMessage m;
        m.setAttachmentDirectory(box.work());
        // decodeBytes takes the raw bytes with no Windows-1252 step.
        ASSERT_TRUE(m.decodeBytes(message)) << c.name;
        const QByteArray expected = gmimeDecodedAttachment(message);
        const QString saved = box.inWork(QStringLiteral("data.bin"));
        ASSERT_EQ(m.savedAttachments(), QStringList{saved}) << c.name;
        EXPECT_EQ(readBytes(saved), expected) << c.name;
        EXPECT_EQ(m.part(2).content, expected) << c.name;
        const std::optional<SavedAttachment> kept = m.savedAttachment(saved);
        ASSERT_TRUE(kept) << c.name;
        EXPECT_EQ(kept->content, expected) << c.name;
    }
}

// 1000 bytes encode to 1336 characters: 17 lines of 76 and a last line of 44. 57 bytes encode to
// exactly 76 characters, so whole, at 57 * 20 = 1140 bytes, fills 20 full lines.
TEST(ParsedMessage, Base64TextIsKeptOnlyWhenItIsTheOutgoingForm) {
    const QByteArray data = binaryBytes(1000);
    const QByteArray whole = binaryBytes(57 * 20); // lines of 76 only, no short last line
    const struct {
        const char* name;
        QByteArray message;
        QByteArray content;
        bool kept;
    } cases[] = {
        {"lines of 76 with CRLF", withOneAttachment("base64", folded(data, 76)), data, true},
        {"the same with a blank line before the boundary", withOneAttachment("base64", folded(data, 76) + "\r\n"), data,
         true},
        {"whole lines only", withOneAttachment("base64", folded(whole, 76)), whole, true},
        {"two blank lines before the boundary", withOneAttachment("base64", folded(data, 76) + "\r\n\r\n"), data,
         false},
        {"lines of 64", withOneAttachment("base64", folded(data, 64)), data, false},
        {"lines of 72", withOneAttachment("base64", folded(data, 72)), data, false},
        {"one line", withOneAttachment("base64", data.toBase64()), data, false},
        {"a blank at a line end", withOneAttachment("base64", QByteArray(folded(data, 76)).insert(76, " ")), data,
         false},
        {"LF line ends", QByteArray(withOneAttachment("base64", folded(data, 76))).replace("\r\n", "\n"), data, false},
        {"quoted-printable", withOneAttachment("quoted-printable", "QUJD"), "QUJD", false},
        {"a whole message that is the attachment",
         "From: a@example.org\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\n" +
             folded(data, 76) + "\r\n",
         data, true},
    };
    for (const auto& c : cases) {
        AttachmentSandbox box;
        ParsedMessage m;
        m.setAttachmentDirectory(box.work());
        ASSERT_TRUE(m.decodeBytes(c.message)) << c.name;
        const std::optional<SavedAttachment> saved = m.savedAttachment(box.inWork(QStringLiteral("data.bin")));
        ASSERT_TRUE(saved) << c.name;
        EXPECT_EQ(saved->content, c.content) << c.name;
        // base64 is kept only when the body stands in the message exactly as base64Body writes it:
        // 76-character lines, CR LF ends and at most one blank line before the delimiter. Any
        // other form leaves it empty, while content is right in every case.
        if (c.kept) {
            EXPECT_EQ(saved->base64, mailsupport::base64Body(c.content)) << c.name;
        } else {
            EXPECT_TRUE(saved->base64.isEmpty()) << c.name;
        }
    }
}

// savedAttachment(path) returns the record only while the file at path is still the one this
// decode wrote. Reading it keeps it trusted. Removing, growing or cutting it loses trust, as does
// rewriting it at the same length with an older mtime, or replacing it by a rename or by a link to
// identical bytes.
TEST(ParsedMessage, SavedBytesAreTrustedOnlyWhileTheFileIsTheOneWritten) {
    const QByteArray data = binaryBytes(500);
    // Same length as data with only the first byte changed, so the size alone cannot tell them
    // apart.
    const QByteArray other = binaryBytes(500).replace(0, 1, "X"); // as long, other bytes
    const struct {
        const char* name;
        std::function<void(const QString& path, const QString& work)> change;
        bool trusted;
    } cases[] = {
        {"left alone", [](const QString&, const QString&) {}, true},
        {"read", [](const QString& path, const QString&) { readBytes(path); }, true},
        {"removed", [](const QString& path, const QString&) { QFile::remove(path); }, false},
        {"grown",
         [](const QString& path, const QString&) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("x");
         },
         false},
        {"cut short", [](const QString& path, const QString&) { ASSERT_TRUE(QFile::resize(path, 10)); }, false},
        {"rewritten in place as long, dated an hour back",
         [&other](const QString& path, const QString&) {
             struct stat before {};
             ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.write(other);
             f.close();
             struct timespec times[2] = {before.st_atim, before.st_mtim};
             // With mtime moved an hour back, the rewrite cannot be caught by a newer modification
             // time.
             times[1].tv_sec -= 3600;
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
         },
         false},
        {"replaced by another file",
         [&other](const QString& path, const QString& work) {
             const QString fresh = QDir(work).filePath(QStringLiteral("fresh"));
             QFile f(fresh);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(other);
             f.close();
             ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()), 0);
         },
         false},
        {"replaced by a link to a copy",
         [&data](const QString& path, const QString& work) {
             // The copy holds the very same bytes, so only the file's identity, not its content,
             // sets it apart.
             const QString copy = QDir(work).filePath(QStringLiteral("copy"));
             QFile f(copy);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(data);
             f.close();
             QFile::remove(path);
             ASSERT_TRUE(QFile::link(copy, path));
         },
         false},
    };
    for (const auto& c : cases) {
        AttachmentSandbox box;
        ParsedMessage m;
        m.setAttachmentDirectory(box.work());
        // The 500-byte attachment is base64 in 76-character CR LF lines.
        ASSERT_TRUE(m.decodeBytes(withOneAttachment("base64", folded(data, 76)))) << c.name;
        const QString path = box.inWork(QStringLiteral("data.bin"));
        c.change(path, box.work());
        const std::optional<SavedAttachment> saved = m.savedAttachment(path);
        EXPECT_EQ(saved.has_value(), c.trusted) << c.name;
        if (saved) {
            EXPECT_EQ(saved->content, data) << c.name;
        }
    }
    // A path the parser did not write, and one written by an earlier Decode.
    AttachmentSandbox box;
    ParsedMessage m;
    m.setAttachmentDirectory(box.work());
    ASSERT_TRUE(m.decodeBytes(withOneAttachment("base64", folded(data, 76))));
    // A path this message never wrote is not trusted.
    EXPECT_FALSE(m.savedAttachment(box.inWork(QStringLiteral("other.bin"))));
    const QString first = box.inWork(QStringLiteral("data.bin"));
    ASSERT_TRUE(m.savedAttachment(first));
    // The second decode saves nothing, and the earlier file, though still on disk, is no longer
    // vouched for.
    ASSERT_TRUE(m.decodeBytes("From: a@example.org\r\nSubject: plain\r\n\r\nnothing attached\r\n"));
    ASSERT_TRUE(QFileInfo::exists(first));
    EXPECT_FALSE(m.savedAttachment(first)) << "the file is the last Decode's, not this one's";
}

// --- attachment names -------------------------------------------------------------------------

TEST(AttachmentName, IsMadeSafe) {
    const QString a300(300, QLatin1Char('a'));
    const struct {
        const char* what;
        QString name;
        QString expected;
    } cases[] = {
        {"plain", QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {"relative climb", QStringLiteral("../../x"), QStringLiteral("x")},
        {"absolute path", QStringLiteral("/etc/passwd"), QStringLiteral("passwd")},
        {"dot file", QStringLiteral(".bashrc"), QStringLiteral("bashrc")},
        {"backslash", QStringLiteral("a\\b"), QStringLiteral("b")},
        {"Windows path", QStringLiteral("C:\\Users\\x\\..\\evil.exe"), QStringLiteral("evil.exe")},
        {"mixed separators", QStringLiteral("a/b\\c/d.txt"), QStringLiteral("d.txt")},
        {"dot", QStringLiteral("."), QStringLiteral("attachment")},
        {"dot dot", QStringLiteral(".."), QStringLiteral("attachment")},
        {"only dots and blanks", QStringLiteral(" . .. "), QStringLiteral("attachment")},
        {"ends in a separator", QStringLiteral("dir/"), QStringLiteral("attachment")},
        {"empty", QString(), QStringLiteral("attachment")},
        {"blanks", QStringLiteral("   "), QStringLiteral("attachment")},
        {"control characters",
         QStringLiteral("a\x01"
                        "b\x1F\x7F"
                        "c\t\n.txt"),
         QStringLiteral("abc.txt")},
        {"C1 control", QString(QChar(0x9B)) + QStringLiteral("x.txt"), QStringLiteral("x.txt")},
        {"NUL", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("ab")},
        {"control hides a dot dot", QStringLiteral(".\x01."), QStringLiteral("attachment")},
        {"leading blanks and dots", QStringLiteral(" . .hidden"), QStringLiteral("hidden")},
        {"trailing dots and blanks", QStringLiteral("report.pdf. . "), QStringLiteral("report.pdf")},
        {"inner blanks and dots stay", QStringLiteral("my  file..v2.tar.gz"), QStringLiteral("my  file..v2.tar.gz")},
        {"Unicode", QString::fromUtf8("Grüße ✔ 日本.txt"), QString::fromUtf8("Grüße ✔ 日本.txt")},
        {"long, extension kept", a300 + QStringLiteral(".pdf"),
         QString(116, QLatin1Char('a')) + QStringLiteral(".pdf")},
        {"long, no extension", a300, QString(120, QLatin1Char('a'))},
        {"long extension is not kept", QStringLiteral("x.") + a300,
         QStringLiteral("x.") + QString(118, QLatin1Char('a'))},
        {"cut lands on blanks",
         QString(110, QLatin1Char('a')) + QString(20, QLatin1Char(' ')) + QStringLiteral("b.txt"),
         QString(110, QLatin1Char('a')) + QStringLiteral(".txt")},
    };
    // The cap is 120 characters with a short extension kept, so 300 a's plus ".pdf" become 116 a's
    // plus ".pdf". In the last case the cut at 116 leaves 110 a's and six blanks; the blanks are
    // dropped and ".txt" follows, giving 114 characters.
    for (const auto& c : cases)
        EXPECT_EQ(sanitizeAttachmentName(c.name), c.expected) << c.what;
}

// Names must keep within 120 code points and 200 UTF-8 bytes, come within 10 bytes of the byte
// limit, keep their extension, end on a whole character and stay a prefix of the input. 100 CJK
// characters take 300 UTF-8 bytes, so there the byte limit, not the character count, sets the cut.
TEST(AttachmentName, LongNamesFitTheFileSystem) {
    const struct {
        const char* what;
        QString name;
        const char* suffix;
    } cases[] = {
        {"CJK", QString(100, QChar(0x65E5)) + QStringLiteral(".txt"), ".txt"},
        {"emoji outside the BMP", QString::fromUtf8("😀").repeated(130), ""},
        {"accented", QString(150, QChar(0xE9)) + QStringLiteral(".doc"), ".doc"},
    };
    for (const auto& c : cases) {
        const QString safe = sanitizeAttachmentName(c.name);
        // toUcs4 counts code points, so an emoji outside the BMP counts once, not as two UTF-16
        // units.
        EXPECT_LE(safe.toUcs4().size(), 120) << c.what;
        EXPECT_LE(safe.toUtf8().size(), 200) << c.what;
        EXPECT_GE(safe.toUtf8().size(), 190) << c.what << ": cut far shorter than needed";
        EXPECT_TRUE(safe.endsWith(QLatin1String(c.suffix))) << c.what;
        EXPECT_EQ(QString::fromUtf8(safe.toUtf8()), safe) << c.what << ": a character was split";
        // chopped drops the suffix, and the stem left over must be the start of the original name.
        EXPECT_TRUE(c.name.startsWith(safe.chopped(int(strlen(c.suffix))))) << c.what;
    }
}

// RFC 2231 and RFC 2047 names are decoded before cleaning, so encoded "../" and control characters
// are removed like plain ones. The trailing '/' on the directory must not change the saved path.
TEST(ParsedMessage, HostileAttachmentNamesStayInsideTheDirectory) {
    const QByteArray long300(300, 'n');
    const struct {
        const char* what;
        QByteArray nameParameter;
        QString saved;
    } cases[] = {
        {"climb", "filename=\"../../escape.txt\"", QStringLiteral("escape.txt")},
        {"absolute", "filename=\"/etc/passwd\"", QStringLiteral("passwd")},
        {"dot file", "filename=\".bashrc\"", QStringLiteral("bashrc")},
        {"backslash", "filename=a\\b.txt", QStringLiteral("b.txt")},
        {"dot dot", "filename=\"..\"", QStringLiteral("attachment")},
        {"empty", "filename=\"\"", QStringLiteral("attachment")},
        {"no name at all", "size=3", QStringLiteral("attachment")},
        {"300 characters", "filename=\"" + long300 + ".txt\"", QString(116, QLatin1Char('n')) + QStringLiteral(".txt")},
        {"RFC 2231", "filename*=UTF-8''%C3%A9t%C3%A9%20report.pdf", QString::fromUtf8("été report.pdf")},
        {"RFC 2231 continuation", "filename*0*=UTF-8''Gr%C3%BC;\n filename*1*=%C3%9Fe.txt",
         QString::fromUtf8("Grüße.txt")},
        {"RFC 2231 climb", "filename*=UTF-8''..%2F..%2Fx.sh", QStringLiteral("x.sh")},
        {"RFC 2231 control characters", "filename*=UTF-8''a%01b%0A%0D.txt", QStringLiteral("ab.txt")},
        {"RFC 2231 Latin-1", "filename*=iso-8859-1''K%F6ln.txt", QString::fromUtf8("Köln.txt")},
        {"RFC 2047", "filename=\"=?utf-8?B?R3LDvMOfZS50eHQ=?=\"", QString::fromUtf8("Grüße.txt")},
        {"RFC 2047 climb", "filename=\"=?utf-8?q?=2E=2E=2F=2E=2E=2Fdeep=2Etxt?=\"", QStringLiteral("deep.txt")},
        {"RFC 2047 control characters", "filename=\"=?utf-8?q?a=01b=0A.txt?=\"", QStringLiteral("ab.txt")},
    };
    for (const auto& c : cases) {
        AttachmentSandbox box;
        ParsedMessage m;
        m.setAttachmentDirectory(box.work() + QLatin1Char('/'));
        ASSERT_TRUE(
            decode(m, mixedMessage({"Content-Type: text/plain\n\nbody", attachmentPart(c.nameParameter, "abc")})))
            << c.what;
        EXPECT_EQ(m.savedAttachments(), QStringList{box.inWork(c.saved)}) << c.what;
        EXPECT_EQ(entriesOf(box.work()), QStringList{c.saved}) << c.what;
        EXPECT_EQ(readBytes(box.inWork(c.saved)), QByteArray("abc")) << c.what;
        // The sandbox root must hold nothing but "work" afterwards.
        EXPECT_EQ(entriesOf(box.root()), QStringList{QStringLiteral("work")}) << c.what << ": wrote outside";
    }
}

// same.txt exists, link.txt links to a file outside "work" and "dangling" links nowhere. Each such
// name counts as taken, so attachments get " (2)" names rather than replacing the file or writing
// through a link, and two attachments named same.txt get (2) and (3).
TEST(ParsedMessage, ClashingNamesNeverReplaceOrFollowAnything) {
    AttachmentSandbox box;
    QFile existing(box.inWork(QStringLiteral("same.txt")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep");
    existing.close();
    const QString outside = QDir(box.root()).filePath(QStringLiteral("outside.txt"));
    QFile target(outside);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("untouched");
    target.close();
    ASSERT_TRUE(QFile::link(outside, box.inWork(QStringLiteral("link.txt"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/dangling"), box.inWork(QStringLiteral("dangling"))));

    ParsedMessage m;
    m.setAttachmentDirectory(box.work());
    ASSERT_TRUE(decode(m, mixedMessage({
                              attachmentPart("filename=same.txt", "one"),
                              attachmentPart("filename=same.txt", "two"),
                              attachmentPart("filename=link.txt", "three"),
                              attachmentPart("filename=dangling", "four"),
                              attachmentPart("filename=noext", "five"),
                              attachmentPart("filename=noext", "six"),
                          })));
    const struct {
        const char* name;
        const char* content;
    } expected[] = {
        {"same (2).txt", "one"},  {"same (3).txt", "two"}, {"link (2).txt", "three"},
        {"dangling (2)", "four"}, {"noext", "five"},       {"noext (2)", "six"},
    };
    QStringList paths;
    for (const auto& e : expected) {
        const QString path = box.inWork(QString::fromLatin1(e.name));
        paths.append(path);
        EXPECT_EQ(readBytes(path), QByteArray(e.content)) << e.name;
        // No saved attachment is itself a symbolic link.
        EXPECT_FALSE(QFileInfo(path).isSymLink()) << e.name;
    }
    EXPECT_EQ(m.savedAttachments(), paths);
    EXPECT_EQ(readBytes(box.inWork(QStringLiteral("same.txt"))), QByteArray("keep"));
    EXPECT_EQ(readBytes(outside), QByteArray("untouched"));
    // The dangling link's target must not have been created.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/nonexistent/dangling")));
}

// A missing directory is not created, and the attachment is still listed as a part.
TEST(ParsedMessage, AMissingAttachmentDirectorySavesNothing) {
    AttachmentSandbox box;
    ParsedMessage m;
    m.setAttachmentDirectory(box.inWork(QStringLiteral("gone")));
    ASSERT_TRUE(decode(m, mixedMessage({attachmentPart("filename=a.txt")})));
    EXPECT_TRUE(m.savedAttachments().isEmpty());
    EXPECT_EQ(m.partCount(), 1);
    EXPECT_TRUE(entriesOf(box.work()).isEmpty());
}

// --- hostile input ----------------------------------------------------------------------------

QByteArray nestedMultiparts(int depth) {
    // Each level's Content-Type makes the next level a multipart with its own boundary b<i>, and
    // the deepest text leaf is closed by the delimiters in reverse order.
    QByteArray m = "From: a@x\nSubject: deep\n";
    for (int i = 0; i < depth; ++i)
        m += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i) + "\"\n\n--b" +
             QByteArray::number(i) + "\n";
    m += "Content-Type: text/plain\n\ndeepest leaf\n";
    for (int i = depth - 1; i >= 0; --i)
        m += "--b" + QByteArray::number(i) + "--\n";
    return m;
}

QByteArray garbage(qsizetype size) {
    QByteArray bytes;
    // A fixed seed gives the same bytes on every run, and each step keeps the top byte of the
    // 32-bit state.
    quint32 state = 12345;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes.append(static_cast<char>(state >> 24));
    }
    return bytes;
}

TEST(ParsedMessage, HostileInputNeverCrashes) {
    // 2 MiB of 'x' in one header line.
    const QByteArray hugeSubject(2 * 1024 * 1024, 'x');
    // decoded is Decode's result: input that does not start with a header fails, and a failed
    // decode leaves sender, subject and header block empty. The 32 and 33 cases bracket the
    // nesting depth: 32 nested multiparts still reach the leaf, while 33 and 200 decode with no
    // parts.
    const struct {
        const char* what;
        QByteArray text;
        bool decoded;
        int parts;
        std::optional<QString> body; // nothing: not checked
    } cases[] = {
        {"empty", "", false, 0, QString()},
        {"text without headers", "just some words\nand no header at all\n", false, 0, QString()},
        {"blank line first", "\nFrom: a@x\n\nbody\n", false, 0, QString()},
        {"binary garbage", garbage(64 * 1024), false, 0, QString()},
        {"NUL bytes only", QByteArray(1000, '\0'), false, 0, QString()},
        {"header without body", "Subject: only a header", true, 0, QString()},
        {"header line without value or end", "From:", true, 0, QString()},
        {"huge header line", "Subject: " + hugeSubject + "\n\nbody\n", true, 0, QStringLiteral("body\n")},
        {"NUL in header and body", QByteArrayLiteral("Subject: be\0fore\nFrom: a@x\n\nbo\0dy\n"), true, 0,
         QStringLiteral("bo") + QChar(0) + QStringLiteral("dy\n")},
        {"truncated multipart",
         "Content-Type: multipart/mixed; boundary=cut\n\n--cut\nContent-Type: text/plain\n\n"
         "first\n--cut\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n\n"
         "JVBERi0xLjQK\nJVBER",
         true, 2, QStringLiteral("first")},
        {"multipart without boundary", "Content-Type: multipart/mixed\n\n--x\n\ntext\n--x--\n", true, 0, QString()},
        {"multipart without parts", "Content-Type: multipart/mixed; boundary=x\n\nno delimiter anywhere\n", true, 0,
         QString()},
        {"broken base64 text", "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n!!!!@@@@\n", true, 0,
         QString()},
        {"garbage after a header", "Subject: s\n\n" + garbage(4096), true, 0, std::nullopt},
        {"200 nested multiparts", nestedMultiparts(200), true, 0, QString()},
        {"32 nested multiparts", nestedMultiparts(32), true, 1, QStringLiteral("deepest leaf")},
        {"33 nested multiparts", nestedMultiparts(33), true, 0, QString()},
    };
    for (const auto& c : cases) {
        AttachmentSandbox box;
        ParsedMessage m;
        m.setAttachmentDirectory(box.work());
        EXPECT_EQ(decode(m, c.text), c.decoded) << c.what;
        EXPECT_EQ(m.partCount(), c.parts) << c.what;
        if (c.body) {
            EXPECT_EQ(m.bodyText(), *c.body) << c.what;
        }
        if (!c.decoded) {
            EXPECT_EQ(m.sender(), std::nullopt) << c.what;
            EXPECT_EQ(m.subject(), std::nullopt) << c.what;
            EXPECT_EQ(m.headerBlock(), QString()) << c.what;
        }
    }
}

// A 2 MiB Subject reads back whole, and a NUL inside the Subject must not end the header block and
// lose the From field after it.
TEST(ParsedMessage, HostileHeaderValues) {
    ParsedMessage huge;
    const QByteArray hugeSubject(2 * 1024 * 1024, 'x');
    ASSERT_TRUE(decode(huge, "Subject: " + hugeSubject + "\n\nbody\n"));
    EXPECT_EQ(huge.subject(), QString::fromLatin1(hugeSubject));

    ParsedMessage nul;
    ASSERT_TRUE(decode(nul, QByteArrayLiteral("Subject: be\0fore\nFrom: a@x\n\nbody\n")));
    EXPECT_EQ(nul.sender(), QStringLiteral("a@x")) << "a NUL does not swallow the following fields";
    ASSERT_TRUE(nul.subject().has_value());
    EXPECT_TRUE(nul.subject()->startsWith(QLatin1String("be")));
}

// Decoding again clears the members, parts and saved list of the last message but keeps the
// attachment directory, and a failed decode clears them too.
TEST(ParsedMessage, EachDecodeReplacesTheLastOne) {
    AttachmentSandbox box;
    ParsedMessage m;
    m.setAttachmentDirectory(box.work());
    ASSERT_TRUE(
        decode(m, "Cc: c@x\n" + mixedMessage({"Content-Type: text/plain\n\nfirst", attachmentPart("filename=a.txt")})));
    ASSERT_EQ(m.partCount(), 2);
    ASSERT_EQ(m.savedAttachments().size(), 1);

    ASSERT_TRUE(decode(m, "Subject: second\n\nsecond body\n"));
    EXPECT_EQ(m.subject(), QStringLiteral("second"));
    EXPECT_EQ(m.sender(), std::nullopt);
    // The first message's Cc must not survive.
    EXPECT_EQ(m.ccText(), std::nullopt);
    EXPECT_EQ(m.bodyText(), QStringLiteral("second body\n"));
    EXPECT_EQ(m.partCount(), 0);
    EXPECT_TRUE(m.savedAttachments().isEmpty());
    EXPECT_EQ(m.attachmentDirectory(), box.work());

    EXPECT_FALSE(decode(m, "no message here"));
    EXPECT_EQ(m.subject(), std::nullopt);
    EXPECT_EQ(m.bodyText(), QString());
    EXPECT_EQ(m.headerBlock(), QString());
    EXPECT_EQ(m.headerField(field::Date), std::nullopt);
}

} // namespace
} // namespace talvo::test
