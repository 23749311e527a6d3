// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The search of what a person reading a message sees, beside the sweep over its raw bytes
// (WordMatcher): decoded headers, text parts with transfer encoding and charset undone, HTML as
// text, forwarded messages, attachment names and attachment text. Letters match without regard to
// case in the Unicode sense; a line break counts as a blank, and so do the start and the end of
// each header value, part and file name, so a whole-word entry (" tree ") matches a word that
// stands alone at the end of a line or as a whole subject.
//
// findWords() puts both searches together for one file; the scan pass and the dry run both use
// it, so they give the same answers.

#include "scan/WordMatcher.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace talvo {

// Where a word was found, for the alert and the dry run.
struct Evidence {
    QString where;        // "the Subject header", "part #2 (text/html)", "the message source"...
    QString note;         // what limited the search there (an attachment cut at its cap); or empty
    QStringList excerpts; // up to three pieces of the text around the hits, one line each

    // The lines for the alert: the place, then each excerpt on a line of its own, indented.
    // Lines are separated by `lineBreak`; no line break at the end.
    QString text(const QString& word, const QString& lineBreak) const;
};

// True when `message` (a message's bytes) holds anything that can hide a word from the raw sweep:
// a byte outside ASCII, an encoded word, a base64, quoted-printable or uuencoded part, HTML, a
// forwarded message, a non-text part or a file name. A message without any of these reads the
// same decoded as raw, so searching it again would find nothing new.
bool mayHideWords(QByteArrayView message);

// The decoded search for one directory's words (the same list, in the same order, as the
// WordMatcher's). Immutable once built.
class DecodedSearch {
public:
    explicit DecodedSearch(const QStringList& words);

    struct Result {
        std::vector<bool> found;                       // per word: found in the decoded text
        bool signature = false;                        // the signature line is in the decoded text
        std::vector<std::optional<Evidence>> evidence; // per word, with `withEvidence`: where it is
    };

    // Searches the message in `message` for the words whose `skip` entry is false (one entry per
    // word; missing entries count as false). With `withEvidence` every word found, in the decoded
    // text or in the raw sweep (`skip` true), gets its evidence; a word the decoded text does not
    // hold is shown in the message source.
    Result search(QByteArrayView message, const std::vector<bool>& skip, bool withEvidence) const;

    qsizetype wordCount() const { return m_folded.size(); }

private:
    QStringList m_folded; // empty for an empty word
    QString m_signature;  // folded
};

// What one file holds, by both searches.
struct FileWords {
    WordMatcher::Result raw;                       // the raw sweep (its error says why a file could not be read)
    std::vector<bool> found;                       // per word: found raw or decoded
    bool ownMail = false;                          // the signature line is in the raw or the decoded text
    std::vector<std::optional<Evidence>> evidence; // per found word, with evidence asked for
    QString problem;                               // the message could not be read for the decoded search
    bool ok() const { return raw.ok() && problem.isEmpty(); }
};

struct FindOptions {
    bool decoded = true;                 // search the decoded text (SearchDecodedText)
    bool evidence = true;                // find the evidence of every word found (IncludeEvidence)
    bool wholeFileWithoutMarker = false; // a file without the archive marker is a message of its own
};

// Searches the file at `path` for the words of `matcher` and `decoded` (built from the same list).
// The decoded search runs only when it can add something: some word is not yet found, the file
// is not own mail, and its message may hide a word (mayHideWords); the evidence is read only for
// a file with a word to report. Reads the file, writes nothing, logs nothing.
FileWords findWords(const QString& path, const WordMatcher& matcher, const DecodedSearch& decoded,
                    const FindOptions& options);

} // namespace talvo
