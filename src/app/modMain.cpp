// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/modMain.h"

#include "common/AppContext.h"
#include "common/modGlobals.h"
#include "config/ConfigurationCheck.h"
#include "config/modRegistry.h"
#include "outside/EventLog.h"
#include "outside/Stamina.h"
#include "words/WordListFiles.h"

#include <QDir>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace talvo {

QString JoinCommandLineTokens(const QString& commandLine, int maxTokens) {
    QString result;
    int taken = 0;
    bool inToken = false;
    for (QChar c : commandLine) {
        const bool blank = c == QLatin1Char(' ') || c == QLatin1Char('\t');
        if (blank) {
            inToken = false;
            continue;
        }
        if (!inToken) {
            if (taken >= maxTokens)
                break;
            ++taken;
            inToken = true;
        }
        result += c;
    }
    return TrimBlanks(result.toUpper());
}

bool ContainsText(const QString& text, const QString& find) { return text.contains(find, Qt::CaseSensitive); }

bool recognizeAutoSwitch(const QStringList& arguments) {
    const QString joined = JoinCommandLineTokens(arguments.join(QLatin1Char(' ')), 7).toUpper();
    return ContainsText(joined, QStringLiteral("/AUTO"));
}

QString GetLocalComputerName() {
    char buffer[256] = {};
    if (gethostname(buffer, 255) != 0)
        return QString();
    buffer[255] = '\0';
    return QString::fromLocal8Bit(buffer);
}

void removeStaleWorkDirectories(const QString& workRoot) {
    const QStringList names = QDir(workRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        bool isNumber = false;
        const qint64 pid = name.toLongLong(&isNumber);
        if (!isNumber || pid <= 0 || pid == ::getpid())
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue; // its copy is still running (or cannot be asked)
        const QString dir = AddTrailingSeparator(workRoot + name);
        DxKillFiles(dir + QStringLiteral("*.*"), 1);
        QDir(workRoot).rmdir(name);
    }
}

void removeWorkDirectory() {
    if (gWorkDir.isEmpty())
        return;
    DxKillFiles(gWorkDir + QStringLiteral("*.*"), 1);
    QDir().rmdir(gWorkDir);
}

StartupResult InitializeGlobals() {
    StartupResult result;

    // The private scratch folder holds the working directory and the marker file. Should it be
    // refused (not ours, a link), the home directory, which is the user's own, stands in.
    QString base = SpecialFolder(-3);
    if (base.isEmpty()) {
        base = AppDirectory();
        logDiagnostic(QStringLiteral("No private scratch folder is available; working files go to %1").arg(base));
    }
    // Each copy of the program has a working directory of its own under TALVO/, so that copies
    // running side by side never empty or attach each other's files.
    const QString workRoot = AddTrailingSeparator(base + QStringLiteral("TALVO"));
    if (!PathExists(workRoot))
        MakeDirectory(workRoot);
    removeStaleWorkDirectories(workRoot);
    gWorkDir = AddTrailingSeparator(workRoot + QString::number(::getpid()));
    if (!PathExists(gWorkDir))
        MakeDirectory(gWorkDir);

    gWordListFile = AppDirectory() + QStringLiteral("talvo.wrd");
    gProfanityListFile = AppDirectory() + QStringLiteral("prof.wrd");
    gComputerName = GetLocalComputerName();
    gMarkerFile = base + QStringLiteral("talvo.") + gComputerName;

    QStringList storeFindings;
    if (const auto bad = checkSettingsStore()) {
        // The file stays where it is until the defaults are agreed to: a start that is refused
        // (headless, or "No") leaves it for the administrator to mend, and the next start refuses
        // again instead of going on with the defaults.
        const QString aside = keepStoreCopy();
        QString text = bad->problem + QLatin1Char('\r');
        text += aside.isEmpty() ? QStringLiteral("No copy of it could be kept; it is left as it is.")
                                : QStringLiteral("It was kept unchanged as %1.").arg(aside);
        // The question itself reports the problem (headless: on stderr, answered no).
        const bool agreed =
            !aside.isEmpty() &&
            appDialogs().messageBox({text + QStringLiteral("\r\rStart with the default settings?"),
                                     MsgBoxButtons::YesNo, MsgBoxIcon::Exclamation,
                                     QString::fromLatin1(kProgramTitle)}) == MsgBoxAnswer::Yes &&
            setStoreAside(aside);
        if (!agreed) {
            result.storeRefused = true;
            return result;
        }
        storeFindings << text.replace(QLatin1Char('\r'), QLatin1Char(' ')) +
                             QStringLiteral(" The program started with the default settings.");
    }

    gWizardStatus = ReadSetting(QString::fromLatin1(kOptionsSection), QStringLiteral("WizardStatus"), QStringLiteral("0"));
    const SettingsLoadResult loaded = LoadSettings();
    result.settingsProblems = loaded.problems;
    if (!loaded.ok())
        appDialogs().messageBox({loaded.problems.join(QLatin1Char('\r')), MsgBoxButtons::OK,
                                 MsgBoxIcon::Exclamation, QStringLiteral("Settings need attention...")});

    if (gSettings.SendLogEvents)
        StartActivityLog();
    // A hand-edited key that the program does not know, or a value it would not take from --set,
    // would otherwise go by without a word.
    storeFindings << unknownSettingKeys() << loaded.notes;
    for (const QString& finding : storeFindings) {
        std::fprintf(stderr, "talvo: %s\n", finding.toUtf8().constData());
        if (eventLogStarted())
            logEvent(finding);
    }

    result.wordListsLoaded = LoadWordLists();
    result.configValid = CheckConfiguration();
    return result;
}

StartupResult beginStartup(const QStringList& arguments) {
    gFieldSeparator = QChar(char16_t(0xFF));
    gCriticalWords.assign(1, WordRecord{});
    gProfanityWords.assign(1, WordRecord{});
    gAutoRun = recognizeAutoSwitch(arguments);
    gStartingUp = true;
    gConfigValid = false;
    return InitializeGlobals();
}

void showStartupWindows(StartupWindows& windows, const SplashClocks& clocks) {
    windows.showSplash();

    // The splash wait counts from the moment the wait time is set.
    const auto monotonic = clocks.monotonicMs ? clocks.monotonicMs : [] {
        return static_cast<qint64>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
    clsWaitTimer splashTimer(clocks.timeOfDay);
    splashTimer.setWaitTime(kSplashSeconds);
    const qint64 waitStarted = monotonic();
    while (!splashTimer.TimeUp()) {
        if (monotonic() - waitStarted >= kSplashLongestMs)
            break; // the time of day went back: the wait would last until the clock caught up
        windows.yield();
    }

    windows.loadMainWindow();
    gStartingUp = false;
    windows.hideSplash();
    windows.showMainWindow();
    if (gSettings.ShowQuickStart == 1)
        windows.showQuickStart();
    if (windows.mainWindowVisible())
        windows.focusMainWindow();
    if (gAutoRun) {
        windows.processClick();
        windows.exitClick();
    }
}

} // namespace talvo
