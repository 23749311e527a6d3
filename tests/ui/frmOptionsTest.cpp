// SPDX-License-Identifier: GPL-3.0-or-later
// The options dialog driven through its controls: the enabling rules of the holding directories,
// the folder chooser answered from a script, the scan-interval rule, Apply's checks with their
// one message box, what reaches the record and the store, OK and Cancel, and the profile and
// address checks against the built-in "Local Outbox" profile.
#include "ui/frmOptions.h"

#include "config/modRegistry.h"
#include "mail/modCDOParts.h"
#include "support/TalvoTest.h"
#include "ui/AuxiliaryWindows.h"
#include "ui/BrowseForFolder.h"
#include "ui/UiTestSupport.h"
#include "ui/frmMain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <deque>
#include <functional>
#include <memory>

namespace talvo::test {
namespace {

using ui::frmOptions;

// A fixed 1920 by 1080 screen rectangle, handed to every dialog and window through a callback so
// that centring is computed against the same geometry on any machine; its centre, as QRect
// computes it, is (959, 539).
const ui::ScreenMetrics kScreen{QRect(0, 0, 1920, 1080), 96, 96};

// Answers the folder chooser from a script (an empty answer is a cancel) and records who asked.
class ScriptedFolders final : public ui::BrowseForFolder {
public:
    // Records the owner and the title before looking at the script, so a call made after the
    // answers run out is still counted; with the queue empty it returns an empty string, which the
    // dialog sees the same way as a cancelled chooser.
    QString browseForFolder(QWidget* owner, const QString& title) override {
        owners.push_back(owner);
        titles.push_back(title);
        if (answers.empty())
            return QString();
        QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Consumed from the front, one answer per call; the fixture keeps one instance across every
    // dialog it opens, so tests refill it and clear the two records below between cases.
    std::deque<QString> answers;
    std::vector<QWidget*> owners;
    QStringList titles;
};

// The one section name used both for writing the store in the tests and for reading it back in
// stored().
QString section() {
    return QString::fromLatin1(kOptionsSection);
}

QString stored(const char* key) {
    return ReadSetting(section(), QString::fromLatin1(key), QStringLiteral("<none>"));
}

class frmOptionsTest : public TalvoTest {
protected:
    // Creates the four directories under the home path that configure() points at, so the
    // existence checks of Apply pass; it then loads one active critical word and marks both word
    // lists as loaded.
    void SetUp() override {
        TalvoTest::SetUp();
        // ASSERT_TRUE inside SetUp ends SetUp at the first directory that cannot be made, so the
        // test body is not run on a half-built home.
        for (const char* d : {"in", "out", "held-in", "held-out"})
            ASSERT_TRUE(QDir().mkpath(homePath(QString::fromLatin1(d))));
        configure();
        WordRecord r;
        r.setWord(QStringLiteral("merger"));
        r.Active = true;
        // The count is set by hand to match the single entry pushed just above.
        gCriticalWords.push_back(r);
        gCriticalWordCount = 1;
        gCriticalListStatus.state = WordListLoadStatus::State::Loaded;
        gProfanityListStatus.state = WordListLoadStatus::State::Loaded;
    }

    // A configuration that passes every check (with the word list of SetUp).
    void configure() {
        // Starting from a default record keeps values left by a previous table case, or by an
        // earlier edit in the same test, from leaking into the next dialog; every path ends with a
        // separator.
        gSettings = SettingsRecord();
        gSettings.InboundEmailDirectory = homePath(QStringLiteral("in/"));
        gSettings.OutboundEmailDirectory = homePath(QStringLiteral("out/"));
        gSettings.MoveToDirectoryIn = homePath(QStringLiteral("held-in/"));
        gSettings.MoveToDirectoryOut = homePath(QStringLiteral("held-out/"));
        gSettings.ProcessInDirectory = true;
        gSettings.ProcessOutnDirectory = true;
        gSettings.Move = true;
        gSettings.MessageForwardTo = QStringLiteral("audit@example.org");
        gSettings.ProfileName = QStringLiteral("Local Outbox");
        gSettings.SendLogEvents = false;
    }

    // The dialog is destroyed before the session is logged off and before the base fixture tears
    // down the home it was reading from.
    void TearDown() override {
        m_dialog.reset();
        LogoffSession();
        TalvoTest::TearDown();
    }

public: // the table rows below edit the dialog through the fixture
    using TalvoTest::homePath;

    // Each call replaces the previous dialog, destroying it, so a table loop gets a fresh dialog
    // that reads the record as the case just set it; the folder script is shared by every dialog.
    frmOptions& open() {
        m_dialog = std::make_unique<frmOptions>(m_folders, [] { return kScreen; });
        return *m_dialog;
    }

    // Uses a non-fatal expectation so a missing control is reported by name while the test carries
    // on; the pointer returned in that case is null.
    template <class T> T* control(const char* name) const {
        T* found = m_dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit* box(const char* name) const { return control<QLineEdit>(name); }
    QCheckBox* check(const char* name) const { return control<QCheckBox>(name); }

    // The texts of the message boxes asked so far under `title`.
    QStringList askedUnder(const char* title) const {
        QStringList texts;
        for (const MessageBoxRequest& r : m_dialogs.asked)
            if (r.title == QString::fromLatin1(title))
                texts << r.text;
        return texts;
    }

    // Declared before m_dialog, so members are destroyed in reverse and the dialog goes before the
    // chooser it was built with.
    ScriptedFolders m_folders;
    std::unique_ptr<frmOptions> m_dialog;
};

TEST_F(frmOptionsTest, EveryControlCarriesItsNameCaptionAndToolTip) {
    open();
    EXPECT_EQ(m_dialog->windowTitle(), QStringLiteral("Options"));
    struct Case {
        const char* name;
        const char* caption; // the control's text, or its label's
    };
    const Case cases[] = {
        {"chkIn", "Process &Inbound"},
        {"chkOut", "Process &Outbound"},
        {"chkEventLog", "&Log Events"},
        {"chkStatusMessages", "Se&nd Status Msgs."},
        {"optDelete", "&Delete"},
        {"optMoveAfter", "&Move processed files to:"},
        {"chkFowardAttachments", "&Forward Attachments"},
        {"chkLoadQuickStart", "Show &Quick Start"},
        {"cmdApply", "&Apply"},
        {"cmdCancel", "&Cancel"},
        {"cmdOK", "&OK"},
        {"txtProfile", "&Profile:"},
        {"txtForwardTo", "&E-Mail Address:"},
        {"txtMoveToDirectoryIn", "I&n:"},
        {"txtMoveToDirectoryOut", "O&ut:"},
        {"txtScanInterval", "Scan Inter&val:"},
        {"txtClaimTimeout", "Claim &timeout (seconds):"},
        {"optGatewayFormat", "&Gateway archive (mail after the marker)"},
        {"optPlainFormat", "Plain messages (Maildi&r, .eml)"},
        {"chkSearchDecodedText", "Search decoded te&xt and attachments"},
        {"chkIncludeEvidence", "Show &where the word was found in the alert"},
    };
    for (const Case& c : cases) {
        // A control's caption is its own button text, replaced by the text of any label that names
        // it as buddy; line edits have no text of their own, so their caption comes only from the
        // label.
        QWidget* w = m_dialog->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr) << c.name;
        QString caption;
        // qobject_cast to QAbstractButton covers the check boxes, radio buttons and push buttons
        // of the table alike.
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            caption = b->text();
        for (QLabel* l : m_dialog->findChildren<QLabel*>())
            if (l->buddy() == w)
                caption = l->text();
        EXPECT_EQ(caption, QString::fromLatin1(c.caption)) << c.name;
        EXPECT_FALSE(w->toolTip().isEmpty()) << c.name;
    }
    // These controls are checked for a tool tip only, as they carry no caption.
    for (const char* name : {"txtBody", "txtSubject", "txtIndir", "txtOutdir", "imgBrowseIn", "imgBrowseOut",
                             "imgMoveIn", "imgMoveOut", "imgBrowseForProfile"}) {
        QWidget* w = m_dialog->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr) << name;
        EXPECT_FALSE(w->toolTip().isEmpty()) << name;
    }
    EXPECT_EQ(control<QWidget>("chkLoadQuickStart")->toolTip(), QStringLiteral("Show or hide the Quick Start Guide."));
    EXPECT_EQ(box("txtScanInterval")->toolTip(), QStringLiteral("Enter scan interval in seconds."));
    // The further settings sit in their own group below the disposal frame.
    QWidget* further = control<QWidget>("fraFurtherSettings");
    EXPECT_TRUE(further->isAncestorOf(box("txtClaimTimeout")));
    // The dialog is shown before geometry is compared, because Qt lays out its widgets when they
    // are shown and positions read earlier need not be final.
    m_dialog->show();
    EXPECT_GT(further->geometry().top(), control<QWidget>("Frame1")->geometry().bottom());
}

TEST_F(frmOptionsTest, OpensWithTheRecordAndCentred) {
    gSettings.ScanInterval = 45;
    gSettings.ClaimTimeout = 120;
    gSettings.MessageFormat = MessageFileFormat::Plain;
    // ShowQuickStart is held as a number; 0 leaves the Quick Start box unchecked.
    gSettings.ShowQuickStart = 0;
    gSettings.ForwardAttachments = false;
    gSettings.SendStatusMessages = true;
    gSettings.IncludeEvidence = false;
    open();
    EXPECT_EQ(box("txtIndir")->text(), homePath(QStringLiteral("in/")));
    // The record was reset to its defaults in SetUp and this test never sets the flag, so the box
    // shows the default record's value.
    EXPECT_TRUE(check("chkSearchDecodedText")->isChecked());
    EXPECT_FALSE(check("chkIncludeEvidence")->isChecked());
    EXPECT_EQ(box("txtScanInterval")->text(), QStringLiteral("45"));
    EXPECT_EQ(box("txtClaimTimeout")->text(), QStringLiteral("120"));
    EXPECT_FALSE(check("chkLoadQuickStart")->isChecked());
    EXPECT_FALSE(check("chkFowardAttachments")->isChecked());
    EXPECT_TRUE(check("chkStatusMessages")->isChecked());
    EXPECT_TRUE(check("chkIn")->isChecked());
    EXPECT_TRUE(control<QRadioButton>("optMoveAfter")->isChecked());
    EXPECT_TRUE(control<QRadioButton>("optPlainFormat")->isChecked());
    EXPECT_FALSE(control<QRadioButton>("optGatewayFormat")->isChecked());
    const QRect frame = m_dialog->geometry();
    // Both centres are compared with a tolerance of 2 pixels, so an odd difference in width or
    // height that cannot be split evenly still passes.
    EXPECT_NEAR(frame.center().x(), kScreen.geometry.center().x(), 2);
    EXPECT_NEAR(frame.center().y(), kScreen.geometry.center().y(), 2);
    // Opening the dialog on a valid record must ask nothing.
    EXPECT_TRUE(m_dialogs.asked.empty());
}

// The holding boxes: enabled and white only when their directory is processed and files move.
TEST_F(frmOptionsTest, HoldingBoxesFollowTheirCheckBoxAndTheDisposal) {
    struct Case {
        bool in, out, move;
        bool inEnabled, outEnabled;
    };
    // With move on, each holding box follows only its own process flag; with move off, both stay
    // disabled whatever the flags say.
    const Case cases[] = {
        {true, true, true, true, true},     {true, false, true, true, false},  {false, true, true, false, true},
        {false, false, true, false, false}, {true, true, false, false, false},
    };
    const QColor white(0xFF, 0xFF, 0xFF);
    // Enabled boxes must be white; disabled ones take the button face colour of the application
    // palette, read from the colour group that matches the box's state.
    const QColor face = QApplication::palette().color(QPalette::Active, QPalette::Button);
    for (const Case& c : cases) {
        const std::string name =
            "in " + std::to_string(c.in) + " out " + std::to_string(c.out) + " move " + std::to_string(c.move);
        gSettings.ProcessInDirectory = c.in;
        gSettings.ProcessOutnDirectory = c.out;
        gSettings.Move = c.move;
        open();
        for (auto [boxName, enabled] :
             {std::pair{"txtMoveToDirectoryIn", c.inEnabled}, std::pair{"txtMoveToDirectoryOut", c.outEnabled}}) {
            QLineEdit* b = box(boxName);
            EXPECT_EQ(b->isEnabled(), enabled) << name << " " << boxName;
            EXPECT_EQ(b->palette().color(b->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Base),
                      enabled ? white : face)
                << name << " " << boxName;
        }
        // Delete greys both; Move enables each box whose directory is processed.
        QTest::mouseClick(control<QRadioButton>("optDelete"), Qt::LeftButton);
        EXPECT_FALSE(box("txtMoveToDirectoryIn")->isEnabled()) << name;
        EXPECT_FALSE(box("txtMoveToDirectoryOut")->isEnabled()) << name;
        // Choosing Move again brings back each box whose process box is still checked, here still
        // the values read from the record.
        QTest::mouseClick(control<QRadioButton>("optMoveAfter"), Qt::LeftButton);
        EXPECT_EQ(box("txtMoveToDirectoryIn")->isEnabled(), c.in) << name;
        EXPECT_EQ(box("txtMoveToDirectoryOut")->isEnabled(), c.out) << name;
        // A check box switched on enables its box at once.
        check("chkOut")->setChecked(true);
        EXPECT_TRUE(box("txtMoveToDirectoryOut")->isEnabled()) << name;
    }
}

TEST_F(frmOptionsTest, ClearingTheInboundDirectoryUnchecksItButNotTheOutbound) {
    open();
    // Text of blanks only counts as a cleared directory: the inbound box is unchecked and its
    // holding box disabled, while clearing the outbound text leaves chkOut as it was.
    box("txtIndir")->setText(QStringLiteral("   "));
    EXPECT_FALSE(check("chkIn")->isChecked());
    EXPECT_FALSE(box("txtMoveToDirectoryIn")->isEnabled());
    box("txtOutdir")->clear();
    EXPECT_TRUE(check("chkOut")->isChecked());
}

TEST_F(frmOptionsTest, BrowseImagesFillTheirBoxWithTheirOwnSeparatorRule) {
    struct Case {
        const char* image;
        QString answer; // empty: the chooser is cancelled
        const char* box;
        QString expected;
        const char* checkBox; // checked by a choice, or null
    };
    // Inbound and inbound holding answers gain a trailing "/", the outbound answer is kept as
    // given, and an outbound holding answer that already ends in "/" stays unchanged; a cancel
    // leaves the old text, and only the two directory choosers check their process box.
    const Case cases[] = {
        {"imgBrowseIn", QStringLiteral("/srv/archive/in"), "txtIndir", QStringLiteral("/srv/archive/in/"), "chkIn"},
        {"imgBrowseIn", QString(), "txtIndir", QStringLiteral("/old/in/"), nullptr},
        {"imgBrowseOut", QStringLiteral("/srv/archive/out"), "txtOutdir", QStringLiteral("/srv/archive/out"), "chkOut"},
        {"imgBrowseOut", QString(), "txtOutdir", QStringLiteral("/old/out/"), nullptr},
        {"imgMoveIn", QStringLiteral("/srv/held"), "txtMoveToDirectoryIn", QStringLiteral("/srv/held/"), nullptr},
        {"imgMoveIn", QString(), "txtMoveToDirectoryIn", QStringLiteral("/old/held-in/"), nullptr},
        {"imgMoveOut", QStringLiteral("/srv/held-out/"), "txtMoveToDirectoryOut", QStringLiteral("/srv/held-out/"),
         nullptr},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.image) + " answering \"" + c.answer.toStdString() + "\"";
        // Both process flags start off, so any check seen afterwards can only have come from the
        // choice.
        gSettings.InboundEmailDirectory = QStringLiteral("/old/in/");
        gSettings.OutboundEmailDirectory = QStringLiteral("/old/out/");
        gSettings.MoveToDirectoryIn = QStringLiteral("/old/held-in/");
        gSettings.ProcessInDirectory = false;
        gSettings.ProcessOutnDirectory = false;
        open();
        // One answer per case; the records are cleared because m_folders outlives each dialog.
        m_folders.answers = {c.answer};
        m_folders.owners.clear();
        m_folders.titles.clear();
        QTest::mouseClick(control<QToolButton>(c.image), Qt::LeftButton);
        // Exactly one chooser request per click, owned by the dialog and asked with an empty
        // title.
        ASSERT_EQ(m_folders.owners.size(), 1u) << name;
        EXPECT_EQ(m_folders.owners[0], m_dialog.get()) << name;
        EXPECT_EQ(m_folders.titles[0], QString()) << name;
        EXPECT_EQ(box(c.box)->text(), c.expected) << name;
        for (const char* k : {"chkIn", "chkOut"})
            EXPECT_EQ(check(k)->isChecked(), c.checkBox && std::string_view(k) == c.checkBox) << name << " " << k;
    }
}

TEST_F(frmOptionsTest, ScanIntervalAcceptsOnlyNumbers) {
    struct Case {
        QString typed;
        QString shown;
        qint32 applied;
        bool complaint;
    };
    // A refused entry shows "600" and applies 600 even though the record held 45; "99999999999" is
    // larger than the qint32 maximum of 2147483647 and is refused; " 30 " is shown trimmed and
    // "2.5" is shown and applied as 2.
    const Case cases[] = {
        {QStringLiteral("12a"), QStringLiteral("600"), 600, true},
        {QString(), QStringLiteral("600"), 600, true},
        {QStringLiteral("99999999999"), QStringLiteral("600"), 600, true},
        {QStringLiteral("750"), QStringLiteral("750"), 750, false},
        {QStringLiteral(" 30 "), QStringLiteral("30"), 30, false},
        {QStringLiteral("2.5"), QStringLiteral("2"), 2, false},
    };
    for (const Case& c : cases) {
        const std::string name = "\"" + c.typed.toStdString() + "\"";
        gSettings.ScanInterval = 45;
        open();
        // Boxes asked while the dialog opens are dropped so only the reaction to the typed text is
        // counted.
        m_dialogs.asked.clear();
        box("txtScanInterval")->setText(c.typed);
        EXPECT_EQ(box("txtScanInterval")->text(), c.shown) << name;
        const QStringList complaints = askedUnder("Please enter only numbers");
        if (c.complaint) {
            ASSERT_EQ(m_dialogs.asked.size(), 1u) << name;
            // The complaint repeats the text as typed, so an empty entry gives a message that
            // starts with " is not".
            EXPECT_EQ(
                complaints,
                QStringList{c.typed + QStringLiteral(" is not a valid number. Please enter a number of seconds.")})
                << name;
            EXPECT_EQ(m_dialogs.asked[0].icon, MsgBoxIcon::Information) << name;
        } else {
            EXPECT_TRUE(m_dialogs.asked.empty()) << name;
        }
        // Typing alone must not touch the record; only cmdApply_Click copies the box into it.
        EXPECT_EQ(gSettings.ScanInterval, 45) << name << ": the record changes on Apply only";
        m_dialog->cmdApply_Click();
        EXPECT_EQ(gSettings.ScanInterval, c.applied) << name;
    }
}

// Apply: what needs attention is listed in one box; the record keeps the values; the store is
// written only when nothing needs attention.
TEST_F(frmOptionsTest, ApplyChecksListWhatNeedsAttention) {
    struct Case {
        const char* name;
        std::function<void(frmOptionsTest&)> edit;
        QString message; // under "Configuration needs attention...", empty for none
        bool inboundInRecord;
        bool outboundInRecord;
    };
    // A path under the home that SetUp never creates.
    const auto missing = [](frmOptionsTest& t) { return t.homePath(QStringLiteral("missing/")); };
    // Each line of the message ends in "\r" except the address line; a missing holding directory
    // clears its process flag in the record, and when outbound and its holding directory are both
    // missing only the outbound line appears.
    const Case cases[] = {
        {"AllInOrder", [](frmOptionsTest&) {}, QString(), true, true},
        {"MissingInbound", [&](frmOptionsTest& t) { t.box("txtIndir")->setText(missing(t)); },
         QStringLiteral("The directory for inbound mail does not exist.\r"), false, true},
        {"MissingInboundHolding", [&](frmOptionsTest& t) { t.box("txtMoveToDirectoryIn")->setText(missing(t)); },
         QStringLiteral("The directory to move inbound mail to does not exist.\r"), false, true},
        {"MissingOutboundAndHoldingOut",
         [&](frmOptionsTest& t) {
             t.box("txtOutdir")->setText(missing(t));
             t.box("txtMoveToDirectoryOut")->setText(missing(t));
         },
         QStringLiteral("The directory for outbound mail does not exist.\r"), true, false},
        {"MissingOutboundHolding", [&](frmOptionsTest& t) { t.box("txtMoveToDirectoryOut")->setText(missing(t)); },
         QStringLiteral("The directory to move outbound mail to does not exist.\r"), true, false},
        {"DeletingNeedsNoHolding",
         [&](frmOptionsTest& t) {
             t.box("txtMoveToDirectoryIn")->setText(missing(t));
             t.control<QRadioButton>("optDelete")->setChecked(true);
         },
         QString(), true, true},
        {"UncheckedMissingInboundIsNoMatter",
         [&](frmOptionsTest& t) {
             t.check("chkIn")->setChecked(false);
             t.box("txtIndir")->setText(missing(t));
         },
         QString(), false, true},
        {"EmptyProfileAndAddress",
         [](frmOptionsTest& t) {
             t.box("txtProfile")->clear();
             t.box("txtForwardTo")->clear();
         },
         QStringLiteral("The Profile must be a valid profile.\rThe E-mail address needs to be valid."), true, true},
        {"UnresolvedAddress", [](frmOptionsTest& t) { t.box("txtForwardTo")->setText(QStringLiteral("nobody")); },
         QStringLiteral("The E-mail address needs to be valid."), true, true},
        {"ClaimTimeoutEmpty", [](frmOptionsTest& t) { t.box("txtClaimTimeout")->clear(); },
         QStringLiteral("The claim timeout must be a whole number of seconds greater than 0.\r"), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is primed with an old subject before each case so the test can tell whether
        // this Apply wrote it.
        WriteSetting(section(), QStringLiteral("MessageSubject"), QStringLiteral("old subject"));
        configure();
        open();
        box("txtSubject")->setText(QStringLiteral("new subject"));
        // The claim timeout is set before the case's edit so that ClaimTimeoutEmpty can clear it
        // afterwards.
        box("txtClaimTimeout")->setText(QStringLiteral("90"));
        c.edit(*this);
        // Boxes raised by the edits themselves are dropped so only Apply's boxes are counted.
        m_dialogs.asked.clear();
        m_dialog->cmdApply_Click();

        const QStringList boxes = askedUnder("Configuration needs attention...");
        if (c.message.isEmpty()) {
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
            EXPECT_FALSE(m_dialog->needsAttention());
            EXPECT_EQ(stored("MessageSubject"), QStringLiteral("new subject")) << "saved";
        } else {
            EXPECT_EQ(boxes, QStringList{c.message});
            EXPECT_TRUE(m_dialog->needsAttention());
            EXPECT_EQ(stored("MessageSubject"), QStringLiteral("old subject")) << "nothing saved";
        }
        // The record takes the dialog's values whether or not anything needs attention; only the
        // store write depends on the checks.
        EXPECT_EQ(gSettings.MessageSubject, QStringLiteral("new subject")) << "the record keeps the values";
        EXPECT_EQ(gSettings.ProcessInDirectory, c.inboundInRecord);
        EXPECT_EQ(gSettings.ProcessOutnDirectory, c.outboundInRecord);
        EXPECT_FALSE(gCancel) << "a refused logon in the dialog leaves no cancel request";
        // The ternary makes the check pass for any other title, so only boxes under the attention
        // title must use the Information icon.
        for (const MessageBoxRequest& r : m_dialogs.asked)
            EXPECT_EQ(r.title == QStringLiteral("Configuration needs attention...") ? r.icon : MsgBoxIcon::Information,
                      MsgBoxIcon::Information);
    }
}

TEST_F(frmOptionsTest, ApplyCopiesEveryControlIntoTheRecordAndStore) {
    open();
    // The paths are typed without a trailing separator; the record and the store must both receive
    // them with "/" appended.
    box("txtIndir")->setText(homePath(QStringLiteral("in")));
    box("txtMoveToDirectoryOut")->setText(homePath(QStringLiteral("held-out")));
    check("chkLoadQuickStart")->setChecked(false);
    check("chkEventLog")->setChecked(false);
    check("chkFowardAttachments")->setChecked(false);
    check("chkStatusMessages")->setChecked(true);
    check("chkSearchDecodedText")->setChecked(false);
    box("txtBody")->setText(QStringLiteral("Look at this."));
    box("txtClaimTimeout")->setText(QStringLiteral("900"));
    box("txtScanInterval")->setText(QStringLiteral("120"));
    control<QRadioButton>("optPlainFormat")->click();
    m_dialog->cmdApply_Click();
    EXPECT_FALSE(m_dialog->needsAttention());
    EXPECT_EQ(gSettings.MessageFormat, MessageFileFormat::Plain);
    EXPECT_EQ(stored("MessageFormat"), QStringLiteral("Plain"));
    EXPECT_EQ(gSettings.InboundEmailDirectory, homePath(QStringLiteral("in/")));
    EXPECT_EQ(gSettings.MoveToDirectoryOut, homePath(QStringLiteral("held-out/")));
    EXPECT_EQ(gSettings.ShowQuickStart, 0);
    EXPECT_FALSE(gSettings.SendLogEvents);
    EXPECT_FALSE(gSettings.ForwardAttachments);
    EXPECT_TRUE(gSettings.SendStatusMessages);
    EXPECT_EQ(stored("InboundEmailDirectory"), homePath(QStringLiteral("in/")));
    EXPECT_EQ(stored("MessageBody"), QStringLiteral("Look at this."));
    EXPECT_EQ(stored("ClaimTimeout"), QStringLiteral("900"));
    EXPECT_FALSE(gSettings.SearchDecodedText);
    // The store holds booleans as "True" or "False", the format by name and numbers in decimal;
    // IncludeEvidence keeps its default and is written as "True".
    EXPECT_EQ(stored("SearchDecodedText"), QStringLiteral("False"));
    EXPECT_EQ(stored("IncludeEvidence"), QStringLiteral("True"));
    EXPECT_EQ(stored("ScanInterval"), QStringLiteral("120"));
    EXPECT_EQ(stored("ShowQuickStart"), QStringLiteral("0"));
    // A clean Apply also marks the configuration valid.
    EXPECT_TRUE(gConfigValid);
}

TEST_F(frmOptionsTest, OkClosesOnlyWhenNothingNeedsAttention) {
    struct Case {
        const char* name;
        bool missingInbound;
        bool closes;
    };
    for (const Case& c : {Case{"InOrder", false, true}, Case{"MissingInbound", true, false}}) {
        SCOPED_TRACE(c.name);
        // The dialog is shown first so that isVisible can tell whether OK closed it.
        open().show();
        if (c.missingInbound)
            box("txtIndir")->setText(homePath(QStringLiteral("missing/")));
        QTest::mouseClick(control<QPushButton>("cmdOK"), Qt::LeftButton);
        EXPECT_EQ(m_dialog->isVisible(), !c.closes);
        // A refused OK leaves the dialog open with a result other than Accepted.
        EXPECT_EQ(m_dialog->result() == QDialog::Accepted, c.closes);
    }
}

TEST_F(frmOptionsTest, CancelSavesNothingAndUndoesTheChecksOfTheRecord) {
    open();
    box("txtForwardTo")->setText(QStringLiteral("other@example.org"));
    // Calling the focus handler directly resolves the new address and writes it into the record at
    // once, as the expectation below confirms.
    m_dialog->txtForwardTo_LostFocus();
    box("txtProfile")->setText(QStringLiteral("Nowhere"));
    // An empty choice makes the chooser offered for the unknown profile behave as cancelled.
    m_dialogs.profileChoice.reset(); // the unknown profile's chooser is cancelled
    m_dialog->txtProfile_LostFocus();
    box("txtScanInterval")->setText(QStringLiteral("5"));
    box("txtSubject")->setText(QStringLiteral("changed"));
    EXPECT_EQ(gSettings.MessageForwardTo, QStringLiteral("other@example.org"));
    QTest::mouseClick(control<QPushButton>("cmdCancel"), Qt::LeftButton);
    EXPECT_EQ(m_dialog->result(), QDialog::Rejected);
    // Cancel puts back the address and profile written by the focus handlers; the scan interval
    // and subject return to the default record's values, 600 and the stock subject, since
    // configure() never sets them.
    EXPECT_EQ(gSettings.MessageForwardTo, QStringLiteral("audit@example.org"));
    EXPECT_EQ(gSettings.ProfileName, QStringLiteral("Local Outbox"));
    EXPECT_EQ(gSettings.ScanInterval, 600);
    EXPECT_EQ(gSettings.MessageSubject, QStringLiteral("TALVO Found a Word: %W sent by %F to %T"));
    // Nothing reaches the store: the subject key was never written.
    EXPECT_EQ(stored("MessageSubject"), QStringLiteral("<none>"));
}

TEST_F(frmOptionsTest, ProfileBrowseAsksTheMailSystemForAProfile) {
    struct Case {
        const char* name;
        std::optional<QString> chosen;
        MsgBoxAnswer keepAsDefault;
        QString shown;
        QString record;
    };
    // chosen is the mail system's answer (nullopt cancels its chooser) and keepAsDefault answers
    // the question that follows a choice; a choice that is not kept shows in the box while the
    // record keeps the old profile.
    const Case cases[] = {
        {"ChosenAndKept", QStringLiteral("Local Outbox"), MsgBoxAnswer::Yes, QStringLiteral("Local Outbox"),
         QStringLiteral("Local Outbox")},
        {"ChosenNotKept", QStringLiteral("Local Outbox"), MsgBoxAnswer::No, QStringLiteral("Local Outbox"),
         QStringLiteral("Old Profile")},
        {"Cancelled", std::nullopt, MsgBoxAnswer::No, QStringLiteral("Old Profile"), QStringLiteral("Old Profile")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gSettings.ProfileName = QStringLiteral("Old Profile");
        open();
        m_dialogs.profileChoice = c.chosen;
        m_dialogs.profilesOffered.clear();
        m_dialogs.script = {c.keepAsDefault};
        QTest::mouseClick(control<QToolButton>("imgBrowseForProfile"), Qt::LeftButton);
        // Each click must offer the profiles exactly once and leave the dialog enabled, with no
        // cancel request and the mail session logged off.
        EXPECT_EQ(m_dialogs.profilesOffered.size(), 1u);
        EXPECT_EQ(box("txtProfile")->text(), c.shown);
        EXPECT_EQ(gSettings.ProfileName, c.record);
        EXPECT_TRUE(m_dialog->isEnabled());
        EXPECT_FALSE(gCancel);
        EXPECT_EQ(MailSession.session, nullptr) << "logged off";
    }
}

TEST_F(frmOptionsTest, LeavingAnEditedAddressBoxResolvesIt) {
    open().show();
    m_dialog->activateWindow();
    // Focus changes only reach a widget in the active window, so the test waits for activation
    // before typing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));
    QLineEdit* address = box("txtForwardTo");
    address->setFocus();
    // Selecting all before typing replaces the stored address and marks the box modified, which is
    // what makes leaving it resolve the address.
    address->selectAll();
    QTest::keyClicks(address, QStringLiteral("nobody"));
    ASSERT_TRUE(address->hasFocus());
    ASSERT_TRUE(address->isModified());
    m_dialogs.asked.clear();
    // Moving focus to the body box is what triggers the check: one box with the unresolved-address
    // text, the typed text kept and the record's address untouched.
    box("txtBody")->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(m_dialogs.asked.size(), 1u);
    EXPECT_EQ(m_dialogs.asked[0].text, QString::fromLatin1(kUnresolvedAddressText));
    EXPECT_EQ(address->text(), QStringLiteral("nobody")) << "kept to be corrected";
    EXPECT_EQ(gSettings.MessageForwardTo, QStringLiteral("audit@example.org"));

    // Leaving it again without an edit asks nothing more.
    address->setFocus();
    box("txtBody")->setFocus(Qt::TabFocusReason);
    // A second leave without typing must not add another box.
    EXPECT_EQ(m_dialogs.asked.size(), 1u);
}

// The main window's Setup menu and its configuration notice open the options over it.
TEST_F(frmOptionsTest, MainWindowOpensTheOptions) {
    // An invalid configuration with a message makes Form_Load show the warning notice.
    gConfigValid = false;
    gConfigMessage = QStringLiteral("Please configure e-mail directories.\r");
    ui::frmMain window({}, [] { return kScreen; });
    ScopedAppContext context(home(), &m_dialogs, &window);
    window.Form_Load();
    window.show();
    ui::AuxiliaryWindows windows(
        window, [] { return kScreen; }, &m_folders);
    QLabel* notice = window.findChild<QLabel*>(QStringLiteral("lblWarning"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(notice->isVisible());

    bool seen = false;
    // The modal blocks until closed, so the test acts on it from the callback run when it appears:
    // it must be an options dialog parented to the main window.
    whenModalOpens([&](QWidget* modal) {
        seen = true;
        EXPECT_NE(qobject_cast<frmOptions*>(modal), nullptr);
        EXPECT_EQ(modal->parentWidget(), &window);
        QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("cmdCancel")), Qt::LeftButton);
    });
    window.findChild<QAction*>(QStringLiteral("mnuOptions"))->trigger();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(notice->isVisible()) << "Cancel leaves the notice";

    seen = false;
    whenModalOpens([&](QWidget* modal) {
        seen = true;
        QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("cmdOK")), Qt::LeftButton);
    });
    // Clicking the notice opens the options too; OK on the fixture's valid configuration sets
    // gConfigValid and hides the notice.
    QTest::mouseClick(notice, Qt::LeftButton);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(gConfigValid);
    EXPECT_FALSE(notice->isVisible()) << "OK on a valid configuration hides the notice";
}

} // namespace
} // namespace talvo::test
