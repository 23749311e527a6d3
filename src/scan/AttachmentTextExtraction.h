// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The shared state of one attachment's text extraction: the result being filled, the limits and
// the clock. The readers of each kind (PDF, office packages, plain text) append through it, so
// every cap is counted in one place and the first cap reached is the one the result names.
// Internal to the attachment text readers.

#include "scan/AttachmentText.h"

#include <QDeadlineTimer>
#include <QStringView>

namespace talvo::attachmenttext {

class Extraction {
public:
    Extraction(AttachmentText& out, const AttachmentTextLimits& limits);
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;

    AttachmentText& out() { return m_out; }
    const AttachmentTextLimits& limits() const { return m_limits; }

    // Appends text; false once the text cap is reached (then `text` ends at the cap and the
    // extraction is stopped). Text read before another stop may still be appended.
    bool append(QStringView text);
    // Ends the current line: a line break unless the text is empty or already ends with one.
    void endLine();
    // UTF-16 code units that may still be appended.
    qint64 roomLeft() const;

    // Counts bytes read out of a container; how many of them fit under the expansion cap. When
    // fewer than `bytes` fit, the extraction is stopped with that cap named.
    qint64 expand(qint64 bytes);
    qint64 expansionLeft() const;

    // True (and the extraction stopped, the time named) when the time limit has passed.
    bool timeUp();
    qint64 millisecondsLeft() const;

    // Stops reading further input, with `problem` as the reason the text is incomplete.
    void stop(const QString& problem);
    // Marks the text incomplete (a part was damaged or left out) while the rest is still read.
    void cutShort(const QString& problem);
    // Names a problem that cut nothing short (the document could not be read at all).
    void note(const QString& problem);
    // The first problem named is the one kept.
    bool stopped() const { return m_stopped; }

    // Nesting depth of the document being read (0: the attachment itself).
    int depth() const { return m_depth; }
    // Reads a document found inside the current one (an embedded file of an office package)
    // one level deeper, appending its text; past the nesting limit it is skipped and named.
    void extractNested(QByteArrayView data, const QString& fileName);

    // The administrator's words for each cap.
    QString expansionProblem() const;
    QString textProblem() const;
    QString timeProblem() const;
    QString nestingProblem() const;

private:
    AttachmentText& m_out;
    const AttachmentTextLimits& m_limits;
    QDeadlineTimer m_deadline;
    qint64 m_expanded = 0;
    int m_depth = 0;
    bool m_stopped = false;
    bool m_textFull = false;
};

// "64 MB", "512 KB", "300 bytes".
QString sizeInWords(qint64 bytes);

// The readers of each kind, appending to `x`. A PDF that cannot be read is named in `x`'s
// problem. A zip that is no office package returns Kind::None and leaves `x` untouched.
void extractPdfText(Extraction& x, QByteArrayView data);
AttachmentText::Kind extractPackageText(Extraction& x, QByteArrayView data);

} // namespace talvo::attachmenttext
