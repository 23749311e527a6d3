// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/Twips.h"

#include <QDialog>
#include <memory>

namespace Ui {
class frmWebUpdates;
}

namespace talvo::ui {

// The updates notice: where the latest release of the program can be found. The address sits in
// a read-only text box (txtWebAddress) from which the user copies it; the window itself opens no
// connection and hands the address to no browser. Shown modally over the main window; Close
// (CancelButton) or Escape ends it.
class frmWebUpdates final : public QDialog {
    Q_OBJECT

public:
    // The width the window asks for, in twips (it grows when its texts need more).
    static constexpr int kWidthTwips = 6000;

    explicit frmWebUpdates(ScreenSource screen = &primaryScreenMetrics, QWidget* parent = nullptr);
    ~frmWebUpdates() override;
    frmWebUpdates(const frmWebUpdates&) = delete;
    frmWebUpdates& operator=(const frmWebUpdates&) = delete;

    // The address the window shows.
    QString webAddress() const;

private:
    void CancelButton_Click();

    std::unique_ptr<Ui::frmWebUpdates> m_ui;
};

} // namespace talvo::ui
