// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A word list as text, for the command line's export and import. One line per entry, five
// fields separated by tabs, each line ending in '\n':
//
//   Number <TAB> Word <TAB> Owner <TAB> Forward <TAB> True|False
//
// The word is shown as the editor shows it: padding removed, every gFieldSeparator (the stored
// form of a blank) shown as a space, so a word with leading or trailing blanks keeps them.

#include "words/WordListFiles.h"
#include "words/WordRowsTable.h"

#include <QString>

namespace talvo {

// Entries 1..n of the table as text, in table order. Owner and Forward lose their padding. A tab,
// CR or LF inside a field (which no line could carry) is written as a space.
QString exportWordRows(const WordTable& table);

// Result of parseWordRows: the rows, or the first malformed line (1-based) and what is wrong.
struct WordRowsParseResult {
    WordRowsTable rows;
    int errorLine = 0; // 0 when the text parsed
    QString error;

    bool ok() const { return errorLine == 0; }
};

// Reads text in the export's form (LF or CRLF line ends). Lines that are empty or hold only blanks
// and tabs are skipped; every other line becomes one row, in order, so a row's position, not its
// Number field, gives the saved entry its Number. A line is malformed unless it has exactly five
// fields, its Number is an integer, its word is not blank, its Active field is True or False (any
// letter case, blanks around it ignored), and each text fits its record field (Word 50, Owner 72,
// Forward 128 characters, all in Windows-1252). The Word field is kept exactly as written, blanks
// included. More than kMaxLoadedWords rows is an error at the first row too many, since a load
// would not read them.
WordRowsParseResult parseWordRows(const QString& text);

// Parses the text and, when every line is well-formed, saves it as the given list (as
// saveWordList does). A malformed text writes nothing; its message names the line.
WordListResult importWordRows(const QString& text, WordList list);

} // namespace talvo
