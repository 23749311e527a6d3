// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/CMapFile.h"
#include "outside/FileDescriptor.h"

#include <QFile>
#include <QtEndian>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo {
namespace {


// True when another holder has an fcntl lock on some part of the file: the way a program here
// holds a file without sharing it (the scanner's flag file is held so). The probe asks for the
// open file description's view, so a lock held through another descriptor of this process counts
// too; kernels without such locks are asked for the per-process view instead. A file system that
// cannot answer at all is taken to hold no lock.
bool heldByAnother(int fd) {
    // Asking about a write lock makes the kernel report any lock that would conflict with it, so
    // read locks and write locks held elsewhere both count.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0; // the whole file
    // F_OFD_GETLK needs l_pid to be 0, or the call fails with EINVAL.
    probe.l_pid = 0;
    int rc = fcntl(fd, F_OFD_GETLK, &probe);
    // EINVAL means this kernel has no open-file-description locks. The probe is rebuilt and asked
    // again with F_GETLK, which does not see locks held by this process.
    if (rc != 0 && errno == EINVAL) {
        probe = {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        rc = fcntl(fd, F_GETLK, &probe);
    }
    // When no lock conflicts, the kernel sets l_type to F_UNLCK. A call that fails for any other
    // reason reads as "not held".
    return rc == 0 && probe.l_type != F_UNLCK;
}

// The counter is shared by every CMapFile, and it is atomic so that maps made on different threads
// get distinct numbers.
std::atomic<quint32> g_lastHandle{0};

quint32 nextHandle() {
    quint32 handle = ++g_lastHandle;
    // When the counter wraps it skips 0, so 0 keeps meaning "nothing mapped".
    while (handle == 0)
        handle = ++g_lastHandle;
    return handle;
}

} // namespace

CMapFile::~CMapFile() {
    if (m_base)
        UnMapFile();
}

bool CMapFile::MapFile(const QString& FileName) {
    return openAndMap(FileName, false, 0);
}

bool CMapFile::MapFileNew(const QString& FileName, qint32 Size) {
    return openAndMap(FileName, true, Size);
}

bool CMapFile::openAndMap(const QString& fileName, bool create, qint64 size) {
    // The old mapping is released before anything can fail, so a failed call leaves the object
    // unmapped.
    if (m_base)
        UnMapFile();
    if (fileName.isEmpty() || size < 0)
        return false;

    const QByteArray native = QFile::encodeName(fileName);
    // O_NONBLOCK keeps a FIFO from blocking the open; the S_ISREG test below then rejects it.
    int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (create)
        flags |= O_CREAT;
    // FileDescriptor closes the descriptor when this function returns, and an established mapping
    // stays valid after that close.
    const FileDescriptor fd(::open(native.constData(), flags, 0644));
    if (!fd.valid())
        return false;

    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || heldByAnother(fd.get()))
        return false;

    if (create) {
        // Truncated only now, after the lock test, so a file another process holds keeps its data.
        if (ftruncate(fd.get(), 0) != 0 || ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
            return false;
    } else {
        size = st.st_size;
    }
    // An empty file cannot be mapped, and m_size only holds sizes up to 2147483647.
    if (size <= 0 || size > std::numeric_limits<qint32>::max())
        return false;

    // MAP_SHARED makes writes to the mapping reach the file.
    void* base = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (base == MAP_FAILED)
        return false;
    adopt(base, size, fileName);
    return true;
}

bool CMapFile::MapFileTemp(qint32 Size) {
    if (m_base)
        UnMapFile();
    if (Size <= 0)
        return false;
    void* base = mmap(nullptr, static_cast<size_t>(Size), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return false;
    adopt(base, Size, QString::fromLatin1(kPagedName));
    return true;
}

void CMapFile::adopt(void* base, qint64 size, const QString& name) {
    m_base = static_cast<std::byte*>(base);
    m_size = static_cast<qint32>(size);
    m_mappedFile = name;
    m_handle = nextHandle();
}

bool CMapFile::UnMapFile() {
    // munmap gets the same length that mmap was given. If it fails, every field stays as it was.
    if (!m_base || munmap(m_base, static_cast<size_t>(m_size)) != 0)
        return false;
    m_base = nullptr;
    m_handle = 0;
    m_mappedFile.clear();
    m_size = 0;
    return true;
}

bool CMapFile::Commit() {
    // MS_SYNC returns only after the pages have been written.
    return m_base && msync(m_base, static_cast<size_t>(m_size), MS_SYNC) == 0;
}

std::byte* CMapFile::at(qint64 offset, qint64 length) const {
    // The test is written as length > m_size - offset so that offset + length is never computed.
    // Example: m_size 100, offset 96, length 8 gives 8 > 4, so null.
    if (!m_base || offset < 0 || length < 0 || offset > m_size || length > m_size - offset)
        return nullptr;
    return m_base + offset;
}

double CMapFile::GetDbl(qint32 Offset) const {
    const std::byte* p = at(Offset, sizeof(double));
    // The eight bytes are read as little-endian on any host, and their bit pattern is taken as the
    // double.
    return p ? std::bit_cast<double>(qFromLittleEndian<quint64>(p)) : 0.0;
}

qint32 CMapFile::GetLng(qint32 Offset) const {
    const std::byte* p = at(Offset, sizeof(qint32));
    return p ? qFromLittleEndian<qint32>(p) : 0;
}

bool CMapFile::GetRng(std::span<std::byte> destination, qint32 Offset) const {
    // This keeps the size cast below meaningful for spans larger than any mapping can be.
    if (destination.size() > static_cast<size_t>(std::numeric_limits<qint32>::max()))
        return false;
    const std::byte* p = at(Offset, static_cast<qint64>(destination.size()));
    if (!p)
        return false;
    // An empty span may have a null data pointer, so memcpy is skipped. An offset from 0 to
    // MappedSize() still returns true.
    if (!destination.empty())
        std::memcpy(destination.data(), p, destination.size());
    return true;
}

QByteArray CMapFile::GetRng(qint32 Offset, qint32 Length) const {
    const std::byte* p = at(Offset, Length);
    // A negative Length fails in at(), and Length 0 returns an empty array.
    if (!p || Length == 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(p), Length);
}

void CMapFile::PutDbl(double PutVal, qint32 Offset) {
    if (std::byte* p = at(Offset, sizeof(double)))
        qToLittleEndian(std::bit_cast<quint64>(PutVal), p);
}

void CMapFile::PutLng(qint32 PutVal, qint32 Offset) {
    if (std::byte* p = at(Offset, sizeof(qint32)))
        qToLittleEndian(PutVal, p);
}

bool CMapFile::PutRng(std::span<const std::byte> source, qint32 Offset) {
    if (source.size() > static_cast<size_t>(std::numeric_limits<qint32>::max()))
        return false;
    std::byte* p = at(Offset, static_cast<qint64>(source.size()));
    if (!p)
        return false;
    if (!source.empty())
        std::memcpy(p, source.data(), source.size());
    return true;
}

bool CMapFile::PutRng(const QByteArray& source, qint32 Offset) {
    // The QByteArray's bytes are viewed as a span, which the span overload checks and copies.
    return PutRng(std::as_bytes(std::span<const char>(source.constData(), static_cast<size_t>(source.size()))), Offset);
}

} // namespace talvo
