// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/clsWaitTimer.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace talvo::test {
namespace {

// A clock the test moves by hand.
struct ManualClock {
    // Seconds since midnight that the returned clock reports; a test assigns it between calls, so
    // the timer sees time jump without any real waiting.
    float now = 0;
    // The lambda captures this by pointer, so the ManualClock must outlive every timer built from
    // it, and any later change to now shows through on the timer's next read.
    clsWaitTimer::Clock clock() {
        return [this] { return now; };
    }
};

// A fresh timer takes its start from the clock at construction (500 here) and a wait of 0, so the
// very first TimeUp call already returns true.
TEST(clsWaitTimerTest, NewTimerStartsNowWithNoWait) {
    ManualClock c{500};
    clsWaitTimer t(c.clock());
    EXPECT_EQ(t.WaitTime(), 0);
    EXPECT_EQ(t.StartTime(), 500);
    EXPECT_FALSE(t.midnightPending());
    EXPECT_TRUE(t.TimeUp()) << "a wait of 0 is up at once";
}

TEST(clsWaitTimerTest, WaitTimeIsClampedAndRestartsTheInterval) {
    const struct {
        double set;
        double stored;
    } cases[] = {{100000, 86400}, {-5, 0}, {0, 0}, {86400, 86400}, {2.5, 2.5}};
    for (const auto& k : cases) {
        ManualClock c{10};
        clsWaitTimer t(c.clock());
        c.now = 20;
        t.setWaitTime(k.set);
        EXPECT_EQ(t.WaitTime(), k.stored) << k.set;
        EXPECT_EQ(t.StartTime(), 20) << "setting the wait restarts the interval";
    }
}

// Start 1000 plus 600 ends at 1600. At 1599.5 the half second left rounds to 0 while TimeUp is
// still false; at 1600 the interval ends, the start moves to 1600 at once, and the next call is
// false again with 600 left.
TEST(clsWaitTimerTest, IntervalEndsAndTheNextOneStartsAtOnce) {
    ManualClock c{1000};
    clsWaitTimer t(c.clock());
    t.setWaitTime(600);
    c.now = 1599.5f;
    EXPECT_FALSE(t.TimeUp());
    EXPECT_EQ(t.RemainingTime(), 0) << "0.5 rounds to even";
    c.now = 1600;
    EXPECT_TRUE(t.TimeUp());
    EXPECT_EQ(t.StartTime(), 1600);
    EXPECT_FALSE(t.TimeUp());
    EXPECT_EQ(t.RemainingTime(), 600);
}

// Start 86399 plus 2 gives 86401, beyond the 86400 seconds of a day, so the end wraps to 1 and a
// midnight is pending; readings on both sides of midnight but below 1 must all be refused.
TEST(clsWaitTimerTest, IntervalAcrossMidnight) {
    ManualClock c{86399};
    clsWaitTimer t(c.clock());
    t.setWaitTime(2); // ends at 86401, that is 00:00:01 of the next day
    EXPECT_TRUE(t.midnightPending());
    EXPECT_EQ(t.endTime(), 1);

    // Before 00:00:01 every call says no.
    for (float now : {86399.0f, 86399.9f, 0.0f, 0.5f, 0.99f}) {
        c.now = now;
        EXPECT_FALSE(t.TimeUp()) << now;
    }
    EXPECT_TRUE(t.midnightPending());
    // The first call at or after 00:00:01 clears the pending midnight and still says no ...
    c.now = 1;
    EXPECT_FALSE(t.TimeUp());
    EXPECT_FALSE(t.midnightPending());
    // ... and the next one says yes.
    EXPECT_TRUE(t.TimeUp());
}

// An end of exactly 86400 is kept as 86400 rather than wrapped to 0, so no midnight is pending.
TEST(clsWaitTimerTest, EndOfExactlyMidnightIsNotWrapped) {
    ManualClock c{86300};
    clsWaitTimer t(c.clock());
    t.setWaitTime(100);
    EXPECT_FALSE(t.midnightPending());
    EXPECT_EQ(t.endTime(), 86400);
}

TEST(clsWaitTimerTest, RestartBeforeMidnightForgetsThePendingMidnight) {
    ManualClock c{86399};
    clsWaitTimer t(c.clock());
    t.setWaitTime(10); // would end after midnight
    ASSERT_TRUE(t.midnightPending());
    c.now = 86399.5f;
    t.setWaitTime(0); // a new interval that does not pass midnight
    EXPECT_FALSE(t.midnightPending());
    EXPECT_TRUE(t.TimeUp()) << "without forgetting it, the timer would wait for the next day";
}

// From 100 a wait of 30 ends at 130: at 110 that leaves 20 and at 135 it is -5. From 86390 a wait
// of 20 ends at 10 of the next day, so at 5 after midnight 5 remain.
TEST(clsWaitTimerTest, RemainingTime) {
    ManualClock c{100};
    clsWaitTimer t(c.clock());
    t.setWaitTime(30);
    c.now = 110;
    EXPECT_EQ(t.RemainingTime(), 20);
    c.now = 135;
    EXPECT_EQ(t.RemainingTime(), -5) << "negative once the end has passed";
    c.now = 0;
    t.setWaitTime(86400);
    EXPECT_EQ(t.RemainingTime(), 0) << "a figure beyond 16 bits reads 0";

    // Across midnight the remaining time counts on into the next day.
    c.now = 86390;
    t.setWaitTime(20);
    EXPECT_EQ(t.RemainingTime(), 20);
    c.now = 5;
    EXPECT_EQ(t.RemainingTime(), 5);
}

// 12.5 seconds truncate to 12; at 40000 the figure is too large for the result and the call throws
// std::overflow_error instead of returning a wrapped value.
TEST(clsWaitTimerTest, ElapsedTimeOverflowReachesTheCaller) {
    ManualClock c{0};
    clsWaitTimer t(c.clock());
    c.now = 12.5f;
    EXPECT_EQ(t.ElapsedTime(), 12);
    c.now = 40000;
    EXPECT_THROW(t.ElapsedTime(), std::overflow_error);
}

// The real clock must report a value within one day, from 0 up to but not including 86400.
TEST(clsWaitTimerTest, SystemClockIsSecondsSinceMidnight) {
    const float now = clsWaitTimer::systemSecondsSinceMidnight();
    EXPECT_GE(now, 0.0f);
    EXPECT_LT(now, 86400.0f);
}

} // namespace
} // namespace talvo::test
