// SPDX-License-Identifier: GPL-3.0-or-later
// The splash window on screens of several sizes, resolutions and places on the desktop.
#include "ui/frmSplash.h"

#include "support/TalvoTest.h"
#include "ui/UiTestSupport.h"

#include <QFrame>
#include <QLabel>

namespace talvo::test {
namespace {

using ui::frmSplash;
using ui::ScreenMetrics;

// Looks up a descendant of window by both type and object name; it yields nullptr when none
// matches, so callers assert before dereferencing.
template <typename T> T* control(QWidget& window, const char* name) {
    return window.findChild<T*>(QString::fromLatin1(name));
}

// All five labels and the frame must exist, only lblWarning starts empty, and Image1 must hold a
// pixmap. Each label must have fraWarning as an ancestor, so the frame encloses every one of them.
TEST(frmSplashTest, ItsControlsCarryTheirNamesAndTexts) {
    frmSplash splash;
    EXPECT_EQ(splash.objectName(), QStringLiteral("frmSplash"));
    for (const char* name : {"lblVersion", "lblCompany", "lblCopyright", "lblWarning", "Image1"})
        ASSERT_NE(control<QLabel>(splash, name), nullptr) << name;
    ASSERT_NE(control<QFrame>(splash, "fraWarning"), nullptr);

    EXPECT_EQ(control<QLabel>(splash, "lblVersion")->text(), QStringLiteral("Version 1.0.4"));
    EXPECT_FALSE(control<QLabel>(splash, "lblCompany")->text().isEmpty());
    EXPECT_FALSE(control<QLabel>(splash, "lblCopyright")->text().isEmpty());
    EXPECT_TRUE(control<QLabel>(splash, "lblWarning")->text().isEmpty());
    EXPECT_FALSE(control<QLabel>(splash, "Image1")->pixmap().isNull()) << "the picture is drawn, not loaded";
    for (const char* name : {"lblVersion", "lblCompany", "lblCopyright", "lblWarning", "Image1"})
        EXPECT_TRUE(control<QFrame>(splash, "fraWarning")->isAncestorOf(control<QLabel>(splash, name)))
            << name << " sits inside the frame";
}

// versionLine pads a version to three dot-separated parts, so "3" becomes "Version 3.0.0", while
// parts already given are kept as written, such as the 13 in 2.13.0.
TEST(frmSplashTest, VersionLineTakesThreeParts) {
    const struct {
        const char* version;
        const char* line;
    } cases[] = {{"1.0.4", "Version 1.0.4"}, {"2.13.0", "Version 2.13.0"}, {"3", "Version 3.0.0"}};
    for (const auto& c : cases)
        EXPECT_EQ(frmSplash::versionLine(QString::fromLatin1(c.version)), QString::fromLatin1(c.line)) << c.version;
}

// For each screen the height must equal kHeightTwips converted at the vertical DPI, while the
// width need only reach kWidthTwips at the horizontal DPI. The screens with non-zero or negative
// origins check that centring adds the screen's own x and y.
TEST(frmSplashTest, ItIs6780TwipsHighAndCentredOnItsScreen) {
    const struct {
        const char* name;
        ScreenMetrics screen;
    } cases[] = {
        {"1280 x 1024 at 96 DPI", {QRect(0, 0, 1280, 1024), 96, 96}},
        {"1920 x 1080 at 144 DPI", {QRect(0, 0, 1920, 1080), 144, 144}},
        {"a second screen right of the first", {QRect(1920, 0, 2560, 1440), 96, 96}},
        {"a screen above another", {QRect(0, -1200, 1600, 1200), 120, 120}},
        {"pixels taller than wide", {QRect(0, 0, 1600, 1200), 96, 120}},
    };
    for (const auto& c : cases) {
        // The constructor takes a function returning the screen metrics, so each case supplies its
        // own screen in place of the desktop's.
        frmSplash splash([&c] { return c.screen; });
        // The 96 by 120 DPI case shows that the height follows dpiY alone.
        const int expectedHeight = ui::twipsToPixels(frmSplash::kHeightTwips, c.screen.dpiY);
        EXPECT_EQ(splash.height(), expectedHeight) << c.name;
        EXPECT_GE(splash.width(), ui::twipsToPixels(frmSplash::kWidthTwips, c.screen.dpiX)) << c.name;
        const QRect& area = c.screen.geometry;
        // Integer division rounds the half margin down when the free space is odd, and the window
        // must be placed the same way.
        EXPECT_EQ(splash.x(), area.x() + (area.width() - splash.width()) / 2) << c.name;
        EXPECT_EQ(splash.y(), area.y() + (area.height() - expectedHeight) / 2) << c.name;
    }
}

// The window is shown and events processed so the layout settles before any size is read; labels
// with no text are skipped.
TEST(frmSplashTest, EveryTextFitsItsLabel) {
    frmSplash splash([] { return ScreenMetrics{QRect(0, 0, 1280, 1024), 96, 96}; });
    splash.show();
    QCoreApplication::processEvents();
    for (QLabel* label : splash.findChildren<QLabel*>()) {
        if (label->text().isEmpty())
            continue;
        // A word-wrapping label needs only its minimum width and the height its text takes at its
        // current width; a label that does not wrap needs its full size hint.
        const QSize needed = label->wordWrap()
                                 ? QSize(label->minimumSizeHint().width(), label->heightForWidth(label->width()))
                                 : label->sizeHint();
        EXPECT_GE(label->width(), needed.width()) << label->objectName().toStdString() << " is cut on the right";
        EXPECT_GE(label->height(), needed.height()) << label->objectName().toStdString() << " is cut at the bottom";
        // The label's rectangle, mapped into window coordinates, must lie wholly within the
        // window.
        const QRect inWindow(label->mapTo(&splash, QPoint(0, 0)), label->size());
        EXPECT_TRUE(splash.rect().contains(inWindow))
            << label->objectName().toStdString() << " lies outside the window";
    }
}

} // namespace
} // namespace talvo::test
