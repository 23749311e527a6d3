// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

namespace talvo {

// Bounds on what one attachment may cost the search. Attachments come from hostile mail: a
// small zip may expand to gigabytes, a PDF may reference itself, a document may nest others.
struct AttachmentTextLimits {
    qint64 maxTextBytes = 8 * 1024 * 1024;        // text handed back (UTF-16 code units × 2)
    qint64 maxExpandedBytes = 64 * 1024 * 1024;   // bytes read out of one container, all members together
    int maxNesting = 3;                           // containers inside containers
    int maxMilliseconds = 5000;                   // wall time for one attachment
    qint64 maxPdfMemoryBytes = 512 * 1024 * 1024; // memory the PDF reader may take beyond the program's own
};

// The text a person would read in one attachment.
struct AttachmentText {
    enum class Kind { None, PlainText, Pdf, OfficeOpenXml, OpenDocument };
    Kind kind = Kind::None; // None: not a kind whose text is known (nothing to search)
    QString text;           // paragraphs and cells separated by line breaks
    bool truncated = false; // a limit was reached or the reading broke off: `text` holds what came before
    QString problem;        // why it was cut short or could not be read ("" when whole), in an
                            // administrator's words ("searched as far as 64 MB of its expanded content")
};

// Extracts the text of one attachment from its decoded bytes. The kind is taken from the
// content itself where it can be told (PDF header, zip members), else from the content type and
// the file name. Never throws, never writes a file, and returns within about the time limit.
// A PDF is read in a short-lived child process (fork) that is killed at the time limit.
AttachmentText extractAttachmentText(QByteArrayView data, const QString& contentType, const QString& fileName,
                                     const AttachmentTextLimits& limits = {});

} // namespace talvo
