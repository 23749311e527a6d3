// SPDX-License-Identifier: GPL-3.0-or-later
// The Help menu's windows: each menu entry of the main window opens its window (modal or not, over
// the main window), the updates notice shows its address read-only and opens no connection, and
// the about box carries the program's texts.
#include "ui/AuxiliaryWindows.h"

#include "support/TalvoTest.h"
#include "ui/HelpBrowser.h"
#include "ui/HelpWindow.h"
#include "ui/UiTestSupport.h"
#include "ui/frmAbout.h"
#include "ui/frmMain.h"
#include "ui/frmQuickStart.h"
#include "ui/frmWebUpdates.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <string_view>
#include <unistd.h>

namespace talvo::test {
namespace {

using ui::AuxiliaryWindows;
using ui::frmMain;
using ui::ScreenMetrics;

// Fixed screen metrics, so window sizes and placement in these tests come out the same on any
// display.
const ScreenMetrics kScreen{QRect(0, 0, 1920, 1080), 96, 96};

// Each call to the returned ScreenSource yields the same kScreen value; the main window,
// AuxiliaryWindows and the dialogs built here all take one.
ui::ScreenSource screen() {
    return [] { return kScreen; };
}

// Sockets this process holds open.
int openSockets() {
    int sockets = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // Each entry of /proc/self/fd is a symbolic link, and a socket's target begins with "socket:",
    // so readlink plus a prefix test tells sockets from files and pipes.
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[256] = {};
        // readlink writes no terminating zero and returns -1 on failure, so the view is built from
        // the returned length, and entries that cannot be read are skipped.
        const ssize_t length = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        if (length > 0 && std::string_view(target, static_cast<size_t>(length)).starts_with("socket:"))
            ++sockets;
    }
    // Only the difference between two counts is used, so descriptors the test runner already holds
    // do not matter.
    return sockets;
}

// Records every address handed to the desktop's URL handler.
class UrlRecorder final : public QObject {
    Q_OBJECT
public:
    // Each address passed to open() is appended, so an empty list means no address reached the
    // desktop's handler.
    QList<QUrl> opened;
public slots:
    // QDesktopServices::setUrlHandler is given the name "open" and calls this slot by that name,
    // so it must stay a slot with this signature.
    void open(const QUrl& url) { opened << url; }
};

class AuxiliaryWindowsTest : public TalvoTest {
protected:
    // The main window is loaded, shown and exposed before AuxiliaryWindows is built over it by
    // reference, so the geometry checks read real frame positions.
    void SetUp() override {
        TalvoTest::SetUp();
        m_main = std::make_unique<frmMain>(&QDateTime::currentDateTime, screen());
        m_main->Form_Load();
        m_main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main.get()));
        m_windows = std::make_unique<AuxiliaryWindows>(*m_main, screen());
    }
    // Torn down in reverse: the helper goes before the main window it refers to, and both go
    // before the base fixture drops the context and resets the globals.
    void TearDown() override {
        m_windows.reset();
        m_main.reset();
        TalvoTest::TearDown();
    }

    QAction* menu(const char* name) const {
        // A missing action records a non-fatal failure and still returns null to the caller.
        auto* action = m_main->findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_NE(action, nullptr) << name;
        return action;
    }

    // The visible top-level window named `name`, or null.
    static QWidget* openWindow(const QString& name) {
        // Only visible windows count, so a window that was closed but not yet deleted reads as
        // gone.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == name && w->isVisible())
                return w;
        return nullptr;
    }

    std::unique_ptr<frmMain> m_main;
    std::unique_ptr<AuxiliaryWindows> m_windows;
};

// One row per Help menu entry: modal chooses how the test waits for the window, and closeButton
// names the button that is clicked inside a modal window.
struct MenuCase {
    const char* menu;
    const char* window;
    bool modal;
    const char* closeButton;
};

const MenuCase kMenuCases[] = {
    {"mnuQuickStart", "frmQuickStart", false, nullptr},
    {"mnuHelpTopics", "HelpWindow", false, "cmdClose"},
    {"mnuCheckForUpdates", "frmWebUpdates", true, "CancelButton"},
    {"mnuAbout", "frmAbout", true, "cmdOK"},
};

TEST_F(AuxiliaryWindowsTest, EachHelpMenuEntryOpensItsWindow) {
    for (const MenuCase& c : kMenuCases) {
        SCOPED_TRACE(c.menu);
        QAction* action = menu(c.menu);
        ASSERT_NE(action, nullptr);
        if (c.modal) {
            QString seen;
            QWidget* owner = nullptr;
            bool modal = false;
            // trigger() blocks in a modal dialog's own loop, so the checks are gathered inside
            // this callback, and clicking the close button is what lets trigger() return.
            whenModalOpens([&](QWidget* w) {
                seen = w->objectName();
                owner = w->parentWidget();
                modal = w->isModal();
                auto* close = w->findChild<QPushButton*>(QString::fromLatin1(c.closeButton));
                ASSERT_NE(close, nullptr);
                QTest::mouseClick(close, Qt::LeftButton);
            });
            action->trigger(); // returns once the window is closed
            EXPECT_EQ(seen, QString::fromLatin1(c.window));
            EXPECT_EQ(owner, m_main.get());
            EXPECT_TRUE(modal);
            // Once closed, no visible window of that name remains.
            EXPECT_EQ(openWindow(QString::fromLatin1(c.window)), nullptr);
        } else {
            // A non-modal window is closed again before the next row, so each row starts with none
            // of these windows open.
            action->trigger(); // returns at once
            QWidget* window = openWindow(QString::fromLatin1(c.window));
            ASSERT_NE(window, nullptr);
            EXPECT_FALSE(window->isModal());
            EXPECT_EQ(window->parentWidget(), m_main.get());
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            window->close();
        }
    }
}

TEST_F(AuxiliaryWindowsTest, TheQuickStartGuideIsOneWindowBesideTheMainWindow) {
    menu("mnuQuickStart")->trigger();
    ui::frmQuickStart* first = m_windows->quickStart();
    ASSERT_NE(first, nullptr);
    // Beside the main window means equal top edges and a left edge past the main window's right
    // edge.
    EXPECT_EQ(first->frameGeometry().top(), m_main->frameGeometry().top());
    EXPECT_GT(first->frameGeometry().left(), m_main->frameGeometry().right());

    // Asked again while it is open: the same guide.
    menu("mnuQuickStart")->trigger();
    EXPECT_EQ(m_windows->quickStart(), first);

    // Closed by the user: it goes, and the menu opens a new one beside the main window where it
    // is now.
    first->close();
    // Deferred deletions are flushed, so a guide deleted on closing is really gone before
    // quickStart() is asked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(m_windows->quickStart(), nullptr);
    // The main window is moved by (40, 30), so a new guide placed from the old position would fail
    // the top-edge check.
    m_main->move(m_main->pos() + QPoint(40, 30));
    m_windows->showQuickStart();
    ASSERT_NE(m_windows->quickStart(), nullptr);
    EXPECT_EQ(m_windows->quickStart()->frameGeometry().top(), m_main->frameGeometry().top());
}

TEST_F(AuxiliaryWindowsTest, HelpTopicsAlwaysOpenAtTheContents) {
    menu("mnuHelpTopics")->trigger();
    ui::HelpWindow* help = m_windows->helpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->browser().documentTitle(), QStringLiteral("Contents"));
    // The test moves to another page before closing, so reopening must go back to the contents
    // rather than keep the last page shown.
    help->showPage(QStringLiteral("profiles.html"));
    help->close();
    menu("mnuHelpTopics")->trigger();
    // The same HelpWindow object is shown again, not a new one.
    EXPECT_EQ(m_windows->helpWindow(), help);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->browser().documentTitle(), QStringLiteral("Contents"));
}

TEST_F(AuxiliaryWindowsTest, TheUpdatesNoticeShowsItsAddressReadOnlyAndOpensNoConnection) {
    UrlRecorder recorder;
    // Handlers for both schemes are swapped for the recorder, so any attempt to open the address
    // is caught rather than starting a browser.
    for (const char* scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
    // Counted before the window exists, so any socket it opens shows up as a difference.
    const int socketsBefore = openSockets();

    ui::frmWebUpdates window(screen(), m_main.get());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("TALVO Web Updates"));
    auto* label = window.findChild<QLabel*>(QStringLiteral("lblUpdates"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("The latest updates for Varnholt TALVO can be found at ..."));
    auto* address = window.findChild<QLineEdit*>(QStringLiteral("txtWebAddress"));
    ASSERT_NE(address, nullptr);
    const QString shown = address->text();
    // Only the scheme is checked here; the exact address is taken from the field and compared with
    // webAddress().
    EXPECT_TRUE(shown.startsWith(QLatin1String("https://"))) << shown.toStdString();
    EXPECT_EQ(window.webAddress(), shown);

    // Typing, clicking and double-clicking change nothing and open nothing.
    EXPECT_TRUE(address->isReadOnly());
    // A double-click, typed text and a Backspace must all leave the read-only text unchanged.
    QTest::mouseDClick(address, Qt::LeftButton);
    QTest::keyClicks(address, QStringLiteral("xyz"));
    QTest::keyClick(address, Qt::Key_Backspace);
    EXPECT_EQ(address->text(), shown);

    // It can be copied.
    address->selectAll();
    // Copying still works on a read-only field.
    address->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);

    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("CancelButton")), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    // Pending events are run first, so work the window queued while closing has happened before
    // the recorder and socket checks.
    QCoreApplication::processEvents();

    EXPECT_TRUE(recorder.opened.isEmpty());
    EXPECT_EQ(openSockets(), socketsBefore);
    // The handlers are removed, so later tests get the default handling.
    for (const char* scheme : {"http", "https"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

TEST_F(AuxiliaryWindowsTest, TheAboutBoxTexts) {
    ui::frmAbout window(screen(), m_main.get());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("About Varnholt TALVO"));
    // Each row gives a label's object name, its exact text and whether it is shown; the last label
    // has empty text and is hidden.
    const struct {
        const char* label;
        const char* text;
        bool visible;
    } expected[] = {
        {"lblTitle", "Varnholt TALVO", true},
        {"lblVersion", "Version 1.0.4", true},
        {"lblPlatform", "For 64-bit Linux", true},
        {"lblLabel3", "", false}, // the splash's warning line, empty in this release
    };
    for (const auto& e : expected) {
        const auto* label = window.findChild<QLabel*>(QString::fromLatin1(e.label));
        ASSERT_NE(label, nullptr) << e.label;
        EXPECT_EQ(label->text(), QString::fromLatin1(e.text)) << e.label;
        EXPECT_EQ(label->isVisible(), e.visible) << e.label;
    }
    // Written for this platform only.
    for (const QLabel* label : window.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QLatin1String("Windows"))) << label->objectName().toStdString();
    auto* ok = window.findChild<QPushButton*>(QStringLiteral("cmdOK"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("&OK"));
    // Clicking OK must both hide the box and accept it.
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), QDialog::Accepted);
}

} // namespace
} // namespace talvo::test

#include "AuxiliaryWindowsTest.moc"
