// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/OutboxTransport.h"

#include "outside/MailSupport.h"
#include "outside/MessageFiles.h"

namespace talvo {

OutboxTransport::OutboxTransport(QString folder) : m_folder(std::move(folder)) {}

// Makes the folder when needed, then checks that it is writable; any error comes back prefixed
// with "outbox: ".
TransportResult OutboxTransport::connect() {
    QString error = messagefiles::ensureFolder(m_folder);
    // Writability is checked only once the folder exists, so the first error found is the one
    // reported.
    if (error.isEmpty())
        error = messagefiles::checkWritable(m_folder);
    if (!error.isEmpty())
        return TransportResult::failure(QLatin1String("outbox: ") + error);
    return TransportResult::success();
}

TransportResult OutboxTransport::deliver(const QByteArray& message) {
    // Checks the folder again on each delivery instead of relying on connect().
    if (const QString error = messagefiles::ensureFolder(m_folder); !error.isEmpty())
        return TransportResult::failure(QLatin1String("outbox: ") + error);
    const messagefiles::FileResult written =
        messagefiles::writeNewMessageFile(m_folder, mailsupport::withCrlf(message));
    if (!written.ok())
        return TransportResult::failure(QLatin1String("outbox: ") + written.error);
    // Updated only on success, so a failed delivery leaves the previous path in place.
    m_lastFile = written.path;
    return TransportResult::success();
}

} // namespace talvo
