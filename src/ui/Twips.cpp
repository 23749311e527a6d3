// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Twips.h"

#include <QGuiApplication>
#include <QScreen>

namespace talvo::ui {

ScreenMetrics primaryScreenMetrics() {
    ScreenMetrics metrics;
    // This size is kept only when there is no primary screen, together with the 96 DPI defaults of
    // ScreenMetrics.
    metrics.geometry = QRect(0, 0, 1024, 768);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        metrics.geometry = screen->geometry();
        // Logical DPI, so twips follow the desktop's scaling setting.
        metrics.dpiX = screen->logicalDotsPerInchX();
        metrics.dpiY = screen->logicalDotsPerInchY();
    }
    return metrics;
}

} // namespace talvo::ui
