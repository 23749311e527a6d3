// SPDX-License-Identifier: GPL-3.0-or-later
// The real dialogs behind the dialogs seam: what each message box shows and what each button
// answers; the profile chooser and the address picker.
#include "ui/GuiDialogs.h"

#include "support/TalvoTest.h"
#include "ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace talvo::test {
namespace {

using ui::GuiDialogs;

// Unlike the other fixtures this one uses plain ::testing::Test, with no temporary home or
// context.
class GuiDialogsTest : public ::testing::Test {
protected:
    GuiDialogs m_dialogs;
};

TEST_F(GuiDialogsTest, MessageBoxesShowTheRequestAndAnswerWithTheButtonPressed) {
    // Each case gives the request, what the QMessageBox must show, the button to press and the
    // answer messageBox() must return.
    struct Case {
        const char* name;
        MessageBoxRequest request;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        const char* title;                 // as shown
        const char* text;                  // as shown
        QMessageBox::StandardButton press; // NoButton: Escape
        MsgBoxAnswer answer;
    };
    // When Escape is pressed, a Yes/No box answers No and a Yes/No/Cancel box answers Cancel. A
    // request with no title shows the program's name as its title, and a carriage return in the
    // text is shown as a line break, so "address.\rPlease" appears as "address.\nPlease". The icon
    // maps Exclamation to Warning and None to NoIcon.
    const Case cases[] = {
        {"cancel question, Yes",
         {QStringLiteral("Would you like to cancel processing?"), MsgBoxButtons::YesNo, MsgBoxIcon::Information,
          QStringLiteral("Cancel processing?")},
         QMessageBox::Information,
         QMessageBox::Yes | QMessageBox::No,
         "Cancel processing?",
         "Would you like to cancel processing?",
         QMessageBox::Yes,
         MsgBoxAnswer::Yes},
        {"cancel question, No",
         {QStringLiteral("Would you like to cancel processing?"), MsgBoxButtons::YesNo, MsgBoxIcon::Information,
          QStringLiteral("Cancel processing?")},
         QMessageBox::Information,
         QMessageBox::Yes | QMessageBox::No,
         "Cancel processing?",
         "Would you like to cancel processing?",
         QMessageBox::No,
         MsgBoxAnswer::No},
        {"cancel question, Escape",
         {QStringLiteral("Would you like to cancel processing?"), MsgBoxButtons::YesNo, MsgBoxIcon::Information,
          QStringLiteral("Cancel processing?")},
         QMessageBox::Information,
         QMessageBox::Yes | QMessageBox::No,
         "Cancel processing?",
         "Would you like to cancel processing?",
         QMessageBox::NoButton,
         MsgBoxAnswer::No},
        {"notice without a title, lines by carriage return",
         {QStringLiteral("Unable to resolve this e-mail address.\rPlease correct it."), MsgBoxButtons::OK,
          MsgBoxIcon::None, QString()},
         QMessageBox::NoIcon,
         QMessageBox::Ok,
         "Varnholt TALVO",
         "Unable to resolve this e-mail address.\nPlease correct it.",
         QMessageBox::Ok,
         MsgBoxAnswer::OK},
        {"warning, OK or Cancel, Cancel",
         {QStringLiteral("Really?"), MsgBoxButtons::OKCancel, MsgBoxIcon::Exclamation, QStringLiteral("T")},
         QMessageBox::Warning,
         QMessageBox::Ok | QMessageBox::Cancel,
         "T",
         "Really?",
         QMessageBox::Cancel,
         MsgBoxAnswer::Cancel},
        {"critical, Yes No Cancel, Escape",
         {QStringLiteral("Save?"), MsgBoxButtons::YesNoCancel, MsgBoxIcon::Critical, QStringLiteral("T")},
         QMessageBox::Critical,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         "T",
         "Save?",
         QMessageBox::NoButton,
         MsgBoxAnswer::Cancel},
        {"question, Yes No Cancel, No",
         {QStringLiteral("Save?"), MsgBoxButtons::YesNoCancel, MsgBoxIcon::Question, QStringLiteral("T")},
         QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         "T",
         "Save?",
         QMessageBox::No,
         MsgBoxAnswer::No},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These are filled in by the callback, because messageBox() blocks until the box closes
        // and only then can the values be compared.
        QMessageBox::Icon icon{};
        QMessageBox::StandardButtons buttons{};
        QString title, text;
        // The answer is scheduled before the call; its timer finds the box once messageBox() runs
        // the box's loop.
        whenModalOpens([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            icon = box->icon();
            buttons = box->standardButtons();
            title = box->windowTitle();
            text = box->text();
            // NoButton marks the Escape cases, which press no button at all.
            if (c.press == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(c.press)->click();
        });
        EXPECT_EQ(m_dialogs.messageBox(c.request), c.answer);
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(title, QString::fromLatin1(c.title));
        EXPECT_EQ(text, QString::fromLatin1(c.text));
    }
}

// Picks row `row` of the list and presses OK, or (row < 0) presses Cancel; records what was shown.
struct ListAnswer {
    // row is the input; the other fields are filled in by the callback with what the dialog
    // showed.
    int row;
    QString title;
    QString prompt;
    QStringList offered;
};
// Must be called just before the blocking call. It finds the list dialog's parts by the object
// names lblPrompt, lstChoices and buttons, and dereferences them without a check.
void answerList(ListAnswer& a) {
    whenModalOpens([&a](QWidget* modal) {
        a.title = modal->windowTitle();
        a.prompt = modal->findChild<QLabel*>(QStringLiteral("lblPrompt"))->text();
        auto* list = modal->findChild<QListWidget*>(QStringLiteral("lstChoices"));
        // The offered list is read before any row is chosen, so it shows the entries in the order
        // the caller gave them.
        for (int i = 0; i < list->count(); ++i)
            a.offered << list->item(i)->text();
        auto* buttons = modal->findChild<QDialogButtonBox*>(QStringLiteral("buttons"));
        if (a.row < 0) {
            buttons->button(QDialogButtonBox::Cancel)->click();
        } else {
            // The row is made current before OK is clicked, so the dialog reports that row.
            list->setCurrentRow(a.row);
            buttons->button(QDialogButtonBox::Ok)->click();
        }
    });
}

// Rows 0 and 1 must give back the profile name at that position, and Cancel must give nothing.
TEST_F(GuiDialogsTest, TheProfileChooserGivesTheProfileTakenOrNothing) {
    const QStringList profiles{QStringLiteral("Company Mail"), QStringLiteral("Local Outbox")};
    struct Case {
        int row;
        std::optional<QString> expected;
    };
    const Case cases[] = {{0, QStringLiteral("Company Mail")}, {1, QStringLiteral("Local Outbox")}, {-1, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // The callback holds a by reference, so a must live until chooseProfile() returns; it
        // lasts to the end of the iteration.
        ListAnswer a{c.row, {}, {}, {}};
        answerList(a);
        EXPECT_EQ(m_dialogs.chooseProfile(profiles, QString()), c.expected);
        EXPECT_EQ(a.title, QStringLiteral("Choose Profile"));
        EXPECT_EQ(a.offered, profiles);
    }
    // No answer is scheduled here, so with an empty list the call must return without blocking in
    // a dialog.
    EXPECT_EQ(m_dialogs.chooseProfile({}, QString()), std::nullopt) << "nothing to choose from";
}

TEST_F(GuiDialogsTest, TheAddressPickerGivesTheIndexTakenOrNothing) {
    const QStringList candidates{QStringLiteral("Legal <legal@example.org>"),
                                 QStringLiteral("Legal <legal@example.com>")};
    struct Case {
        int row;
        std::optional<int> expected;
    };
    // Row 1 is tested first, so an index that always came back as 0 would fail.
    const Case cases[] = {{1, 1}, {0, 0}, {-1, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        ListAnswer a{c.row, {}, {}, {}};
        answerList(a);
        EXPECT_EQ(m_dialogs.pickAddress(QStringLiteral("Legal"), candidates), c.expected);
        EXPECT_EQ(a.title, QStringLiteral("Check Names"));
        // The prompt must quote the name being resolved, here "Legal".
        EXPECT_TRUE(a.prompt.contains(QStringLiteral("\"Legal\""))) << a.prompt.toStdString();
        EXPECT_EQ(a.offered, candidates);
    }
}

} // namespace
} // namespace talvo::test
