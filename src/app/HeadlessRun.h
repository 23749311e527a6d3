// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The headless front end's runs: one run (log on, one pass, log off) for "/AUTO", or the
// continuous run (a pass every ScanInterval seconds) until SIGTERM or SIGINT, which cancel the
// run at its next cancel point. Report lines go to stdout; progress goes to stderr when it is a
// terminal.

#include "common/MainView.h"
#include "scan/ScanPass.h"

#include <QTextStream>
#include <functional>

namespace talvo {

// The view of the headless front end: prints report lines and pass results, shows progress on
// a terminal, and turns a stop signal into a cancel request at every yield. Report lines are
// printed, not kept (reportLines stays empty), so that memory stays flat over any number of
// passes.
class ConsoleView final : public HeadlessView {
public:
    ConsoleView(QTextStream& out, QTextStream& err, bool progressOnTerminal);
    void setStatusLeft(const QString& caption) override;
    void reportLine(const QString& line) override;
    void showMessage(const QString& caption) override;
    void yield() override;

private:
    QTextStream& m_out;
    QTextStream& m_err;
    bool m_progress;
};

// Installs handlers for SIGTERM and SIGINT that request a stop (and restores the defaults on
// destruction).
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    static bool stopRequested();
};

class HeadlessRun {
public:
    HeadlessRun(ConsoleView& view, QTextStream& err);

    // One run. True when the run completed; false when the logon refused it.
    bool runOnce();

    // Passes every ScanInterval seconds until a stop is requested. True when the run ended by a
    // stop request; false when the logon refused it.
    bool runContinuous();

private:
    // Clears gCancel, marks the run busy and logs on; false (said on stderr) when the logon
    // refused the run.
    bool startRun();
    void finishRun();

    ConsoleView& m_view;
    QTextStream& m_err;
    ScanPass m_pass;
};

} // namespace talvo
