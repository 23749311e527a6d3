// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AuxiliaryWindows.h"

#include "ui/HelpWindow.h"
#include "ui/frmAbout.h"
#include "ui/frmMain.h"
#include "ui/frmQuickStart.h"
#include "ui/frmWebUpdates.h"

namespace talvo::ui {

AuxiliaryWindows::AuxiliaryWindows(frmMain& mainWindow, ScreenSource screen)
    : m_main(mainWindow), m_screen(screen ? std::move(screen) : ScreenSource(&primaryScreenMetrics)) {
    connect(&m_main, &frmMain::quickStartRequested, this, &AuxiliaryWindows::showQuickStart);
    connect(&m_main, &frmMain::updateInformationRequested, this, &AuxiliaryWindows::showUpdateInformation);
    connect(&m_main, &frmMain::aboutRequested, this, &AuxiliaryWindows::showAbout);
    connect(&m_main, &frmMain::helpTopicsRequested, this, &AuxiliaryWindows::showHelpTopics);
}

frmQuickStart* AuxiliaryWindows::quickStart() const {
    return m_quickStart.data();
}

HelpWindow* AuxiliaryWindows::helpWindow() const {
    return m_help.data();
}

void AuxiliaryWindows::showQuickStart() {
    if (!m_quickStart) {
        m_quickStart = new frmQuickStart(m_screen, &m_main);
        m_quickStart->setAttribute(Qt::WA_DeleteOnClose);
        m_quickStart->Form_Load(m_main);
    }
    m_quickStart->show();
    m_quickStart->raise();
}

void AuxiliaryWindows::showUpdateInformation() {
    frmWebUpdates window(m_screen, &m_main);
    window.exec();
}

void AuxiliaryWindows::showAbout() {
    frmAbout window(m_screen, &m_main);
    window.exec();
}

void AuxiliaryWindows::showHelpTopics() {
    if (!m_help)
        m_help = new HelpWindow(m_screen, &m_main);
    m_help->showContents();
    m_help->show();
    m_help->raise();
    m_help->activateWindow();
}

} // namespace talvo::ui
