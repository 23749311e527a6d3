// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/frmAbout.h"

#include "common/AppContext.h"
#include "ui/frmSplash.h"
#include "ui_frmAbout.h"

#include <algorithm>

namespace talvo::ui {

frmAbout::frmAbout(ScreenSource screen, QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::frmAbout>()) {
    m_ui->setupUi(this);
    connect(m_ui->cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    // The load runs inside the constructor, so the box is sized before it is shown; a null screen
    // source means the primary screen.
    Form_Load(screen ? screen() : primaryScreenMetrics());
}

frmAbout::~frmAbout() = default;

void frmAbout::Form_Load(const ScreenMetrics& metrics) {
    const QString title = QString::fromLatin1(kProgramTitle);
    setWindowTitle(QStringLiteral("About ") + title);
    m_ui->lblTitle->setText(title);
    m_ui->lblVersion->setText(frmSplash::versionLine(QStringLiteral(TALVO_VERSION)));
    // The warning line is blanked and then hidden because it is empty, so it takes no room in the
    // layout.
    m_ui->lblLabel3->setText(QString());
    m_ui->lblLabel3->setVisible(!m_ui->lblLabel3->text().isEmpty());

    QFont titleFont = m_ui->lblTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    m_ui->lblTitle->setFont(titleFont);
    QFont versionFont = m_ui->lblVersion->font();
    versionFont.setBold(true);
    m_ui->lblVersion->setFont(versionFont);

    // 1440 twips is one inch: 96 pixels at 96 DPI, 192 pixels at 192 DPI.
    const int side = twipsToPixels(kPictureTwips, metrics.dpiX);
    m_ui->Image1->setFixedSize(side, side);
    m_ui->Image1->setPixmap(frmSplash::drawPicture(side, devicePixelRatioF()));

    // The dialog is polished first so that style and fonts count in the size hints used next.
    ensurePolished();
    // The box is at least kWidthTwips wide, and wider when the texts need more; the height follows
    // that width but never falls below the minimum hint.
    const int width = std::max(twipsToPixels(kWidthTwips, metrics.dpiX), minimumSizeHint().width());
    resize(width, std::max(heightForWidth(width), minimumSizeHint().height()));
}

void frmAbout::cmdOK_Click() {
    accept();
}

} // namespace talvo::ui
