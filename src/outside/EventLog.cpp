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

// Process-wide logging state, reached only through state() and changed only under `mutex`. The
// lock also puts each entry's write under one lock, so entries of different threads never mix.
// `started` decides whether entries are written at all. `syslogOpen` records whether openlog is in
// effect, so closelog is called only when it is. `file` is used only while syslog is not open.
struct LogState {
    std::mutex mutex;
    bool started = false;
    bool syslogOpen = false;
    QString file;
};

// A function-local static, built on first use, so logging works from any static initializer that
// calls it.
LogState& state() {
    static LogState s;
    return s;
}

enum class Level { Info, Warning, Error };

// Maps the three levels to syslog priorities; writeEntry uses it only when syslog is open.
int priorityOf(Level level) {
    switch (level) {
    case Level::Warning:
        return LOG_WARNING;
    case Level::Error:
        return LOG_ERR;
    case Level::Info:
        break;
    }
    return LOG_INFO;
}

QLatin1String wordOf(Level level) {
    switch (level) {
    case Level::Warning:
        return QLatin1String("warning");
    case Level::Error:
        return QLatin1String("error");
    case Level::Info:
        break;
    }
    return QLatin1String("info");
}

// Appends one line with a single write(2) on an O_APPEND descriptor, so lines of several
// processes sharing the file never interleave.
void appendLine(const QString& file, Level level, const QString& text) {
    // Carriage returns and line feeds inside the text become blanks, so one entry is always one
    // line: the text "a\nb" at Info is written as "<time> info a b".
    const QByteArray line = (QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + wordOf(level) +
                             QLatin1Char(' ') + text)
                                .toUtf8()
                                .replace('\r', ' ')
                                .replace('\n', ' ') +
                            '\n';
    // The file is opened and closed for each entry, so a log that was rotated or removed between
    // entries is created afresh. The mode 0600 applies only when it is created.
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // The entry itself is lost; only this note reaches stderr.
        std::fprintf(stderr, "talvo: cannot write the event log %s\n", QFile::encodeName(file).constData());
        return;
    }
    // A short or failed write is not retried: one write keeps the line whole or leaves it out.
    const ssize_t n = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
    (void)n;
    ::close(fd);
}

} // namespace

void startEventLog(const QString& targetFile, EventLogMode mode) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.file = targetFile;
    // Syslog is used only in Automatic mode, and only when /dev/log exists at the moment of
    // starting; File mode always appends to `targetFile`.
    const bool useSyslog = mode == EventLogMode::Automatic && ::access("/dev/log", F_OK) == 0;
    // On a restart, openlog runs only when syslog was not open yet, and closelog only when
    // switching away from it, so a repeated start leaves an open syslog as it is.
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

namespace {

// One entry at its level; `toStderr`: an entry that must not be dropped goes to stderr while
// logging is not started.
void writeEntry(Level level, const QString& text, bool toStderr) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    // Not started: Info entries vanish, while warnings and errors (toStderr) are printed with
    // their level word.
    if (!s.started) {
        if (toStderr)
            std::fprintf(stderr, "talvo: %s: %s\n", wordOf(level).data(), text.toUtf8().constData());
        return;
    }
    if (s.syslogOpen)
        ::syslog(priorityOf(level), "%s", text.toUtf8().constData());
    else
        appendLine(s.file, level, text);
}

} // namespace

void logEvent(const QString& text) {
    writeEntry(Level::Info, text, false);
}

void logDiagnostic(const QString& text) {
    writeEntry(Level::Warning, text, true);
}

void logError(const QString& text) {
    writeEntry(Level::Error, text, true);
}

} // namespace talvo
