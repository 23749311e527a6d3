// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The main window: the program's one permanent window. It starts and stops runs (one pass on
// Process, or the continuous countdown of ScanInterval seconds that starts a pass each time it
// runs out), shows what the engine reports through the view seam, and carries the menus that
// open the other windows.
//
// Who does what around it:
//   - The caller installs the window as the program's view (installAppContext with the window
//     as view, and dialogs that show real message boxes) for as long as the window lives: the
//     pass it runs reports through appView() and asks through appDialogs().
//   - The shared variables must be prepared first (beginStartup); then Form_Load(), show().
//   - The window never ends the process. When the program is to end (Exit, closing the window,
//     the end of a run during which the window was closed) it emits programEnded() exactly once;
//     the caller connects that to ShutdownCleanUp() and QCoreApplication::quit(). The caller
//     should turn off QGuiApplication::quitOnLastWindowClosed: a window closed during a pass
//     hides at once, but the program ends only once the pass has stopped.
//   - The other windows are not built here: the menus and buttons that open them emit a request
//     signal (optionsRequested, editWordsRequested, ...) for whoever owns those windows.
//
// Start-up with "/AUTO": Form_Load(), show(), cmdProcess_Click(), mnuExit_Click().

#include "common/MainView.h"
#include "scan/ScanPass.h"
#include "ui/Twips.h"

#include <QDateTime>
#include <QMainWindow>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QTimer;

namespace Ui {
class frmMain;
}

namespace talvo {
class clsWaitTimer;
}

namespace talvo::ui {

class frmMain final : public QMainWindow, public MainView {
    Q_OBJECT

public:
    // The date and time of the run control: the countdown (its seconds since midnight), the
    // times of the pass and of the last finish. Tests drive it by hand.
    using Clock = std::function<QDateTime()>;

    // The window's size, in twips.
    static constexpr int kWidthTwips = 4125;
    static constexpr int kHeightTwips = 4890;

    explicit frmMain(Clock clock = &QDateTime::currentDateTime, ScreenSource screen = &primaryScreenMetrics,
                     QWidget* parent = nullptr);
    ~frmMain() override;
    frmMain(const frmMain&) = delete;
    frmMain& operator=(const frmMain&) = delete;

    // Size, check boxes from the settings, the configuration notice, the position on the screen,
    // "Ready " and the word count. Does nothing when gCancel is already set (a start-up that was
    // refused). Call once, before the window is shown.
    void Form_Load();

    // Process: starts a run when none is busy (one pass, or the countdown when "Run
    // Continuously" is checked); during a run, asks whether to cancel it. Returns once a single
    // pass has finished, or once the countdown has started.
    void cmdProcess_Click();

    // Shows how many words the loaded lists define.
    void UpdateWordsLabel();

    // File > Exit: closes the window and ends the program.
    void mnuExit_Click();

    // One tick of the continuous countdown; Timer1 calls it every second while a continuous run
    // waits. Public so that a driver with its own clock can tick without waiting a second.
    void Timer1_Timer();

    // The view seam.
    void setStatusLeft(const QString& caption) override;
    void setStatusLeftOpaque() override;
    void setStatusRight(const QString& caption) override;
    void showMessage(const QString& caption) override;
    void setProgressVisible(ProgressBar bar, bool visible) override;
    void setProgressMaximum(ProgressBar bar, int maximum) override;
    void setProgressValue(ProgressBar bar, int value) override;
    void stepProgress(ProgressBar bar) override;
    void setProgressLabel(ProgressBar bar, const QString& caption) override;
    bool runContinuousChecked() const override;
    void repaint() override;
    void yield() override;

signals:
    // The program is to end now: run the final clean-up and leave the event loop. Emitted once.
    void programEnded();
    // Requests for the windows this one opens (modal ones owned by this window).
    void optionsRequested();
    void editWordsRequested();
    void helpTopicsRequested();
    void updateInformationRequested();
    void quickStartRequested();
    void aboutRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StartContinuous();
    void FinishRun();
    // "L" locks the menus and Edit List, "U" unlocks them; anything else does nothing.
    void SetControlsLocked(const QString& mode);
    // The separator lines above the status bar: linBlack 30 and linWhite 10 twips above it,
    // across the whole width.
    void placeSeparatorLines();
    void chkEnableProgressIndicator_Click();
    void chkRunContinuous_Click();
    void lblWarning_Click();
    void lblWarning_MouseMove();

    // One pass of the engine, with the window marked as inside the engine.
    void runPass();
    // Emits programEnded() unless it was emitted before.
    void endProgram();
    // The end that a closed window asked for, once the engine is not on the stack: a run still
    // open (the countdown) is finished first.
    void endIfExitRequested();
    int twipsX(int twips) const { return twipsToPixels(twips, m_screenMetrics.dpiX); }
    int twipsY(int twips) const { return twipsToPixels(twips, m_screenMetrics.dpiY); }
    QProgressBar* progressBar(ProgressBar bar) const;
    QLabel* progressLabel(ProgressBar bar) const;
    void setStatusLeftTransparent();

    std::unique_ptr<Ui::frmMain> m_ui;
    QTimer* Timer1; // owned by the window
    Clock m_clock;
    ScreenSource m_screen;
    ScreenMetrics m_screenMetrics;
    ScanPass m_pass;
    std::unique_ptr<clsWaitTimer> mWaitTimer; // made on first use
    bool m_inEngine = false;                  // a logon or a pass is on the stack
    bool m_ended = false;
};

} // namespace talvo::ui
