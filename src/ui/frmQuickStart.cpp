// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/frmQuickStart.h"

#include "common/modGlobals.h"
#include "config/modRegistry.h"
#include "ui/frmSplash.h"
#include "ui_frmQuickStart.h"

#include <QCoreApplication>
#include <algorithm>

namespace talvo::ui {
namespace {

// How far each step's explanation is set in from its title, in twips.
constexpr int kExplanationIndentTwips = 240;

// Each call scales the widget's current point size, so a factor of 1.0 keeps the size and only
// sets the weight; a 9-point heading at 1.4 becomes 12.6 points.
void scaleFont(QWidget* widget, qreal factor, bool bold) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    widget->setFont(font);
}

} // namespace

frmQuickStart::frmQuickStart(ScreenSource screen, QWidget* parent)
    : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::frmQuickStart>()),
      m_screenMetrics(screen ? screen() : primaryScreenMetrics()) {
    m_ui->setupUi(this);

    // Only the heading grows; the step titles and the closing line keep their inherited size and
    // only turn bold.
    scaleFont(m_ui->lblHeading, 1.4, true);
    for (QLabel* title : {m_ui->lblStep1, m_ui->lblStep2, m_ui->lblStep3, m_ui->lblStep4, m_ui->lblStep5})
        scaleFont(title, 1.0, true);
    scaleFont(m_ui->lblCongratulations, 1.0, true);
    // The indent is fixed at the construction DPI: 240 twips is a sixth of an inch, so at 96 dpi
    // every explanation is set in by 16 pixels.
    const int indent = twipsToPixels(kExplanationIndentTwips, m_screenMetrics.dpiX);
    for (QLabel* text :
         {m_ui->lblStep1Text, m_ui->lblStep2Text, m_ui->lblStep3Text, m_ui->lblStep4Text, m_ui->lblStep5Text})
        text->setIndent(indent);

    // Square picture one inch a side at the horizontal DPI, drawn by the splash window's routine
    // at this widget's device pixel ratio so it stays sharp on dense screens.
    const int side = twipsToPixels(kPictureTwips, m_screenMetrics.dpiX);
    m_ui->Picture1->setFixedSize(side, side);
    m_ui->Picture1->setPixmap(frmSplash::drawPicture(side, devicePixelRatioF()));

    // clicked is emitted only for user clicks, not for setChecked, so loading the box in Form_Load
    // does not write the setting back.
    connect(m_ui->chkShow, &QCheckBox::clicked, this, [this] { chkShow_Click(); });

    // The width is the guide's own; the height is what the wrapped texts need at that width.
    ensurePolished();
    const int width = std::max(twipsToPixels(kWidthTwips, m_screenMetrics.dpiX), minimumSizeHint().width());
    // heightForWidth gives -1 when the layout has no height-for-width dependency, so the minimum
    // size hint keeps the height valid.
    const int height = std::max(heightForWidth(width), minimumSizeHint().height());
    resize(width, height);
}

frmQuickStart::~frmQuickStart() = default;

QPoint frmQuickStart::placeBeside(const QRect& mainFrame, qreal dpiX) {
    // At 144 dpi the gap is 10 pixels: a main frame at x 100, width 800, puts the guide's frame at
    // x 910, on the same top edge.
    return {mainFrame.x() + mainFrame.width() + twipsToPixels(kGapTwips, dpiX), mainFrame.y()};
}

void frmQuickStart::Form_Load(const QWidget& mainWindow) {
    // Pending events run before the main window's frame is read, so geometry changes still queued
    // are taken into account.
    QCoreApplication::processEvents();
    move(placeBeside(mainWindow.frameGeometry(), m_screenMetrics.dpiX));
    // Only a stored 1 checks the box; any other value leaves it clear.
    m_ui->chkShow->setChecked(gSettings.ShowQuickStart == 1);
}

void frmQuickStart::chkShow_Click() {
    const qint16 value = m_ui->chkShow->isChecked() ? 1 : 0;
    // The store is written first, then the shared record, both with the same 1 or 0.
    WriteSetting(QString::fromLatin1(kOptionsSection), QStringLiteral("ShowQuickStart"), qint64(value));
    gSettings.ShowQuickStart = value;
}

} // namespace talvo::ui
