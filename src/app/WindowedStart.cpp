// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WindowedStart.h"

#include "app/modMain.h"
#include "common/AppContext.h"
#include "ui/AuxiliaryWindows.h"
#include "ui/GuiDialogs.h"
#include "ui/frmMain.h"
#include "ui/frmSplash.h"

#include <QApplication>
#include <QThread>
#include <memory>

namespace talvo {
namespace {

// The start-up's windows: the splash and the main window, made when the start-up asks for them
// and kept until the program ends. While the main window exists it is the program's view.
class DesktopStartup final : public StartupWindows {
public:
    explicit DesktopStartup(ui::GuiDialogs& dialogs) : m_dialogs(dialogs) {}
    ~DesktopStartup() override {
        if (m_main)
            installAppContext(AppDirectory(), &m_dialogs, nullptr);
    }
    DesktopStartup(const DesktopStartup&) = delete;
    DesktopStartup& operator=(const DesktopStartup&) = delete;

    void showSplash() override {
        m_splash = std::make_unique<ui::frmSplash>();
        m_splash->show();
        QCoreApplication::processEvents();
    }
    void hideSplash() override {
        if (m_splash)
            m_splash->hide();
    }
    void loadMainWindow() override {
        m_main = std::make_unique<ui::frmMain>();
        installAppContext(AppDirectory(), &m_dialogs, m_main.get());
        m_dialogs.setParentWindow(m_main.get());
        QObject::connect(m_main.get(), &ui::frmMain::programEnded, [this] {
            // Before the event loop runs (the end of an "/AUTO" start) there is no loop to leave.
            m_ended = true;
            QCoreApplication::quit();
        });
        m_auxiliary = std::make_unique<ui::AuxiliaryWindows>(*m_main);
        m_main->Form_Load();
    }
    void showMainWindow() override { m_main->show(); }
    bool mainWindowVisible() const override { return m_main && m_main->isVisible(); }
    void focusMainWindow() override {
        m_main->raise();
        m_main->activateWindow();
    }
    void showQuickStart() override { m_auxiliary->showQuickStart(); }
    void processClick() override { m_main->cmdProcess_Click(); }
    void exitClick() override { m_main->mnuExit_Click(); }
    void yield() override {
        QCoreApplication::processEvents();
        QThread::msleep(10); // the wait polls the clock; no need to spin a core meanwhile
    }

    bool ended() const { return m_ended; }

private:
    ui::GuiDialogs& m_dialogs;
    std::unique_ptr<ui::frmSplash> m_splash;
    std::unique_ptr<ui::frmMain> m_main;
    std::unique_ptr<ui::AuxiliaryWindows> m_auxiliary; // the Help menu's windows; goes before m_main
    bool m_ended = false;
};

} // namespace

int runWindowed(const QStringList& arguments) {
    // The main window decides when the program ends: a window closed during a pass hides at once,
    // and the program ends once the pass has stopped.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    ui::GuiDialogs dialogs;
    const ScopedAppContext context(AppDirectory(), &dialogs);
    if (beginStartup(arguments).storeRefused)
        return 1; // the user would not start with the defaults: the question said why

    DesktopStartup windows(dialogs);
    showStartupWindows(windows);
    if (!windows.ended())
        QApplication::exec();
    return 0;
}

} // namespace talvo
