// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small pieces shared by the mail profiles, the message builder, the parser and the transports:
// ownership of GMime (GObject) values, the one-time GMime set-up, address parsing, line-break
// handling, the base64 form of attachments and the builder that keeps it. Internal to the outside
// components.

#include "outside/MailTransport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

// GLib's headers use "signals" as a name, which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

namespace talvo::mailsupport {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            g_object_unref(object);
    }
};

// Owns one reference to a GObject (GMimeMessage, GMimeStream, InternetAddressList...).
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Initialises GMime once per process; safe to call from any thread, any number of times.
void initGMime();

// This machine's fully qualified host name: the canonical name that the resolver gives for its
// host name (getaddrinfo with AI_CANONNAME) when that holds a dot; nothing when the machine has
// none. Looked up once per process.
std::optional<QString> fullyQualifiedHostName();

// This machine's host name for Message-IDs and the default sender: the fully qualified one, else
// the short one, else "localhost".
QString hostName();

// The text with every CR and LF removed: what may go into a header value.
QString withoutLineBreaks(const QString& text);

// The bare addresses (local@domain, the domain in IDNA form) of every mailbox in an address list such as
// "Name <a@example.org>, b@example.org"; members of groups are included. Empty when the text
// holds no mailbox.
QStringList mailboxAddresses(const QString& text);

// The same for an address list that GMime already holds (a message's From or To header).
void appendMailboxAddresses(InternetAddressList* list, QStringList& out);

// The bytes with every line break (a lone CR, a lone LF or CRLF) written as CRLF.
QByteArray withCrlf(const QByteArray& bytes);

// The bytes with every CRLF written as a lone LF (the local form that /usr/sbin/sendmail reads).
QByteArray withLf(const QByteArray& bytes);

// An attachment's content as it stands in a message: base64 in lines of 76 characters, each
// ending in CRLF (GMime's encoder); empty for no bytes.
QByteArray base64Body(const QByteArray& data);

// Given that GMime's base64 decoder makes `decodedSize` bytes of `text`: true when `text` is
// exactly what base64Body gives for those bytes. That is lines of 76 characters of the base64
// alphabet, each ending in CRLF, a last line of 4 to 76 characters with its padding where it
// belongs and no bits set that decoding drops. A message written by a mail program that folds
// base64 the same way carries its attachments in this form already.
bool isBase64Body(QByteArrayView text, qsizetype decodedSize);

// A name as it may appear in a header parameter: one line, no control characters, never empty.
QString cleanAttachmentName(const QString& name);

// How an attachment goes out: its media type (the declared type when it is one, else guessed from
// the name's extension, else application/octet-stream) and its transfer encoding (base64; a
// message/* one 7bit or 8bit, or application/octet-stream when 8bit cannot carry it).
struct AttachmentForm {
    QByteArray mediaType = "application";
    QByteArray subType = "octet-stream";
    GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_BASE64;
};
AttachmentForm attachmentForm(const OutgoingAttachment& attachment);

// The attachment's content as its part carries it in that form: base64Body, or the bytes with CRLF
// line breaks.
QByteArray attachmentBody(const OutgoingAttachment& attachment, const AttachmentForm& form);

// Builds outgoing messages (see buildMimeMessage) and keeps the base64 bodies of the attachments
// of the last message it built, so that a following message with attachments of the same bytes
// (a further alert for the same audited file) does not encode them again. Only the last message's
// attachments are kept, with a reference to their bytes; what a message is built from never
// changes what it holds: bodies are matched to attachments by content.
class MessageBuilder {
public:
    MessageBuilder() = default;
    MessageBuilder(const MessageBuilder&) = delete;
    MessageBuilder& operator=(const MessageBuilder&) = delete;

    // The same bytes as buildMimeMessage(mail, date) gives, apart from the Message-ID and the
    // MIME boundary, which are new for every message.
    QByteArray build(const OutgoingMail& mail, const QDateTime& date = QDateTime::currentDateTime());

    // Offers the body of `data` for the next build, when the caller has it at hand already (an
    // attachment that a parsed message carried in this very form, as isBase64Body tells). `body`
    // must be what base64Body(data) gives; one of another length is not taken.
    void offerBody(const QByteArray& data, const QByteArray& body);

    // How many attachment bodies the builds so far took from the one before instead of encoding.
    qint64 reusedBodies() const { return m_reused; }

private:
    struct Encoded {
        QByteArray data; // the attachment's bytes, shared
        QByteArray body; // base64Body(data)
    };
    std::vector<Encoded> m_last;
    qint64 m_reused = 0;
};

} // namespace talvo::mailsupport
