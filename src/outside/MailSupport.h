// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small pieces shared by the mail profiles, the message builder and the transports: ownership of
// GMime (GObject) values, the one-time GMime set-up, address parsing and line-break handling.
// Internal to the outside components.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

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

// This machine's host name for Message-IDs and the default sender; "localhost" when unknown.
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

} // namespace talvo::mailsupport
