// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Window sizes and positions are kept in twips (1/1440 inch) and turned into pixels at the
// screen's logical DPI, so that a window has the same physical size at 100 % and at 200 %.

#include <QRect>
#include <QtGlobal>
#include <cmath>
#include <functional>

namespace talvo::ui {

inline constexpr int kTwipsPerInch = 1440;

// Pixels for `twips` at `dpi` logical dots per inch, rounded to the nearest pixel.
inline int twipsToPixels(int twips, qreal dpi) {
    return static_cast<int>(std::lround(twips * dpi / kTwipsPerInch));
}

// Twips for `pixels` at `dpi`, rounded to the nearest twip.
inline int pixelsToTwips(int pixels, qreal dpi) {
    return dpi > 0 ? static_cast<int>(std::lround(pixels * kTwipsPerInch / dpi)) : 0;
}

// What a window needs to know of the screen it is placed on: the whole screen in logical pixels
// (with its offset on the virtual desktop) and the logical DPI in each direction.
struct ScreenMetrics {
    QRect geometry;
    qreal dpiX = 96;
    qreal dpiY = 96;

    int widthTwips() const { return pixelsToTwips(geometry.width(), dpiX); }
    int heightTwips() const { return pixelsToTwips(geometry.height(), dpiY); }
};

// Where the metrics come from: the primary screen by default; tests give screens of any size.
using ScreenSource = std::function<ScreenMetrics()>;

// The primary screen's metrics (a 1024 x 768 screen at 96 DPI when there is none).
ScreenMetrics primaryScreenMetrics();

} // namespace talvo::ui
