// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/EventLog.h"
#include "outside/MailTransport.h"
#include "outside/MessageFiles.h"
#include "outside/Stamina.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <algorithm>
#include <cstring>

namespace talvo {
namespace {

// Subfolder of the queue folder. pending() lists only files directly in the queue folder, so a
// message moved here is never offered for delivery again.
constexpr char kFailedFolder[] = "failed";
// The lock file lies inside the queue folder itself, so every process flushing the same folder
// contends for the same lock.
constexpr char kFlushLock[] = ".flush.lock";

} // namespace

MailQueue::MailQueue(QString directory) : m_directory(std::move(directory)) {}

std::optional<QString> MailQueue::enqueue(const QByteArray& message) {
    // The folder is made on first use. A failure here or in the write ends in one log line and
    // nothing returned, so the caller learns that the message was not kept.
    QString error = messagefiles::ensureFolder(m_directory);
    if (error.isEmpty()) {
        const messagefiles::FileResult written = messagefiles::writeNewMessageFile(m_directory, message);
        if (written.ok())
            return written.path;
        error = written.error;
    }
    logError(QStringLiteral("An undelivered message could not be kept in the mail queue: ") + error);
    return std::nullopt;
}

std::optional<QString> MailQueue::setAside(const QByteArray& message) {
    const QString failedFolder = QDir(m_directory).filePath(QLatin1String(kFailedFolder)) + QLatin1Char('/');
    // The queue folder is ensured before its failed/ subfolder, so the subfolder is never created
    // without its parent.
    QString error = messagefiles::ensureFolder(m_directory);
    if (error.isEmpty())
        error = messagefiles::ensureFolder(failedFolder);
    if (error.isEmpty()) {
        const messagefiles::FileResult written = messagefiles::writeNewMessageFile(failedFolder, message);
        if (written.ok())
            return written.path;
        error = written.error;
    }
    logError(QStringLiteral("A message could not be set aside in the mail queue: ") + error);
    return std::nullopt;
}

QStringList MailQueue::pending() const {
    const QDir dir(m_directory);
    QStringList names = dir.entryList({QLatin1String("*") + QLatin1String(messagefiles::kSuffix)}, QDir::Files);
    // The names start with their UTC time of writing: in name order, the oldest comes first.
    std::sort(names.begin(), names.end());
    QStringList paths;
    for (const QString& name : names)
        paths << dir.filePath(name);
    return paths;
}

int MailQueue::flush(MailTransport& transport, QString* stoppedBy) {
    // With no queue folder nothing was ever queued: no folder and no lock file are created just to
    // flush.
    if (!QFileInfo(m_directory).isDir())
        return 0;
    // Two processes flushing at once would send the same messages twice; the second one leaves
    // the queue to the first. A lock left by a crashed process is taken over.
    QLockFile lock(QDir(m_directory).filePath(QLatin1String(kFlushLock)));
    // A timeout of 0 returns at once instead of waiting, and the caller sees 0 delivered, the same
    // as an empty queue.
    if (!lock.tryLock(0))
        return 0;

    const QString failedFolder = QDir(m_directory).filePath(QLatin1String(kFailedFolder));
    // Moves a refused file into failed/ under its own name. When failed/ cannot be made or the
    // move fails (the text comes from moved.Code), the file stays in the queue and is tried again
    // on the next flush.
    const auto setAside = [&](const QString& path, const QString& why) {
        QString error = messagefiles::ensureFolder(failedFolder);
        DxMoveResult moved;
        if (error.isEmpty()) {
            moved = DxMoveFile(path, failedFolder + QLatin1Char('/') + QFileInfo(path).fileName());
            if (moved.Code != 0)
                error = systemErrorText(moved.Code);
        }
        if (error.isEmpty())
            logError(QStringLiteral("A queued message was refused and is kept as %1: %2").arg(moved.Destination, why));
        else
            logError(QStringLiteral("A queued message was refused (%1) and stays in the queue as %2: %3")
                         .arg(why, path, error));
    };

    int delivered = 0;
    // The listing is taken once: a file queued during the flush waits for the next one.
    for (const QString& path : pending()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            if (!file.exists())
                continue; // taken out of the queue meanwhile
            setAside(path, QStringLiteral("cannot read it: ") + file.errorString());
            continue;
        }
        const QByteArray message = file.readAll();
        // readAll() reports no failure itself, so the device error is checked after reading and
        // before close().
        const bool readOk = file.error() == QFileDevice::NoError;
        file.close();
        if (!readOk) {
            setAside(path, QStringLiteral("cannot read it: ") + file.errorString());
            continue;
        }

        // A file is removed only after this call accepts its message.
        const TransportResult result = transport.deliver(message);
        if (result.ok) {
            ++delivered;
            if (!QFile::remove(path))
                logDiagnostic(QStringLiteral("A queued message was delivered but cannot be removed from the queue "
                                             "and will be sent again: ") +
                              path);
        } else if (result.permanent) {
            // Only this message is set aside; the loop goes on with the next one.
            setAside(path, result.error);
        } else {
            // A fault that is not permanent stops the flush, so the remaining messages keep their
            // oldest-first order. The count is listed again and includes the failed file: with 3
            // queued, the first delivered and the second failing, it logs 2 and returns 1.
            logDiagnostic(QStringLiteral("Queued mail waits for the next attempt (%1 in %2): %3")
                              .arg(pending().size())
                              .arg(m_directory, result.error));
            if (stoppedBy)
                *stoppedBy = result.error;
            break;
        }
    }
    // Messages set aside are not counted.
    return delivered;
}

} // namespace talvo
