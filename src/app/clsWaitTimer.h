// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An interval timer on the time of day: it measures a wait of WaitTime seconds against the
// clock's seconds since midnight and copes with an interval that runs past midnight. It never
// blocks; callers poll TimeUp() (the splash wait in a loop that yields to the event loop, the
// continuous countdown once a second).

#include <functional>
#include <QtGlobal>

namespace talvo {

class clsWaitTimer {
public:
    // Seconds since midnight, 0 to just under 86400, in single precision.
    using Clock = std::function<float()>;

    // The system clock (local time).
    static float systemSecondsSinceMidnight();

    explicit clsWaitTimer(Clock clock = &clsWaitTimer::systemSecondsSinceMidnight);

    double WaitTime() const { return m_waitTime; }
    // Clamps the value to 0..86400, stores it and restarts the interval.
    void setWaitTime(double vNewValue);

    // True once the interval is up; the next interval then starts at once. An interval that
    // ends after midnight first waits for the clock to pass midnight.
    bool TimeUp();

    // Starts the interval now.
    void StartTimer();

    double StartTime() const { return m_startTime; }

    // Seconds left, rounded half to even; negative once the end has passed; 0 when the figure
    // does not fit 16 bits.
    qint16 RemainingTime() const;

    // Seconds since the start, rounded half to even. Throws std::overflow_error when the figure
    // does not fit 16 bits.
    qint16 ElapsedTime() const;

    bool midnightPending() const { return m_midnightPending; }
    double endTime() const { return m_endTime; }

private:
    Clock m_clock;
    double m_waitTime = 0;
    double m_startTime = 0;
    double m_endTime = 0;
    bool m_midnightPending = false;
};

} // namespace talvo
