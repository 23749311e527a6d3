// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ChoiceListDialog.h"

#include "ui_ChoiceListDialog.h"

#include <QPushButton>

namespace talvo::ui {

ChoiceListDialog::ChoiceListDialog(const QString& title, const QString& prompt, const QStringList& choices,
                                   QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::ChoiceListDialog>()) {
    m_ui->setupUi(this);
    setWindowTitle(title);
    m_ui->lblPrompt->setText(prompt);
    m_ui->lstChoices->addItems(choices);
    // With no choices no row is selected, and OK stays disabled below, so only Cancel or Escape
    // can end the dialog.
    if (!choices.isEmpty())
        m_ui->lstChoices->setCurrentRow(0);
    m_ui->buttons->button(QDialogButtonBox::Ok)->setEnabled(!choices.isEmpty());
    connect(m_ui->buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_ui->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A double click accepts as OK does, so choose() reads the current row afterwards.
    connect(m_ui->lstChoices, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

ChoiceListDialog::~ChoiceListDialog() = default;

std::optional<int> ChoiceListDialog::choose() {
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    const int row = m_ui->lstChoices->currentRow();
    // currentRow() is -1 when no row is current; that is reported as no choice rather than as an
    // index.
    if (row < 0)
        return std::nullopt;
    return row;
}

} // namespace talvo::ui
