// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/Twips.h"

#include <QObject>
#include <QPointer>

namespace talvo::ui {

class frmMain;
class frmQuickStart;
class HelpWindow;

// The small windows that hang off the main window's Help menu, opened when the main window asks
// for them: the quick start guide and the help window (modeless, one of each at a time, owned by
// the main window as Qt parent), the updates notice and the about box (modal over the main
// window, gone when closed). The main window must outlive this object.
class AuxiliaryWindows final : public QObject {
    Q_OBJECT

public:
    // Connects the main window's requests (quickStartRequested, updateInformationRequested,
    // aboutRequested, helpTopicsRequested) to the windows.
    explicit AuxiliaryWindows(frmMain& mainWindow, ScreenSource screen = &primaryScreenMetrics);
    AuxiliaryWindows(const AuxiliaryWindows&) = delete;
    AuxiliaryWindows& operator=(const AuxiliaryWindows&) = delete;

    // The quick start guide beside the main window; made and loaded when it is not open, raised
    // when it is. Returns at once.
    void showQuickStart();
    // The updates notice; returns when it is closed.
    void showUpdateInformation();
    // The about box; returns when it is closed.
    void showAbout();
    // The help window at its contents page. Returns at once.
    void showHelpTopics();

    // The open quick start guide and help window, or null.
    frmQuickStart* quickStart() const;
    HelpWindow* helpWindow() const;

private:
    frmMain& m_main;
    ScreenSource m_screen;
    QPointer<frmQuickStart> m_quickStart;
    QPointer<HelpWindow> m_help;
};

} // namespace talvo::ui
