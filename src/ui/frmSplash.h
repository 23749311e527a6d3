// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/Twips.h"

#include <QPixmap>
#include <QWidget>
#include <memory>

namespace Ui {
class frmSplash;
}

namespace talvo::ui {

// The splash window shown while the program starts: product name, version line, vendor texts,
// the program's picture (Image1, drawn here, no image file) and an empty warning line, all inside
// the frame fraWarning. It has no timer of its own: the start-up decides how long it stays up.
// Construction does the window's load: the texts, the height of 6780 twips at the screen's
// logical DPI and the position centred on the screen that `screen` describes.
class frmSplash final : public QWidget {
    Q_OBJECT

public:
    // Height and width of the window in twips.
    static constexpr int kHeightTwips = 6780;
    static constexpr int kWidthTwips = 7380;
    // Side of the square picture in twips.
    static constexpr int kPictureTwips = 2160;

    explicit frmSplash(const ScreenSource& screen = primaryScreenMetrics, QWidget* parent = nullptr);
    ~frmSplash() override;
    frmSplash(const frmSplash&) = delete;
    frmSplash& operator=(const frmSplash&) = delete;

    // "Version major.minor.revision" of `version` ("1.0.4" gives "Version 1.0.4"; missing parts
    // read 0).
    static QString versionLine(const QString& version);

    // The program's picture at `side` logical pixels, drawn for `devicePixelRatio`.
    static QPixmap drawPicture(int side, qreal devicePixelRatio);

private:
    void placeOnScreen(const ScreenMetrics& metrics);

    std::unique_ptr<Ui::frmSplash> m_ui;
};

} // namespace talvo::ui
