// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Start-up: the command line's "/AUTO" switch and the preparation of the shared variables that
// every other part of the program uses (file locations, working directory, settings, word lists,
// configuration check).

#include <QString>
#include <QStringList>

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
StartupResult InitializeGlobals();

// The first steps of the program's start: gFieldSeparator, the word tables reset to their blank
// entry, gAutoRun from the arguments, gStartingUp on, gConfigValid off; then InitializeGlobals.
// gStartingUp stays on: the front end clears it once its window has loaded.
StartupResult beginStartup(const QStringList& arguments);

} // namespace talvo
