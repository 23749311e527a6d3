// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Maps a whole file, a new file of a given size, or an anonymous block of memory into the process
// and reads and writes numbers and byte ranges at offsets in it. The scan uses it to read an
// archived message file in one piece.
//
// One object owns at most one mapping and releases it when it is destroyed; it cannot be copied.
// The file descriptor is closed as soon as the mapping exists, so the object holds no descriptor.
// Every mapping covers the whole file (or block) and is readable and writable; changes to a file
// mapping reach the file (MAP_SHARED), Commit() waits until they are on disk.
//
// Offsets and lengths are byte counts from the start of the mapping; numbers are raw little-endian
// copies. Every reader and writer checks its range against MappedSize() and does nothing (readers
// return 0 or nothing) when the range is not wholly inside the mapping, so no input, however
// hostile, makes it touch memory outside the mapping. They also do nothing while nothing is
// mapped.
//
// Sizes are 32-bit signed: a file of 2 GiB or more is not mapped at all (the map call fails)
// rather than mapped in part. A file that another process shortens while it is mapped makes reads
// past its new end fault (SIGBUS); the scan maps only files it has claimed.
//
// Failures are reported only through the Boolean results. A failed map call leaves the object
// unmapped, with MappedSize() 0.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <span>

namespace talvo {

class CMapFile {
public:
    CMapFile() = default;
    ~CMapFile();
    CMapFile(const CMapFile&) = delete;
    CMapFile& operator=(const CMapFile&) = delete;

    // What MappedFile() says for an anonymous block.
    static constexpr char kPagedName[] = "[Paged]";

    // Start of the mapping; null when nothing is mapped.
    std::byte* BaseAddress() const { return m_base; }
    // A handle for the mapping: a number that is not 0 while something is mapped, different for
    // every mapping the process makes, and 0 when nothing is mapped. It names no descriptor.
    quint32 hFile() const { return m_handle; }
    // The name given to MapFile() or MapFileNew() as it was given, kPagedName for an anonymous
    // block, empty when nothing is mapped.
    QString MappedFile() const { return m_mappedFile; }
    // The size of the mapping in bytes; 0 when nothing is mapped.
    qint32 MappedSize() const { return m_size; }

    // Maps an existing, non-empty regular file for reading and writing. Fails (false) when the
    // name is empty, the file is missing or cannot be opened for reading and writing, another
    // process holds an fcntl lock on any part of it (it is held without sharing), it is empty, or
    // it is 2 GiB or larger. Whatever was mapped before is released first.
    bool MapFile(const QString& FileName);

    // Creates the file, or truncates an existing one, and maps `Size` zero bytes of it. The file
    // is created with mode 0644 (less the umask). A file held by another process as above is
    // neither truncated nor mapped. Size 0 leaves an empty file and fails, as an empty file
    // cannot be mapped; a negative size fails without touching the file.
    bool MapFileNew(const QString& FileName, qint32 Size);

    // Maps `Size` bytes of zeroed anonymous memory (MappedFile() "[Paged]"). Fails when Size <= 0.
    bool MapFileTemp(qint32 Size);

    // Releases the mapping. Returns false, changing nothing, when nothing is mapped or the system
    // refuses to unmap it.
    bool UnMapFile();

    // Writes the changed pages of a file mapping to disk and waits for it. False when nothing is
    // mapped or the write fails.
    bool Commit();

    double GetDbl(qint32 Offset) const;
    qint32 GetLng(qint32 Offset) const;
    // Copies destination.size() bytes from Offset into `destination`; false (and nothing copied)
    // when the range is not inside the mapping.
    bool GetRng(std::span<std::byte> destination, qint32 Offset) const;
    // The Length bytes at Offset; empty when the range is not inside the mapping.
    QByteArray GetRng(qint32 Offset, qint32 Length) const;

    void PutDbl(double PutVal, qint32 Offset);
    void PutLng(qint32 PutVal, qint32 Offset);
    // Copies `source` into the mapping at Offset; false (and nothing written) when the range is
    // not inside the mapping.
    bool PutRng(std::span<const std::byte> source, qint32 Offset);
    bool PutRng(const QByteArray& source, qint32 Offset);

private:
    bool openAndMap(const QString& fileName, bool create, qint64 size);
    void adopt(void* base, qint64 size, const QString& name);
    // The address of [offset, offset + length) when that range lies inside the mapping.
    std::byte* at(qint64 offset, qint64 length) const;

    std::byte* m_base = nullptr;
    quint32 m_handle = 0;
    QString m_mappedFile;
    qint32 m_size = 0;
};

} // namespace talvo
