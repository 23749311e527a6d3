// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "words/WordRows.h"

#include <QString>
#include <vector>

namespace talvo {

// One row of a WordRowsTable: the five cells as text.
struct WordRow {
    QString number;
    QString word;
    QString owner;
    QString forward;
    QString active;
};

// Word list rows held in memory, in order; a value type. Used by the command line's import and
// by tests wherever the editor's grid is not at hand.
class WordRowsTable final : public WordRows {
public:
    WordRowsTable() = default;
    explicit WordRowsTable(std::vector<WordRow> rows) : m_rows(std::move(rows)) {}

    void appendRow(WordRow row) { m_rows.push_back(std::move(row)); }
    const std::vector<WordRow>& rows() const { return m_rows; }

    void commitPendingEdit() override {}
    int rowCount() const override;
    QString cell(int row, WordColumn column) const override;

private:
    std::vector<WordRow> m_rows;
};

} // namespace talvo
