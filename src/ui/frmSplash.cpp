// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/frmSplash.h"

#include "ui_frmSplash.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVersionNumber>

namespace talvo::ui {

// The screen source may be empty; unlike the guide and the updates notice, this window then uses
// default-constructed metrics, not the primary screen's.
frmSplash::frmSplash(const ScreenSource& screen, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), m_ui(std::make_unique<Ui::frmSplash>()) {
    m_ui->setupUi(this);

    // The product name is doubled in point size and bold; the version line keeps its size and is
    // only made bold.
    QFont title = m_ui->lblProductName->font();
    title.setPointSizeF(title.pointSizeF() * 2);
    title.setBold(true);
    m_ui->lblProductName->setFont(title);
    QFont version = m_ui->lblVersion->font();
    version.setBold(true);
    m_ui->lblVersion->setFont(version);

    // The build's version string is normalised to three numeric parts before it is shown.
    m_ui->lblVersion->setText(versionLine(QStringLiteral(TALVO_VERSION)));
    m_ui->lblCompany->setText(QStringLiteral("Varnholt Group, Inc."));
    m_ui->lblCopyright->setText(QStringLiteral("Copyright \u00A9 Varnholt Group, Inc.\n"
                                               "Free software, licensed under the GNU GPL, version 3 or later."));
    m_ui->lblWarning->setText(QString());

    const ScreenMetrics metrics = screen ? screen() : ScreenMetrics{};
    const int side = twipsToPixels(kPictureTwips, metrics.dpiX);
    m_ui->Image1->setFixedSize(side, side);
    m_ui->Image1->setPixmap(drawPicture(side, devicePixelRatioF()));

    // Placement comes after the texts and the picture are set, because the minimum size hint it
    // uses depends on them.
    placeOnScreen(metrics);
}

frmSplash::~frmSplash() = default;

QString frmSplash::versionLine(const QString& version) {
    // A version with two parts, such as "2.1", gives "Version 2.1.0"; a string that starts with no
    // number gives "Version 0.0.0".
    const QVersionNumber v = QVersionNumber::fromString(version);
    return QStringLiteral("Version %1.%2.%3").arg(v.majorVersion()).arg(v.minorVersion()).arg(v.microVersion());
}

void frmSplash::placeOnScreen(const ScreenMetrics& metrics) {
    // The height is the window's own; the width only ever grows to what the texts need.
    ensurePolished();
    const QSize least = minimumSizeHint();
    // Each side is at least its twip size; at 96 dpi that is 492 by 452 pixels, more when the
    // contents need it.
    const int width = std::max(twipsToPixels(kWidthTwips, metrics.dpiX), least.width());
    const int height = std::max(twipsToPixels(kHeightTwips, metrics.dpiY), least.height());
    resize(width, height);
    const QRect area = metrics.geometry;
    // Integer centring in the described area; a window larger than the area gets a negative offset
    // and starts left of or above the area's origin.
    move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2);
}

QPixmap frmSplash::drawPicture(int side, qreal devicePixelRatio) {
    // A ratio of zero or less is taken as 1, so the pixmap never collapses to nothing.
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    // The pixmap holds side times ratio device pixels, e.g. 216 for side 144 at 1.5, while
    // painting stays in 144 logical units because the ratio is set on it.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);

    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Every coordinate below is a fraction of the side, so the picture scales to any size.
    const qreal s = side;

    // A tile in the program's blue.
    QLinearGradient tile(0, 0, 0, s);
    tile.setColorAt(0, QColor(0x2f, 0x6f, 0xb5));
    tile.setColorAt(1, QColor(0x17, 0x3f, 0x73));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.12, s * 0.12);

    // A letter: the envelope and its flap.
    const QRectF letter(s * 0.16, s * 0.18, s * 0.56, s * 0.38);
    p.setBrush(QColor(0xf4, 0xf6, 0xfa));
    p.drawRoundedRect(letter, s * 0.02, s * 0.02);
    // The fold line is never thinner than one pixel, however small the side.
    QPen fold(QColor(0x17, 0x3f, 0x73), std::max<qreal>(1, s * 0.02));
    fold.setJoinStyle(Qt::RoundJoin);
    p.setPen(fold);
    p.setBrush(Qt::NoBrush);
    QPainterPath flap;
    flap.moveTo(letter.topLeft() + QPointF(s * 0.02, s * 0.02));
    flap.lineTo(letter.center().x(), letter.top() + letter.height() * 0.58);
    flap.lineTo(letter.topRight() + QPointF(-s * 0.02, s * 0.02));
    p.drawPath(flap);

    // The magnifying glass over its corner.
    const QPointF lens(s * 0.66, s * 0.52);
    const qreal radius = s * 0.14;
    p.setPen(QPen(QColor(0xf5, 0xb3, 0x29), s * 0.045, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawEllipse(lens, radius, radius);
    // The handle starts 0.72 radius along each axis, just past the rim on the lower-right
    // diagonal, and runs a further tenth of the side.
    const QPointF handleStart = lens + QPointF(radius * 0.72, radius * 0.72);
    p.setPen(QPen(QColor(0xf5, 0xb3, 0x29), s * 0.07, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(handleStart, handleStart + QPointF(s * 0.1, s * 0.1));

    // The program's name along the bottom.
    QFont name(QStringLiteral("DejaVu Sans"));
    name.setBold(true);
    // The pixel size is floored at 1 so very small sides still give a usable font.
    name.setPixelSize(std::max(1, static_cast<int>(s * 0.15)));
    p.setFont(name);
    p.setPen(Qt::white);
    // The name is centred in a band from 74 to 96 percent of the height.
    p.drawText(QRectF(0, s * 0.74, s, s * 0.22), Qt::AlignCenter, QStringLiteral("TALVO"));
    return pixmap;
}

} // namespace talvo::ui
