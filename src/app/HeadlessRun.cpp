// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HeadlessRun.h"

#include "app/clsWaitTimer.h"
#include "common/AppContext.h"
#include "common/modGlobals.h"
#include "mail/modCDOParts.h"
#include "outside/EventLog.h"
#include "outside/MailTransport.h"

#include <QCoreApplication>
#include <QThread>
#include <csignal>
#include <exception>

namespace talvo {
namespace {

// Only this file can reach it, and nothing here clears it. Once a signal arrives, every later
// stopRequested() is true.
volatile std::sig_atomic_t g_stop = 0;

extern "C" void onStopSignal(int) { g_stop = 1; }

struct sigaction g_previousTerm {};
struct sigaction g_previousInt {};

} // namespace

// ---- StopSignals ---------------------------------------------------------------------------

StopSignals::StopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, a system call that the signal interrupts is not restarted automatically.
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, &g_previousTerm);
    sigaction(SIGINT, &action, &g_previousInt);
}

StopSignals::~StopSignals() {
    sigaction(SIGTERM, &g_previousTerm, nullptr);
    sigaction(SIGINT, &g_previousInt, nullptr);
}

bool StopSignals::stopRequested() { return g_stop != 0; }

// ---- ConsoleView ---------------------------------------------------------------------------

ConsoleView::ConsoleView(QTextStream& out, QTextStream& err, bool progressOnTerminal)
    : m_out(out), m_err(err), m_progress(progressOnTerminal) {}

void ConsoleView::setStatusLeft(const QString& caption) {
    HeadlessView::setStatusLeft(caption);
    if (m_progress && !caption.isEmpty()) {
        // "\r\033[K" returns to the line start and clears the line, so each caption overwrites the
        // last one without a line break.
        m_err << "\r\033[K" << caption;
        m_err.flush();
    }
}

// The progress line is cleared before the report goes to out, so that on a shared terminal the
// report does not mix with the last caption.
void ConsoleView::reportLine(const QString& line) {
    // Printed only, not kept: a continuous run makes passes for months.
    if (m_progress)
        m_err << "\r\033[K";
    m_err.flush();
    m_out << line << "\n";
    m_out.flush();
}

void ConsoleView::showMessage(const QString& caption) {
    HeadlessView::showMessage(caption);
    if (m_progress) {
        m_err << "\r\033[K" << caption << "\n";
        m_err.flush();
    }
}

void ConsoleView::yield() {
    HeadlessView::yield();
    // This is where a stop signal becomes gCancel, which the loops and the pass check.
    if (StopSignals::stopRequested())
        gCancel = true;
}

// ---- HeadlessRun ---------------------------------------------------------------------------

HeadlessRun::HeadlessRun(ConsoleView& view, QTextStream& err) : m_view(view), m_err(err) {}

namespace {

// Without a window nobody can choose a profile: a ProfileName that names none would send the
// mail through whatever profile the chooser takes. The reason the run cannot start, or empty.
QString unknownProfile() {
    // An empty ProfileName is not refused here. The name is trimmed and compared without regard to
    // letter case. With "Home" and profiles Work and Mail, the reason reads: there is no mail
    // profile "Home" (the profiles are "Work", "Mail").
    const QString wanted = gSettings.ProfileName.trimmed();
    if (wanted.isEmpty())
        return {};
    const ProfilesResult loaded = loadMailProfiles(AppDirectory());
    if (!loaded.ok())
        return {}; // the logon reports the broken profiles.ini
    QStringList names;
    for (const MailProfile& p : loaded.profiles) {
        if (p.name.compare(wanted, Qt::CaseInsensitive) == 0)
            return {};
        names << QLatin1Char('"') + p.name + QLatin1Char('"');
    }
    return QStringLiteral("there is no mail profile \"%1\" (the profiles are %2); set ProfileName to one of them")
        .arg(wanted, names.join(QStringLiteral(", ")));
}

} // namespace

bool HeadlessRun::startRun() {
    if (const QString reason = unknownProfile(); !reason.isEmpty()) {
        m_err << "talvo: the run did not start: " << reason << "\n";
        m_err.flush();
        logError(QStringLiteral("The run did not start: ") + reason);
        return false;
    }
    // gCancel is reset before the logon because LogonSession reports a failure by setting it.
    // gBusy stays true only when the logon succeeds.
    gCancel = false;
    gBusy = true;
    LogonSession();
    if (!gCancel)
        return true;
    gBusy = false;
    m_err << "talvo: the run did not start: the mail profile \"" << gSettings.ProfileName
          << "\" could not be logged on";
    if (!lastLogonError().isEmpty())
        m_err << ": " << lastLogonError();
    m_err << "\n";
    m_err.flush();
    return false;
}

// The single yield lets a signal that arrived before the pass cancel it. finishRun still runs, and
// true is returned because the run started.
bool HeadlessRun::runOnce() {
    if (!startRun())
        return false;
    m_view.setStatusRight(QStringLiteral("Processing..."));
    m_view.yield();
    if (!gCancel)
        m_pass.RunScanPass();
    finishRun();
    return true;
}

bool HeadlessRun::runContinuous() {
    m_view.runContinuous = true;
    if (!startRun())
        return false;
    clsWaitTimer timer;
    timer.setWaitTime(gSettings.ScanInterval);
    timer.StartTimer();
    m_view.setStatusLeft(QStringLiteral("Waiting ") + QString::number(gSettings.ScanInterval) +
                         QStringLiteral(" Seconds..."));
    while (!gCancel) {
        // One tick a second; a stop request ends the wait at once.
        for (int slice = 0; slice < 10 && !StopSignals::stopRequested(); ++slice)
            QThread::msleep(100);
        m_view.yield();
        if (gCancel)
            break;
        // A negative remaining time shows as 0.
        m_view.setStatusLeft(QStringLiteral("Waiting ") + QString::number(std::max<int>(timer.RemainingTime(), 0)) +
                             QStringLiteral(" Seconds..."));
        if (timer.TimeUp() && m_view.runContinuousChecked() && !gCancel) {
            // The session lives as long as the run: mail that could not go out earlier is tried
            // again before each pass, not only at the next logon.
            if (MailSession.session) {
                // A failed resend is ignored, so that neither the pass that follows nor the loop
                // is stopped by it.
                try {
                    MailSession.session->flushQueue();
                } catch (const std::exception&) {
                }
            }
            m_pass.RunScanPass();
        }
    }
    finishRun();
    return true;
}

// gCancel is reset last, so the next run starts uncancelled. "Done" appears only when the run was
// not cancelled, and the finish time is recorded after the logoff.
void HeadlessRun::finishRun() {
    m_view.setStatusRight(gCancel ? QString() : QStringLiteral("Done"));
    m_view.setStatusLeft(QString());
    gBusy = false;
    if (gSettings.EnableProgressIndicator) {
        m_view.setProgressValue(ProgressBar::Messages, 0);
        m_view.setProgressValue(ProgressBar::Words, 0);
    }
    LogoffSession();
    m_pass.setLastFinish(QDateTime::currentDateTime());
    gCancel = false;
}

} // namespace talvo
