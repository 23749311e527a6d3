// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/clsWaitTimer.h"

#include <QTime>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace talvo {
namespace {

constexpr double kDay = 86400.0;

bool fitsInt16(double v) {
    return v >= std::numeric_limits<qint16>::min() && v <= std::numeric_limits<qint16>::max();
}

} // namespace

float clsWaitTimer::systemSecondsSinceMidnight() {
    return static_cast<float>(QTime::currentTime().msecsSinceStartOfDay()) / 1000.0f;
}

clsWaitTimer::clsWaitTimer(Clock clock) : m_clock(std::move(clock)) {
    m_startTime = m_endTime = m_clock();
}

void clsWaitTimer::setWaitTime(double vNewValue) {
    if (vNewValue > kDay)
        vNewValue = kDay;
    if (vNewValue < 0 || std::isnan(vNewValue))
        vNewValue = 0;
    m_waitTime = vNewValue;
    StartTimer();
}

void clsWaitTimer::StartTimer() {
    m_startTime = m_clock();
    m_endTime = m_startTime + m_waitTime;
    // A restart must also forget a midnight that an earlier interval was still waiting for, or
    // an interval set again before midnight would wait for the next day.
    m_midnightPending = false;
    if (m_endTime > kDay) {
        m_endTime -= kDay;
        m_midnightPending = true;
    }
}

bool clsWaitTimer::TimeUp() {
    const float now = m_clock();
    if (static_cast<float>(m_endTime) > now)
        return false;
    if (!m_midnightPending) {
        StartTimer();
        return true;
    }
    if (static_cast<float>(m_startTime) > now)
        m_midnightPending = false;
    return false;
}

qint16 clsWaitTimer::RemainingTime() const {
    double remaining = m_endTime - static_cast<double>(m_clock());
    // Before midnight the end lies in the next day.
    if (m_midnightPending && remaining < 0)
        remaining += kDay;
    const double rounded = std::nearbyint(remaining);
    return fitsInt16(rounded) ? static_cast<qint16>(rounded) : qint16(0);
}

qint16 clsWaitTimer::ElapsedTime() const {
    const double rounded = std::nearbyint(static_cast<double>(m_clock()) - m_startTime);
    if (!fitsInt16(rounded))
        throw std::overflow_error("clsWaitTimer::ElapsedTime does not fit 16 bits");
    return static_cast<qint16>(rounded);
}

} // namespace talvo
