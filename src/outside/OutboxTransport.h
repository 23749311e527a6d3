// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The outbox transport: every message becomes one complete RFC 5322 file (CRLF line ends) in a
// folder, for another program or the administrator to pick up. Files are written atomically under
// unique names ending in ".eml" that sort oldest first; an existing file is never replaced. The
// folder is created with mode 0700 when it is missing, and each file gets mode 0600: alerts carry
// the content of audited mail.

#include "outside/MailTransport.h"

namespace talvo {

class OutboxTransport : public MailTransport {
public:
    explicit OutboxTransport(QString folder);

    TransportResult connect() override;
    TransportResult deliver(const QByteArray& message) override;

    // The path of the file that the last successful deliver() wrote.
    const QString& lastFile() const { return m_lastFile; }

private:
    QString m_folder;
    QString m_lastFile;
};

} // namespace talvo
