// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/PathNames.h"
#include "outside/FileAttributes.h"

#include "outside/EventLog.h"
#include "outside/Stamina.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace talvo {
namespace {

// Only these three bits live in the extended attribute: ReadOnly and Directory come from the mode,
// so they are masked out both when storing and when parsing.
constexpr quint32 kStoredBits = attr::Hidden | attr::System | attr::Archive;

// exchange() on the atomic lets exactly one caller, across all threads, log the diagnostic.
std::atomic<bool> g_xattrFailureLogged{false};

void logXattrFailureOnce(const QString& path, int error) {
    if (!g_xattrFailureLogged.exchange(true))
        logDiagnostic(QStringLiteral("Cannot store file attributes on %1: %2 (further failures are not logged)")
                          .arg(path, QString::fromLocal8Bit(strerror(error))));
}

// A negative or zero length (no attribute, or a failed read) reads as 0. The text is trimmed and
// parsed as a decimal number, so " 3\n" reads as 3; text that is not a number reads as 0, and
// unknown bits are dropped.
quint32 parseBits(const char* buffer, ssize_t length) {
    if (length <= 0)
        return 0;
    bool ok = false;
    const quint32 value = QByteArray(buffer, static_cast<qsizetype>(length)).trimmed().toUInt(&ok);
    return ok ? (value & kStoredBits) : 0;
}

// True when the last component of the path starts with '.' and is not "." or "..": such a name
// counts as Hidden.
bool isDotName(QByteArrayView path) {
    // Trailing slashes are chopped, but a lone "/" is kept. Traces: "dir/.cache/" gives ".cache"
    // (hidden); "a/./" gives "." (not hidden); "/" gives an empty name (not hidden).
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const QByteArrayView name = path.sliced(path.lastIndexOf('/') + 1);
    return name.startsWith('.') && name != "." && name != "..";
}

} // namespace

quint32 readStoredAttributeBits(int fd) {
    char buffer[32];
    // A value longer than the 32-byte buffer makes the read fail, and it then reads as 0, like a
    // missing one.
    const ssize_t n = fgetxattr(fd, kAttributesXattr, buffer, sizeof buffer);
    return parseBits(buffer, n);
}

bool writeStoredAttributeBits(int fd, quint32 bits) {
    bits &= kStoredBits;
    int rc;
    // No bits are stored by removing the attribute rather than writing "0"; removing one that is
    // absent (ENODATA) counts as success.
    if (bits == 0) {
        rc = fremovexattr(fd, kAttributesXattr);
        if (rc != 0 && errno == ENODATA)
            rc = 0;
    } else {
        const QByteArray text = QByteArray::number(bits);
        rc = fsetxattr(fd, kAttributesXattr, text.constData(), static_cast<size_t>(text.size()), 0);
    }
    return rc == 0;
}

std::optional<QByteArray> readExtendedAttribute(const QString& path, const char* name) {
    const QByteArray native = encodePath(path);
    char buffer[512];
    // A value longer than 512 bytes makes lgetxattr fail, and it then reads as nothing, the same
    // as a missing attribute.
    const ssize_t n = lgetxattr(native.constData(), name, buffer, sizeof buffer);
    if (n < 0)
        return std::nullopt;
    return QByteArray(buffer, static_cast<qsizetype>(n));
}

int writeExtendedAttribute(const QString& path, const char* name, const QByteArray& value, bool remove) {
    const QByteArray native = encodePath(path);
    // Returns 0 or errno, read straight after the call so that later calls cannot overwrite it; it
    // is run a second time for the retry.
    auto change = [&]() -> int {
        const int rc = remove ? lremovexattr(native.constData(), name)
                              : lsetxattr(native.constData(), name, value.constData(),
                                          static_cast<size_t>(value.size()), 0);
        if (rc == 0 || (remove && errno == ENODATA))
            return 0;
        return errno;
    };
    const int error = change();
    // Only a permission failure may be cured by the temporary write bit; every other error is
    // returned at once.
    if (error != EACCES && error != EPERM)
        return error;
    // The system asks write permission for the change: a read-only file of our own gets it for
    // the moment.
    struct stat st {};
    // The retry is only for a regular file of the effective user whose owner write bit is clear.
    // If that bit is already set, the permission failure has another cause, and chmod would not
    // help.
    if (lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & S_IWUSR) != 0)
        return error;
    if (chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return error;
    const int retried = change();
    // The original mode is restored whatever the retry gave. A failed restore is reported only
    // when the change itself succeeded; otherwise the change's own error is returned.
    if (chmod(native.constData(), st.st_mode & 07777) != 0 && retried == 0)
        return errno;
    return retried;
}

std::optional<AttributeReading> readFileAttributes(const QByteArray& nativePath, const struct stat& st) {
    char buffer[32];
    const ssize_t n = lgetxattr(nativePath.constData(), kAttributesXattr, buffer, sizeof buffer);
    // Only a vanished path gives nothing. A missing attribute, or a file system without them,
    // makes n negative, which parseBits reads as 0 stored bits.
    if (n < 0 && (errno == ENOENT || errno == ENOTDIR))
        return std::nullopt;
    AttributeReading reading;
    reading.stored = parseBits(buffer, n);
    quint32 value = reading.stored;
    if (S_ISDIR(st.st_mode))
        value |= attr::Directory;
    if ((st.st_mode & S_IWUSR) == 0)
        value |= attr::ReadOnly;
    if (isDotName(nativePath))
        value |= attr::Hidden;
    // Normal is reported only when no bit at all is set, so a dot-named file reads as Hidden and
    // not as Normal.
    reading.value = value == 0 ? attr::Normal : value;
    return reading;
}

std::optional<quint32> readFileAttributes(const QString& path) {
    const QByteArray native = encodePath(path);
    struct stat st {};
    if (lstat(native.constData(), &st) != 0)
        return std::nullopt;
    const std::optional<AttributeReading> reading = readFileAttributes(native, st);
    if (!reading)
        return std::nullopt;
    return reading->value;
}

bool writeFileAttributes(const QByteArray& nativePath, const struct stat& st, quint32 storedBits, quint32 value) {
    if (S_ISLNK(st.st_mode))
        return false;
    const char* const native = nativePath.constData();
    const bool wantReadOnly = (value & attr::ReadOnly) != 0;
    const mode_t mode = st.st_mode & 07777;
    const bool isReadOnly = (mode & S_IWUSR) == 0;
    mode_t finalMode = mode;
    // Making a file read-only clears the write bits of owner, group and others; making it writable
    // adds only the owner's. E.g. 0664 with ReadOnly becomes 0444; 0444 without ReadOnly becomes
    // 0644.
    if (wantReadOnly != isReadOnly)
        finalMode = wantReadOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);

    const quint32 bits = value & kStoredBits;
    bool ok = true;
    mode_t current = mode;
    // The attribute is touched only when the stored bits change. A ReadOnly-only change therefore
    // still works on a file system without extended attributes.
    if (bits != storedBits) {
        // Storing the extended attribute needs write permission: a read-only file is made
        // writable for the moment, and its final mode is set below.
        if (isReadOnly) {
            // A failed chmod marks the result as failed, but the attribute write is still tried.
            if (chmod(native, mode | S_IWUSR) == 0)
                current = mode | S_IWUSR;
            else
                ok = false;
        }
        int rc;
        if (bits == 0) {
            rc = lremovexattr(native, kAttributesXattr);
            if (rc != 0 && errno == ENODATA)
                rc = 0;
        } else {
            const QByteArray text = QByteArray::number(bits);
            rc = lsetxattr(native, kAttributesXattr, text.constData(), static_cast<size_t>(text.size()), 0);
        }
        if (rc != 0) {
            // Only ENOTSUP is logged, and only once per process; other failures just make the
            // result false.
            if (errno == ENOTSUP)
                logXattrFailureOnce(decodePath(nativePath), errno);
            ok = false;
        }
    }
    // `current` includes any write bit added above, so this one chmod both undoes the temporary
    // write bit and applies the final mode. E.g. a 0444 file given Hidden, still read-only: chmod
    // 0644, attribute set, then chmod 0444.
    if (current != finalMode && chmod(native, finalMode) != 0)
        ok = false;
    return ok;
}

bool writeFileAttributes(const QString& path, quint32 value) {
    const QByteArray native = encodePath(path);
    struct stat st {};
    if (lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    char buffer[32];
    // When lgetxattr fails it returns a negative length, and parseBits then gives 0 without
    // reading the buffer.
    const quint32 stored = parseBits(buffer, lgetxattr(native.constData(), kAttributesXattr, buffer, sizeof buffer));
    return writeFileAttributes(native, st, stored, value);
}

} // namespace talvo
