// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small modal dialog that offers a list and takes one entry of it: the mail profile to log on
// with, or the address book entry meant by an ambiguous name. OK (or a double click) takes the
// selected entry; Cancel or Escape takes none.

#include <QDialog>
#include <QStringList>
#include <memory>
#include <optional>

namespace Ui {
class ChoiceListDialog;
}

namespace talvo::ui {

class ChoiceListDialog final : public QDialog {
    Q_OBJECT

public:
    // `choices` are shown in their order; the first is selected.
    ChoiceListDialog(const QString& title, const QString& prompt, const QStringList& choices,
                     QWidget* parent = nullptr);
    ~ChoiceListDialog() override;
    ChoiceListDialog(const ChoiceListDialog&) = delete;
    ChoiceListDialog& operator=(const ChoiceListDialog&) = delete;

    // Shows the dialog modally: the index of the entry taken, or nothing when cancelled.
    std::optional<int> choose();

private:
    std::unique_ptr<Ui::ChoiceListDialog> m_ui;
};

} // namespace talvo::ui
