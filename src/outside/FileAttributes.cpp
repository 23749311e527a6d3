// SPDX-License-Identifier: GPL-3.0-or-later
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

constexpr quint32 kStoredBits = attr::Hidden | attr::System | attr::Archive;

std::atomic<bool> g_xattrFailureLogged{false};

void logXattrFailureOnce(const QString& path, int error) {
    if (!g_xattrFailureLogged.exchange(true))
        logDiagnostic(QStringLiteral("Cannot store file attributes on %1: %2 (further failures are not logged)")
                          .arg(path, QString::fromLocal8Bit(strerror(error))));
}

quint32 parseBits(const char* buffer, ssize_t length) {
    if (length <= 0)
        return 0;
    bool ok = false;
    const quint32 value = QByteArray(buffer, static_cast<qsizetype>(length)).trimmed().toUInt(&ok);
    return ok ? (value & kStoredBits) : 0;
}

QString baseName(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

quint32 readStoredAttributeBits(int fd) {
    char buffer[32];
    const ssize_t n = fgetxattr(fd, kAttributesXattr, buffer, sizeof buffer);
    return parseBits(buffer, n);
}

bool writeStoredAttributeBits(int fd, quint32 bits) {
    bits &= kStoredBits;
    int rc;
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
    const QByteArray native = QFile::encodeName(path);
    char buffer[512];
    const ssize_t n = lgetxattr(native.constData(), name, buffer, sizeof buffer);
    if (n < 0)
        return std::nullopt;
    return QByteArray(buffer, static_cast<qsizetype>(n));
}

int writeExtendedAttribute(const QString& path, const char* name, const QByteArray& value, bool remove) {
    const QByteArray native = QFile::encodeName(path);
    auto change = [&]() -> int {
        const int rc = remove ? lremovexattr(native.constData(), name)
                              : lsetxattr(native.constData(), name, value.constData(),
                                          static_cast<size_t>(value.size()), 0);
        if (rc == 0 || (remove && errno == ENODATA))
            return 0;
        return errno;
    };
    const int error = change();
    if (error != EACCES && error != EPERM)
        return error;
    // The system asks write permission for the change: a read-only file of our own gets it for
    // the moment.
    struct stat st {};
    if (lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & S_IWUSR) != 0)
        return error;
    if (chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return error;
    const int retried = change();
    if (chmod(native.constData(), st.st_mode & 07777) != 0 && retried == 0)
        return errno;
    return retried;
}

std::optional<quint32> readFileAttributes(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (lstat(native.constData(), &st) != 0)
        return std::nullopt;

    quint32 value = 0;
    if (S_ISDIR(st.st_mode))
        value |= attr::Directory;
    if ((st.st_mode & S_IWUSR) == 0)
        value |= attr::ReadOnly;
    char buffer[32];
    const ssize_t n = lgetxattr(native.constData(), kAttributesXattr, buffer, sizeof buffer);
    value |= parseBits(buffer, n);
    const QString name = baseName(path);
    if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String(".."))
        value |= attr::Hidden;
    if (value == 0)
        value = attr::Normal;
    return value;
}

bool writeFileAttributes(const QString& path, quint32 value) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;

    const bool wantReadOnly = (value & attr::ReadOnly) != 0;
    const mode_t mode = st.st_mode & 07777;
    const bool isReadOnly = (mode & S_IWUSR) == 0;
    mode_t finalMode = mode;
    if (wantReadOnly != isReadOnly)
        finalMode = wantReadOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);

    const quint32 bits = value & kStoredBits;
    char buffer[32];
    const quint32 stored = parseBits(buffer, lgetxattr(native.constData(), kAttributesXattr, buffer, sizeof buffer));
    bool ok = true;
    mode_t current = mode;
    if (bits != stored) {
        // Storing the extended attribute needs write permission: a read-only file is made
        // writable for the moment, and its final mode is set below.
        if (isReadOnly) {
            if (chmod(native.constData(), mode | S_IWUSR) == 0)
                current = mode | S_IWUSR;
            else
                ok = false;
        }
        int rc;
        if (bits == 0) {
            rc = lremovexattr(native.constData(), kAttributesXattr);
            if (rc != 0 && errno == ENODATA)
                rc = 0;
        } else {
            const QByteArray text = QByteArray::number(bits);
            rc = lsetxattr(native.constData(), kAttributesXattr, text.constData(), static_cast<size_t>(text.size()), 0);
        }
        if (rc != 0) {
            if (errno == ENOTSUP)
                logXattrFailureOnce(path, errno);
            ok = false;
        }
    }
    if (current != finalMode && chmod(native.constData(), finalMode) != 0)
        ok = false;
    return ok;
}

} // namespace talvo
