// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application event log. Once started, informational entries go to syslog (ident "talvo")
// when the machine has a system log (/dev/log), else they are appended to the target file, one
// line each: local date and time in ISO form, a blank, the text. Before it is started (or after
// it is stopped) entries are dropped, except diagnostics, which then go to stderr.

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

// Writes one diagnostic entry (something went wrong that the user should be able to find):
// to the event log when started, else to stderr.
void logDiagnostic(const QString& text);

} // namespace talvo
