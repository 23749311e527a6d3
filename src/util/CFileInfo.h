// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One file's full path, its name as stored on disk and its attribute value (the Win32 value of
// outside/FileAttributes.h), and the way to write a new attribute value back. The scan uses it to
// set and clear the Hidden attribute of the files it claims.
//
// Names may be given in another letter case than the one stored on disk (callers upper-case them,
// as names on the original platform compare without regard to case). When the exact path does not
// exist, each component that is missing is looked up case-insensitively in its directory; an exact
// match always wins, and among several case-insensitive matches the first in byte order is taken.
// After a successful Refresh() the full path carries the letter case stored on disk.
//
// The object holds no file open; it only remembers what the last Refresh() found. Failures are not
// reported: a lookup that finds nothing clears exists() and keeps the other fields, a write that
// cannot be made leaves everything as it was.

#include <QString>
#include <QtGlobal>

namespace talvo {

class CFileInfo {
public:
    CFileInfo() = default;

    // The longest full path, in bytes of its file-system encoding, that setFullPathName() accepts.
    static constexpr qsizetype kMaxPathBytes = 4095;

    // The full path: as set, and after a successful Refresh() the folder part and the stored name.
    QString FullPathName() const { return m_fullPath; }

    // Resolves `name` to an absolute, cleaned path (a relative name against the current directory;
    // symbolic links are not resolved), takes it as the full path and calls Refresh(). An empty
    // name, or a result longer than kMaxPathBytes, changes nothing.
    void setFullPathName(const QString& name);

    // The attribute value found by the last successful Refresh() (0 before any).
    quint32 Attributes() const { return m_attributes; }

    // Writes a new attribute value to the file. A value equal to the stored one makes no call to
    // the file system at all; a file that did not exist at the last Refresh() is left alone.
    // When the write succeeds the entry is read again; when it fails nothing changes.
    void setAttributes(quint32 value);

    // Reads the file's directory entry again (without following a final symbolic link).
    void Refresh();

    // True when the last Refresh() found the file.
    bool exists() const { return m_exists; }
    // The file name as found on disk by the last successful Refresh().
    QString name() const { return m_name; }
    // The folder part of the full path, with its trailing '/', as of the last successful Refresh().
    QString folder() const { return m_folder; }

private:
    QString m_fullPath;
    QString m_name;
    QString m_folder;
    bool m_exists = false;
    quint32 m_attributes = 0;
};

} // namespace talvo
