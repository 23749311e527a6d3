// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The sendmail transport: hands each message to the local mail system by running
// "/usr/sbin/sendmail -t -i" directly (no shell), the message on its standard input with local
// (LF) line ends; the recipients come from the message's own headers. Exit status 0 means
// accepted. The sendmail exit statuses for bad data, an unknown user or an unknown host (65, 67,
// 68) are permanent refusals; any other failure (the program missing, a crash, a time-out,
// EX_TEMPFAIL...) is temporary.

#include "outside/MailTransport.h"

#include <chrono>

namespace talvo {

inline constexpr char kSendmailProgram[] = "/usr/sbin/sendmail";

class SendmailTransport : public MailTransport {
public:
    explicit SendmailTransport(QString program = QString::fromLatin1(kSendmailProgram),
                               std::chrono::seconds timeout = std::chrono::seconds(120));

    // Checks that the program exists and may be run.
    TransportResult connect() override;
    TransportResult deliver(const QByteArray& message) override;

private:
    QString m_program;
    std::chrono::seconds m_timeout;
};

} // namespace talvo
