// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AuxiliaryWindows.h"

#include "common/AppContext.h"
#include "common/modGlobals.h"
#include "mail/modCDOParts.h"
#include "ui/BrowseForFolder.h"
#include "ui/HelpWindow.h"
#include "ui/frmAbout.h"
#include "ui/frmGrid.h"
#include "ui/frmMain.h"
#include "ui/frmOptions.h"
#include "ui/frmQuickStart.h"
#include "ui/frmWebUpdates.h"

#include <QLabel>

namespace talvo::ui {

// Opens the main window's secondary windows when it signals a request for them. Quick start and
// help are built once and then reused; update information, about, the word editor and options are
// modal dialogs built for each request. Without a screen source the primary screen's metrics are
// used, and without a folder chooser a file-dialog chooser owned here is made, which the options
// dialog then uses.
AuxiliaryWindows::AuxiliaryWindows(frmMain& mainWindow, ScreenSource screen, BrowseForFolder* browse)
    : m_main(mainWindow), m_screen(screen ? std::move(screen) : ScreenSource(&primaryScreenMetrics)),
      m_desktopChooser(browse ? nullptr : std::make_unique<FileDialogBrowseForFolder>()),
      m_browse(browse ? browse : m_desktopChooser.get()) {
    connect(&m_main, &frmMain::quickStartRequested, this, &AuxiliaryWindows::showQuickStart);
    connect(&m_main, &frmMain::updateInformationRequested, this, &AuxiliaryWindows::showUpdateInformation);
    connect(&m_main, &frmMain::aboutRequested, this, &AuxiliaryWindows::showAbout);
    connect(&m_main, &frmMain::helpTopicsRequested, this, &AuxiliaryWindows::showHelpTopics);
    connect(&m_main, &frmMain::editWordsRequested, this, &AuxiliaryWindows::showWordListEditor);
    connect(&m_main, &frmMain::optionsRequested, this, &AuxiliaryWindows::showOptions);
}

AuxiliaryWindows::~AuxiliaryWindows() = default;

frmQuickStart* AuxiliaryWindows::quickStart() const {
    return m_quickStart.data();
}

HelpWindow* AuxiliaryWindows::helpWindow() const {
    return m_help.data();
}

void AuxiliaryWindows::showQuickStart() {
    // Form_Load runs only for a newly built window; a quick start window that already exists is
    // just shown and raised.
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
    // The help window is built on first use and kept; each request goes back to its contents page.
    if (!m_help)
        m_help = new HelpWindow(m_screen, &m_main);
    m_help->showContents();
    m_help->show();
    m_help->raise();
    m_help->activateWindow();
}

void AuxiliaryWindows::showWordListEditor() {
    // With Ctrl held the editor is preceded by the profanity warning; Cancel clears the flag and
    // opens nothing.
    if (gCtrlKeyDown) {
        const MsgBoxAnswer answer =
            appDialogs().messageBox({QString::fromLatin1(kProfanityWarningText), MsgBoxButtons::OKCancel,
                                     MsgBoxIcon::Exclamation, QString::fromLatin1(kProfanityWarningTitle)});
        if (answer != MsgBoxAnswer::OK) {
            gCtrlKeyDown = false;
            return;
        }
    }
    {
        // The editor sits in its own scope so it is destroyed before the logoff. It runs only when
        // Form_Load succeeds, but the logoff and label refresh happen either way.
        frmGrid editor(m_screen, &m_main);
        if (editor.Form_Load())
            editor.exec();
    }
    LogoffSession();
    gCtrlKeyDown = false;
    m_main.UpdateWordsLabel();
}

void AuxiliaryWindows::showOptions() {
    frmOptions window(*m_browse, m_screen, &m_main);
    // The warning label is hidden only when the dialog is accepted and the configuration is valid;
    // nothing happens if no child has that name.
    if (window.exec() == QDialog::Accepted && gConfigValid) {
        if (auto* notice = m_main.findChild<QLabel*>(QStringLiteral("lblWarning")))
            notice->hide();
    }
}

} // namespace talvo::ui
