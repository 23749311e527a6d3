// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Real file-system conditions for tests: an immutable file, a small or special file system
// mounted for the test. Both need root; a test that cannot have them skips.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace talvo::test {

// Makes a file immutable for the lifetime of the guard (root on a file system that supports it):
// nothing can change its marks, move or delete it.
class ImmutableFile {
public:
    explicit ImmutableFile(const QString& path) : m_path(QFile::encodeName(path)) { m_set = change(true); }
    ~ImmutableFile() {
        if (m_set)
            change(false);
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool active() const { return m_set; }

private:
    bool change(bool on) {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QByteArray m_path;
    bool m_set = false;
};

// Mounts a file system of `type` ("tmpfs", "ramfs") with `options` on `directory` (created when
// missing) for the lifetime of the guard.
class ScopedMount {
public:
    ScopedMount(const QString& directory, const char* type, const char* options) : m_path(QFile::encodeName(directory)) {
        QDir().mkpath(directory);
        m_mounted = ::mount(type, m_path.constData(), type, 0, options) == 0;
    }
    ~ScopedMount() {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    bool active() const { return m_mounted; }

private:
    QByteArray m_path;
    bool m_mounted = false;
};

} // namespace talvo::test
