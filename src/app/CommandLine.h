// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The command line of talvo:
//   talvo [--home DIR] [--headless] [/AUTO]
//   talvo [--home DIR] --headless --continuous
//   talvo [--home DIR] --get KEY | --set KEY=VALUE
//   talvo [--home DIR] --export-words [--profanity] | --import-words FILE [--profanity]
//   talvo --help | --version
// "/AUTO" is recognised by its own rule among the arguments that are not options.

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <optional>

namespace talvo {

struct CommandLineOptions {
    enum class Action { Start, Get, Set, ExportWords, ImportWords, Help, Version };
    Action action = Action::Start;
    QString home;
    bool headless = false;
    bool continuous = false;
    bool profanity = false;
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

// Runs everything but the windowed start: the store commands, the word list commands and the
// headless start-up. Results go to `out`, errors and findings to `err`. Returns the exit status.
int runCommand(const CommandLineOptions& options, QTextStream& out, QTextStream& err);

// The program's entry: parses, installs the home directory and runs. argv[0] is skipped.
int talvoMain(const QStringList& arguments);

} // namespace talvo
