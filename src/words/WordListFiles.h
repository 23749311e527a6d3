// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two word list files ("talvo.wrd" at gWordListFile, "prof.wrd" at gProfanityListFile) and
// their in-memory tables gCriticalWords / gProfanityWords with the counts gCriticalWordCount /
// gProfanityWordCount (common/modGlobals.h). The file format is in WordRecordCodec.h.
//
// Everything here runs on the user-interface thread; nothing refreshes a window. A caller that
// shows the word counts (the main window's UpdateWordsLabel) refreshes them after a load or save.

#include "common/modGlobals.h"
#include "words/WordRows.h"

#include <QString>

namespace talvo {

// A load reads at most this many records of each file; records after them are never searched.
inline constexpr int kMaxLoadedWords = 61;

// Which of the two lists.
enum class WordList { Critical, Profanity };

// Outcome of writing a word list file: ok, or the message to show the user.
struct WordListResult {
    bool ok = true;
    QString message;

    static WordListResult success() { return {}; }
    static WordListResult failure(QString text) { return {false, std::move(text)}; }
};

// Loads both lists from their files. For each list in turn (critical first): the table becomes
// just its blank entry 0, then records 1, 2, ... are taken as read (padding included) until a
// record whose word is blank (TrimBlanks), the end of the file or kMaxLoadedWords records. The
// bytes of the records are not judged: any 254 bytes whose word is not blank are an entry. A
// missing file is created empty (mode 0644 less the umask); a missing directory is an error.
//
// Only a regular file (or a symbolic link to one) is read. A directory, FIFO, device or socket in
// the file's place is an error, found before anything is read from it, so a FIFO never blocks the
// program: a directory fails as "Is a directory" (EISDIR), the others with EINVAL and a
// description that names the kind ("Is a FIFO (named pipe), not a regular file").
//
// A file whose size is not a whole number of records is not an error: its whole records load as
// usual, and the partial record at its end, which is never an entry, is reported through
// logDiagnostic naming the file, its size and the bytes left over.
//
// Each list's outcome is recorded in gCriticalListStatus / gProfanityListStatus (Loaded with the
// file's size and leftover bytes, or Failed with the description), for the configuration check.
//
// On an error (the file is not a regular file, or cannot be opened, created or read) a message
// box shows the description of the error immediately followed by "(" errno ")." (for example
// "Is a directory(21)."), with an information icon, OK and the title "Error...", and the result
// is false. An error in the critical list leaves gCriticalWordCount 0, the entries taken so far in
// gCriticalWords, and the profanity list, its table and its status untouched. An error in the
// profanity list leaves gProfanityWords and gProfanityWordCount as they were before the call, so
// the count never reaches past its table. A list file that does not exist is created empty, unless
// `createMissing` is false: then it reads as an empty list and nothing is written.
bool LoadWordLists(bool createMissing = true);

// Makes `target` the editor's rows as a word table. The rows' pending edit is committed first.
// Entry 0 is blank; then each row whose Word cell is not blank (TrimBlanks), in row order:
// Number = the row's index (capped at 32767), Word = the untrimmed cell text with every space
// replaced by gFieldSeparator, Owner, Forward = the cells' text (cut to the field lengths),
// Active = activeCellValue() of the Active cell. Finally the table is sorted with
// DxSortArrayMulti on key (1, 0): by word, without regard to letter case, entry 0 staying first.
void GridToWordList(WordRows& rows, WordTable& target);

// The Boolean that an Active cell's text stands for. Blanks and tabs around it are ignored.
// "True" and "False" in any letter case; a decimal number, true when it is not zero (so "-1" and
// "1" are true, "0" false); anything else, the empty cell included, is false, so a word whose
// Active cell cannot be read is kept but not searched.
bool activeCellValue(const QString& text);

// Saves the rows as one list: GridToWordList into a new table, written to the list's file as
// records 1..n with no header. The file is replaced atomically (written beside it, then renamed
// into place), so a save that fails leaves the previous file intact and the list's table and
// count unchanged. On success the list's table holds the saved entries and its count their
// number, and its load status says Loaded (the table is the file's content). The other list's
// file, table and status are not touched.
WordListResult saveWordList(WordRows& rows, WordList list);

// The editor's save: the profanity list while gCtrlKeyDown is set, else the critical list.
WordListResult SaveWordList(WordRows& rows);

} // namespace talvo
