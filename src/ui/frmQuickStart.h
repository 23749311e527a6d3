// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/Twips.h"

#include <QWidget>
#include <memory>

namespace Ui {
class frmQuickStart;
}

namespace talvo::ui {

// The quick start guide: five steps from an empty installation to the first run, and the check
// box chkShow that decides whether the start-up shows the guide again (the setting
// ShowQuickStart, written the moment the box is clicked). The guide is modeless and takes no
// part in processing.
//
// The caller makes the window, runs Form_Load() with the main window it belongs beside, then
// shows it. The main window only has to be alive during Form_Load().
class frmQuickStart final : public QWidget {
    Q_OBJECT

public:
    // The gap between the main window's right edge and the guide, in twips.
    static constexpr int kGapTwips = 100;
    // The width the guide asks for, in twips (it grows when its texts need more).
    static constexpr int kWidthTwips = 7800;
    // Side of the picture, in twips.
    static constexpr int kPictureTwips = 1440;

    // `screen` gives the logical DPI at which the gap and the sizes are turned into pixels.
    explicit frmQuickStart(ScreenSource screen = &primaryScreenMetrics, QWidget* parent = nullptr);
    ~frmQuickStart() override;
    frmQuickStart(const frmQuickStart&) = delete;
    frmQuickStart& operator=(const frmQuickStart&) = delete;

    // Lets pending events run, places the guide kGapTwips right of `mainWindow` and level with
    // its top (both measured on the outer frames), and sets chkShow from ShowQuickStart.
    void Form_Load(const QWidget& mainWindow);

    // Where the guide's frame goes beside a main window whose frame is `mainFrame`, at
    // `dpiX` logical dots per inch.
    static QPoint placeBeside(const QRect& mainFrame, qreal dpiX);

private:
    // Stores the box's state (1 checked, 0 not) as ShowQuickStart, in the store and in the
    // shared settings.
    void chkShow_Click();

    std::unique_ptr<Ui::frmQuickStart> m_ui;
    ScreenMetrics m_screenMetrics;
};

} // namespace talvo::ui
