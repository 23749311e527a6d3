// SPDX-License-Identifier: GPL-3.0-or-later
#include "words/WordRowsTable.h"

namespace talvo {

int WordRowsTable::rowCount() const {
    return static_cast<int>(m_rows.size());
}

QString WordRowsTable::cell(int row, WordColumn column) const {
    // A row out of range gives an empty string, as WordRows requires, instead of indexing past the
    // end of the vector.
    if (row < 0 || row >= rowCount())
        return {};
    const WordRow& r = m_rows[static_cast<std::size_t>(row)];
    switch (column) {
    case WordColumn::Number:
        return r.number;
    case WordColumn::Word:
        return r.word;
    case WordColumn::Owner:
        return r.owner;
    case WordColumn::Forward:
        return r.forward;
    case WordColumn::Active:
        return r.active;
    }
    // Reached only for a column value outside the five enumerators, such as one cast from an
    // integer.
    return {};
}

} // namespace talvo
