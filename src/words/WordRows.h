// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace talvo {

// The columns of a word list's rows, in the editor's order.
enum class WordColumn { Number = 0, Word = 1, Owner = 2, Forward = 3, Active = 4 };

// The rows of a word list as an editor holds them: one row per entry plus any empty rows, every
// cell as text. The word list editor's grid implements this; so does WordRowsTable for the
// command line's import and for tests. GridToWordList reads rows through it.
class WordRows {
public:
    virtual ~WordRows() = default;

    // Makes an edit that is still open in a cell part of the rows (a plain table has none).
    virtual void commitPendingEdit() = 0;
    virtual int rowCount() const = 0;
    // The text of one cell; an empty string for a row or column that does not exist.
    virtual QString cell(int row, WordColumn column) const = 0;

protected:
    WordRows() = default;
    WordRows(const WordRows&) = default;
    WordRows& operator=(const WordRows&) = default;
};

} // namespace talvo
