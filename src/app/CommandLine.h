// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The command line of talvo:
//   talvo [--home DIR] [--headless] [/AUTO]
//   talvo [--home DIR] --headless --continuous
//   talvo [--home DIR] --get KEY | --set KEY=VALUE
//   talvo [--home DIR] --export-words [--profanity] | --import-words FILE [--profanity]
//   talvo [--home DIR] --check [--json] PATH...
//   talvo --help | --version
// "/AUTO" is recognised by its own rule among the arguments that are not options.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>
#include <optional>

namespace talvo {

struct CommandLineOptions {
    enum class Action { Start, Get, Set, ExportWords, ImportWords, Check, Help, Version };
    Action action = Action::Start;
    QString home;
    bool headless = false;
    bool continuous = false;
    bool profanity = false;
    bool json = false; // --check
    QString key;   // --get, --set
    QString value; // --set
    QString file;  // --import-words
    QStringList positional;
    QString helpText;
};

// Parses the arguments (without the program name). Nothing and a message on a usage error.
struct CommandLineParse {
    std::optional<CommandLineOptions> options;
    QString error;
};
CommandLineParse parseCommandLine(const QStringList& arguments);

// The front end with windows, which main() supplies when it made the application for them: the
// whole windowed start (from beginStartup with `arguments`, the program's own command line, to
// the end of the main window's event loop). Returns the exit status; the final clean-up follows.
using WindowedFrontEnd = std::function<int(const QStringList& arguments)>;

// True when `options` start the program with its windows (no --headless, no other command).
bool opensWindows(const CommandLineOptions& options);

// True when the windows have somewhere to go: a platform chosen in QT_QPA_PLATFORM, or an X11
// (DISPLAY) or Wayland (WAYLAND_DISPLAY) display named. Empty values count as unset.
bool displayReachable(const QProcessEnvironment& environment);

// The one line (with its line break) for a windowed start without a display.
QString noDisplayMessage();

// Runs a command: the store commands, the word list commands, the headless start-up and, with
// `windowed`, the windowed one. Results go to `out`, errors and findings to `err`. Returns the
// exit status.
int runCommand(const CommandLineOptions& options, QTextStream& out, QTextStream& err,
               const WindowedFrontEnd& windowed = {});

// The program's entry: parses, installs the home directory and runs. argv[0] is skipped. Without
// `windowed` a start without --headless is refused with a message.
int talvoMain(const QStringList& arguments, const WindowedFrontEnd& windowed = {});

} // namespace talvo
