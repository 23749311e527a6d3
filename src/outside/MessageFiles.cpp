// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/MessageFiles.h"

#include "outside/FileDescriptor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::messagefiles {
namespace {

// Shared by every call in this process; being atomic, concurrent writers still draw distinct
// values, so two names from one process never share a counter.
std::atomic<quint64> g_counter{0};

QString uniqueStem() {
    // Fixed-width fields keep name order equal to time order; within one millisecond the counter
    // breaks ties, e.g. counter 42 becomes "00000042".
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz")) + QLatin1Char('-') +
           QString::number(::getpid()) + QLatin1Char('-') +
           QString::number(++g_counter).rightJustified(8, QLatin1Char('0'));
}

// Produces text such as "cannot write into <path>: <strerror text>".
QString systemError(const QString& what, const QString& path, int error) {
    return what + QLatin1Char(' ') + path + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(error));
}

QString withoutTrailingSlash(const QString& folder) {
    QString f = folder;
    // Keeps a lone "/" as it is, because size must stay above 1; "/var/out//" becomes "/var/out".
    while (f.size() > 1 && f.endsWith(QLatin1Char('/')))
        f.chop(1);
    return f;
}

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// Creates a new empty file exclusively; the descriptor, or -1 with errno set.
int createExclusive(const QString& path) {
    // O_EXCL fails when the name already exists and O_NOFOLLOW refuses a symlink there, so an
    // existing file is never opened; the umask still applies to 0600.
    return ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// rename(2) that fails with EEXIST instead of replacing the target. Falls back to link and unlink
// on file systems without RENAME_NOREPLACE.
int renameNoReplace(const QString& from, const QString& to) {
    const QByteArray f = encoded(from);
    const QByteArray t = encoded(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only the "not supported" errors take the fallback; EEXIST and any other error return -1 with
    // errno intact for the caller's retry loop.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    // link fails with EEXIST when the target exists, so the fallback still never replaces a file.
    if (::link(f.constData(), t.constData()) != 0)
        return -1;
    ::unlink(f.constData());
    return 0;
}

// Makes a finished rename durable. Some file systems cannot sync a directory; that is not an error.
void syncFolder(const QString& folder) {
    // A folder that cannot be opened is skipped silently.
    const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

QString ensureFolder(const QString& folder) {
    const QString path = withoutTrailingSlash(folder);
    if (path.isEmpty())
        return QStringLiteral("no folder given");
    QFileInfo info(path);
    if (info.exists())
        return info.isDir() ? QString() : path + QLatin1String(" is not a folder");
    const QString parent = info.absolutePath();
    // mkpath creates the parents with default modes; only the last component gets 0700 below.
    if (!QDir().mkpath(parent))
        return QLatin1String("cannot create the folder ") + parent;
    // EEXIST is tolerated because another process may create the folder after the exists check;
    // the refresh then verifies it is a folder.
    if (::mkdir(encoded(path).constData(), 0700) != 0 && errno != EEXIST)
        return systemError(QStringLiteral("cannot create the folder"), path, errno);
    info.refresh();
    return info.isDir() ? QString() : path + QLatin1String(" is not a folder");
}

QString checkWritable(const QString& folder) {
    // Uses the same hidden ".tmp-….part" form, so readers looking only at "*.eml" never see the
    // probe.
    const QString probe =
        withoutTrailingSlash(folder) + QLatin1String("/.tmp-") + uniqueStem() + QLatin1String(".part");
    const int fd = createExclusive(probe);
    if (fd < 0)
        return systemError(QStringLiteral("cannot write into"), withoutTrailingSlash(folder), errno);
    ::close(fd);
    ::unlink(encoded(probe).constData());
    return {};
}

FileResult writeNewMessageFile(const QString& folder, const QByteArray& bytes) {
    const QString dir = withoutTrailingSlash(folder);
    const QString stem = uniqueStem();
    const QString temporary = dir + QLatin1String("/.tmp-") + stem + QLatin1String(".part");
    const int fd = createExclusive(temporary);
    if (fd < 0)
        return {{}, systemError(QStringLiteral("cannot create a file in"), dir, errno)};
    const bool written = writeAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) && ::fsync(fd) == 0;
    // Saved before close, which may overwrite errno.
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(encoded(temporary).constData());
        // After a good write, the error comes from close; otherwise it is the error saved from the
        // write or fsync.
        return {{}, systemError(QStringLiteral("cannot write"), temporary, written ? errno : writeError)};
    }
    // The stem is unique within this process; a clash can only come from another writer that
    // picked the same name, and then the next counter value is tried.
    QString target = dir + QLatin1Char('/') + stem + QLatin1String(kSuffix);
    // At most 100 names are tried before giving up.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (renameNoReplace(temporary, target) == 0) {
            syncFolder(dir);
            return {target, {}};
        }
        // Any error other than a name clash ends the loop.
        if (errno != EEXIST)
            break;
        target = dir + QLatin1Char('/') + uniqueStem() + QLatin1String(kSuffix);
    }
    // This is the errno of the last failed rename, saved before unlink can change it.
    const int renameError = errno;
    ::unlink(encoded(temporary).constData());
    return {{}, systemError(QStringLiteral("cannot store"), target, renameError)};
}

} // namespace talvo::messagefiles
