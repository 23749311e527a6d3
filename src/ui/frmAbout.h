// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/Twips.h"

#include <QDialog>
#include <memory>

namespace Ui {
class frmAbout;
}

namespace talvo::ui {

// The about box: the program's title and version, what it is for, the platform it is built for,
// the vendor's texts and the warning line lblLabel3 (the splash's warning line, empty in this
// release; the line takes no room while it is empty). Shown modally over the main window; OK
// (cmdOK) or Escape ends it. Construction does the window's load.
class frmAbout final : public QDialog {
    Q_OBJECT

public:
    // The width the window asks for, in twips (it grows when its texts need more).
    static constexpr int kWidthTwips = 6600;
    // Side of the picture, in twips.
    static constexpr int kPictureTwips = 1440;

    explicit frmAbout(ScreenSource screen = &primaryScreenMetrics, QWidget* parent = nullptr);
    ~frmAbout() override;
    frmAbout(const frmAbout&) = delete;
    frmAbout& operator=(const frmAbout&) = delete;

private:
    void Form_Load(const ScreenMetrics& metrics);
    void cmdOK_Click();

    std::unique_ptr<Ui::frmAbout> m_ui;
};

} // namespace talvo::ui
