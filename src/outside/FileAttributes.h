// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Win32 attribute value of a file on POSIX. ReadOnly comes from the file mode (no write
// permission for the owner), Directory from the file type, and Hidden, System and Archive are
// kept in the extended attribute "user.talvo.attributes" as the decimal text of those bits. A
// name starting with '.' also counts as Hidden. A file with no other attribute reads as Normal.
// On a file system without user extended attributes, writing Hidden, System or Archive fails
// (logged once per process) and the value stays as it was.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <sys/stat.h>

namespace talvo {

// The name of the extended attribute that holds the Hidden, System and Archive bits.
inline constexpr char kAttributesXattr[] = "user.talvo.attributes";

// The file's attribute value, or nothing when the file does not exist or cannot be examined.
// Symbolic links are not followed.
std::optional<quint32> readFileAttributes(const QString& path);

// Sets the file's attribute value: ReadOnly through the owner's write permission, Hidden, System
// and Archive through the extended attribute; other bits (Normal, Directory, Compressed, ...) are
// ignored. Returns false when the file does not exist or a change could not be made.
bool writeFileAttributes(const QString& path, quint32 value);

// The same two for a caller that has just taken the file's lstat result `st` (a listing, a
// claim): nothing is looked up twice. `nativePath` is the path in its file-system encoding.
struct AttributeReading {
    quint32 value = 0;  // what readFileAttributes returns
    quint32 stored = 0; // the Hidden, System and Archive bits kept in the extended attribute
};
// Reads only the extended attribute. Nothing when the path no longer leads to a file (it went
// after `st` was taken).
std::optional<AttributeReading> readFileAttributes(const QByteArray& nativePath, const struct stat& st);
// `storedBits` as read with `st`. A symbolic link is left alone (false), as writeFileAttributes does.
bool writeFileAttributes(const QByteArray& nativePath, const struct stat& st, quint32 storedBits, quint32 value);

// One named extended attribute of the file at `path` (a final symbolic link is not followed):
// its value, or nothing when the file has none of that name or it cannot be read.
std::optional<QByteArray> readExtendedAttribute(const QString& path, const char* name);

// Sets (or, with `remove`, removes) one extended attribute of the file at `path`, never through
// a final symbolic link. A read-only file of this user is made writable for the moment, as the
// system asks write permission for the change, and gets its mode back. Removing an attribute
// the file does not have is no error. Returns 0, or the errno value of the failure (EACCES or
// EPERM: another user's file this user may not write; ENOTSUP: no user extended attributes on
// that file system).
int writeExtendedAttribute(const QString& path, const char* name, const QByteArray& value, bool remove = false);

// The raw Hidden/System/Archive bits stored in the extended attribute of an open file, 0 when
// none are stored; and the same written to an open file (used when a file is copied).
quint32 readStoredAttributeBits(int fd);
bool writeStoredAttributeBits(int fd, quint32 bits);

} // namespace talvo
