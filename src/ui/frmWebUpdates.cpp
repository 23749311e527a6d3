// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/frmWebUpdates.h"

#include "ui_frmWebUpdates.h"

#include <algorithm>

namespace talvo::ui {

frmWebUpdates::frmWebUpdates(ScreenSource screen, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::frmWebUpdates>()) {
    m_ui->setupUi(this);
    connect(m_ui->CancelButton, &QPushButton::clicked, this, [this] { CancelButton_Click(); });

    // The address is there to be copied: it has the focus, wholly selected.
    m_ui->txtWebAddress->setCursorPosition(0);
    m_ui->txtWebAddress->selectAll();
    m_ui->txtWebAddress->setFocus();

    // An empty screen source falls back to the primary screen's metrics.
    const ScreenMetrics metrics = screen ? screen() : primaryScreenMetrics();
    ensurePolished();
    // At least 6000 twips wide, 400 pixels at 96 dpi; the height comes from heightForWidth, or
    // from the minimum hint when that gives -1.
    const int width = std::max(twipsToPixels(kWidthTwips, metrics.dpiX), minimumSizeHint().width());
    resize(width, std::max(heightForWidth(width), minimumSizeHint().height()));
}

frmWebUpdates::~frmWebUpdates() = default;

QString frmWebUpdates::webAddress() const {
    return m_ui->txtWebAddress->text();
}

void frmWebUpdates::CancelButton_Click() {
    // Close only rejects the dialog; nothing is stored or opened.
    reject();
}

} // namespace talvo::ui
