// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The message parser: decodes one RFC 5322 message given as text into the members the alert
// reads (sender, recipients, subject, body, header fields by number, the whole header block, the
// MIME parts) and saves its attachments into an attachment directory when one is set. Built on
// GMime. Mail is hostile input: malformed, truncated or binary text never crashes the parser, and
// an attachment is only ever written inside the attachment directory, under a sanitised name.
//
// Leaves are listed depth first; message/rfc822 parts are one leaf each (the embedded message's
// own parts are neither listed nor saved). Multipart nesting is walked 32 levels deep; leaves
// further down are ignored. An attachment is a part with disposition "attachment", or a non-text
// part with a file name (inline images included). Saving never replaces or follows anything that
// is already in the directory: a taken name becomes "name (2).ext", "name (3).ext"... and files
// are created with mode 0600. A part that cannot be written is skipped.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace talvo {

// Header field numbers understood by headerField().
namespace field {
inline constexpr int ContentType = 22;
inline constexpr int Date = 26;
inline constexpr int MessageId = 53;
} // namespace field

// One leaf MIME part of a multipart message.
struct MessagePart {
    QString headerBlock;                // the part's own header lines, unfolded, '\n'-separated
    std::optional<QString> contentType; // the Content-Type value as written; nothing when absent
    QString text;                       // the content decoded to text (transfer encoding and charset);
                                        // empty for a binary part (neither text/* nor a message)
    QByteArray content;                 // a binary part's decoded bytes; empty for the others
    QString fileName;                   // the attachment name (RFC 2231/2047 decoded), or empty
    bool isAttachment = false;          // Content-Disposition attachment, or a named non-text part

    // The value of a header field of this part by number (see `field`); nothing when absent.
    std::optional<QString> headerField(int number) const;
};

// An attachment as Decode saved it: the bytes written to the file, and, when the message carried
// them in base64 exactly as an outgoing message writes it (see mailsupport::isBase64Body), that
// text; empty otherwise.
struct SavedAttachment {
    QByteArray content;
    QByteArray base64;
    QByteArray type; // lower-case "type/subtype" from the part's own Content-Type; empty when it had none
};

class ParsedMessage {
public:
    ParsedMessage();
    ~ParsedMessage();
    ParsedMessage(const ParsedMessage&) = delete;
    ParsedMessage& operator=(const ParsedMessage&) = delete;

    // Where Decode saves attachments; empty: attachments are not saved. The directory must exist.
    void setAttachmentDirectory(const QString& directory);
    QString attachmentDirectory() const;

    // Decodes `text` (the mail text of an archived file, as text whose characters 0..255 are
    // the message's bytes in Windows-1252). `mode` and `flags` are accepted for the call shape
    // (the program passes 1 and 0). Replaces whatever was decoded before. Returns false when the
    // text holds no message at all (the members are then empty/absent); a damaged message still
    // decodes as far as it goes.
    bool Decode(int mode, int flags, const QString& text);

    // Decode for the message's bytes themselves, as read from the archive file: the same as
    // Decode(1, 0, fromCp1252(bytes)), without the round trip through text.
    bool decodeBytes(QByteArrayView bytes);

    // decodeBytes for the message that the open file `fd` holds from byte `start` to its end,
    // read through a mapping of the file: the message is never copied whole into memory (its
    // parts are read from the mapping as they are decoded). `fd` stays the caller's.
    bool decodeFile(int fd, qint64 start);

    // Members; nothing when the header is absent, empty text when it is present but empty.
    // Addresses and subject come as the header's text, decoded (RFC 2047; undeclared 8-bit text
    // as UTF-8, else Windows-1252), unfolded, with no CR or LF. A From/To/Cc/Bcc field that occurs
    // more than once gives all of its values joined by ", "; a repeated Subject gives the first.
    std::optional<QString> sender() const;  // From
    std::optional<QString> toText() const;  // To
    std::optional<QString> ccText() const;  // Cc
    std::optional<QString> bccText() const; // Bcc
    std::optional<QString> subject() const; // Subject
    QString bodyText() const;               // the main body text (first text/plain part, else text/html as is)
    // Header values by number and the header block are the text as written (no RFC 2047
    // decoding), each field unfolded onto one line ("Name: value") and read as UTF-8, else
    // Windows-1252. The block keeps the fields in the order they were written.
    std::optional<QString> headerField(int number) const; // top-level header by number (see `field`)
    QString headerBlock() const;                          // the whole top-level header block, unfolded, '\n'-separated

    // The leaf parts, depth first (a message that is not multipart has none). 1-based access;
    // an index outside 1..partCount() throws std::out_of_range.
    int partCount() const;
    const MessagePart& part(int index) const;

    // Full paths of the attachments Decode saved, in part order.
    QStringList savedAttachments() const;

    // What the last Decode saved as `path` (one of savedAttachments()), while the file there is
    // still the one it wrote: the same device, inode, size, modification and change time. Nothing
    // for any other path, or when the file is gone, was written to or replaced since. (A rewrite
    // of the same length within one tick of the file system's clock leaves all of these as they
    // were; the attachment directory is meant to be the program's own.)
    std::optional<SavedAttachment> savedAttachment(const QString& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// One piece of what a person reading a message sees, for the search of decoded text. Parts are
// numbered as mail readers number them: the leaves of the top-level multipart 1, 2, 3..., the
// parts below a multipart or a forwarded message (message/rfc822) "2.1", "2.2"...; a message that
// is not multipart has the one part "1".
struct DecodedSection {
    enum class Kind {
        Header,         // a header field a reader sees (Subject, From, To, Cc, Reply-To), decoded
        Text,           // a text part (text/*) with transfer encoding and charset undone; HTML as text
        AttachmentName, // the file name of a part
        Attachment,     // a part that is not text: `content` holds its decoded bytes
    };
    Kind kind = Kind::Text;
    QString header;      // Header: the field's name
    QString partNumber;  // the part; for a Header, the forwarded message's part (empty: the message itself)
    QString contentType; // lower-case "type/subtype" of the part
    QString fileName;    // the part's file name (RFC 2231/2047 decoded), or empty
    QString text;        // Header, Text, AttachmentName: the text
    QByteArray content;  // Attachment: the decoded bytes
};

// Every section of the message in `bytes` (the message's own bytes, as read from the archive
// file), in reading order: the message's headers, then its parts depth first, a forwarded
// message's headers and parts where it stands. Forwarded messages are followed `maxNesting` levels
// deep and multiparts 32 levels; deeper ones are not listed. Never throws; malformed or truncated
// mail gives what can be read of it.
std::vector<DecodedSection> decodedSections(QByteArrayView bytes, int maxNesting = 8);

// The text a browser shows for an HTML document or fragment: tags, comments, scripts and styles
// removed (an element that starts a block, a line break or a table cell gives a line break, any
// other tag nothing, so markup inside a word leaves the word whole), character references decoded
// (numeric ones and the named ones of HTML 4's Latin-1 and special sets; an unknown one stays as
// written), a no-break space a blank.
QString htmlToText(QStringView html);

// A file name from untrusted mail made safe to create inside a directory: the base name only
// (no '/' or '\\'), no ".." or leading dot, no control characters (C0, DEL, C1), no leading or
// trailing blanks and no trailing dots, at most 120 characters and 200 UTF-8 bytes (a short
// extension is kept when the name is shortened), never empty ("attachment" stands in).
QString sanitizeAttachmentName(const QString& name);

} // namespace talvo
