// SPDX-License-Identifier: GPL-3.0-or-later
// The quick start guide: where it goes beside a main window on screens of several sizes and
// densities, and its check box writing ShowQuickStart to the store at once.
#include "ui/frmQuickStart.h"

#include "config/modRegistry.h"
#include "support/TalvoTest.h"
#include "ui/UiTestSupport.h"
#include "ui/frmMain.h"

#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <optional>

namespace talvo::test {
namespace {

using ui::frmMain;
using ui::frmQuickStart;
using ui::ScreenMetrics;

// Each test builds its forms through open(); the members keep them alive until the next open()
// replaces them or the fixture is torn down.
class frmQuickStartTest : public TalvoTest {
protected:
    // The main window loaded (and so placed) on `screen`, and the guide loaded beside it.
    void open(const ScreenMetrics& screen, std::optional<QPoint> moveMainTo = std::nullopt) {
        // Both lambdas below return m_screen as it stands when they are called, so it is set
        // before either form is built.
        m_screen = screen;
        m_main = std::make_unique<frmMain>(&QDateTime::currentDateTime, [this] { return m_screen; });
        // Form_Load places the main window first; the optional move comes after that but before
        // the guide loads, so the guide is placed against the moved position, as the last place
        // case expects.
        m_main->Form_Load();
        if (moveMainTo)
            m_main->move(*moveMainTo);
        m_guide = std::make_unique<frmQuickStart>([this] { return m_screen; });
        m_guide->Form_Load(*m_main);
    }

    QCheckBox* chkShow() const { return m_guide->findChild<QCheckBox*>(QStringLiteral("chkShow")); }

    // ShowQuickStart as the settings file on disk holds it, or nothing.
    QString storedOnDisk() const {
        // Reads the file straight from disk, not through the setting functions, and returns what
        // follows the 15 characters of "ShowQuickStart=" on the first matching line.
        for (const QByteArray& line : readFile(homePath(QString::fromLatin1(kSettingsFileName))).split('\n'))
            if (line.trimmed().startsWith("ShowQuickStart="))
                return QString::fromUtf8(line.trimmed().mid(15));
        // An empty result never equals "0" or "1", so a missing key fails the tests' comparisons.
        return QString();
    }

    ScreenMetrics m_screen;
    std::unique_ptr<frmMain> m_main;
    std::unique_ptr<frmQuickStart> m_guide;
};

struct PlaceCase {
    const char* name;
    ScreenMetrics screen;
    std::optional<QPoint> moveMainTo;
    int gapPixels; // 100 twips at the screen's DPI
    QPoint mainTopLeft;
};

// The expected positions are 390, 145 twips on the medium screens, scaled by DPI/1440 and rounded:
// at 96 DPI 26, 9.67→10; at 144 DPI 39, 14.5→15; at 192 DPI 52, 19.33→19, plus the second screen's
// left edge 1920, giving 1972. The 100-twip gap scales the same way: 6.67→7, 10, 13.33→13.
const PlaceCase kPlaceCases[] = {
    // 600 px at 96 DPI is 9000 twips: the main window sits at 390, 145 twips.
    {"96 dpi, medium screen", {QRect(0, 0, 1024, 600), 96, 96}, std::nullopt, 7, {26, 10}},
    // 400 px at 96 DPI is 6000 twips: the main window sits at 1020, 840 twips.
    {"96 dpi, small screen", {QRect(0, 0, 640, 400), 96, 96}, std::nullopt, 7, {68, 56}},
    // 800 px at 144 DPI is 8000 twips.
    {"144 dpi, medium screen", {QRect(0, 0, 1280, 800), 144, 144}, std::nullopt, 10, {39, 15}},
    {"192 dpi, second screen", {QRect(1920, 0, 1600, 1000), 192, 192}, std::nullopt, 13, {1972, 19}},
    {"main window moved by the user", {QRect(0, 0, 1920, 1080), 96, 96}, QPoint(300, 211), 7, {300, 211}},
};

TEST_F(frmQuickStartTest, SitsBesideTheMainWindowAndLevelWithItsTop) {
    for (const PlaceCase& c : kPlaceCases) {
        // All cases share one test, so the trace names the case in any failure message.
        SCOPED_TRACE(c.name);
        open(c.screen, c.moveMainTo);
        const QRect main = m_main->frameGeometry();
        const QRect guide = m_guide->frameGeometry();
        EXPECT_EQ(main.topLeft(), c.mainTopLeft);
        // Frame geometries are compared, so the gap runs from one past the main window's outer
        // right edge, borders included, to the guide's outer left edge.
        EXPECT_EQ(guide.left() - (main.left() + main.width()), c.gapPixels);
        EXPECT_EQ(guide.top(), main.top());
    }
}

struct ShowCase {
    const char* name;
    qint16 atLoad;
    int clicks;
    bool checkedAtLoad;
    qint16 after;
};

const ShowCase kShowCases[] = {
    {"shown, unchecked once", 1, 1, true, 0},
    {"not shown, checked once", 0, 1, false, 1},
    {"shown, unchecked and checked again", 1, 2, true, 1},
    {"not shown, left alone", 0, 0, false, 0},
};

TEST_F(frmQuickStartTest, TheBoxStoresShowQuickStartAtOnce) {
    for (const ShowCase& c : kShowCases) {
        SCOPED_TRACE(c.name);
        // The store and gSettings both start from atLoad, so no case inherits the value the clicks
        // of the case before left behind.
        ASSERT_TRUE(
            WriteSetting(QString::fromLatin1(kOptionsSection), QStringLiteral("ShowQuickStart"), qint64(c.atLoad)));
        gSettings.ShowQuickStart = c.atLoad;
        open({QRect(0, 0, 1920, 1080), 96, 96});
        // The form is shown and exposed before any click, because QTest mouse events need a
        // visible widget.
        m_guide->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_guide.get()));
        ASSERT_NE(chkShow(), nullptr);
        EXPECT_EQ(chkShow()->isChecked(), c.checkedAtLoad);

        for (int i = 0; i < c.clicks; ++i)
            QTest::mouseClick(chkShow(), Qt::LeftButton, {}, QPoint(8, chkShow()->height() / 2));

        // In memory for the start-up, and on disk before the window goes.
        EXPECT_EQ(gSettings.ShowQuickStart, c.after);
        // storedOnDisk reads the file itself, so this passes only if the click's value was already
        // written out.
        EXPECT_EQ(storedOnDisk(), QString::number(c.after));
        // The default of 1 differs from 0, so the cases ending at 0 also show the key is present
        // in the store.
        EXPECT_EQ(ReadSetting(QString::fromLatin1(kOptionsSection), QStringLiteral("ShowQuickStart"), 1),
                  QString::number(c.after));
    }
}

TEST_F(frmQuickStartTest, HoldsTheFiveStepsInOrder) {
    open({QRect(0, 0, 1920, 1080), 96, 96});
    const struct {
        const char* label;
        const char* text;
    } expected[] = {
        {"lblHeading", "Getting Started \u2014 Five Simple Steps!"},
        {"lblStep1", "1. Enable Message Archiving"},
        {"lblStep2", "2. Restart Internet Mail Service"},
        {"lblStep3", "3. Configure TALVO"},
        {"lblStep4", "4. Add Words to Look For"},
        {"lblStep5", "5. Run TALVO"},
        {"lblStep5Text", "Click on the Process button."},
        {"lblCongratulations", "Congratulations"},
        {"lblThatsAll", ", that's all there is to it!"},
    };
    EXPECT_EQ(m_guide->windowTitle(), QStringLiteral("Varnholt TALVO Quick Start"));
    // Starts below any real top, so the first label always passes.
    int previousTop = -1;
    // Labels are read only once the window is shown and exposed, so the layout has already placed
    // them.
    m_guide->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_guide.get()));
    for (const auto& e : expected) {
        const auto* label = m_guide->findChild<QLabel*>(QString::fromLatin1(e.label));
        ASSERT_NE(label, nullptr) << e.label;
        EXPECT_EQ(label->text(), QString::fromUtf8(e.text)) << e.label;
        // Positions are mapped to the window's coordinates, because labels may sit inside nested
        // widgets with their own origins.
        const int top = label->mapTo(m_guide.get(), QPoint(0, 0)).y();
        if (QLatin1String(e.label) != QLatin1String("lblThatsAll")) { // beside Congratulations
            EXPECT_GT(top, previousTop) << e.label << " is not below the one before it";
        }
        previousTop = top;
    }
    EXPECT_EQ(chkShow()->text(), QStringLiteral("&Show Quick Start next time TALVO is run."));
    EXPECT_EQ(chkShow()->toolTip(), QStringLiteral("Show or hide the Quick Start Guide."));
}

} // namespace
} // namespace talvo::test
