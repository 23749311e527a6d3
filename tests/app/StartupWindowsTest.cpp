// SPDX-License-Identifier: GPL-3.0-or-later
// The windowed start after the preparation of the shared variables: the splash wait, the order
// in which the windows come up and "/AUTO" with windows, driven through a recorder with its own
// clocks.
#include "app/modMain.h"
#include "common/modGlobals.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvo::test {
namespace {

// Records what the start-up asks of its windows. Every yield moves both clocks on by `step`
// seconds; `setBackAfterYields` turns the time of day back an hour once.
class RecordingWindows final : public StartupWindows {
public:
    // startOfDay is in seconds since midnight; with the default step of 0.05 s, 40 yields make two
    // seconds.
    explicit RecordingWindows(float startOfDay, float step = 0.05f) : m_timeOfDay(startOfDay), m_step(step) {}

    void showSplash() override { record("showSplash"); }
    void hideSplash() override { record("hideSplash"); }
    void loadMainWindow() override {
        record("loadMainWindow");
        // The monotonic clock starts at 0, so secondsAtLoad is how long the splash wait lasted
        // before the main window was loaded.
        startingUpAtLoad = gStartingUp;
        secondsAtLoad = m_monotonicMs / 1000.0;
    }
    void showMainWindow() override {
        record("showMainWindow");
        startingUpAtShow = gStartingUp;
        // mainWindowVisible() reports what this sets, so a case can make the main window appear to
        // stay hidden.
        m_visible = !mainWindowStaysHidden;
    }
    bool mainWindowVisible() const override { return m_visible; }
    void focusMainWindow() override { record("focusMainWindow"); }
    void showQuickStart() override { record("showQuickStart"); }
    void processClick() override { record("processClick"); }
    void exitClick() override { record("exitClick"); }
    void yield() override {
        ++yields;
        // A wait that never ends throws after a million yields instead of hanging the test.
        if (yields > 1000000)
            throw std::runtime_error("the splash wait does not end");
        // The monotonic clock only ever grows, by 50 ms a yield at the default step.
        m_monotonicMs += static_cast<qint64>(m_step * 1000);
        m_timeOfDay += m_step;
        // The time of day wraps the way a clock does at midnight: 86399.98 + 0.05 becomes about
        // 0.03.
        if (m_timeOfDay >= 86400)
            m_timeOfDay -= 86400;
        // This happens once, at the given yield; the default of -1 never matches, because yields
        // is at least 1 here.
        if (yields == setBackAfterYields)
            m_timeOfDay -= 3600;
    }

    SplashClocks clocks() {
        // Both lambdas capture this, so the clocks must not outlive the recorder.
        return {[this] { return m_timeOfDay; }, [this] { return m_monotonicMs; }};
    }

    std::vector<std::string> calls;
    int yields = 0;
    int setBackAfterYields = -1;
    bool mainWindowStaysHidden = false;
    bool startingUpAtLoad = false;
    // startingUpAtShow starts true and startingUpAtLoad false, so a window that is never loaded or
    // shown fails the checks on them.
    bool startingUpAtShow = true;
    // -1 fails the two-second checks if loadMainWindow is never called.
    double secondsAtLoad = -1;

private:
    void record(const char* call) { calls.emplace_back(call); }

    float m_timeOfDay;
    float m_step;
    qint64 m_monotonicMs = 0;
    bool m_visible = false;
};

class StartupWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Globals are reset before and after each test, so flags such as gAutoRun do not carry
        // over from one test to the next.
        resetGlobals();
        gStartingUp = true;
    }
    void TearDown() override { resetGlobals(); }
};

TEST_F(StartupWindowsTest, TheSplashStaysTwoSecondsAndYieldsWhileItWaits) {
    // 36000 seconds is ten o'clock, far from midnight.
    RecordingWindows windows(36000);
    showStartupWindows(windows, windows.clocks());
    ASSERT_GE(windows.calls.size(), 2u);
    EXPECT_EQ(windows.calls[0], "showSplash");
    EXPECT_EQ(windows.calls[1], "loadMainWindow");
    EXPECT_GE(windows.secondsAtLoad, 2.0);
    // With 0.05 s steps this allows at most four steps past two seconds.
    EXPECT_LT(windows.secondsAtLoad, 2.2) << "no longer than the wait needs";
    // Two seconds at 0.05 s a yield is 40 yields.
    EXPECT_GE(windows.yields, 40) << "the window events run throughout the wait";
}

TEST_F(StartupWindowsTest, AWaitThatRunsPastMidnightStillLastsTwoSeconds) {
    // Each start lies within 1.5 seconds of midnight, so the time of day wraps during the wait;
    // from 86399 it reaches 86400 after 20 yields and becomes 0.
    for (const float start : {86399.0f, 86398.5f, 86399.9f}) {
        RecordingWindows windows(start);
        showStartupWindows(windows, windows.clocks());
        EXPECT_GE(windows.secondsAtLoad, 2.0) << "started at " << start;
        EXPECT_LT(windows.secondsAtLoad, 2.2) << "started at " << start;
    }
}

TEST_F(StartupWindowsTest, TheClockSetBackDoesNotHoldTheSplashUp) {
    RecordingWindows windows(36000);
    // After 5 yields (0.25 s) the time of day drops by 3600, so a wait that went only by the time
    // of day would last an hour longer.
    windows.setBackAfterYields = 5;
    showStartupWindows(windows, windows.clocks());
    EXPECT_GE(windows.secondsAtLoad, 2.0);
    // kSplashLongestMs is the upper bound the wait may reach, with 100 ms of slack allowed for the
    // step.
    EXPECT_LE(windows.secondsAtLoad * 1000, kSplashLongestMs + 100) << "not until the clock catches up an hour later";
}

TEST_F(StartupWindowsTest, TheWindowsComeUpInOrder) {
    struct Case {
        const char* name;
        bool autoRun;
        qint16 showQuickStart;
        bool mainWindowHidden;
        std::vector<std::string> after; // the calls after the splash wait
    };
    // Only a ShowQuickStart of 1 adds the guide, and focusMainWindow is left out only when the
    // main window is not visible.
    const Case cases[] = {
        {"plain start", false, 0, false, {"loadMainWindow", "hideSplash", "showMainWindow", "focusMainWindow"}},
        {"quick start guide",
         false,
         1,
         false,
         {"loadMainWindow", "hideSplash", "showMainWindow", "showQuickStart", "focusMainWindow"}},
        {"ShowQuickStart other than 1",
         false,
         2,
         false,
         {"loadMainWindow", "hideSplash", "showMainWindow", "focusMainWindow"}},
        {"/AUTO",
         true,
         0,
         false,
         {"loadMainWindow", "hideSplash", "showMainWindow", "focusMainWindow", "processClick", "exitClick"}},
        {"/AUTO with the guide",
         true,
         1,
         false,
         {"loadMainWindow", "hideSplash", "showMainWindow", "showQuickStart", "focusMainWindow", "processClick",
          "exitClick"}},
        {"main window not visible",
         true,
         0,
         true,
         {"loadMainWindow", "hideSplash", "showMainWindow", "processClick", "exitClick"}},
    };
    for (const Case& c : cases) {
        // Each case sets the globals again from a clean reset, so no case sees another case's
        // settings.
        resetGlobals();
        gStartingUp = true;
        gAutoRun = c.autoRun;
        gSettings.ShowQuickStart = c.showQuickStart;
        RecordingWindows windows(36000);
        windows.mainWindowStaysHidden = c.mainWindowHidden;
        showStartupWindows(windows, windows.clocks());

        // Every expected sequence starts with the splash, followed by that case's calls.
        std::vector<std::string> expected{"showSplash"};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(windows.calls, expected) << c.name;
        EXPECT_TRUE(windows.startingUpAtLoad) << c.name << ": the main window loads while starting up";
        EXPECT_FALSE(windows.startingUpAtShow) << c.name << ": start-up is over once the main window is loaded";
        EXPECT_FALSE(gStartingUp) << c.name;
    }
}

} // namespace
} // namespace talvo::test
