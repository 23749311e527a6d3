// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/EventLog.h"

#include <QDateTime>
#include <QFile>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace talvo {
namespace {

struct LogState {
    std::mutex mutex;
    bool started = false;
    bool syslogOpen = false;
    QString file;
};

LogState& state() {
    static LogState s;
    return s;
}

// Appends one line with a single write(2) on an O_APPEND descriptor, so lines of several
// processes sharing the file never interleave.
void appendLine(const QString& file, const QString& text) {
    const QByteArray line = (QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + text)
                                .toUtf8()
                                .replace('\r', ' ')
                                .replace('\n', ' ') +
                            '\n';
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "talvo: cannot write the event log %s\n", QFile::encodeName(file).constData());
        return;
    }
    const ssize_t n = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
    (void)n;
    ::close(fd);
}

} // namespace

void startEventLog(const QString& targetFile, EventLogMode mode) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.file = targetFile;
    const bool useSyslog = mode == EventLogMode::Automatic && ::access("/dev/log", F_OK) == 0;
    if (useSyslog && !s.syslogOpen)
        ::openlog("talvo", LOG_PID, LOG_USER);
    else if (!useSyslog && s.syslogOpen)
        ::closelog();
    s.syslogOpen = useSyslog;
    s.started = true;
}

void stopEventLog() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.syslogOpen)
        ::closelog();
    s.syslogOpen = false;
    s.started = false;
}

bool eventLogStarted() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    return s.started;
}

bool eventLogUsesSyslog() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    return s.started && s.syslogOpen;
}

void logEvent(const QString& text) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.started)
        return;
    if (s.syslogOpen)
        ::syslog(LOG_INFO, "%s", text.toUtf8().constData());
    else
        appendLine(s.file, text);
}

void logDiagnostic(const QString& text) {
    {
        LogState& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.started) {
            std::fprintf(stderr, "talvo: %s\n", text.toUtf8().constData());
            return;
        }
    }
    logEvent(text);
}

} // namespace talvo
