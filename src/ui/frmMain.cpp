// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/frmMain.h"

#include "app/clsWaitTimer.h"
#include "common/AppContext.h"
#include "common/Dialogs.h"
#include "common/modGlobals.h"
#include "config/modRegistry.h"
#include "mail/modCDOParts.h"
#include "ui_frmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <exception>

namespace talvo::ui {
namespace {

// The settings section as a QString, under which the two check box handlers write their choices.
const QString kOptions = QString::fromLatin1(kOptionsSection);
// The two captions of cmdProcess: Process while no run is busy, Cancel once a run has started;
// FinishRun puts Process back.
const QString kProcessCaption = QStringLiteral("&Process");
const QString kCancelCaption = QStringLiteral("&Cancel");

// Seconds a pass result stays in lblWarning before a mouse move over it clears it.
constexpr qint64 kWarningKeepSeconds = 20;

// Marks the engine as on the stack for the guard's lifetime.
class EngineScope {
public:
    // The constructor sets the flag and the destructor clears it, also when the guarded logon or
    // pass throws, so m_inEngine cannot stay true after the guarded call has left.
    explicit EngineScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~EngineScope() { m_flag = false; }
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;

private:
    // Refers to the window's own flag, so a guard must not outlive the window.
    bool& m_flag;
};

// Changes only the WindowText role of the widget's own palette; the other roles stay as they were.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

void setUnderlined(QWidget* widget, bool underlined) {
    QFont font = widget->font();
    font.setUnderline(underlined);
    widget->setFont(font);
}

} // namespace

// Members are built in declaration order, so m_screen exists before m_screenMetrics calls it and
// m_clock before m_pass gets it; an empty screen function falls back to primaryScreenMetrics, and
// the metrics are read once, here.
frmMain::frmMain(Clock clock, ScreenSource screen, QWidget* parent)
    : QMainWindow(parent), m_ui(std::make_unique<Ui::frmMain>()), Timer1(new QTimer(this)), m_clock(std::move(clock)),
      m_screen(screen ? std::move(screen) : ScreenSource(&primaryScreenMetrics)), m_screenMetrics(m_screen()),
      m_pass(m_clock) {
    // setupUi must run before anything below touches a widget of m_ui.
    m_ui->setupUi(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Timer1 is only connected here; StartContinuous sets its interval and starts it.
    connect(Timer1, &QTimer::timeout, this, &frmMain::Timer1_Timer);

    placeSeparatorLines();
    setStatusLeftTransparent();

    connect(m_ui->cmdProcess, &QPushButton::clicked, this, [this] { cmdProcess_Click(); });
    connect(m_ui->cmdEditWords, &QPushButton::clicked, this, &frmMain::editWordsRequested);
    connect(m_ui->chkEnableProgressIndicator, &QCheckBox::toggled, this,
            [this] { chkEnableProgressIndicator_Click(); });
    connect(m_ui->chkRunContinuous, &QCheckBox::toggled, this, [this] { chkRunContinuous_Click(); });
    connect(m_ui->mnuExit, &QAction::triggered, this, [this] { mnuExit_Click(); });
    connect(m_ui->mnuOptions, &QAction::triggered, this, &frmMain::optionsRequested);
    connect(m_ui->mnuHelpTopics, &QAction::triggered, this, &frmMain::helpTopicsRequested);
    connect(m_ui->mnuCheckForUpdates, &QAction::triggered, this, &frmMain::updateInformationRequested);
    connect(m_ui->mnuQuickStart, &QAction::triggered, this, &frmMain::quickStartRequested);
    connect(m_ui->mnuAbout, &QAction::triggered, this, &frmMain::aboutRequested);

    // lblWarning is watched for clicks and mouse moves, cmdEditWords for the Ctrl state; both go
    // through eventFilter.
    m_ui->lblWarning->installEventFilter(this);
    m_ui->cmdEditWords->installEventFilter(this);
    // The configuration notice reads as a link: a click opens the options.
    setTextColour(m_ui->lblWarning, QColor(0xB0, 0x00, 0x20));
    setUnderlined(m_ui->lblWarning, true);
    // Hidden until Form_Load finds a configuration notice or a pass calls showMessage.
    m_ui->lblWarning->hide();
}

frmMain::~frmMain() = default;

// At 144 dpi, where twipsY(30) is 3 and twipsY(10) is 1, lineGap is 3 - 1 - 1 = 1 pixel and
// statusGap is 0, so each 1-pixel line sits its 30 or 10 twips above the status bar; max(0, ...)
// keeps a spacer from going negative at low dpi.
void frmMain::placeSeparatorLines() {
    const int black = twipsY(30);
    const int white = twipsY(10);
    for (QFrame* line : {m_ui->linBlack, m_ui->linWhite}) {
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        QPalette palette = line->palette();
        // linBlack takes the palette's Mid colour and linWhite its Light colour, so both follow
        // the style.
        palette.setColor(QPalette::Window, palette.color(line == m_ui->linBlack ? QPalette::Mid : QPalette::Light));
        line->setPalette(palette);
    }
    // linBlack (1 pixel), the gap down to linWhite (1 pixel), the gap down to the status bar.
    m_ui->lineGap->changeSize(0, std::max(0, black - white - 1), QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_ui->statusGap->changeSize(0, std::max(0, white - 1), QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Without invalidate the layout keeps the old spacer sizes.
    m_ui->windowLayout->invalidate();
}

// ---- Loading ------------------------------------------------------------------------------------

void frmMain::Form_Load() {
    // gCancel already set means start-up was refused; the window is then left unfilled.
    if (gCancel)
        return;
    resize(twipsX(kWidthTwips), twipsY(kHeightTwips));
    // Lets the resize be processed before the placement below reads frameGeometry().
    yield();

    m_ui->cmdProcess->setEnabled(true);
    m_ui->cmdProcess->setText(kProcessCaption);
    m_ui->cmdEditWords->setEnabled(true);

    // Checking a box runs its toggled handler, which writes the same value back to the settings;
    // an off setting leaves the box as the form built it.
    if (gSettings.RunContinuous)
        m_ui->chkRunContinuous->setChecked(true);
    if (gSettings.EnableProgressIndicator)
        m_ui->chkEnableProgressIndicator->setChecked(true);

    if (!gConfigMessage.isEmpty()) {
        QString text = gConfigMessage;
        // Carriage returns become line breaks so a notice of several lines wraps in the label;
        // trimmed() drops a break at either end.
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        m_ui->lblWarning->setText(text.trimmed());
        m_ui->lblWarning->show();
    } else {
        m_ui->lblWarning->hide();
    }

    // Small screens get fixed places; larger ones the centre.
    const int screenHeight = m_screenMetrics.heightTwips();
    QPoint place;
    // Below 7200 twips of screen height the window goes to (1020, 840) twips, up to 9000 to (390,
    // 145); a taller screen, say 16200 twips, centres the frame, computed in twips and turned back
    // into pixels.
    if (screenHeight < 7200) {
        place = QPoint(twipsX(1020), twipsY(840));
    } else if (screenHeight <= 9000) {
        place = QPoint(twipsX(390), twipsY(145));
    } else {
        const int widthTwips = pixelsToTwips(frameGeometry().width(), m_screenMetrics.dpiX);
        const int heightTwips = pixelsToTwips(frameGeometry().height(), m_screenMetrics.dpiY);
        place =
            QPoint(twipsX((m_screenMetrics.widthTwips() - widthTwips) / 2), twipsY((screenHeight - heightTwips) / 2));
    }
    // The place is relative to the screen's own top-left, so a screen not at the desktop origin
    // works too.
    move(m_screenMetrics.geometry.topLeft() + place);

    m_ui->lblStatusRight->setText(QStringLiteral("Ready "));
    m_ui->lblStatusRight->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    UpdateWordsLabel();
    yield();
}

void frmMain::UpdateWordsLabel() {
    // The two counts are added as qint64; the second line of the caption tells that the profanity
    // list is counted.
    if (gSettings.IncludeProfanity)
        m_ui->lblCurrentWordCount->setText(QString::number(qint64(gCriticalWordCount) + gProfanityWordCount) +
                                           QStringLiteral(" words are defined.\n    (including profanity.)"));
    else
        m_ui->lblCurrentWordCount->setText(QString::number(gCriticalWordCount) + QStringLiteral(" words are defined."));
    // repaint() paints the label at once instead of waiting for the event loop.
    m_ui->lblCurrentWordCount->repaint();
}

// ---- Run control --------------------------------------------------------------------------------

void frmMain::cmdProcess_Click() {
    // Locked before either branch; during a run the controls are already locked, so the Cancel
    // question changes nothing here.
    SetControlsLocked(QStringLiteral("L"));
    if (!gBusy) {
        gCancel = false;
        gBusy = true;
        {
            // A close during the logon, which may show the mail system's own dialogs, only marks
            // the exit while the guard is alive; the calls to endIfExitRequested below end the
            // program once the logon is back.
            EngineScope engine(m_inEngine);
            LogonSession();
        }
        // LogonSession reports a refused logon through gCancel.
        if (gCancel) {
            // The mail profile refused the run: the window is as it was before the click.
            gBusy = false;
            SetControlsLocked(QStringLiteral("U"));
            endIfExitRequested();
            return;
        }
        m_ui->cmdProcess->setText(kCancelCaption);
        setStatusRight(QStringLiteral("Processing..."));
        setStatusLeftOpaque();
        repaint();
        // Pending events run here, including a close: closeEvent then finishes the run (gBusy
        // false) and ends the program, which the check below detects.
        yield();
        if (!gBusy)
            return; // the window was closed meanwhile, and the run ended with the program
        // With Run Continuously checked the countdown starts and this returns at once; otherwise,
        // also when gCancel was set during the yield, one pass runs and FinishRun closes the run.
        if (m_ui->chkRunContinuous->isChecked() && !gCancel) {
            StartContinuous();
        } else {
            runPass();
            FinishRun();
        }
    } else {
        const MsgBoxAnswer answer =
            appDialogs().messageBox({QStringLiteral("Would you like to cancel processing?"), MsgBoxButtons::YesNo,
                                     MsgBoxIcon::Information, QStringLiteral("Cancel processing?")});
        // The run may have ended while the question was open; then there is nothing to cancel.
        if (answer == MsgBoxAnswer::Yes && gBusy) {
            gCancel = true;
            // Process stays disabled until FinishRun re-enables it; a waiting countdown sees
            // gCancel on its next tick.
            m_ui->cmdProcess->setEnabled(false);
        }
    }
    // Ends the program when the window was closed during the logon or the pass.
    endIfExitRequested();
}

void frmMain::StartContinuous() {
    // Made once and kept; its clock is seconds since midnight as a float, so 13:00:05.500 reads as
    // 46805.5.
    if (!mWaitTimer)
        mWaitTimer = std::make_unique<clsWaitTimer>(
            [this] { return static_cast<float>(m_clock().time().msecsSinceStartOfDay()) / 1000.0f; });
    // ScanInterval is read at each start, so a change made in the options applies to the next run.
    mWaitTimer->setWaitTime(gSettings.ScanInterval);
    mWaitTimer->StartTimer();
    Timer1->setInterval(1000);
    setStatusLeft(QStringLiteral("Waiting ") + QString::number(gSettings.ScanInterval) + QStringLiteral(" Seconds..."));
    m_ui->lblStatusLeft->repaint();
    yield();
    // The yield may have closed the window and finished the run; Timer1 must then not start.
    if (!gBusy)
        return;
    Timer1->start();
}

void frmMain::Timer1_Timer() {
    // Ticks that arrive while a pass yields wait for the pass; ticks after the run are stale.
    if (m_inEngine || !gBusy || !mWaitTimer)
        return;
    // Shown as at least 0, so an overdue countdown never reads as a negative number of seconds.
    const qint16 remaining = mWaitTimer->RemainingTime();
    setStatusLeft(QStringLiteral("Waiting ") + QString::number(std::max<int>(remaining, 0)) +
                  QStringLiteral(" Seconds..."));
    m_ui->lblStatusLeft->repaint();
    yield();
    if (!gBusy)
        return;
    // A pass starts only when the time is up, Run Continuously is still checked and no cancel was
    // asked; the beep marks the start of the pass.
    if (mWaitTimer->TimeUp() && m_ui->chkRunContinuous->isChecked() && !gCancel) {
        QApplication::beep();
        // The session lives as long as the run: mail that could not go out earlier is tried
        // again before each pass, not only at the next logon.
        if (MailSession.session) {
            // A failed flush is ignored so that the pass below still runs.
            try {
                MailSession.session->flushQueue();
            } catch (const std::exception&) {
            }
        }
        runPass();
    }
    // Timer1 repeats, so it is started only when not already active; a cancel (the Cancel answer,
    // unchecking Run Continuously or closing the window) finishes the run on this tick instead.
    if (!gCancel) {
        if (!Timer1->isActive())
            Timer1->start();
    } else {
        FinishRun();
        endIfExitRequested();
    }
}

void frmMain::runPass() {
    // The guard keeps Timer1_Timer and a close from acting while the pass yields to the event
    // loop.
    EngineScope engine(m_inEngine);
    m_pass.RunScanPass();
}

void frmMain::FinishRun() {
    // A continuous run ends only through gCancel, so Timer1 is stopped there; a single pass never
    // started it. "Done" shows only after a run that was not cancelled.
    if (gCancel) {
        Timer1->stop();
        m_ui->lblStatusRight->setText(QString());
    } else {
        m_ui->lblStatusRight->setText(QStringLiteral("Done"));
    }
    m_ui->lblStatusLeft->setText(QString());
    m_ui->cmdProcess->setText(kProcessCaption);
    SetControlsLocked(QStringLiteral("U"));
    m_ui->lblStatusRight->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // lblStatusRight goes back to the default palette, dropping any palette set on it during the
    // run.
    m_ui->lblStatusRight->setPalette(QPalette());
    m_ui->cmdProcess->setEnabled(true);
    // gBusy is cleared before the logoff, so a yield inside it treats the run as over.
    gBusy = false;
    if (gSettings.EnableProgressIndicator) {
        m_ui->ctlProgress->setValue(0);
        m_ui->ctlProgress2->setValue(0);
    }
    LogoffSession();
    // The finish time that lblWarning_MouseMove measures its 20 seconds from.
    m_pass.setLastFinish(m_clock());
    // Cleared last, so the next Process click starts from no cancel request.
    gCancel = false;
    setStatusLeftTransparent();
}

void frmMain::SetControlsLocked(const QString& mode) {
    // "L" disables the menus and Edit List but leaves both check boxes as they are; "U" enables
    // all of them and zeroes shown progress bars.
    bool enable;
    if (mode == QLatin1String("L")) {
        enable = false;
    } else if (mode == QLatin1String("U")) {
        enable = true;
        if (gSettings.EnableProgressIndicator) {
            m_ui->ctlProgress->setValue(0);
            m_ui->ctlProgress2->setValue(0);
        }
        m_ui->chkEnableProgressIndicator->setEnabled(true);
        m_ui->chkRunContinuous->setEnabled(true);
    } else {
        return;
    }
    m_ui->mnuFile->setEnabled(enable);
    // Both the menu and its menu-bar action are set, so the title in the menu bar greys out too.
    m_ui->mnuFile->menuAction()->setEnabled(enable);
    m_ui->mnuOptions->setEnabled(enable);
    m_ui->mnuHelpMain->setEnabled(enable);
    m_ui->mnuHelpMain->menuAction()->setEnabled(enable);
    m_ui->cmdEditWords->setEnabled(enable);
}

void frmMain::chkEnableProgressIndicator_Click() {
    const bool checked = m_ui->chkEnableProgressIndicator->isChecked();
    // Unchecking zeroes both bars, so they start empty when shown again.
    if (!checked) {
        m_ui->ctlProgress->setValue(0);
        m_ui->ctlProgress2->setValue(0);
    }
    gSettings.EnableProgressIndicator = checked;
    for (QWidget* w : {static_cast<QWidget*>(m_ui->ctlProgress), static_cast<QWidget*>(m_ui->ctlProgress2),
                       static_cast<QWidget*>(m_ui->lblCtlProgress), static_cast<QWidget*>(m_ui->lblCtlProgress2)})
        w->setVisible(checked);
    // Saved as 1 or 0 under the options section.
    WriteSetting(kOptions, QStringLiteral("EnableProgressIndicator"), checked ? 1 : 0);
}

void frmMain::chkRunContinuous_Click() {
    const bool checked = m_ui->chkRunContinuous->isChecked();
    gSettings.RunContinuous = checked;
    WriteSetting(kOptions, QStringLiteral("RunContinuous"), checked ? 1 : 0);
    // Unchecking during a run asks for a cancel; the next Timer1 tick finishes the run.
    if (!checked && gBusy)
        gCancel = true;
}

// ---- Message label ------------------------------------------------------------------------------

void frmMain::lblWarning_Click() {
    // A click opens the options only while the configuration is invalid; with a valid
    // configuration the label holds pass results instead.
    if (!gConfigValid)
        emit optionsRequested();
}

void frmMain::lblWarning_MouseMove() {
    if (m_ui->lblWarning->text().isEmpty() || !gConfigValid)
        return;
    const QDateTime last = m_pass.lastFinish();
    // Without a finish yet, the text is as old as can be.
    if (!last.isValid() || last.secsTo(m_clock()) > kWarningKeepSeconds)
        m_ui->lblWarning->setText(QString());
}

// ---- Ending -------------------------------------------------------------------------------------

void frmMain::mnuExit_Click() {
    // close() already sets gExitRequested through closeEvent; endIfExitRequested then finishes an
    // open countdown and emits programEnded once, as m_ended guards it.
    close();
    gExitRequested = true;
    endIfExitRequested();
}

void frmMain::closeEvent(QCloseEvent* event) {
    // gCancel asks a running logon or pass to stop; gExitRequested tells its caller to end the
    // program once it is back.
    gCancel = true;
    gExitRequested = true;
    // With a logon or a pass on the stack, the code that runs it ends the program once it is
    // back; otherwise the program ends now, a waiting countdown included.
    if (!m_inEngine)
        endIfExitRequested();
    // Always accepted: the window hides at once, even while the program waits for a pass to stop.
    event->accept();
}

void frmMain::endIfExitRequested() {
    // Nothing happens without an exit request, while a logon or pass is on the stack (its caller
    // calls again once back) or after the end.
    if (!gExitRequested || m_inEngine || m_ended)
        return;
    // A busy run is finished first, so the mail session is logged off before programEnded.
    if (gBusy)
        FinishRun();
    endProgram();
}

void frmMain::endProgram() {
    if (m_ended)
        return;
    // m_ended makes the signal fire once; Timer1 is stopped so no tick arrives after the end.
    m_ended = true;
    Timer1->stop();
    emit programEnded();
}

// ---- Events -------------------------------------------------------------------------------------

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->lblWarning) {
        // A left-button release over lblWarning counts as a click.
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            lblWarning_Click();
        else if (event->type() == QEvent::MouseMove)
            lblWarning_MouseMove();
    } else if (watched == m_ui->cmdEditWords &&
               (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        // Ctrl alone (no Shift, no Alt) held on Edit List changes what the word list editor does.
        const Qt::KeyboardModifiers shiftState =
            static_cast<QKeyEvent*>(event)->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        if (shiftState == Qt::ControlModifier)
            gCtrlKeyDown = event->type() == QEvent::KeyPress;
    }
    // Events are never swallowed: the label and the button still get every event.
    return QMainWindow::eventFilter(watched, event);
}

// ---- The view seam ------------------------------------------------------------------------------

void frmMain::setStatusLeft(const QString& caption) {
    m_ui->lblStatusLeft->setText(caption);
}

void frmMain::setStatusLeftOpaque() {
    m_ui->lblStatusLeft->setAutoFillBackground(true);
}

void frmMain::setStatusLeftTransparent() {
    m_ui->lblStatusLeft->setAutoFillBackground(false);
}

void frmMain::setStatusRight(const QString& caption) {
    m_ui->lblStatusRight->setText(caption);
    // The alignment is set again with each caption.
    m_ui->lblStatusRight->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void frmMain::showMessage(const QString& caption) {
    QLabel* label = m_ui->lblWarning;
    label->setText(caption);
    label->setVisible(true);
    // A pass message drops the link look of the configuration notice: no underline, the window's
    // normal text colour.
    setUnderlined(label, false);
    setTextColour(label, palette().color(QPalette::WindowText));
    label->repaint();
}

QProgressBar* frmMain::progressBar(ProgressBar bar) const {
    // Any value other than Messages selects the second bar and label.
    return bar == ProgressBar::Messages ? m_ui->ctlProgress : m_ui->ctlProgress2;
}

QLabel* frmMain::progressLabel(ProgressBar bar) const {
    return bar == ProgressBar::Messages ? m_ui->lblCtlProgress : m_ui->lblCtlProgress2;
}

void frmMain::setProgressVisible(ProgressBar bar, bool visible) {
    progressBar(bar)->setVisible(visible);
    progressLabel(bar)->setVisible(visible);
}

void frmMain::setProgressMaximum(ProgressBar bar, int maximum) {
    // A negative maximum becomes 0.
    progressBar(bar)->setMaximum(std::max(maximum, 0));
}

void frmMain::setProgressValue(ProgressBar bar, int value) {
    QProgressBar* b = progressBar(bar);
    // The value is kept within the bar's range, so 15 on a bar of 0 to 10 shows 10.
    b->setValue(std::clamp(value, b->minimum(), b->maximum()));
}

void frmMain::stepProgress(ProgressBar bar) {
    QProgressBar* b = progressBar(bar);
    // The step stops at the maximum: a bar of 0 to 10 already at 10 stays at 10.
    b->setValue(std::min(b->value() + 1, b->maximum()));
}

void frmMain::setProgressLabel(ProgressBar bar, const QString& caption) {
    progressLabel(bar)->setText(caption);
}

bool frmMain::runContinuousChecked() const {
    return m_ui->chkRunContinuous->isChecked();
}

void frmMain::repaint() {
    QMainWindow::repaint();
}

void frmMain::yield() {
    // Runs pending events, a close included, so each caller must check gBusy again afterwards, as
    // cmdProcess_Click, StartContinuous and Timer1_Timer do.
    QCoreApplication::processEvents();
}

} // namespace talvo::ui
