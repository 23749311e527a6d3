// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Start-up: the command line's "/AUTO" switch and the preparation of the shared variables that
// every other part of the program uses (file locations, working directory, settings, word lists,
// configuration check).

#include "app/clsWaitTimer.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

namespace talvo {

// The first `maxTokens` blank- or tab-separated tokens of `commandLine`, joined without any
// separator, upper-cased and trimmed.
QString JoinCommandLineTokens(const QString& commandLine, int maxTokens = 1);

// True when `find` occurs in `text` (exact comparison).
bool ContainsText(const QString& text, const QString& find);

// True when the arguments hold the switch "/AUTO" by the program's rule: any letter case,
// within the first seven tokens, also inside a longer token or split across tokens by blanks.
bool recognizeAutoSwitch(const QStringList& arguments);

// The machine's host name; empty when it cannot be read.
QString GetLocalComputerName();

// What start-up found that the user should see; the configuration check's verdict and text are
// in gConfigValid and gConfigMessage.
struct StartupResult {
    bool configValid = false;
    bool wordListsLoaded = false;
    QStringList settingsProblems;
    // The settings store could not be read, was kept aside, and the user did not agree to start
    // with the defaults: start-up stopped before anything was read or written.
    bool storeRefused = false;
};

// Removes the working directories (TALVO/<pid>/) of copies that are no longer running.
void removeStaleWorkDirectories(const QString& workRoot);

// Removes this copy's working directory with its files (at the end of the program).
void removeWorkDirectory();

// Prepares the shared variables, in this order: working directory (TALVO/<pid>/ of the private
// scratch folder, created when missing), word
// list file names, marker file name, "WizardStatus", all settings, the activity log (when
// SendLogEvents is on), both word lists, and the silent configuration check, which finds a word
// list that did not load invalid. The home directory must already be installed (AppDirectory()).
// A settings store that cannot be read is copied aside (keepStoreCopy) and the user asked,
// through the dialogs, whether to start with the defaults (headless: no); without a yes, the file
// stays in place and start-up stops there with storeRefused. Keys of the store that the program
// does not know, and values that --set would refuse, are reported on stderr and in the log.
StartupResult InitializeGlobals();

// The first steps of the program's start: gFieldSeparator, the word tables reset to their blank
// entry, gAutoRun from the arguments, gStartingUp on, gConfigValid off; then InitializeGlobals.
// gStartingUp stays on: the front end clears it once its window has loaded.
StartupResult beginStartup(const QStringList& arguments);

// The windows of the start-up, as the start-up drives them. The desktop front end implements it
// with the real windows; tests record the calls.
class StartupWindows {
public:
    virtual ~StartupWindows() = default;
    // Shows the splash window (modeless) and lets it paint.
    virtual void showSplash() = 0;
    virtual void hideSplash() = 0;
    // Creates the main window and runs its load; it becomes the program's view.
    virtual void loadMainWindow() = 0;
    virtual void showMainWindow() = 0;
    virtual bool mainWindowVisible() const = 0;
    virtual void focusMainWindow() = 0;
    // The quick start guide, when ShowQuickStart is 1.
    virtual void showQuickStart() = 0;
    // The main window's Process button and its Exit menu, as a click would run them.
    virtual void processClick() = 0;
    virtual void exitClick() = 0;
    // Lets pending window events run once while the splash waits.
    virtual void yield() = 0;
};

// What the splash wait measures: the wait timer's time of day and a monotonic clock in
// milliseconds, which bounds the wait should the time of day be set back while it runs.
struct SplashClocks {
    clsWaitTimer::Clock timeOfDay = &clsWaitTimer::systemSecondsSinceMidnight;
    std::function<qint64()> monotonicMs;
};

// The splash stays up this long at least (by the wait timer) and, whatever the time of day does
// meanwhile, no longer than kSplashLongestMs.
inline constexpr double kSplashSeconds = 2;
inline constexpr qint64 kSplashLongestMs = 10000;

// The windowed start after beginStartup: the splash until the wait timer, set to kSplashSeconds,
// is up (yielding meanwhile); the main window loaded, gStartingUp off, the splash hidden, the
// main window shown; the quick start guide when ShowQuickStart is 1; the focus to the main
// window when it is visible; with gAutoRun one Process click and then Exit. Returns when the
// program goes on in the main window's event loop (or, after Exit, is ending).
void showStartupWindows(StartupWindows& windows, const SplashClocks& clocks = {});

} // namespace talvo
