// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The dialogs seam with real dialogs: message boxes, the mail profile chooser of the logon and
// the address picker for a name that matches several address book entries. Each is modal over
// the parent window given (the main window once it exists; until then none).

#include "common/Dialogs.h"

#include <QPointer>
#include <QWidget>

namespace talvo::ui {

class GuiDialogs final : public Dialogs {
public:
    explicit GuiDialogs(QWidget* parent = nullptr) : m_parent(parent) {}

    // The window the dialogs are modal over; it may go away before the dialogs do.
    void setParentWindow(QWidget* parent) { m_parent = parent; }

    // A box with the request's text (carriage returns as line breaks), icon, buttons and title
    // (the program's title when the request has none). Escape, or closing the box, gives the
    // answer that needs no user (safeAnswer()).
    MsgBoxAnswer messageBox(const MessageBoxRequest& request) override;

    // "Choose Profile": the profiles offered; nothing when cancelled or when there is none.
    std::optional<QString> chooseProfile(const QStringList& profiles, const QString& parentWindow) override;

    // "Check Names": the entries matching `name`; the index taken, or nothing when cancelled.
    std::optional<int> pickAddress(const QString& name, const QStringList& candidates) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace talvo::ui
