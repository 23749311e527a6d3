// SPDX-License-Identifier: GPL-3.0-or-later
// Draws each window of the program, as it looks at one scale, to PNG files:
//   talvo_screenshots OUTDIR SCALE     (SCALE 1 for 100 %, 2 for 200 %)
// Files are named WINDOW-PERCENT.png. The windows run on the offscreen platform on a temporary
// home directory; nothing is sent and no message box waits for an answer.

#include "app/modMain.h"
#include "common/AppContext.h"
#include "common/Dialogs.h"
#include "common/modGlobals.h"
#include "config/modRegistry.h"
#include "scan/FlagFile.h"
#include "ui/frmMain.h"
#include "ui/frmSplash.h"
#include "words/WordListText.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

using namespace talvo;

class Shooter {
public:
    Shooter(QString directory, int percent) : m_directory(std::move(directory)), m_percent(percent) {}

    // Shows `window`, lets it settle and saves what it draws.
    bool take(QWidget& window, const QString& name) {
        window.show();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        const QString file = QDir(m_directory).filePath(QStringLiteral("%1-%2.png").arg(name).arg(m_percent));
        if (!window.grab().save(file)) {
            QTextStream(stderr) << "talvo_screenshots: cannot write " << file << "\n";
            return false;
        }
        QTextStream(stdout) << file << "\n";
        return true;
    }

private:
    QString m_directory;
    int m_percent;
};

// The offscreen platform says on every window that it cannot pass size hints on; nothing here
// depends on them.
void quietOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints")))
        return;
    QTextStream(stderr) << qFormatLogMessage(type, context, message) << "\n";
}

void storeSetting(const char* key, const QString& value) {
    WriteSetting(QString::fromLatin1(kOptionsSection), QString::fromLatin1(key), value);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[2], "1") != 0 && std::strcmp(argv[2], "2") != 0)) {
        std::fputs("usage: talvo_screenshots OUTDIR 1|2\n", stderr);
        return 2;
    }
    const int scale = argv[2][0] - '0';
    qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    qInstallMessageHandler(quietOffscreenNotes);
    QApplication app(argc, argv);
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    Shooter shooter(outDir, scale * 100);

    RecordingDialogs dialogs; // every question takes the answer that needs no user
    installAppContext(home.path(), &dialogs);
    storeSetting("SendLogEvents", QStringLiteral("False"));
    bool ok = true;

    {
        ui::frmSplash splash;
        ok &= shooter.take(splash, QStringLiteral("splash"));
    }

    // A first start: nothing configured yet, so the main window shows what is missing.
    beginStartup({});
    gStartingUp = false;
    {
        ui::frmMain window;
        installAppContext(home.path(), &dialogs, &window);
        window.Form_Load();
        ok &= shooter.take(window, QStringLiteral("main-first-start"));
        installAppContext(home.path(), &dialogs, nullptr);
    }

    // A configured start: a watched directory, a reviewer, the built-in profile and a few words.
    const QString archive = home.filePath(QStringLiteral("archive/"));
    QDir().mkpath(archive);
    storeSetting("InboundEmailDirectory", archive);
    storeSetting("ProcessInDirectory", QStringLiteral("True"));
    storeSetting("MessageForwardTo", QStringLiteral("audit@example.org"));
    storeSetting("ProfileName", QStringLiteral("Local Outbox"));
    storeSetting("EnableProgressIndicator", QStringLiteral("True"));
    importWordRows(QStringLiteral("0\tconfidential\tLegal\tlegal@example.org\tTrue\n"
                                  "1\tmerger\tBoard\t\tTrue\n"
                                  "2\tacquisition\tBoard\t\tTrue\n"),
                   WordList::Critical);
    beginStartup({});
    gStartingUp = false;
    {
        QDateTime now(QDate(2025, 3, 14), QTime(10, 0, 0));
        ui::frmMain window([&now] { return now; });
        installAppContext(home.path(), &dialogs, &window);
        window.Form_Load();
        ok &= shooter.take(window, QStringLiteral("main-idle"));

        // The continuous run, part-way through its countdown, with the progress bars of a pass.
        if (auto* box = window.findChild<QCheckBox*>(QStringLiteral("chkRunContinuous")))
            box->setChecked(true);
        window.cmdProcess_Click();
        now = now.addSecs(13);
        window.Timer1_Timer();
        window.setProgressVisible(ProgressBar::Messages, true);
        window.setProgressVisible(ProgressBar::Words, true);
        window.setProgressMaximum(ProgressBar::Messages, 12);
        window.setProgressValue(ProgressBar::Messages, 5);
        window.setProgressMaximum(ProgressBar::Words, 3);
        window.setProgressValue(ProgressBar::Words, 2);
        ok &= shooter.take(window, QStringLiteral("main-countdown"));

        gCancel = true;
        window.Timer1_Timer();
        installAppContext(home.path(), &dialogs, nullptr);
    }

    ShutdownCleanUp();
    removeWorkDirectory();
    return ok ? 0 : 1;
}
