// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The SMTP transport (libcurl): submits each message to one server, over implicit TLS (smtps://),
// STARTTLS (required, never optional: a server that does not offer it is refused) or, only when
// the profile asks for Security=none, without encryption. The server's certificate and host name
// are always verified, against the system's trusted certificates plus the profile's CaFile.
//
// Every operation opens its own connection, bounded by a connect time-out and a time-out on the
// whole exchange. The password stays in this object's memory only (wiped on destruction) and
// never appears in an error text.
//
// Failures: a 5xx answer to the message (MAIL FROM, RCPT TO, DATA) is permanent; a refused login,
// a certificate that cannot be verified or a server without STARTTLS is permanent for connect()
// but not for deliver(), since it is not the message's fault and the message must wait until the
// profile is fixed; a connection failure, a time-out and any 4xx answer are temporary.

#include "outside/MailTransport.h"

#include <chrono>

namespace talvo {

struct SmtpSettings {
    QString url; // smtp://host[:port] or smtps://host[:port]
    MailProfile::Security security = MailProfile::Security::StartTls;
    QString user;        // empty: no login
    QByteArray password; // UTF-8
    QString caFile;      // PEM file of further trusted certificates, or empty
    std::chrono::seconds connectTimeout{15};
    std::chrono::seconds totalTimeout{120};
};

class SmtpTransport : public MailTransport {
public:
    explicit SmtpTransport(SmtpSettings settings);
    ~SmtpTransport() override;
    SmtpTransport(const SmtpTransport&) = delete;
    SmtpTransport& operator=(const SmtpTransport&) = delete;

    // Connects, completes STARTTLS and logs in, then says goodbye without sending anything. With
    // a User, a server that offers no login fails (permanently).
    TransportResult connect() override;
    // Submits the message: the envelope sender is the address of its From header, the envelope
    // recipients are the addresses of its To and Cc headers.
    TransportResult deliver(const QByteArray& message) override;

private:
    SmtpSettings m_settings;
};

} // namespace talvo
