// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include "app/DryRun.h"
#include "app/HeadlessRun.h"
#include "app/modMain.h"
#include "common/AppContext.h"
#include "common/modGlobals.h"
#include "config/modRegistry.h"
#include "outside/CdoObjects.h"
#include "scan/FlagFile.h"
#include "words/WordListFiles.h"
#include "words/WordListText.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo {
namespace {

// Appended to the parser's generated help to form helpText. The parser knows /AUTO only as a named
// positional argument, so the rule about letter case and token position is stated here; this file
// passes the positional arguments on as they are.
const char kUsageTail[] = "\n"
                          "Arguments that are not options are the program's own command line: the\n"
                          "switch /AUTO (any letter case, within the first seven tokens) runs one\n"
                          "processing run and ends the program.\n";

// The default text --get prints when the store holds no value. WizardStatus is answered first with
// "0". Any other key must equal a definition's key exactly, letter case included. nullopt marks
// the key unknown, which runCommand reports with exit status 2.
std::optional<QString> defaultTextOf(const QString& key) {
    if (key == QLatin1String("WizardStatus"))
        return QStringLiteral("0");
    for (const auto& def : settingDefinitions())
        if (key == QLatin1String(def.key))
            return def.defaultText;
    return std::nullopt;
}

// The directory, with any missing parents, is created only when absent. A new one is restricted to
// its owner (mode 0700); an existing one keeps its mode. False, with a message on err, only when
// mkpath fails; the result of chmod does not change the return value.
bool prepareHome(QTextStream& err) {
    const QString home = AppDirectory();
    if (QDir(home).exists())
        return true;
    if (!QDir().mkpath(home)) {
        err << "talvo: cannot create the home directory " << home << "\n";
        return false;
    }
    ::chmod(QFile::encodeName(home).constData(), 0700);
    return true;
}

// The file names are appended to AppDirectory() with no separator added. This must run before
// anything that loads or saves a word list through these globals.
void setWordListFiles() {
    gWordListFile = AppDirectory() + QStringLiteral("talvo.wrd");
    gProfanityListFile = AppDirectory() + QStringLiteral("prof.wrd");
}

// A windowed start hands the positional arguments to the front end. Whatever status the front end
// returns, the same clean-up follows. A headless start runs beginStartup itself. It then stops on
// a refused store, reports configuration findings, and runs at most one run. Status 2 means
// windows were wanted but no front end was supplied.
int runStart(const CommandLineOptions& options, QTextStream& out, QTextStream& err, const WindowedFrontEnd& windowed) {
    if (!options.headless) {
        if (!windowed) {
            err << "talvo: this program was started without its windows; run talvo --headless\n";
            return 2;
        }
        // Text already queued on err is written out before the front end takes over the process.
        err.flush();
        const int status = windowed(options.positional);
        ShutdownCleanUp();
        removeWorkDirectory();
        return status;
    }
    const StartupResult started = beginStartup(options.positional);
    // A refused store ends the start with status 1. Only the work directory is removed;
    // ShutdownCleanUp is not called on this path.
    if (started.storeRefused) {
        err << "talvo: the program did not start: its settings store cannot be read. Mend the file (or remove it "
               "to start with the default settings); until then every start stops here.\n";
        err.flush();
        removeWorkDirectory();
        return 1;
    }
    if (!gConfigMessage.isEmpty()) {
        err << "Configuration needs attention:\n";
        // Findings are separated by '\r' and empty pieces are dropped, so "A\r\rB" prints as two
        // indented lines, "  A" and "  B".
        for (const QString& line : gConfigMessage.split(QLatin1Char('\r'), Qt::SkipEmptyParts))
            err << "  " << line << "\n";
        err.flush();
    }
    // Cleared only after the start-up findings are reported, and before any run begins.
    gStartingUp = false;

    int status = 0;
    // Either --continuous or the gAutoRun global asks for a run. With neither, a headless start
    // only reports its findings and ends with status 0.
    const bool runRequested = options.continuous || gAutoRun;
    if (runRequested && !gConfigValid) {
        // A pass with this configuration could not do its work: with a word list that did not load
        // it would dispose of every message unaudited. The findings are on stderr above.
        err << "talvo: the run did not start: the configuration is not valid\n";
        err.flush();
        status = 1;
    } else if (runRequested) {
        // Scoped to this branch: SIGTERM and SIGINT are caught while the run lasts. The earlier
        // handlers are restored when the branch ends, before the final clean-up.
        const StopSignals signalsHandled;
        // Progress captions are drawn on stderr only when it is a terminal, since they rely on
        // carriage returns and line clearing.
        ConsoleView view(out, err, ::isatty(STDERR_FILENO) == 1);
        view.runContinuous = options.continuous;
        // view is local to this branch. The context is reinstalled without it below, so nothing in
        // the context still points at it once the branch ends.
        installAppContext(AppDirectory(), &appDialogs(), &view);
        HeadlessRun run(view, err);
        // Both run methods return false only when the run could not start (unknown profile or
        // failed logon). A cancelled run still counts as started.
        const bool started = options.continuous ? run.runContinuous() : run.runOnce();
        status = started ? 0 : 1;
        installAppContext(AppDirectory(), &appDialogs(), nullptr);
    }
    // The end of the program: the final clean-up, then this copy's working directory.
    ShutdownCleanUp();
    removeWorkDirectory();
    return status;
}

} // namespace

// Validation happens in a fixed order. The --set format is checked first, then --json without
// --check, then more than one action, then --continuous, then --profanity. Only after that can
// --help or --version replace the action.
CommandLineParse parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Talvo audits archived mail: it searches every archived message for the words of a "
                       "critical word list and mails an alert to each word's reviewer."));
    // A single dash introduces a long option, so -help works like --help and -get KEY like --get
    // KEY.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
    const QCommandLineOption home(QStringLiteral("home"),
                                  QStringLiteral("Home directory (default $TALVO_HOME, else $XDG_DATA_HOME/talvo)."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption headless(QStringLiteral("headless"), QStringLiteral("Run without windows."));
    const QCommandLineOption continuous(
        QStringLiteral("continuous"),
        QStringLiteral("With --headless: run a pass every ScanInterval seconds until SIGTERM or SIGINT."));
    const QCommandLineOption get(QStringLiteral("get"), QStringLiteral("Print the value of setting KEY."),
                                 QStringLiteral("KEY"));
    const QCommandLineOption set(QStringLiteral("set"), QStringLiteral("Store VALUE as setting KEY."),
                                 QStringLiteral("KEY=VALUE"));
    const QCommandLineOption exportWords(QStringLiteral("export-words"),
                                         QStringLiteral("Print the word list, one tab-separated row a line."));
    const QCommandLineOption importWords(QStringLiteral("import-words"),
                                         QStringLiteral("Replace the word list by the rows in FILE."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption profanity(QStringLiteral("profanity"),
                                       QStringLiteral("Export or import the profanity list."));
    const QCommandLineOption check(
        QStringLiteral("check"),
        QStringLiteral("Dry run: show what a pass would find in the message files and directories given as "
                       "arguments (archived files, or .eml files), and to whom it would alert, changing nothing. "
                       "Exit status 0 when a word was found, 1 when none was, 2 on an error."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("With --check: one JSON object a file."));
    parser.addOptions(
        {help, version, home, headless, continuous, get, set, exportWords, importWords, profanity, check, json});
    parser.addPositionalArgument(QStringLiteral("/AUTO"), QStringLiteral("Run once and exit."), QStringLiteral("[/AUTO]"));

    CommandLineParse result;
    // The name "talvo" is prepended because the parser treats the first element as the program
    // name. parse() is used instead of process(), so a usage error comes back as text rather than
    // ending the process.
    if (!parser.parse(QStringList{QStringLiteral("talvo")} + arguments)) {
        result.error = parser.errorText();
        return result;
    }

    CommandLineOptions o;
    // Built on every successful parse, so runCommand can print it without the parser.
    o.helpText = parser.helpText() + QString::fromLatin1(kUsageTail);
    o.home = parser.value(home);
    o.headless = parser.isSet(headless);
    o.continuous = parser.isSet(continuous);
    o.profanity = parser.isSet(profanity);
    o.positional = parser.positionalArguments();

    // Each of --get, --set, --export-words, --import-words and --check counts once. The last one
    // set decides o.action, but a count above one is rejected below.
    int actions = 0;
    if (parser.isSet(get)) {
        ++actions;
        o.action = CommandLineOptions::Action::Get;
        o.key = parser.value(get);
    }
    if (parser.isSet(set)) {
        ++actions;
        o.action = CommandLineOptions::Action::Set;
        const QString pair = parser.value(set);
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // A missing '=' (-1) or an empty key ("=x" gives 0) is rejected. The split is at the first
        // '=', so "a=b=c" stores "b=c" under "a", and "Key=" stores an empty value. This error
        // returns before the check for more than one action.
        if (eq <= 0) {
            result.error = QStringLiteral("--set needs KEY=VALUE, not \"%1\"").arg(pair);
            return result;
        }
        o.key = pair.left(eq);
        o.value = pair.mid(eq + 1);
    }
    if (parser.isSet(exportWords)) {
        ++actions;
        o.action = CommandLineOptions::Action::ExportWords;
    }
    if (parser.isSet(importWords)) {
        ++actions;
        o.action = CommandLineOptions::Action::ImportWords;
        o.file = parser.value(importWords);
    }
    if (parser.isSet(check)) {
        ++actions;
        o.action = CommandLineOptions::Action::Check;
        o.json = parser.isSet(json);
    } else if (parser.isSet(json)) {
        result.error = QStringLiteral("--json goes with --check");
        return result;
    }
    if (actions > 1) {
        result.error = QStringLiteral("--get, --set, --export-words, --import-words and --check exclude each other");
        return result;
    }
    // --help and --version do not count as actions here. So "--headless --continuous --help"
    // passes this check and then prints the help.
    if (o.continuous && (!o.headless || actions > 0)) {
        result.error = QStringLiteral("--continuous goes with --headless");
        return result;
    }
    if (o.profanity && o.action != CommandLineOptions::Action::ExportWords &&
        o.action != CommandLineOptions::Action::ImportWords) {
        result.error = QStringLiteral("--profanity goes with --export-words or --import-words");
        return result;
    }
    // These are checked last, so they replace any action that passed validation, and --help wins
    // over --version. A usage error found above still takes precedence: "--help --json" is an
    // error.
    if (parser.isSet(version))
        o.action = CommandLineOptions::Action::Version;
    if (parser.isSet(help))
        o.action = CommandLineOptions::Action::Help;
    result.options = o;
    return result;
}

bool opensWindows(const CommandLineOptions& options) {
    return options.action == CommandLineOptions::Action::Start && !options.headless;
}

// Any non-empty one of the three variables is enough. For example, QT_QPA_PLATFORM=offscreen
// counts even when no display is named.
bool displayReachable(const QProcessEnvironment& environment) {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (!environment.value(QString::fromLatin1(name)).isEmpty())
            return true;
    return false;
}

QString noDisplayMessage() {
    return QStringLiteral("talvo: no display to open the windows on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                          "run talvo --headless to work without windows\n");
}

namespace {

// A warning on stderr when `address` would not resolve through the configured profile: mail to it
// goes to the default reviewer (or, for MessageForwardTo itself, is set aside).
void warnUnresolved(QTextStream& err, const QString& what, const QString& address) {
    // The profile name is read from the store, with an empty default, not from gSettings. The
    // warning does not change the caller's exit status.
    const QString profile = ReadSetting(QString::fromLatin1(kOptionsSection), QStringLiteral("ProfileName"), QString());
    const QString reason = unresolvedAddressReason(AppDirectory(), profile, address);
    if (!reason.isEmpty())
        err << "talvo: warning: " << what << ": " << reason << "; mail to it cannot be delivered\n";
}

} // namespace

// --help and --version need no home directory. --check skips prepareHome so that it writes
// nothing. Every other action creates the home directory first. --get and --set also refuse a
// store that cannot be read.
int runCommand(const CommandLineOptions& options, QTextStream& out, QTextStream& err,
               const WindowedFrontEnd& windowed) {
    using Action = CommandLineOptions::Action;
    switch (options.action) {
    case Action::Help:
        out << options.helpText;
        return 0;
    case Action::Version:
        out << "talvo " << TALVO_VERSION << "\n";
        return 0;
    default:
        break;
    }

    // The dry run writes nothing, not even the home directory.
    if (options.action == Action::Check) {
        setWordListFiles();
        return runCheck(options.positional, options.json, out, err);
    }
    if (!prepareHome(err))
        return 1;
    const QString section = QString::fromLatin1(kOptionsSection);
    if (options.action == Action::Get || options.action == Action::Set) {
        // A store that cannot be read is left exactly as it is for the user to mend.
        if (const auto bad = checkSettingsStore()) {
            err << "talvo: " << bad->problem << "\n";
            return 1;
        }
    }

    switch (options.action) {
    case Action::Get: {
        const auto defaultText = defaultTextOf(options.key);
        if (!defaultText) {
            err << "talvo: unknown setting key: " << options.key << "\n";
            return 2;
        }
        out << ReadSetting(section, options.key, *defaultText) << "\n";
        return 0;
    }
    case Action::Set: {
        // Checks run in order: key known, value acceptable, store written. User errors give status
        // 2; a failed write gives status 1.
        if (!isKnownSettingKey(options.key)) {
            err << "talvo: unknown setting key: " << options.key << "\n";
            return 2;
        }
        const QString problem = settingValueProblem(options.key, options.value);
        if (!problem.isEmpty()) {
            err << "talvo: " << options.key << " must be " << problem << ", not \"" << options.value << "\"\n";
            return 2;
        }
        if (!WriteSetting(section, options.key, options.value)) {
            err << "talvo: cannot save " << options.key << " in " << registryObject().fileName() << "\n";
            return 1;
        }
        // The name is compared without regard to letter case. The value is already saved, so an
        // unresolved address only warns and the status stays 0.
        if (options.key.compare(QLatin1String("MessageForwardTo"), Qt::CaseInsensitive) == 0)
            warnUnresolved(err, QStringLiteral("MessageForwardTo"), options.value);
        return 0;
    }
    case Action::ExportWords: {
        setWordListFiles();
        // A failed load ends with status 1; this function prints no message of its own for it.
        if (!LoadWordLists())
            return 1;
        out << exportWordRows(options.profanity ? gProfanityWords : gCriticalWords);
        return 0;
    }
    case Action::ImportWords: {
        QFile file(options.file);
        if (!file.open(QIODevice::ReadOnly)) {
            err << "talvo: cannot read " << options.file << ": " << file.errorString() << "\n";
            return 1;
        }
        // The whole file is parsed before anything is saved, so one bad row leaves the stored list
        // untouched. The error is reported as FILE:LINE: message.
        const auto parsed = parseWordRows(QString::fromUtf8(file.readAll()));
        if (!parsed.ok()) {
            err << "talvo: " << options.file << ":" << parsed.errorLine << ": " << parsed.error << "\n";
            return 1;
        }
        setWordListFiles();
        WordRowsTable rows = parsed.rows;
        const WordListResult saved =
            saveWordList(rows, options.profanity ? WordList::Profanity : WordList::Critical);
        if (!saved.ok) {
            err << "talvo: " << saved.message << "\n";
            return 1;
        }
        // Every saved row's forward-to address is checked after the save. Warnings go to err but
        // do not change the status.
        for (int row = 0; row < rows.rowCount(); ++row)
            warnUnresolved(
                err, QStringLiteral("%1: the forward-to of \"%2\"").arg(options.file, rows.cell(row, WordColumn::Word)),
                rows.cell(row, WordColumn::Forward));
        return 0;
    }
    case Action::Start:
        return runStart(options, out, err, windowed);
    default:
        return 0;
    }
}

// A usage error gives status 2 before anything is installed. Otherwise the home from --home is
// resolved and installed even for --help and --version.
int talvoMain(const QStringList& arguments, const WindowedFrontEnd& windowed) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    const CommandLineParse parsed = parseCommandLine(arguments);
    if (!parsed.options) {
        err << "talvo: " << parsed.error << "\nTry 'talvo --help'.\n";
        return 2;
    }
    // The object is static, so the one whose address is installed lives for the rest of the
    // program, not only for this call.
    static HeadlessDialogs dialogs;
    installAppContext(resolveHomeDirectory(parsed.options->home), &dialogs);
    return runCommand(*parsed.options, out, err, windowed);
}

} // namespace talvo
