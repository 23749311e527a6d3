// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The file, text and array routines that the program relies on ("Stamina"), built on POSIX.
// Paths use the native separator '/'; a directory path "ends in a separator" where the routines
// below add or expect one. Texts are QString; byte data is QByteArray.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace talvo {

// ---- Directory listing ----------------------------------------------------------------------

// One entry of a directory listing. Kind: 0 an ordinary entry (a regular file), 2 an entry that
// is never examined, moved or deleted ("." and "..", directories, links, devices); the scan
// writes 1 itself to mark an entry it skips.
struct DxDirEntry {
    QString FileName; // the entry's name without its directory
    qint32 Kind = 0;
    quint32 Attributes = 0; // the Win32 attribute value (see FileAttributes.h)
    qint64 Size = 0;
};

// Win32 attribute bits used in listing masks and attribute values.
namespace attr {
inline constexpr quint32 ReadOnly = 0x1;
inline constexpr quint32 Hidden = 0x2;
inline constexpr quint32 System = 0x4;
inline constexpr quint32 Directory = 0x10;
inline constexpr quint32 Archive = 0x20;
inline constexpr quint32 Normal = 0x80;
inline constexpr quint32 Temporary = 0x100;
inline constexpr quint32 Compressed = 0x800;
inline constexpr quint32 Offline = 0x1000;
} // namespace attr

// Lists the entries of a directory whose names match the pattern's last component into
// entries[1], entries[2], ... (entries[0] is never written) and returns how many it filled, or
// -1 when the directory cannot be opened or read. "." and ".." always come first, with Kind 2,
// followed by the other matching entries sorted by the bytes of their names. Kind is 0 only for
// a regular file; directories, symbolic links (never followed), fifos, sockets and devices get
// Kind 2. Attributes is the entry's value from readFileAttributes(), Size the length of a
// regular file (0 for other entries). An entry whose attributes include Hidden is listed only
// when `mask` includes Hidden; a directory other than "." and ".." only when `mask` includes
// Directory. At most entries.size() - 1 entries are filled: with more matching entries the
// first ones in sorted order are listed and the rest is left for a later call. A pattern without
// a '/' names entries of the current directory.
//
// Name patterns (here and in DxKillFiles): '*' matches any run of characters, '?' any one
// character, everything else itself, letter case included; a leading '.' is not special. As on
// Windows, a pattern ending in ".*" also matches the names its stem matches, so "*.*" matches
// every name and "report.*" also matches "report". A name that is not valid UTF-8 is listed
// in the form of PathNames.h, which every routine here takes back to exactly its bytes.
qint32 DxReadDirectory(const QString& pattern, std::span<DxDirEntry> entries, qint32 mask);

// DxReadDirectory, listing only the names that sort after `after` (by their bytes; "." and ".."
// still come first). Walking a large directory batch by batch, each batch starting after the
// last name of the one before, reaches every entry even when the first ones stay in place.
qint32 readDirectoryAfter(const QString& pattern, std::span<DxDirEntry> entries, qint32 mask, const QString& after);

// ---- Files ----------------------------------------------------------------------------------

// Searches the raw bytes of the file for `text`: ASCII letters match in either case, every other
// byte only itself. The text is looked for in its Windows-1252 bytes (when the code page can hold
// every character of it) and, when it holds characters outside ASCII, also in its UTF-8 bytes.
// Returns the 1-based byte position of the earliest occurrence of either spelling, 0 when the
// text does not occur or is empty, -1 when the file cannot be opened or read or is not a regular
// file (a fifo or device is never read from). The file is read in chunks, so files of any size
// are searched in bounded memory. `mode` and `start` are accepted for the call shape (the program
// passes 1 and 0).
qint64 DxFileSearch(const QString& fileName, const QString& text, qint32 mode = 1, qint32 start = 0);

// The byte spellings under which DxFileSearch looks for `text`, ASCII letters folded to lower
// case: the Windows-1252 bytes when the code page holds the whole text, and the UTF-8 bytes when
// the text is not ASCII (once, when both are the same). Anything that must find what
// DxFileSearch finds builds on these.
std::vector<QByteArray> searchSpellings(const QString& text);

// Deletes every file that matches `pattern`: a path, or a path whose last component holds
// wildcards as in DxReadDirectory, hidden files (dot files and files marked Hidden) included.
// Regular files and symbolic links (the link itself, never its target) are deleted, never a
// directory. A pattern that matches nothing, or whose directory does not exist, is no error. A
// wildcard pattern must name its directory (it holds a '/'); a bare wildcard pattern is refused
// rather than applied to the current directory. Returns 0 when every matching file was deleted,
// else non-zero (a file that could not be deleted, a plain path naming a directory, a directory
// that exists but cannot be read, a refused pattern). `flags` is accepted for the call shape.
qint32 DxKillFiles(const QString& pattern, qint32 flags = 1);

// Deletes the one file named `path` (a symbolic link itself, never its target; never a
// directory). The name is taken literally: '*' and '?' are ordinary characters here. Returns 0
// when the file was deleted, else the errno value (ENOENT when there was no such file, EISDIR for
// a directory).
qint32 deleteFileExactly(const QString& path);

// Result of DxMoveFile: Code 0 when the file was moved, else the errno value of the failure
// (ENOENT for a missing source or destination directory, EISDIR or EINVAL for a source that is
// not a regular file, EEXIST when no free name was found, ...); Destination is the path the file
// now has (differs from the one asked for after a name clash), empty on failure.
struct DxMoveResult {
    qint32 Code = -1;
    QString Destination;
};

// Moves a regular file (ordinal 279). An existing destination is never replaced: the file gets
// the first free name of "name (2).ext", "name (3).ext", ... ("name (2)" for a name without an
// extension) beside it instead, and the choice is race-free (a no-replace rename, or a hard link
// where the file system has no such rename). Within one file system the file is renamed; across
// file systems it is copied to a temporary name in the destination directory (its data, mode,
// modification time and the attribute bits of "user.talvo.attributes"), synced, renamed into
// place without replacing, the directory synced, and only then is the source removed. On any
// failure the source stays as it was and no partial copy is left behind. Moving a file onto its
// own name succeeds without doing anything. `option` is accepted for the call shape.
DxMoveResult DxMoveFile(const QString& source, const QString& destination, qint32 option = 0);

// ---- Paths and texts (the ordinals) ---------------------------------------------------------

// The system's description of an errno value ("Permission denied").
QString systemErrorText(int error);

QString AddTrailingSeparator(const QString& text);                           // 465: adds '/' when missing ("" stays "")
QString TrimBlanks(const QString& text);                                     // 329: no leading/trailing blanks or tabs
bool PathExists(const QString& path);                                        // 369: file or directory exists
bool MakeDirectory(const QString& path);                                     // 466: creates it, parents included
QString SpecialFolder(qint32 code);                                          // 455: see below
qint32 LastCharPosition(qint32 start, const QString& text, qint32 charCode); // 220: 1-based, 0 = none
QString LeftText(const QString& text, qint32 start, qint32 count);           // 400: first `count` characters
qint64 DxByteSearch(qint64 start, const QByteArray& data, const QByteArray& pattern); // 413: 1-based, 0 = absent
QByteArray DxByteExtract(const QByteArray& data, qint64 start, qint64 length);        // 410: 0-based start
qint32 PlatformCode();                                                                // 439: 6 on this platform

// The special folder of `code` (ordinal 455). Only -3 is known: the user's private scratch folder,
// with a trailing '/'. That is $XDG_RUNTIME_DIR when it names an existing directory owned by the
// user, else "talvo-<uid>" in $TMPDIR (when absolute) or /tmp, created with mode 0700. An existing
// "talvo-<uid>" is used only when it is a real directory (not a symbolic link) owned by the user;
// its mode is then set back to 0700 when it differs. Returns an empty string for any other code
// and when no safe folder can be had.

// ---- Sorting --------------------------------------------------------------------------------

// One sort key: the field number (from 1, in record order) and the order (0 ascending).
struct DxSortKey {
    qint16 Field = 1;
    qint16 Order = 0;
};

// Which part of the table to sort, from LowerBound to UpperBound inclusive.
struct DxSortControl {
    qint32 LowerBound = 0;
    qint32 UpperBound = 0;
    qint32 Flags = -1;
};

// Sorts table[LowerBound..UpperBound] in place by the text of the key's field, compared without
// regard to letter case and surrounding blanks; the sort is stable, and in ascending order a
// record whose key text is blank sorts before every other, so a blank entry 0 stays where it is.
// The record type provides `QString dxSortField(const Record&, int field)`. `work` is scratch
// space of the call shape. Returns 0, or -1 when the bounds do not lie within the table.
template <class Record>
qint32 DxSortArrayMulti(std::vector<Record>& table, std::array<qint32, 1025>& work, const DxSortKey& key,
                        const DxSortControl& control) {
    (void)work;
    if (control.LowerBound < 0 || control.UpperBound >= static_cast<qint64>(table.size()) ||
        control.LowerBound > control.UpperBound)
        return table.empty() ? 0 : -1;
    auto first = table.begin() + control.LowerBound;
    auto last = table.begin() + control.UpperBound + 1;
    std::stable_sort(first, last, [&](const Record& a, const Record& b) {
        const QString ka = dxSortField(a, key.Field).trimmed();
        const QString kb = dxSortField(b, key.Field).trimmed();
        int c = ka.compare(kb, Qt::CaseInsensitive);
        if (ka.isEmpty() != kb.isEmpty())
            c = ka.isEmpty() ? -1 : 1;
        return key.Order == 0 ? c < 0 : c > 0;
    });
    return 0;
}

} // namespace talvo
