// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Message files in a folder (the outbox, the queue of undelivered mail): each message is one
// complete file, written atomically under a new name that never replaces an existing file.
// Names are "yyyyMMdd-hhmmss-zzz-<pid>-<counter>.eml" in UTC, so sorting them by name puts the
// oldest first. A file being written is a hidden ".tmp-….part" file in the same folder; readers
// only look at "*.eml". Internal to the outside components.

#include <QByteArray>
#include <QString>

namespace talvo::messagefiles {

inline constexpr char kSuffix[] = ".eml";

struct FileResult {
    QString path;  // the file written or moved to
    QString error; // empty on success
    bool ok() const { return error.isEmpty(); }
};

// Creates the folder (with its parents) when it is missing; a folder created here gets mode 0700.
// An error text when it cannot be created or is not a folder.
QString ensureFolder(const QString& folder);

// Checks that new files can be created in the folder by creating and removing one.
QString checkWritable(const QString& folder);

// Writes the bytes as a new message file (mode 0600) in an existing folder: a temporary file
// created exclusively, synced, then renamed to its final name without replacing anything, and
// the folder synced. On failure nothing is left behind.
FileResult writeNewMessageFile(const QString& folder, const QByteArray& bytes);

} // namespace talvo::messagefiles
