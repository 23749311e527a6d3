// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/SendmailTransport.h"

#include "outside/MailSupport.h"

#include <QFileInfo>
#include <QProcess>

namespace talvo {
namespace {

constexpr int kExitDataError = 65; // EX_DATAERR
constexpr int kExitNoUser = 67;    // EX_NOUSER
constexpr int kExitNoHost = 68;    // EX_NOHOST
// Limits the reported standard error to 400 UTF-16 units; a 500-unit text keeps its first 400 and
// gains an ellipsis.
constexpr qsizetype kMaxReported = 400;

QString firstLines(const QByteArray& output) {
    // simplified() turns every run of whitespace, line ends included, into one space, so several
    // error lines become a single line.
    QString text = QString::fromLocal8Bit(output).simplified();
    if (text.size() > kMaxReported)
        text = text.left(kMaxReported) + QStringLiteral("…");
    return text;
}

} // namespace

SendmailTransport::SendmailTransport(QString program, std::chrono::seconds timeout)
    : m_program(std::move(program)), m_timeout(timeout) {}

// Only inspects the file; nothing is run, and both refusals are marked permanent.
TransportResult SendmailTransport::connect() {
    const QFileInfo info(m_program);
    if (!info.exists())
        return TransportResult::failure(QStringLiteral("sendmail: %1 is not installed").arg(m_program), true);
    if (!info.isFile() || !info.isExecutable())
        return TransportResult::failure(QStringLiteral("sendmail: %1 cannot be run").arg(m_program), true);
    return TransportResult::success();
}

TransportResult SendmailTransport::deliver(const QByteArray& message) {
    QProcess process;
    process.setProgram(m_program);
    // -t takes the recipients from the headers; -i keeps a line holding a lone dot from ending the
    // input.
    process.setArguments({QStringLiteral("-t"), QStringLiteral("-i")});
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard output is thrown away so that it cannot fill a pipe and stall the program; standard
    // error is kept for the failure text.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QIODevice::ReadWrite);
    // The same limit bounds the start and, separately, the finish, so a run may take up to twice
    // it: 120 s gives 120000 ms each.
    const int timeoutMs = static_cast<int>(std::chrono::milliseconds(m_timeout).count());
    if (!process.waitForStarted(timeoutMs))
        return TransportResult::failure(
            QStringLiteral("sendmail: cannot start %1: %2").arg(m_program, process.errorString()));

    process.write(mailsupport::withLf(mailsupport::withCrlf(message)));
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        // Waiting after the kill, without limit, reaps the process before QProcess is destroyed.
        process.kill();
        process.waitForFinished(-1);
        return TransportResult::failure(QStringLiteral("sendmail: %1 did not finish in time").arg(m_program));
    }
    const QString errors = firstLines(process.readAllStandardError());
    if (process.exitStatus() != QProcess::NormalExit)
        return TransportResult::failure(QStringLiteral("sendmail: %1 stopped abnormally").arg(m_program) +
                                        (errors.isEmpty() ? QString() : QLatin1String(": ") + errors));
    const int status = process.exitCode();
    if (status == 0)
        return TransportResult::success();
    // Exit 67 is a permanent refusal; 75 or any other non-zero status is not.
    const bool permanent = status == kExitDataError || status == kExitNoUser || status == kExitNoHost;
    QString text = QStringLiteral("sendmail: %1 refused the message (exit status %2)").arg(m_program).arg(status);
    if (!errors.isEmpty())
        text += QLatin1String(": ") + errors;
    return TransportResult::failure(text, permanent);
}

} // namespace talvo
