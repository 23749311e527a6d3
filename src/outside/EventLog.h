// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application event log. Once started, entries go to syslog (ident "talvo") at their priority
// when the machine has a system log (/dev/log), else they are appended to the target file, one
// line each: local date and time in ISO form, a blank, the level word ("info", "warning" or
// "error"), a blank, the text. Before it is started (or after it is stopped) entries are dropped,
// except warnings and errors, which then go to stderr.

#include <QString>

namespace talvo {

enum class EventLogMode {
    Automatic = 0, // the system log where there is one, else the target file
    File = 1,      // always the target file
};

// Starts (or restarts) event logging with the given target file. Safe to call repeatedly.
void startEventLog(const QString& targetFile, EventLogMode mode = EventLogMode::Automatic);
void stopEventLog();
bool eventLogStarted();

// True when entries currently go to syslog rather than the target file.
bool eventLogUsesSyslog();

// Writes one informational entry (activity: report lines). Dropped when logging is not started.
void logEvent(const QString& text);

// Writes one warning (something went wrong or waits, and nothing is lost: a message that waits in
// the queue, a file left for a later pass): to the event log when started, else to stderr.
void logDiagnostic(const QString& text);

// Writes one error (something was not done and needs the administrator: mail set aside that
// nobody will receive): to the event log when started, else to stderr.
void logError(const QString& text);

} // namespace talvo
