// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/GuiDialogs.h"

#include "common/AppContext.h"
#include "ui/ChoiceListDialog.h"

#include <QMessageBox>

namespace talvo::ui {
namespace {

// Maps the seam's icon to Qt's; Exclamation becomes Qt's Warning icon, and a value outside the
// enum falls through to no icon.
QMessageBox::Icon boxIcon(MsgBoxIcon icon) {
    switch (icon) {
    case MsgBoxIcon::None:
        return QMessageBox::NoIcon;
    case MsgBoxIcon::Information:
        return QMessageBox::Information;
    case MsgBoxIcon::Question:
        return QMessageBox::Question;
    case MsgBoxIcon::Exclamation:
        return QMessageBox::Warning;
    case MsgBoxIcon::Critical:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// The buttons a box offers, the one Enter presses, and the one that Escape or closing the box
// presses.
struct ButtonSet {
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    QMessageBox::StandardButton escapeButton;
};

// The default is the affirmative button (OK or Yes); the escape button is Cancel where it is
// offered, No for YesNo, and OK for a lone OK box.
ButtonSet boxButtons(MsgBoxButtons buttons) {
    switch (buttons) {
    case MsgBoxButtons::OK:
        return {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok};
    case MsgBoxButtons::OKCancel:
        return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Cancel};
    case MsgBoxButtons::YesNo:
        return {QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, QMessageBox::No};
    case MsgBoxButtons::YesNoCancel:
        return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::Cancel};
    }
    return {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok};
}

// Turns the clicked standard button into the seam's answer; any other result of exec() is replaced
// by safeAnswer() for the buttons that were offered.
MsgBoxAnswer answerOf(int clicked, MsgBoxButtons offered) {
    switch (clicked) {
    case QMessageBox::Ok:
        return MsgBoxAnswer::OK;
    case QMessageBox::Yes:
        return MsgBoxAnswer::Yes;
    case QMessageBox::No:
        return MsgBoxAnswer::No;
    case QMessageBox::Cancel:
        return MsgBoxAnswer::Cancel;
    default:
        return safeAnswer(offered);
    }
}

} // namespace

MsgBoxAnswer GuiDialogs::messageBox(const MessageBoxRequest& request) {
    QString text = request.text;
    // Windows line ends are replaced first, then lone carriage returns, so "a\r\nb" gives one line
    // break, not two.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const ButtonSet set = boxButtons(request.buttons);
    QMessageBox box(boxIcon(request.icon), request.title.isEmpty() ? QString::fromLatin1(kProgramTitle) : request.title,
                    text, set.buttons, m_parent.data());
    box.setObjectName(QStringLiteral("MsgBox"));
    // The text is plain, so characters such as < in a message are shown as typed rather than read
    // as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(set.defaultButton);
    box.setEscapeButton(set.escapeButton);
    return answerOf(box.exec(), request.buttons);
}

// The second parameter is not used; the dialog is modal over m_parent instead. An empty list
// returns nothing without showing a dialog.
std::optional<QString> GuiDialogs::chooseProfile(const QStringList& profiles, const QString&) {
    if (profiles.isEmpty())
        return std::nullopt;
    ChoiceListDialog dialog(QStringLiteral("Choose Profile"), QStringLiteral("Profile Name:"), profiles,
                            m_parent.data());
    dialog.setObjectName(QStringLiteral("dlgChooseProfile"));
    const std::optional<int> row = dialog.choose();
    if (!row)
        return std::nullopt;
    // choose() only gives a row of the list it was built from, so the index is within profiles.
    return profiles.at(*row);
}

std::optional<int> GuiDialogs::pickAddress(const QString& name, const QStringList& candidates) {
    if (candidates.isEmpty())
        return std::nullopt;
    ChoiceListDialog dialog(
        QStringLiteral("Check Names"),
        QStringLiteral("More than one address book entry matches \"%1\". Choose the one you mean:").arg(name),
        candidates, m_parent.data());
    dialog.setObjectName(QStringLiteral("dlgCheckNames"));
    // The index is into candidates, in the order they were given.
    return dialog.choose();
}

} // namespace talvo::ui
