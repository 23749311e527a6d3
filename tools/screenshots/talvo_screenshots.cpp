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
#include "mail/modCDOParts.h"
#include "scan/FlagFile.h"
#include "ui/BrowseForFolder.h"
#include "ui/GuiDialogs.h"
#include "ui/HelpWindow.h"
#include "ui/AuxiliaryWindows.h"
#include "ui/frmAbout.h"
#include "ui/frmGrid.h"
#include "ui/frmMain.h"
#include "ui/frmOptions.h"
#include "ui/frmQuickStart.h"
#include "ui/frmSplash.h"
#include "ui/frmWebUpdates.h"
#include "words/WordListText.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>

namespace {

using namespace talvo;

class Shooter {
public:
    Shooter(QString directory, int percent) : m_directory(std::move(directory)), m_percent(percent) {}

    // Shows `window`, lets it settle and saves what it draws.
    bool take(QWidget& window, const QString& name) {
        window.show();
        return save(window, name);
    }

    // Runs `open`, which opens a modal dialog and returns once it is closed; saves what the dialog
    // draws and closes it with its escape answer.
    bool takeModal(const std::function<void()>& open, const QString& name) {
        bool saved = false;
        bool seen = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || seen)
                return;
            seen = true;
            poll.stop();
            saved = save(*modal, name);
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        });
        poll.start();
        open();
        if (!seen)
            QTextStream(stderr) << "talvo_screenshots: no dialog opened for " << name << "\n";
        return saved;
    }

private:
    bool save(QWidget& window, const QString& name) {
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

    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // The offscreen platform's own screen is 800 x 600 pixels, smaller at 200 % than any real
    // desktop, and message boxes wrap their text to fit it: give it a screen of 1920 x 1080
    // logical pixels at either scale.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        const QString config = home.filePath(QStringLiteral("offscreen.json"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QStringLiteral("{\"screens\": [{\"name\": \"desktop\", \"x\": 0, \"y\": 0, \"width\": %1, "
                                      "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                           .arg(1920 * scale)
                           .arg(1080 * scale)
                           .toUtf8()) < 0)
            return 1;
        file.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    }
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

        // The cancel question that Process asks during the countdown, as the real dialogs show it.
        ui::GuiDialogs boxes(&window);
        installAppContext(home.path(), &boxes, &window);
        ok &= shooter.takeModal([&window] { window.cmdProcess_Click(); }, QStringLiteral("message-cancel"));
        installAppContext(home.path(), &dialogs, &window);

        gCancel = true;
        window.Timer1_Timer();

        // The windows of the Help menu, beside and over the main window.
        {
            ui::frmQuickStart guide(&ui::primaryScreenMetrics, &window);
            guide.Form_Load(window);
            ok &= shooter.take(guide, QStringLiteral("quick-start"));
        }
        {
            ui::frmWebUpdates updates(&ui::primaryScreenMetrics, &window);
            ok &= shooter.take(updates, QStringLiteral("web-updates"));
        }
        {
            ui::frmAbout about(&ui::primaryScreenMetrics, &window);
            ok &= shooter.take(about, QStringLiteral("about"));
        }
        // The options, deleting processed files and moving them to holding directories.
        {
            ui::FileDialogBrowseForFolder folders;
            const SettingsRecord kept = gSettings;
            gSettings.OutboundEmailDirectory = home.filePath(QStringLiteral("archive-out/"));
            gSettings.MoveToDirectoryIn = home.filePath(QStringLiteral("held/in/"));
            gSettings.MoveToDirectoryOut = home.filePath(QStringLiteral("held/out/"));
            for (const bool move : {false, true}) {
                gSettings.Move = move;
                ui::frmOptions options(folders, &ui::primaryScreenMetrics, &window);
                ok &= shooter.take(options, move ? QStringLiteral("options-move") : QStringLiteral("options-delete"));
            }
            gSettings = kept;
        }
        {
            ui::HelpWindow help(&ui::primaryScreenMetrics, &window);
            help.showContents();
            ok &= shooter.take(help, QStringLiteral("help-contents"));
            help.showPage(QStringLiteral("settings.html"));
            ok &= shooter.take(help, QStringLiteral("help-settings"));
            help.showPage(QStringLiteral("no-such-page.html"));
            ok &= shooter.take(help, QStringLiteral("help-not-found"));
        }

        // The word list editor with a list of ten words, and the warning that Edit List with Ctrl
        // held asks before it shows the profanity list (answered Cancel, so no editor opens).
        importWordRows(QStringLiteral("0\tconfidential\tLegal\tlegal@example.org\tTrue\n"
                                      "1\tmerger\tBoard\t\tTrue\n"
                                      "2\tacquisition\tBoard\t\tTrue\n"
                                      "3\t tax \tFinance\tfinance@example.org\tTrue\n"
                                      "4\tlayoff\tHuman Resources\thr@example.org\tTrue\n"
                                      "5\tpassword\tIT Security\tsecurity@example.org\tTrue\n"
                                      "6\tlawsuit\tLegal\tlegal@example.org\tTrue\n"
                                      "7\tinsider\tCompliance\t\tTrue\n"
                                      "8\tsalary\tHuman Resources\thr@example.org\tFalse\n"
                                      "9\tprototype\tEngineering\t\tTrue\n"),
                       WordList::Critical);
        {
            ui::frmGrid editor(&ui::primaryScreenMetrics, &window);
            if (editor.Form_Load())
                ok &= shooter.take(editor, QStringLiteral("word-list"));
            else
                ok = false;
            LogoffSession();
        }
        {
            ui::AuxiliaryWindows windows(window);
            installAppContext(home.path(), &boxes, &window);
            gCtrlKeyDown = true;
            ok &= shooter.takeModal([&windows] { windows.showWordListEditor(); },
                                    QStringLiteral("message-profanity-warning"));
            installAppContext(home.path(), &dialogs, &window);
        }

        // Message boxes of the engine as the real dialogs show them: a question with the
        // information icon, and a notice of several lines with the exclamation icon.
        ok &= shooter.takeModal(
            [&boxes] {
                boxes.messageBox(
                    {QStringLiteral("Would you like to save Local Outbox as your default profile for TALVO?"),
                     MsgBoxButtons::YesNo, MsgBoxIcon::Information, QString::fromLatin1(kSetAsDefaultTitle)});
            },
            QStringLiteral("message-default-profile"));
        ok &= shooter.takeModal(
            [&boxes] {
                boxes.messageBox(
                    {QStringLiteral(
                         "The setting ScanInterval holds \"ten\", which is not a whole number; the default is used.\r"
                         "The setting Move holds \"maybe\", which is not True or False; the "
                         "default is used."),
                     MsgBoxButtons::OK, MsgBoxIcon::Exclamation, QStringLiteral("Settings need attention...")});
            },
            QStringLiteral("message-settings"));
        installAppContext(home.path(), &dialogs, nullptr);
    }

    ShutdownCleanUp();
    removeWorkDirectory();
    return ok ? 0 : 1;
}
