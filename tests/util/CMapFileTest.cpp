// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/CMapFile.h"

#include "support/TalvoTest.h"

#include <QDir>
#include <QFileInfo>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <limits>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talvo::test {
namespace {

// These limits drive the overflow cases: an offset plus a length that wraps past them must still
// be refused.
constexpr qint32 kMax = std::numeric_limits<qint32>::max();
constexpr qint32 kMin = std::numeric_limits<qint32>::min();

QByteArray patternBytes(int size) {
    // Byte i is (i × 7 + 3) mod 256, so byte 0 is 3 and byte 4 is 31. Because 7 is odd, the
    // pattern repeats only every 256 bytes, so a read from the wrong offset shows up.
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

void expectUnmapped(const CMapFile& map) {
    // Checks all four values that report a mapping.
    EXPECT_EQ(map.MappedSize(), 0);
    EXPECT_EQ(map.MappedFile(), QString());
    EXPECT_EQ(map.hFile(), 0u);
    EXPECT_EQ(map.BaseAddress(), nullptr);
}

// Whether /proc/self/maps lists a mapping of the file.
bool mappedInProcess(const QString& path) {
    // If the Linux process map cannot be opened, the function answers as though the file were not
    // mapped.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    // The kernel lists a mapped file by its resolved path at the end of a line. Matching between a
    // space and a newline keeps a longer name with the same prefix from matching.
    const QByteArray canonical = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    return maps.readAll().contains(" " + canonical + "\n");
}

// Runs `body` in a child process and returns its exit status, or -1 when it did not exit.
int runInChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    // The child leaves through _exit, so it skips the exit handlers and buffered output it
    // inherited from the parent. The body's result becomes the exit status, kept modulo 256.
    if (pid == 0)
        _exit(body());
    int status = 0;
    // −1 covers a failed fork, a failed wait and a child ended by a signal.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Another process that holds an fcntl lock on a file until it is released or destroyed.
class LockHolder {
public:
    // The lock is taken in a separate process because POSIX record locks never conflict with locks
    // held by the same process. The ready pipe carries one byte from child to parent saying
    // whether the lock was taken; the release pipe holds the child until the parent closes its
    // write end.
    LockHolder(const QString& path, int command, short type, off_t start, off_t length) {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        const QByteArray native = QFile::encodeName(path);
        m_pid = fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // A write lock needs a descriptor open for writing, hence O_RDWR.
            const int fd = ::open(native.constData(), O_RDWR);
            struct flock lock {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            lock.l_start = start;
            lock.l_len = length;
            // A failed open or fcntl still reports '0' rather than exiting, so the parent gets an
            // answer.
            const char held = (fd >= 0 && fcntl(fd, command, &lock) == 0) ? '1' : '0';
            if (::write(ready[1], &held, 1) != 1)
                _exit(2);
            char byte;
            // read returns 0 only when every write end is closed. The child closed its own copy
            // above, so only the parent's close ends this loop; exiting then closes the descriptor
            // and drops the lock.
            while (::read(release[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char held = '0';
        // The parent closed its copy of the ready write end just above, so this read sees
        // end-of-file if the child dies without writing. held is true only when the fork succeeded
        // and the child reported '1'.
        m_held = m_pid > 0 && ::read(ready[0], &held, 1) == 1 && held == '1';
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return m_held; }

    // The write end must be closed first: the child waits for that end-of-file, so waiting on it
    // before closing would never return. Both fields are reset to −1, so a second call, as from
    // the destructor, does nothing.
    void release() {
        if (m_release >= 0) {
            ::close(m_release);
            m_release = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_held = false;
};

class CMapFileTest : public TalvoTest {
protected:
    // Writes directly under the home directory without creating folders.
    QString makeFile(const QString& name, const QByteArray& bytes) {
        const QString path = homePath(name);
        writeFile(path, bytes);
        return path;
    }
};

TEST_F(CMapFileTest, MapFileFailsAndLeavesNothingMapped) {
    struct Case {
        const char* what;
        // Each lambda runs only when its case is reached, so its file, folder or pipe is created
        // then.
        std::function<QString()> prepare; // returns the name to map
    };
    const Case cases[] = {
        {"missing file", [this]() { return homePath(QStringLiteral("missing.eml")); }},
        {"empty name", []() { return QString(); }},
        {"empty file", [this]() { return makeFile(QStringLiteral("empty.eml"), QByteArray()); }},
        {"directory",
         [this]() {
             const QString path = homePath(QStringLiteral("folder"));
             QDir().mkpath(path);
             return path;
         }},
        {"named pipe",
         [this]() {
             const QString path = homePath(QStringLiteral("fifo"));
             mkfifo(QFile::encodeName(path).constData(), 0600);
             return path;
         }},
    };
    // The good file gives each case an earlier mapping, so the test can check that a failing
    // MapFile drops it.
    const QString good = makeFile(QStringLiteral("good.eml"), patternBytes(64));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = c.prepare();
        CMapFile fresh;
        EXPECT_FALSE(fresh.MapFile(name));
        expectUnmapped(fresh);

        // A failed map also releases what the object held before.
        CMapFile used;
        ASSERT_TRUE(used.MapFile(good));
        EXPECT_FALSE(used.MapFile(name));
        expectUnmapped(used);
        // used is still alive here, so the good file's absence from the process map shows that the
        // failed call unmapped it, not the destructor.
        EXPECT_FALSE(mappedInProcess(good));
    }
}

TEST_F(CMapFileTest, MapFileFailsOnAReadOnlyFile) {
    const QString readOnly = makeFile(QStringLiteral("readonly.eml"), patternBytes(100));
    const QString writable = makeFile(QStringLiteral("writable.eml"), patternBytes(100));
    // Both files hold the same bytes and differ only in write permission.
    ASSERT_EQ(chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    ASSERT_EQ(chmod(QFile::encodeName(writable).constData(), 0666), 0);

    // Exit codes of the check: 0 as expected; 1 the read-only file was mapped; 2 it could not even
    // be read; 3 the writable file could not be mapped; 77 privileges could not be dropped.
    auto check = [&]() {
        CMapFile map;
        // The test expects a refusal here, and the open below proves the file is readable, so the
        // refusal comes from the missing write permission.
        if (map.MapFile(readOnly) || map.MappedSize() != 0)
            return 1;
        const int fd = ::open(QFile::encodeName(readOnly).constData(), O_RDONLY);
        if (fd < 0)
            return 2;
        ::close(fd);
        // The writable file, with the same size and content, must map, which ties the earlier
        // failure to the file mode alone.
        return map.MapFile(writable) && map.MappedSize() == 100 ? 0 : 3;
    };

    // For an ordinary user the modes set above already apply, so the check runs in this process.
    if (geteuid() != 0) {
        EXPECT_EQ(check(), 0);
        return;
    }
    // The superuser may write any file: run the check as an unprivileged user in a child process.
    ASSERT_EQ(chmod(QFile::encodeName(QDir::cleanPath(home())).constData(), 0755), 0);
    // The check reports through exit codes rather than EXPECT macros, because failures recorded in
    // a forked child would not reach the parent's results.
    const int status = runInChild([&]() {
        const gid_t nogroup = 65534;
        // Supplementary groups and the group are dropped before the user, because after setuid the
        // process no longer has the right to change them.
        if (setgroups(0, nullptr) != 0 || setgid(nogroup) != 0 || setuid(65534) != 0)
            return 77;
        return check();
    });
    if (status == 77)
        GTEST_SKIP() << "cannot drop privileges to run the read-only case";
    EXPECT_EQ(status, 0);
}

TEST_F(CMapFileTest, AFileLockedByAnotherProcessIsNotMapped) {
    struct Case {
        const char* what;
        int command;
        short type;
        off_t start;
        off_t length;
    };
    // F_OFD_SETLK is the Linux lock tied to an open file rather than to a process. A length of 0
    // locks through the end of the file. The third case shows that even a read lock on bytes 10 to
    // 29 keeps the file from mapping.
    const Case cases[] = {
        {"process write lock on the whole file", F_SETLK, F_WRLCK, 0, 0},
        {"open-file write lock on the whole file", F_OFD_SETLK, F_WRLCK, 0, 0},
        {"process read lock on a part", F_SETLK, F_RDLCK, 10, 20},
    };
    const QByteArray content = patternBytes(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is written afresh for each case, so a previous case cannot leave it changed.
        const QString path = makeFile(QStringLiteral("talvo.flg"), content);
        {
            LockHolder holder(path, c.command, c.type, c.start, c.length);
            ASSERT_TRUE(holder.held());
            CMapFile map;
            EXPECT_FALSE(map.MapFile(path));
            expectUnmapped(map);
            // Nor is it truncated by MapFileNew.
            EXPECT_FALSE(map.MapFileNew(path, 16));
            expectUnmapped(map);
            // The unchanged bytes show that MapFileNew did not cut the locked file.
            EXPECT_EQ(readFile(path), content);
        }
        // Once the other process has let go, the same file maps.
        CMapFile map;
        // The holder was destroyed at the end of the block above, which ended its child and the
        // lock.
        EXPECT_TRUE(map.MapFile(path));
        EXPECT_EQ(map.MappedSize(), content.size());
    }
}

TEST_F(CMapFileTest, MapsAWholeFile) {
    const QByteArray content = patternBytes(1000);
    makeFile(QStringLiteral("message.eml"), content);
    QString previous = QDir::currentPath();
    // The file is mapped through a relative name from the home directory. The current directory is
    // restored before any ASSERT, so a failure cannot leave the process in the home directory.
    ASSERT_TRUE(QDir::setCurrent(home()));
    CMapFile map;
    const bool mapped = map.MapFile(QStringLiteral("./message.eml"));
    QDir::setCurrent(previous);

    ASSERT_TRUE(mapped);
    EXPECT_EQ(map.MappedSize(), 1000);
    // The name is kept exactly as passed, "./" included, not resolved.
    EXPECT_EQ(map.MappedFile(), QStringLiteral("./message.eml"));
    EXPECT_NE(map.hFile(), 0u);
    ASSERT_NE(map.BaseAddress(), nullptr);
    EXPECT_EQ(std::memcmp(map.BaseAddress(), content.constData(), 1000), 0);

    EXPECT_EQ(map.GetRng(0, 1000), content);
    // 998 + 2 = 1000, which ends exactly at the end of the mapping.
    EXPECT_EQ(map.GetRng(998, 2), content.mid(998));
    std::array<std::byte, 5> part{};
    // The span overload copies part.size() bytes starting at offset 20 and returns whether it
    // could.
    ASSERT_TRUE(map.GetRng(part, 20));
    EXPECT_EQ(std::memcmp(part.data(), content.constData() + 20, part.size()), 0);

    // Numbers are little-endian: bytes 4..7 are 0x1F 0x26 0x2D 0x34.
    EXPECT_EQ(map.GetLng(4), 0x342D261F);
}

TEST_F(CMapFileTest, EveryMappingHasItsOwnHandle) {
    const QString path = makeFile(QStringLiteral("a.eml"), patternBytes(10));
    CMapFile first;
    CMapFile second;
    ASSERT_TRUE(first.MapFile(path));
    ASSERT_TRUE(second.MapFileTemp(10));
    EXPECT_NE(first.hFile(), second.hFile());
    const quint32 before = first.hFile();
    // Mapping the same file again in the same object must give a new, non-zero handle.
    ASSERT_TRUE(first.MapFile(path));
    EXPECT_NE(first.hFile(), before);
    EXPECT_NE(first.hFile(), 0u);
}

TEST_F(CMapFileTest, MapFileNewCreatesTruncatesAndWritesLittleEndian) {
    const QString path = makeFile(QStringLiteral("new.bin"), QByteArray(100, 'x'));
    CMapFile map;
    // The 100-byte file is cut to 16 bytes, all zero.
    ASSERT_TRUE(map.MapFileNew(path, 16));
    EXPECT_EQ(map.MappedSize(), 16);
    EXPECT_EQ(map.MappedFile(), path);
    EXPECT_EQ(map.GetRng(0, 16), QByteArray(16, '\0'));

    map.PutLng(0x01020304, 0);
    // −2 in two's complement is fe ff ff ff, low byte first. 1.5 as an IEEE 754 double is
    // 0x3FF8000000000000, also stored low byte first.
    map.PutLng(-2, 4);
    map.PutDbl(1.5, 8);
    // Commit pushes the mapped bytes to the file before readFile reads it.
    ASSERT_TRUE(map.Commit());

    const QByteArray expected = QByteArray::fromHex("04030201"
                                                    "feffffff"
                                                    "000000000000f83f");
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(map.GetLng(0), 0x01020304);
    EXPECT_EQ(map.GetLng(4), -2);
    EXPECT_EQ(map.GetDbl(8), 1.5);

    // A second mapping of the file sees the same bytes.
    CMapFile other;
    ASSERT_TRUE(other.MapFile(path));
    EXPECT_EQ(other.GetRng(0, 16), expected);
    // Writing 09 08 through the second mapping replaces the low two bytes, 04 03, of the first
    // long, so the first mapping reads 0x01020809: both see the same file pages.
    ASSERT_TRUE(other.PutRng(QByteArray("\x09\x08", 2), 0));
    EXPECT_EQ(map.GetLng(0), 0x01020809);
}

TEST_F(CMapFileTest, MapFileNewCreatesWithTheUsualMode) {
    // umask can only be read by setting it, so it is set and at once restored.
    const mode_t mask = umask(022);
    umask(mask);
    const QString path = homePath(QStringLiteral("fresh.bin"));
    CMapFile map;
    ASSERT_TRUE(map.MapFileNew(path, 8));
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    // The file is created with 0644 less the umask: with 022 the mode is 0644, and with 077 it
    // would be 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    EXPECT_EQ(st.st_size, 8);
}

TEST_F(CMapFileTest, MapFileNewWithoutBytesFails) {
    const QString zero = makeFile(QStringLiteral("zero.bin"), QByteArray(10, 'x'));
    const QString negative = homePath(QStringLiteral("negative.bin"));
    CMapFile map;
    EXPECT_FALSE(map.MapFileNew(zero, 0));
    expectUnmapped(map);
    EXPECT_EQ(QFileInfo(zero).size(), 0); // created (truncated) but not mapped
    EXPECT_FALSE(map.MapFileNew(negative, -1));
    expectUnmapped(map);
    // A negative size is refused before any file is created.
    EXPECT_FALSE(QFile::exists(negative));
}

TEST_F(CMapFileTest, MapFileTempMapsZeroedMemory) {
    CMapFile map;
    ASSERT_TRUE(map.MapFileTemp(4096));
    // With no file behind it, the mapping reports the name "[Paged]".
    EXPECT_EQ(map.MappedFile(), QStringLiteral("[Paged]"));
    EXPECT_EQ(map.MappedSize(), 4096);
    EXPECT_NE(map.hFile(), 0u);
    EXPECT_EQ(map.GetRng(0, 4096), QByteArray(4096, '\0'));
    // 4088 + 8 = 4096, so the double fills the last eight bytes.
    map.PutDbl(-0.25, 4088);
    EXPECT_EQ(map.GetDbl(4088), -0.25);
    EXPECT_TRUE(map.Commit());

    // Each non-positive size fails and also drops the 4096-byte mapping before it, so
    // expectUnmapped holds even on the first pass.
    for (qint32 size : {0, -1, kMin}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(map.MapFileTemp(size));
        expectUnmapped(map);
    }
}

TEST_F(CMapFileTest, UnMapFileTwice) {
    const QString path = makeFile(QStringLiteral("twice.eml"), patternBytes(50));
    CMapFile map;
    ASSERT_TRUE(map.MapFile(path));
    EXPECT_TRUE(mappedInProcess(path));
    EXPECT_TRUE(map.UnMapFile());
    expectUnmapped(map);
    EXPECT_FALSE(mappedInProcess(path));
    // Nothing is left to release, so the second call reports false.
    EXPECT_FALSE(map.UnMapFile());
    expectUnmapped(map);
}

TEST_F(CMapFileTest, DestructionReleasesTheMapping) {
    const QString path = makeFile(QStringLiteral("scoped.eml"), patternBytes(50));
    {
        CMapFile map;
        ASSERT_TRUE(map.MapFile(path));
        ASSERT_TRUE(mappedInProcess(path));
    }
    // Only the destructor can have removed the mapping here.
    EXPECT_FALSE(mappedInProcess(path));
}

TEST_F(CMapFileTest, AnUnmappedObjectReadsZeroAndWritesNothing) {
    CMapFile map;
    EXPECT_EQ(map.GetLng(0), 0);
    EXPECT_EQ(map.GetDbl(0), 0.0);
    EXPECT_EQ(map.GetRng(0, 4), QByteArray());
    std::array<std::byte, 4> buffer{std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}};
    EXPECT_FALSE(map.GetRng(buffer, 0));
    // The first byte is still 1, so the refused read copied nothing.
    EXPECT_EQ(buffer[0], std::byte{1});
    // PutLng and PutDbl return nothing; the false results from Commit and UnMapFile below show
    // there was nothing to write to.
    map.PutLng(7, 0);
    map.PutDbl(7.0, 0);
    EXPECT_FALSE(map.PutRng(QByteArray("abcd"), 0));
    EXPECT_FALSE(map.Commit());
    EXPECT_FALSE(map.UnMapFile());
    expectUnmapped(map);
}

TEST_F(CMapFileTest, RangesOutsideTheMappingAreRefused) {
    const QByteArray content = patternBytes(1000);
    const QString path = makeFile(QStringLiteral("bounds.eml"), content);
    CMapFile map;
    ASSERT_TRUE(map.MapFile(path));

    struct Case {
        qint32 offset;
        qint32 length;
    };
    // Each case breaks a bound differently: {-1, 1} and {-4, 4} start before 0; {1000, 1} starts
    // at the end; {999, 2} and {0, 1001} end one byte past 1000; {1, kMax}, {kMax, 1} and {kMax,
    // kMax} overflow qint32 when added; {kMin, 4} sums to a negative number; {0, -1} and {500,
    // kMin} have negative lengths.
    const Case outside[] = {{-1, 1},   {-4, 4},      {1000, 1}, {999, 2}, {0, 1001},  {1, kMax},
                            {kMax, 1}, {kMax, kMax}, {kMin, 4}, {0, -1},  {500, kMin}};
    for (const Case& c : outside) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length);
        EXPECT_EQ(map.GetRng(c.offset, c.length), QByteArray());
        // Only positive lengths up to 2000 build a write buffer and a read buffer, which keeps the
        // allocations small and valid.
        if (c.length > 0 && c.length <= 2000) {
            EXPECT_FALSE(map.PutRng(QByteArray(c.length, 'Z'), c.offset));
            std::vector<std::byte> buffer(static_cast<size_t>(c.length));
            EXPECT_FALSE(map.GetRng(buffer, c.offset));
        }
    }
    for (qint32 offset : {-1, 997, 1000, kMax, kMin}) {
        SCOPED_TRACE(offset);
        // 997 + 4 = 1001 runs one byte past the end, while 996, used below, is the last valid
        // start.
        EXPECT_EQ(map.GetLng(offset), 0);
        map.PutLng(-1, offset);
    }
    for (qint32 offset : {-8, 993, kMax}) {
        SCOPED_TRACE(offset);
        // In the same way, 993 + 8 = 1001 for an eight-byte double.
        EXPECT_EQ(map.GetDbl(offset), 0.0);
        map.PutDbl(1.0, offset);
    }
    ASSERT_TRUE(map.Commit());
    // The file reads back unchanged after the commit, so none of the refused writes landed.
    EXPECT_EQ(readFile(path), content);

    // The edges themselves are inside.
    EXPECT_EQ(map.GetRng(999, 1), content.right(1));
    EXPECT_EQ(map.GetRng(0, 1000), content);
    // Bytes 996 to 999 of the pattern are not all zero, so a non-zero result shows the read was
    // allowed.
    EXPECT_NE(map.GetLng(996), 0);
    // "end" is 3 bytes, and 997 + 3 = 1000.
    EXPECT_TRUE(map.PutRng(QByteArray("end"), 997));
    EXPECT_EQ(map.GetRng(997, 3), QByteArray("end"));
}

TEST_F(CMapFileTest, FilesOfTwoGibibytesAreNotMapped) {
    const QString limit = homePath(QStringLiteral("limit.bin"));
    const QString over = homePath(QStringLiteral("over.bin"));
    // kMax is one byte short of 2 GiB and kMax + 1 is exactly 2 GiB; only the first may be mapped.
    for (const auto& [path, size] : {std::pair{limit, qint64(kMax)}, std::pair{over, qint64(kMax) + 1}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Each QFile is closed when its loop pass ends, before either file is mapped.
        ASSERT_TRUE(f.resize(size)); // sparse: no blocks are written
    }
    CMapFile map;
    EXPECT_FALSE(map.MapFile(over));
    expectUnmapped(map);
    ASSERT_TRUE(map.MapFile(limit));
    EXPECT_EQ(map.MappedSize(), kMax);
    // The last four bytes, kMax − 4 to kMax − 1, can be read and read as zero because the sparse
    // file holds no data there.
    EXPECT_EQ(map.GetLng(kMax - 4), 0);
}

} // namespace
} // namespace talvo::test
