// SPDX-License-Identifier: GPL-3.0-or-later
// The main window driven through its controls: runs over real directories with the built-in
// "Local Outbox" profile (each alert a file in outbox/), the continuous countdown on a clock the
// test moves, the cancel question answered through the dialogs seam, and the program's end.
#include "ui/frmMain.h"

#include "config/modRegistry.h"
#include "mail/modCDOParts.h"
#include "support/TalvoTest.h"
#include "ui/UiTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

namespace talvo::test {
namespace {

using ui::frmMain;
using ui::ScreenMetrics;

// Builds one inbound message file: a fixed prefix of 19 bytes, whose length is given because it
// holds a zero byte that would end a plain C string, then a four-character tag, then mail headers
// and a body with CRLF line ends. Only the subject and body vary; a body containing "merger"
// matches the word the fixture adds.
QByteArray archived(const QByteArray& subject, const QByteArray& body) {
    return QByteArray("\x01\x00\x07gateway-archive\xff", 19) + "EwLs" +
           "From: Alice <alice@example.org>\r\n"
           "To: Bob <bob@example.org>\r\n"
           "Subject: " +
           subject +
           "\r\n"
           "Date: Mon, 7 Dec 2026 10:15:00 +0100\r\n"
           "\r\n" +
           body + "\r\n";
}

// Each test has empty in, held-in and work directories in its home, one active critical word and a
// clock that stands still unless the test moves it.
class frmMainTest : public TalvoTest {
protected:
    void SetUp() override {
        TalvoTest::SetUp();
        // ASSERT in SetUp stops the test if a directory cannot be made.
        for (const char* d : {"in", "held-in", "work"})
            ASSERT_TRUE(QDir().mkpath(homePath(QString::fromLatin1(d))));
        gWorkDir = homePath(QStringLiteral("work/"));
        // Messages are read from in/ and moved to held-in/ once processed; the outbound directory
        // is not processed.
        gSettings.InboundEmailDirectory = homePath(QStringLiteral("in/"));
        gSettings.MoveToDirectoryIn = homePath(QStringLiteral("held-in/"));
        gSettings.ProcessInDirectory = true;
        gSettings.ProcessOutnDirectory = false;
        gSettings.MessageForwardTo = QStringLiteral("audit@example.org");
        // The built-in profile that writes each alert as a file in outbox/, which alerts() counts.
        gSettings.ProfileName = QStringLiteral("Local Outbox");
        gSettings.SendLogEvents = false;
        // A three-second interval: the countdown shows 3, 2 and 1, and a pass runs on the tick
        // that reaches 0.
        gSettings.ScanInterval = 3;
        addWord(QStringLiteral("merger"));
        gConfigValid = true;
        // The start time of every test; only tick() and a few tests move it.
        m_now = QDateTime(QDate(2026, 12, 7), QTime(10, 0, 0));
    }

    // The window is closed before the session is logged off.
    void TearDown() override {
        closeWindow();
        LogoffSession();
        TalvoTest::TearDown();
    }

    // Makes, installs as the program's view, loads and shows the window.
    void openWindow(bool show = true) {
        // The window's clock returns m_now and its screen returns m_screen at each call, so a test
        // sets the time and the screen through these two fields.
        m_window = std::make_unique<frmMain>([this] { return m_now; }, [this] { return m_screen; });
        // Installs the window as the program's view, with the test's dialogs, for as long as the
        // context lives.
        m_viewContext.emplace(home(), &m_dialogs, m_window.get());
        // Counts each end of the program and records gBusy at that moment, so tests can check that
        // a run had stopped before the end.
        QObject::connect(m_window.get(), &frmMain::programEnded, [this] {
            ++m_programEnded;
            m_busyAtEnd = gBusy;
        });
        m_window->Form_Load();
        if (show) {
            m_window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        }
    }

    void closeWindow() {
        // The context refers to the window, so it is reset first.
        m_viewContext.reset();
        m_window.reset();
    }

    // Puts the word straight into the loaded critical list rather than into a word file.
    static void addWord(const QString& word) {
        WordRecord r;
        r.setWord(word);
        r.Active = true;
        gCriticalWords.push_back(r);
        gCriticalWordCount = static_cast<qint32>(gCriticalWords.size()) - 1;
    }

    // The same lookup by object name as in the editor tests; EXPECT is used because the helper
    // returns a value.
    template <class T> T* control(const char* name) const {
        T* found = m_window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char* label) const { return control<QLabel>(label)->text(); }
    QPushButton* process() const { return control<QPushButton>("cmdProcess"); }
    // Timer1 is found as a named child QTimer, so its state and interval can be checked.
    QTimer* timer() const { return control<QTimer>("Timer1"); }

    void put(const QString& name, const QByteArray& bytes) { writeFile(homePath(QStringLiteral("in/")) + name, bytes); }
    // Includes hidden files and sorts by name, so no file in the directory escapes the
    // comparisons.
    QStringList files(const char* dir) const {
        return QDir(homePath(QString::fromLatin1(dir))).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Each alert is one .eml file in outbox/.
    int alerts() const {
        return static_cast<int>(
            QDir(homePath(QStringLiteral("outbox"))).entryList({QStringLiteral("*.eml")}, QDir::Files).size());
    }

    // What the locked controls say: menus File, Setup's Options, Help and Edit List.
    struct Locks {
        bool file, options, help, editWords;
    };
    // File and Help are menus, so their enabled state is read from their menu actions; Options is
    // an action and Edit List is a button.
    Locks locks() const {
        return {control<QMenu>("mnuFile")->menuAction()->isEnabled(), control<QAction>("mnuOptions")->isEnabled(),
                control<QMenu>("mnuHelpMain")->menuAction()->isEnabled(),
                control<QPushButton>("cmdEditWords")->isEnabled()};
    }
    // All four controls must be enabled.
    void expectUnlocked(const char* when) const {
        const Locks l = locks();
        EXPECT_TRUE(l.file && l.options && l.help && l.editWords) << when;
    }

    // Starts a continuous run with the box checked.
    void startContinuous() {
        // The box is checked before the click, so the click starts a continuous run; after it the
        // run is busy and the timer is counting.
        control<QCheckBox>("chkRunContinuous")->setChecked(true);
        QTest::mouseClick(process(), Qt::LeftButton);
        ASSERT_TRUE(gBusy);
        ASSERT_TRUE(timer()->isActive());
    }

    // One second passes and Timer1 ticks.
    void tick(int seconds = 1) {
        // The clock moves first, and then the tick is delivered by calling the slot directly, so
        // the countdown follows m_now rather than real time.
        m_now = m_now.addSecs(seconds);
        m_window->Timer1_Timer();
    }

    // Runs `act` once the pass is inside the directory (the left label counts its messages).
    void duringPass(std::function<void()> act) {
        // A zero-interval timer owned by the window polls each time the event loop turns while the
        // pass yields. It acts once the left label ends with "messages...", then stops, and it
        // stays owned by the window until the window is destroyed.
        auto* poll = new QTimer(m_window.get());
        poll->setInterval(0);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, act = std::move(act)] {
            if (text("lblStatusLeft").endsWith(QStringLiteral("messages..."))) {
                poll->stop();
                act();
            }
        });
        poll->start();
    }

    QDateTime m_now;
    // A 1920 x 1080 screen at 96 DPI, unless a test changes it before opening the window.
    ScreenMetrics m_screen{QRect(0, 0, 1920, 1080), 96, 96};
    std::unique_ptr<frmMain> m_window;
    std::optional<ScopedAppContext> m_viewContext;
    // How often programEnded was emitted, and gBusy at its last emission.
    int m_programEnded = 0;
    bool m_busyAtEnd = false;
};

TEST_F(frmMainTest, ProcessWithTheBoxUncheckedRunsOnePass) {
    // Only the first message contains merger, so one alert is expected.
    put(QStringLiteral("1.msg"), archived("Plans", "The merger is on."));
    put(QStringLiteral("2.msg"), archived("Lunch", "Nothing to see."));
    openWindow();
    ASSERT_EQ(text("lblStatusRight"), QStringLiteral("Ready "));

    // What the window shows once the run has started (the first yield of the run).
    QString caption, right;
    Locks during{};
    // A zero-delay single shot runs at the run's first turn of the event loop and records the
    // caption, the right status and the locks at that moment.
    QTimer::singleShot(0, m_window.get(), [&] {
        caption = process()->text();
        right = text("lblStatusRight");
        during = locks();
    });
    QTest::mouseClick(process(), Qt::LeftButton);

    EXPECT_EQ(caption, QStringLiteral("&Cancel"));
    EXPECT_EQ(right, QStringLiteral("Processing..."));
    EXPECT_FALSE(during.file || during.options || during.help || during.editWords) << "locked during the run";

    // After a single pass: status Done, an empty left label, the button back to Process, the menus
    // unlocked, not busy and the timer stopped.
    EXPECT_EQ(text("lblStatusRight"), QStringLiteral("Done"));
    EXPECT_EQ(text("lblStatusLeft"), QString());
    EXPECT_EQ(process()->text(), QStringLiteral("&Process"));
    EXPECT_TRUE(process()->isEnabled());
    expectUnlocked("after the run");
    EXPECT_FALSE(gBusy);
    EXPECT_FALSE(timer()->isActive());
    EXPECT_EQ(alerts(), 1);
    // Both messages leave in/ for held-in/, whether or not they were alerted.
    EXPECT_TRUE(files("in").isEmpty());
    EXPECT_EQ(files("held-in"), (QStringList{QStringLiteral("1.msg"), QStringLiteral("2.msg")}));
    // The clock did not move, so by it the run took 0 seconds.
    EXPECT_EQ(text("lblWarning"), QStringLiteral("TALVO processed 2 messages in 0 seconds."));
    EXPECT_TRUE(control<QLabel>("lblWarning")->isVisible());
    EXPECT_TRUE(m_dialogs.asked.empty());
    // The session ends after a single pass while the program keeps running.
    EXPECT_EQ(MailSession.session, nullptr) << "logged off";
    EXPECT_EQ(m_programEnded, 0);
}

TEST_F(frmMainTest, ProcessWithTheBoxCheckedCountsDownAndPassesEachInterval) {
    openWindow();
    startContinuous();
    // The timer fires each second, but the countdown in these tests is driven by tick().
    EXPECT_EQ(timer()->interval(), 1000);
    EXPECT_EQ(text("lblStatusLeft"), QStringLiteral("Waiting 3 Seconds..."));
    EXPECT_EQ(process()->text(), QStringLiteral("&Cancel"));
    // A message put in after the start waits for the first pass.
    put(QStringLiteral("1.msg"), archived("One", "merger one"));

    struct Step {
        int seconds;      // since the previous step
        const char* file; // put into the inbound directory before the step, or none
        const char* left; // lblStatusLeft after the tick
        int alerts;       // alerts written so far
    };
    // With the 3-second interval, the ticks at 1 and 2 seconds show 2 and 1 remaining, and the
    // third reaches 0 and runs a pass that alerts on 1.msg. The countdown then starts again from
    // 3. The last step jumps 5 seconds at once and passes on that one tick.
    const Step steps[] = {
        {1, nullptr, "Waiting 2 Seconds...", 0},
        {1, nullptr, "Waiting 1 Seconds...", 0},
        {1, nullptr, "", 1}, // the interval is up: a pass (which clears the label when it reports)
        {1, "2.msg", "Waiting 2 Seconds...", 1},
        {1, nullptr, "Waiting 1 Seconds...", 1},
        {1, nullptr, "", 2},
        {5, "3.msg", "", 3}, // a late tick: the remaining time shows as 0, then the pass
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << ++n);
        if (s.file)
            put(QString::fromLatin1(s.file), archived(s.file, "another merger"));
        // Each file is put in before its tick, so the next pass finds it.
        tick(s.seconds);
        EXPECT_EQ(text("lblStatusLeft"), QString::fromLatin1(s.left));
        EXPECT_EQ(alerts(), s.alerts);
        // The run stays busy and the timer active through every pass.
        EXPECT_TRUE(timer()->isActive());
        EXPECT_TRUE(gBusy);
    }
    // All three messages were moved and no question was asked.
    EXPECT_EQ(files("held-in").size(), 3);
    EXPECT_TRUE(m_dialogs.asked.empty());
}

TEST_F(frmMainTest, UncheckingTheBoxDuringTheCountdownEndsTheRunAtTheNextTick) {
    openWindow();
    startContinuous();
    tick();
    // Unchecking only requests a cancel; the run ends at its next tick.
    control<QCheckBox>("chkRunContinuous")->setChecked(false);
    EXPECT_TRUE(gCancel);
    EXPECT_TRUE(timer()->isActive()) << "the countdown goes on until its next tick";
    tick();
    // On that tick the timer stops, both flags clear, the status labels empty, and the button and
    // menus come back.
    EXPECT_FALSE(timer()->isActive());
    EXPECT_FALSE(gBusy);
    EXPECT_FALSE(gCancel);
    EXPECT_EQ(text("lblStatusRight"), QString());
    EXPECT_EQ(text("lblStatusLeft"), QString());
    EXPECT_EQ(process()->text(), QStringLiteral("&Process"));
    expectUnlocked("after the run");
    EXPECT_EQ(MailSession.session, nullptr);
}

TEST_F(frmMainTest, TheCancelQuestionDuringTheCountdown) {
    struct Case {
        const char* name;
        MsgBoxAnswer answer;
        bool cancels;
    };
    // No leaves the run as it was; Yes sets gCancel and disables the button until the next tick
    // ends the run.
    const Case cases[] = {{"No changes nothing", MsgBoxAnswer::No, false}, {"Yes cancels", MsgBoxAnswer::Yes, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_dialogs.asked.clear();
        m_dialogs.script = {c.answer};
        openWindow();
        startContinuous();
        // During the countdown the Process button reads Cancel, so this click asks the question.
        QTest::mouseClick(process(), Qt::LeftButton);

        ASSERT_EQ(m_dialogs.asked.size(), 1u);
        const MessageBoxRequest& q = m_dialogs.asked[0];
        EXPECT_EQ(q.text, QStringLiteral("Would you like to cancel processing?"));
        EXPECT_EQ(q.title, QStringLiteral("Cancel processing?"));
        EXPECT_EQ(q.icon, MsgBoxIcon::Information);
        EXPECT_EQ(q.buttons, MsgBoxButtons::YesNo);
        EXPECT_EQ(gCancel, c.cancels);
        EXPECT_EQ(process()->isEnabled(), !c.cancels);
        EXPECT_EQ(process()->text(), QStringLiteral("&Cancel"));
        EXPECT_TRUE(timer()->isActive());

        // On the next tick a declined cancel goes on with a pass and shows Processing...; an
        // accepted one ends the run without ending the program.
        tick();
        EXPECT_EQ(gBusy, !c.cancels);
        EXPECT_EQ(timer()->isActive(), !c.cancels);
        EXPECT_EQ(text("lblStatusRight"), c.cancels ? QString() : QStringLiteral("Processing..."));
        EXPECT_EQ(process()->text(), c.cancels ? QStringLiteral("&Process") : QStringLiteral("&Cancel"));
        EXPECT_TRUE(process()->isEnabled());
        EXPECT_EQ(m_programEnded, 0);
        closeWindow();
        // Each case leaves these globals set, so they are cleared to let the next case start idle.
        gBusy = gCancel = gExitRequested = false;
        LogoffSession();
    }
}

TEST_F(frmMainTest, YesToTheCancelQuestionDuringASinglePassHandsTheFilesBack) {
    put(QStringLiteral("1.msg"), archived("Plans", "The merger is on."));
    put(QStringLiteral("2.msg"), archived("More", "Another merger."));
    openWindow();
    // Yes answers the question that the click made during the pass asks.
    m_dialogs.script = {MsgBoxAnswer::Yes};
    // The second click, made from inside the pass, is the Cancel.
    duringPass([this] { QTest::mouseClick(process(), Qt::LeftButton); });
    // This click starts the single pass.
    QTest::mouseClick(process(), Qt::LeftButton);

    ASSERT_EQ(m_dialogs.asked.size(), 1u);
    EXPECT_FALSE(gBusy);
    EXPECT_EQ(text("lblStatusRight"), QString()) << "a cancelled run ends without \"Done\"";
    EXPECT_EQ(process()->text(), QStringLiteral("&Process"));
    EXPECT_TRUE(process()->isEnabled());
    expectUnlocked("after the cancelled run");
    // The answer came inside the directory: what was not yet examined is handed back, what was
    // is finished (alerted and moved); nothing is lost or left claimed.
    EXPECT_EQ(files("in").size() + files("held-in").size(), 2);
    // At least one message is handed back, so the answer came before the last message was
    // examined.
    EXPECT_GE(files("in").size(), 1);
    // Each message that reached held-in/ was alerted, since both contain merger.
    EXPECT_EQ(alerts(), files("held-in").size());
    EXPECT_EQ(text("lblWarning"),
              QStringLiteral("TALVO processing was cancelled\u2026 current messages have been reset."));
}

TEST_F(frmMainTest, ClosingTheWindowEndsTheProgramOnce) {
    struct Case {
        const char* name;
        bool continuous;
        int messages;
    };
    // Closing the window must end the program exactly once, whether the window is idle, in the
    // middle of a single pass or waiting in the countdown.
    const Case cases[] = {
        {"while idle", false, 0},
        {"during a single pass", false, 2},
        {"while the countdown waits", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < c.messages; ++i)
            put(QStringLiteral("%1.msg").arg(i), archived("Plans", "The merger is on."));
        m_programEnded = 0;
        openWindow();
        if (c.continuous) {
            startContinuous();
            m_window->close();
        } else if (c.messages > 0) {
            // Starts as true, so a callback that never runs is reported as a failure too.
            bool endedDuringPass = true;
            duringPass([&] {
                // Closing inside the pass must not end the program while the pass still runs; the
                // end comes after the pass stops.
                m_window->close();
                endedDuringPass = m_programEnded > 0;
            });
            QTest::mouseClick(process(), Qt::LeftButton);
            EXPECT_FALSE(endedDuringPass) << "the program ends only once the pass has stopped";
            EXPECT_GE(files("in").size(), 1) << "what was not yet examined is handed back";
            // The handed-back messages and the finished ones together are all of the case's
            // messages.
            EXPECT_EQ(files("in").size() + files("held-in").size(), static_cast<qsizetype>(c.messages));
        } else {
            m_window->close();
        }
        EXPECT_EQ(m_programEnded, 1);
        // m_busyAtEnd holds gBusy at the moment of the end, so false means the run had finished
        // first.
        EXPECT_FALSE(m_busyAtEnd) << "the run was finished before the end";
        EXPECT_FALSE(m_window->isVisible());
        EXPECT_FALSE(timer()->isActive());
        EXPECT_EQ(MailSession.session, nullptr);
        EXPECT_TRUE(gExitRequested);
        // A tick that arrives after the end neither runs a pass nor ends the program again.
        m_window->Timer1_Timer(); // a stale tick does nothing
        EXPECT_EQ(m_programEnded, 1);
        closeWindow();
        // The globals are reset and the messages left in in/ are removed, so the next case starts
        // with only its own.
        gBusy = gCancel = gExitRequested = false;
        for (const QString& f : files("in"))
            QFile::remove(homePath(QStringLiteral("in/")) + f);
    }
}

TEST_F(frmMainTest, ExitEndsTheProgramOnce) {
    openWindow();
    // Exit from the File menu ends the program once and hides the window.
    control<QAction>("mnuExit")->trigger();
    EXPECT_EQ(m_programEnded, 1);
    EXPECT_FALSE(m_window->isVisible());
}

TEST_F(frmMainTest, ARefusedLogonLeavesTheWindowUnlocked) {
    struct Case {
        const char* name;
        QByteArray profiles; // profiles.ini, or none
        QString profileName;
    };
    // Two refusals: no profiles.ini together with a name that matches nothing, and a profile whose
    // password file does not exist.
    const Case cases[] = {
        {"unknown profile, choice cancelled", QByteArray(), QStringLiteral("No Such Profile")},
        {"profile whose password file is missing",
         "[Company Mail]\nTransport=smtp\nUrl=smtp://127.0.0.1:1\nSecurity=none\nUser=talvo\nPasswordFile=missing\n"
         "From=t@example.org\n",
         QStringLiteral("Company Mail")},
    };
    put(QStringLiteral("1.msg"), archived("Plans", "The merger is on."));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the previous case's profile file.
        QFile::remove(homePath(QStringLiteral("profiles.ini")));
        if (!c.profiles.isEmpty())
            writeFile(homePath(QStringLiteral("profiles.ini")), c.profiles);
        gSettings.ProfileName = c.profileName;
        openWindow();
        // The click tries to log on; when the logon is refused nothing runs, and the window goes
        // back to idle with 1.msg still in in/.
        QTest::mouseClick(process(), Qt::LeftButton);
        EXPECT_FALSE(gBusy);
        expectUnlocked("after the refused logon");
        EXPECT_EQ(process()->text(), QStringLiteral("&Process"));
        EXPECT_TRUE(process()->isEnabled());
        EXPECT_FALSE(timer()->isActive());
        EXPECT_EQ(files("in"), QStringList{QStringLiteral("1.msg")}) << "nothing was processed";
        EXPECT_EQ(m_programEnded, 0);
        closeWindow();
    }
}

TEST_F(frmMainTest, SizeAndPlaceFollowTheScreen) {
    struct Case {
        const char* name;
        QRect screen; // pixels
        qreal dpi;
        QPoint place; // expected, pixels
    };
    const Case cases[] = {
        // 467 px at 96 DPI: 7005 twips high; left 1020, top 840 twips.
        {"7000 twips high, 100 %", QRect(0, 0, 1024, 467), 96, QPoint(68, 56)},
        {"7000 twips high, 200 %", QRect(0, 0, 2048, 933), 192, QPoint(136, 112)},
        // 533 px at 96 DPI: 7995 twips high; left 390, top 145 twips.
        {"8000 twips high, 100 %", QRect(0, 0, 1024, 533), 96, QPoint(26, 10)},
        {"8000 twips high, 200 %", QRect(0, 0, 2048, 1067), 192, QPoint(52, 19)},
        {"8000 twips high, second screen", QRect(1024, 100, 1024, 533), 96, QPoint(1050, 110)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The screen source reads m_screen at each call, so it is set before the window is made.
        m_screen = {c.screen, c.dpi, c.dpi};
        openWindow();
        // The place follows the screen's height in twips, so the same twip position gives twice
        // the pixels at 192 DPI: 68,56 becomes 136,112. On the second screen the position is the
        // screen's origin, 1024,100, plus the 26,10 found on a screen of the same size at the
        // origin.
        EXPECT_EQ(m_window->pos(), c.place);
        // 4125 x 4890 twips.
        EXPECT_EQ(m_window->size(), c.dpi == 96 ? QSize(275, 326) : QSize(550, 652));
        closeWindow();
    }
}

TEST_F(frmMainTest, ALargeScreenCentresTheWindow) {
    // Two screens, one of them not at the origin; each time the window's centre must be within 1
    // px of the screen's centre.
    for (const QRect& screen : {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)}) {
        m_screen = {screen, 96, 96};
        openWindow();
        const QRect placed(m_window->pos(), m_window->size());
        EXPECT_NEAR(placed.center().x(), screen.center().x(), 1);
        EXPECT_NEAR(placed.center().y(), screen.center().y(), 1);
        closeWindow();
    }
}

TEST_F(frmMainTest, SeparatorLinesSitAboveTheStatusBarAcrossTheWindow) {
    for (qreal dpi : {96.0, 192.0}) {
        SCOPED_TRACE(dpi);
        m_screen = {QRect(0, 0, 3840, 2160), dpi, dpi};
        openWindow();
        // A larger window shows whether the lines follow the new size.
        m_window->resize(m_window->width() + 40, m_window->height() + 30);
        QCoreApplication::processEvents();
        const QRect status = control<QWidget>("picStatusBar")->geometry();
        const QRect white = control<QWidget>("linWhite")->geometry();
        const QRect black = control<QWidget>("linBlack")->geometry();
        // At 96 DPI ten twips round to 1 px and thirty twips to 2 px; at 192 DPI they round to 1
        // px and 4 px.
        const int tenTwips = qRound(10 * dpi / 1440), thirtyTwips = qRound(30 * dpi / 1440);
        // The white line sits ten twips, and at least 1 px, above the status bar; the black line
        // sits thirty twips above it.
        EXPECT_EQ(white.top(), status.top() - std::max(tenTwips, 1));
        EXPECT_EQ(black.top(), status.top() - thirtyTwips);
        for (const QRect& line : {white, black}) {
            EXPECT_EQ(line.left(), 0);
            // Both lines start at the left edge and span the full width of the central widget.
            EXPECT_EQ(line.width(), m_window->centralWidget()->width());
        }
        closeWindow();
    }
}

TEST_F(frmMainTest, TheMessageLabelClearsOnAMouseMoveOnlyAfterTwentySeconds) {
    struct Case {
        int secondsAfterTheRun;
        bool configValid;
        bool cleared;
    };
    // The label clears only when more than 20 seconds have passed since the run and the
    // configuration is valid: at 20 seconds it stays, at 21 it clears, and with an invalid
    // configuration it stays even after 600.
    const Case cases[] = {{5, true, false}, {20, true, false}, {21, true, true}, {600, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.secondsAfterTheRun << " s, valid " << c.configValid);
        openWindow();
        // A pass with no messages leaves its summary in the label.
        QTest::mouseClick(process(), Qt::LeftButton);
        QLabel* warning = control<QLabel>("lblWarning");
        ASSERT_EQ(warning->text(), QStringLiteral("TALVO processed 0 messages in 0 seconds."));
        gConfigValid = c.configValid;
        // The clock moves only after the run, by the case's number of seconds.
        m_now = m_now.addSecs(c.secondsAfterTheRun);
        // Two moves to different points within the label.
        QTest::mouseMove(warning, QPoint(3, 3));
        QTest::mouseMove(warning, QPoint(5, 4));
        EXPECT_EQ(warning->text().isEmpty(), c.cleared);
        closeWindow();
        gConfigValid = true;
    }
}

TEST_F(frmMainTest, AClickOnTheMessageLabelAsksForTheOptionsOnlyWhileTheConfigurationIsInvalid) {
    for (bool valid : {false, true}) {
        SCOPED_TRACE(valid);
        gConfigValid = valid;
        // An invalid configuration comes with its notice, which the window shows on load.
        gConfigMessage = valid ? QString() : QStringLiteral("No mail profile is set.\r");
        openWindow();
        QLabel* warning = control<QLabel>("lblWarning");
        EXPECT_EQ(warning->isVisible(), !valid) << "the start-up notice is shown only when there is one";
        // With a valid configuration the label is hidden on load, so a pass puts a result there to
        // click on.
        if (valid)
            QTest::mouseClick(process(), Qt::LeftButton); // a pass result to click on
        ASSERT_TRUE(warning->isVisible());
        int asked = 0;
        QObject::connect(m_window.get(), &frmMain::optionsRequested, [&] { ++asked; });
        // A click asks for the options window only while the configuration is invalid.
        QTest::mouseClick(warning, Qt::LeftButton, {}, QPoint(3, 3));
        EXPECT_EQ(asked, valid ? 0 : 1);
        closeWindow();
    }
}

TEST_F(frmMainTest, TheWordCountLabel) {
    struct Case {
        int critical;
        int profanity;
        bool includeProfanity;
        const char* text;
    };
    // The count is the critical words alone, or, with IncludeProfanity on, critical plus profanity
    // words and a second line: 12 + 30 = 42.
    const Case cases[] = {
        {12, 30, false, "12 words are defined."},
        {12, 30, true, "42 words are defined.\n    (including profanity.)"},
        {0, 0, false, "0 words are defined."},
        {0, 61, true, "61 words are defined.\n    (including profanity.)"},
    };
    openWindow();
    for (const Case& c : cases) {
        gCriticalWordCount = c.critical;
        gProfanityWordCount = c.profanity;
        gSettings.IncludeProfanity = c.includeProfanity;
        // The label is refreshed by calling the update directly after the counts are set.
        m_window->UpdateWordsLabel();
        EXPECT_EQ(text("lblCurrentWordCount"), QString::fromLatin1(c.text));
    }
}

TEST_F(frmMainTest, TheCheckBoxesWriteTheStoreAtOnce) {
    struct Case {
        const char* box;
        const char* key;
    };
    const Case cases[] = {{"chkRunContinuous", "RunContinuous"},
                          {"chkEnableProgressIndicator", "EnableProgressIndicator"}};
    openWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        QCheckBox* box = control<QCheckBox>(c.box);
        // Three clicks starting from an unchecked box store 1, 0 and 1 in turn.
        for (const char* expected : {"1", "0", "1"}) {
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
            // On disk at once, where another copy of the program would read it.
            const QByteArray stored = readFile(homePath(QString::fromLatin1(kSettingsFileName)));
            // Matches a whole key=value line, so one key cannot match within another.
            EXPECT_TRUE(stored.contains(QByteArray("\n") + c.key + '=' + expected + '\n'))
                << "after the click setting " << expected << ":\n"
                << stored.constData();
        }
    }
    // The progress box ended checked, so its four progress widgets are shown; one more click hides
    // them all.
    EXPECT_TRUE(gSettings.EnableProgressIndicator);
    for (const char* bar : {"ctlProgress", "ctlProgress2", "lblCtlProgress", "lblCtlProgress2"})
        EXPECT_TRUE(control<QWidget>(bar)->isVisible()) << bar;
    control<QCheckBox>("chkEnableProgressIndicator")->click();
    for (const char* bar : {"ctlProgress", "ctlProgress2", "lblCtlProgress", "lblCtlProgress2"})
        EXPECT_FALSE(control<QWidget>(bar)->isVisible()) << bar;
}

TEST_F(frmMainTest, LoadingTakesTheCheckBoxesFromTheSettings) {
    // Both settings are on before the window loads.
    gSettings.RunContinuous = true;
    gSettings.EnableProgressIndicator = true;
    openWindow();
    EXPECT_TRUE(control<QCheckBox>("chkRunContinuous")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("chkEnableProgressIndicator")->isChecked());
    EXPECT_TRUE(control<QProgressBar>("ctlProgress")->isVisible());
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Varnholt TALVO"));
}

TEST_F(frmMainTest, MenusAndButtonsAskForTheirWindows) {
    openWindow();
    struct Case {
        const char* action;
        void (frmMain::*signal)();
    };
    // Each menu action asks for its window through its own signal, exactly once.
    const Case cases[] = {
        {"mnuOptions", &frmMain::optionsRequested},
        {"mnuHelpTopics", &frmMain::helpTopicsRequested},
        {"mnuCheckForUpdates", &frmMain::updateInformationRequested},
        {"mnuQuickStart", &frmMain::quickStartRequested},
        {"mnuAbout", &frmMain::aboutRequested},
    };
    for (const Case& c : cases) {
        int emitted = 0;
        // Connected for each case and disconnected after it, because the lambda refers to a
        // counter that belongs to that pass of the loop.
        const auto connection = QObject::connect(m_window.get(), c.signal, [&] { ++emitted; });
        control<QAction>(c.action)->trigger();
        EXPECT_EQ(emitted, 1) << c.action;
        QObject::disconnect(connection);
    }
    int edit = 0;
    QObject::connect(m_window.get(), &frmMain::editWordsRequested, [&] { ++edit; });
    // The Edit List button asks for the editor through its signal.
    QTest::mouseClick(control<QPushButton>("cmdEditWords"), Qt::LeftButton);
    EXPECT_EQ(edit, 1);
    // None of these controls ends the program.
    EXPECT_EQ(m_programEnded, 0);
}

} // namespace
} // namespace talvo::test
