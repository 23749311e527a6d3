// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/Twips.h"

#include <QObject>
#include <QPointer>
#include <memory>

namespace talvo::ui {

class BrowseForFolder;
class frmMain;
class frmQuickStart;
class HelpWindow;

// The small windows that hang off the main window's menus, opened when the main window asks
// for them: the quick start guide and the help window (modeless, one of each at a time, owned by
// the main window as Qt parent), the updates notice, the about box and the options (modal over
// the main window, gone when closed). The main window must outlive this object.
class AuxiliaryWindows final : public QObject {
    Q_OBJECT

public:
    // Connects the main window's requests (quickStartRequested, updateInformationRequested,
    // aboutRequested, helpTopicsRequested, editWordsRequested, optionsRequested) to the windows.
    // `browse` is the options' folder chooser (null: the desktop's); it must outlive this object.
    explicit AuxiliaryWindows(frmMain& mainWindow, ScreenSource screen = &primaryScreenMetrics,
                              BrowseForFolder* browse = nullptr);
    ~AuxiliaryWindows() override;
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
    // The options; returns when they are closed. Closed with OK on a valid configuration, the
    // main window's configuration notice is hidden.
    void showOptions();
    // Edit List: the word list editor (frmGrid), modal over the main window; with gCtrlKeyDown set
    // the profanity warning is asked first, and Cancel there opens nothing. Returns when the
    // editor is closed, having logged off its mail session, cleared gCtrlKeyDown and refreshed
    // the main window's word count.
    void showWordListEditor();

    // The open quick start guide and help window, or null.
    frmQuickStart* quickStart() const;
    HelpWindow* helpWindow() const;

private:
    frmMain& m_main;
    ScreenSource m_screen;
    std::unique_ptr<BrowseForFolder> m_desktopChooser; // when none was given
    BrowseForFolder* m_browse;
    QPointer<frmQuickStart> m_quickStart;
    QPointer<HelpWindow> m_help;
};

} // namespace talvo::ui
