// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/PathNames.h"
#include "outside/Stamina.h"
#include "outside/FileDescriptor.h"

#include "outside/Cp1252.h"
#include "outside/FileAttributes.h"
#include "outside/StaminaDetail.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace talvo {
namespace {

// ---- Small POSIX helpers ----------------------------------------------------------------------


struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

int openDirectory(const QByteArray& path) {
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// ---- Patterns -----------------------------------------------------------------------------------

// A path pattern split at its last '/': the directory as given ("." without one) and the name part.
struct PathPattern {
    QString directory;
    QString name;
    bool hasDirectory = false;
    bool hasWildcard = false;
};

PathPattern splitPattern(const QString& pattern) {
    PathPattern p;
    const qsizetype slash = pattern.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        p.directory = QStringLiteral(".");
        p.name = pattern;
    } else {
        p.hasDirectory = true;
        p.directory = slash == 0 ? QStringLiteral("/") : pattern.left(slash);
        p.name = pattern.mid(slash + 1);
    }
    p.hasWildcard = p.name.contains(QLatin1Char('*')) || p.name.contains(QLatin1Char('?'));
    return p;
}

bool globMatch(const std::u32string_view pattern, const std::u32string_view name) {
    constexpr size_t none = std::u32string_view::npos;
    size_t p = 0;
    size_t n = 0;
    size_t starAt = none; // position of the last '*' seen in the pattern
    size_t resumeAt = 0;  // position in the name that this '*' currently stretches to
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == U'*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starAt != none) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

std::u32string toUcs4String(QStringView text) {
    const QList<uint> ucs4 = text.toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

bool isDotOrDotDot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

QString joinPath(const QString& directory, const QString& name) {
    return directory.endsWith(QLatin1Char('/')) ? directory + name : directory + QLatin1Char('/') + name;
}

// ---- File search --------------------------------------------------------------------------------

void foldAsciiCase(char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] >= 'A' && data[i] <= 'Z')
            data[i] = static_cast<char>(data[i] + ('a' - 'A'));
    }
}


ssize_t readSome(int fd, char* into, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, into, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// ---- Moves --------------------------------------------------------------------------------------

constexpr int kMaxClashNames = 9999;

bool noReplaceUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Gives the file `fromName` (relative to fromDir) the name `toName` (relative to toDir) unless
// that name exists. Returns 0, or the errno value (EEXIST when the name is taken, EXDEV when the
// two lie on different file systems). File systems without a no-replace rename get a hard link
// followed by the removal of the old name, which is just as safe against replacing.
int renameNoReplace(int fromDir, const char* fromName, int toDir, const char* toName) {
    if (::renameat2(fromDir, fromName, toDir, toName, RENAME_NOREPLACE) == 0)
        return 0;
    if (!noReplaceUnsupported(errno))
        return errno;
    if (::linkat(fromDir, fromName, toDir, toName, 0) != 0)
        return errno;
    if (::unlinkat(fromDir, fromName, 0) != 0) {
        const int error = errno;
        ::unlinkat(toDir, toName, 0);
        return error;
    }
    return 0;
}

// The destination split into its directory (as given) and file name.
struct Destination {
    QString directory; // with its trailing '/', as the caller wrote it ("" for the current directory)
    QString name;
};

Destination splitDestination(const QString& destination) {
    const qsizetype slash = destination.lastIndexOf(QLatin1Char('/'));
    return {destination.left(slash + 1), destination.mid(slash + 1)};
}

QByteArray nativeDirectory(const Destination& d) {
    return d.directory.isEmpty() ? QByteArray(".") : encodePath(d.directory);
}

DxMoveResult failure(int error) {
    return {error == 0 ? EIO : error, QString()};
}

// Removes a temporary file on every way out unless it was put in place.
class TemporaryName {
public:
    TemporaryName(int dir, QByteArray name) : m_dir(dir), m_name(std::move(name)) {}
    ~TemporaryName() {
        if (!m_name.isEmpty())
            ::unlinkat(m_dir, m_name.constData(), 0);
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    const char* name() const { return m_name.constData(); }
    void release() { m_name.clear(); }

private:
    int m_dir;
    QByteArray m_name;
};

// Creates a fresh temporary file in `dir`; fills `name` with its name.
FileDescriptor createTemporary(int dir, QByteArray& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = ".talvo-move-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        const int fd = ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST)
            return FileDescriptor(fd);
    }
    errno = EEXIST;
    return FileDescriptor();
}

bool copyData(int from, int to) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = readSome(from, buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!writeAll(to, buffer.data(), static_cast<size_t>(n)))
            return false;
    }
}

// Syncs the directory that holds `path`; best effort.
void syncParentDirectory(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray dir = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    FileDescriptor fd(openDirectory(dir));
    if (fd.valid())
        ::fsync(fd.get());
}

// ---- Scratch folder -----------------------------------------------------------------------------

bool isOwnDirectory(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

QString ownScratchFolder() {
    QString base = qEnvironmentVariable("TMPDIR");
    if (!QDir::isAbsolutePath(base))
        base = QStringLiteral("/tmp");
    const QString folder = QDir::cleanPath(base) + QStringLiteral("/talvo-") + QString::number(::geteuid());
    const QByteArray native = encodePath(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // Whether just made or met, the folder must be a real directory of our own, closed to others.
    FileDescriptor fd(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return {};
    return folder + QLatin1Char('/');
}

} // namespace

std::vector<QByteArray> searchSpellings(const QString& text) {
    std::vector<QByteArray> spellings;
    const QByteArray ansi = toCp1252(text);
    if (fromCp1252(ansi) == text)
        spellings.push_back(ansi);
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        const QByteArray utf8 = text.toUtf8();
        if (spellings.empty() || spellings.front() != utf8)
            spellings.push_back(utf8);
    }
    for (QByteArray& s : spellings)
        foldAsciiCase(s.data(), static_cast<size_t>(s.size()));
    return spellings;
}

// ---- detail -------------------------------------------------------------------------------------

namespace detail {

bool matchesNamePattern(QStringView pattern, QStringView name) {
    if (pattern.isEmpty())
        return false;
    // "*", "*.*" and the like match every name: the usual listing needs no matching at all.
    QStringView stem = pattern;
    if (stem.size() > 2 && stem.endsWith(QLatin1String(".*")))
        stem.chop(2);
    if (std::all_of(stem.begin(), stem.end(), [](QChar c) { return c == u'*'; }))
        return true;
    const std::u32string p = toUcs4String(pattern);
    const std::u32string n = toUcs4String(name);
    if (globMatch(p, n))
        return true;
    // "stem.*" also matches what "stem" matches: a name without an extension.
    return p.size() >= 2 && p.ends_with(U".*") && globMatch(std::u32string_view(p).substr(0, p.size() - 2), n);
}

qint64 fileSearch(const QString& fileName, const QString& text, qsizetype chunkSize) {
    if (text.isEmpty())
        return 0;
    const std::vector<QByteArray> spellings = searchSpellings(text);
    size_t longest = 0;
    for (const QByteArray& s : spellings)
        longest = std::max(longest, static_cast<size_t>(s.size()));

    // Non-blocking open: a fifo put in a file's place must not hang the scan. Only regular files
    // are searched; reads from them never block anyway.
    FileDescriptor fd(::open(encodePath(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;

    // buffer[0 .. have) holds the file's bytes from offset `base` on. Every position before
    // `scanned` has been ruled out as the start of a match.
    const size_t chunk = static_cast<size_t>(std::max<qsizetype>(chunkSize, 1));
    std::vector<char> buffer(chunk + longest);
    size_t have = 0;
    qint64 base = 0;
    qint64 scanned = 0;
    for (;;) {
        const ssize_t n = readSome(fd.get(), buffer.data() + have, std::min(chunk, buffer.size() - have));
        if (n < 0)
            return -1;
        const bool atEnd = n == 0;
        foldAsciiCase(buffer.data() + have, static_cast<size_t>(n));
        have += static_cast<size_t>(n);

        // Positions before `limit` can be decided now: every spelling starting there either fits
        // in the buffer or would run past the end of the file.
        const qint64 end = base + static_cast<qint64>(have);
        const qint64 limit = atEnd ? end : end - static_cast<qint64>(longest) + 1;
        if (limit > scanned) {
            const size_t from = static_cast<size_t>(scanned - base);
            const size_t startsBefore = static_cast<size_t>(limit - base);
            qint64 best = -1;
            for (const QByteArray& s : spellings) {
                const size_t len = static_cast<size_t>(s.size());
                const size_t to = std::min(have, startsBefore + len - 1);
                if (to < from + len)
                    continue;
                const void* hit = ::memmem(buffer.data() + from, to - from, s.constData(), len);
                if (hit) {
                    const qint64 at = base + (static_cast<const char*>(hit) - buffer.data());
                    if (best < 0 || at < best)
                        best = at;
                }
            }
            if (best >= 0)
                return best + 1;
            scanned = limit;
        }
        if (atEnd)
            return 0;
        const size_t drop = static_cast<size_t>(scanned - base);
        std::memmove(buffer.data(), buffer.data() + drop, have - drop);
        have -= drop;
        base += static_cast<qint64>(drop);
    }
}

QString clashName(const QString& fileName, int n) {
    if (n <= 1)
        return fileName;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0)
        return fileName + suffix;
    return fileName.left(dot) + suffix + fileName.mid(dot);
}

DxMoveResult moveByCopy(const QString& source, const QString& destination) {
    const QByteArray nativeSource = encodePath(source);
    const Destination dest = splitDestination(destination);
    if (dest.name.isEmpty())
        return failure(EINVAL);

    FileDescriptor in(::open(nativeSource.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!in.valid())
        return failure(errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return failure(errno);
    if (!S_ISREG(st.st_mode))
        return failure(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);

    FileDescriptor dir(openDirectory(nativeDirectory(dest)));
    if (!dir.valid())
        return failure(errno);

    QByteArray temporaryName;
    FileDescriptor out = createTemporary(dir.get(), temporaryName);
    if (!out.valid())
        return failure(errno);
    TemporaryName temporary(dir.get(), temporaryName);

    if (!copyData(in.get(), out.get()))
        return failure(errno);
    // The attribute bits go first: storing them needs write permission, which the source's mode
    // may take away.
    if (const quint32 bits = readStoredAttributeBits(in.get()); bits != 0) {
        if (!writeStoredAttributeBits(out.get(), bits) && errno != ENOTSUP && errno != EOPNOTSUPP)
            return failure(errno);
    }
    // Keep the owner where we may (running as root); an ordinary user cannot give files away.
    if (::fchown(out.get(), st.st_uid, st.st_gid) != 0) {
        // not an error: the copy belongs to whoever moves it
    }
    if (::fchmod(out.get(), st.st_mode & 07777) != 0)
        return failure(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0)
        return failure(errno);
    if (::fsync(out.get()) != 0 || !out.close())
        return failure(errno);

    QString placedName;
    for (int n = 1; n <= kMaxClashNames && placedName.isEmpty(); ++n) {
        const QString candidate = clashName(dest.name, n);
        const int rc =
            renameNoReplace(dir.get(), temporary.name(), dir.get(), encodePath(candidate).constData());
        if (rc == 0)
            placedName = candidate;
        else if (rc != EEXIST)
            return failure(rc);
    }
    if (placedName.isEmpty())
        return failure(EEXIST);
    temporary.release();
    const QByteArray nativePlaced = encodePath(placedName);
    if (::fsync(dir.get()) != 0) {
        const int error = errno;
        ::unlinkat(dir.get(), nativePlaced.constData(), 0);
        return failure(error);
    }

    // Only now that the copy is safely in place does the source go. If it cannot, take the copy
    // back so that the file exists once, where it was.
    if (::unlink(nativeSource.constData()) != 0 && errno != ENOENT) {
        const int error = errno;
        ::unlinkat(dir.get(), nativePlaced.constData(), 0);
        ::fsync(dir.get());
        return failure(error);
    }
    syncParentDirectory(nativeSource);
    return {0, dest.directory + placedName};
}

} // namespace detail

// ---- The routines -------------------------------------------------------------------------------

qint32 DxReadDirectory(const QString& pattern, std::span<DxDirEntry> entries, qint32 mask) {
    return readDirectoryAfter(pattern, entries, mask, QString());
}

qint32 readDirectoryAfter(const QString& pattern, std::span<DxDirEntry> entries, qint32 mask, const QString& after) {
    const PathPattern parts = splitPattern(pattern);
    const QByteArray afterRaw = encodePath(after);
    UniqueDir dir(::opendir(encodePath(parts.directory).constData()));
    if (!dir)
        return -1;
    const int dirFd = ::dirfd(dir.get());
    const auto listMask = static_cast<quint32>(mask);

    // The names first, then sorted, then examined in order only until the listing is full: a
    // large directory listed batch by batch costs one look at each file that is listed, not one
    // at every file of the directory for every batch.
    struct Candidate {
        QByteArray raw;
        QString name;
    };
    std::vector<Candidate> candidates;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (!e) {
            if (errno != 0)
                return -1;
            break;
        }
        if (isDotOrDotDot(e->d_name))
            continue;
        if (!afterRaw.isEmpty() && QByteArrayView(e->d_name) <= QByteArrayView(afterRaw))
            continue;
        // Every name decodes, valid UTF-8 or not (PathNames.h), and is addressed again through
        // exactly its bytes.
        QString name = decodePath(e->d_name);
        if (!detail::matchesNamePattern(parts.name, name))
            continue;
        candidates.push_back({QByteArray(e->d_name), std::move(name)});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.raw < b.raw; });

    const size_t room = entries.empty() ? 0 : entries.size() - 1;
    size_t filled = 0;
    for (const char* special : {".", ".."}) {
        if (filled < room)
            entries[++filled] = DxDirEntry{QString::fromLatin1(special), 2, attr::Directory, 0};
    }
    const QByteArray directoryPrefix = encodePath(joinPath(parts.directory, QString()));
    for (Candidate& c : candidates) {
        if (filled >= room)
            break;
        struct stat st {};
        if (::fstatat(dirFd, c.raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since it was read
        if (S_ISDIR(st.st_mode) && (listMask & attr::Directory) == 0)
            continue;
        const std::optional<AttributeReading> attributes = readFileAttributes(directoryPrefix + c.raw, st);
        if (!attributes)
            continue;
        if ((attributes->value & attr::Hidden) != 0 && (listMask & attr::Hidden) == 0)
            continue;
        const bool regular = S_ISREG(st.st_mode);
        entries[++filled] = DxDirEntry{std::move(c.name), regular ? 0 : 2, attributes->value,
                                       regular ? static_cast<qint64>(st.st_size) : 0};
    }
    return static_cast<qint32>(filled);
}

qint64 DxFileSearch(const QString& fileName, const QString& text, qint32 mode, qint32 start) {
    (void)mode;
    (void)start;
    return detail::fileSearch(fileName, text, 1024 * 1024);
}

qint32 deleteFileExactly(const QString& path) {
    if (path.isEmpty())
        return ENOENT;
    const QByteArray native = encodePath(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    return ::unlink(native.constData()) == 0 ? 0 : errno;
}

qint32 DxKillFiles(const QString& pattern, qint32 flags) {
    (void)flags;
    const PathPattern parts = splitPattern(pattern);
    if (!parts.hasWildcard) {
        const QByteArray native = encodePath(pattern);
        struct stat st {};
        if (pattern.isEmpty() || ::lstat(native.constData(), &st) != 0)
            return (pattern.isEmpty() || errno == ENOENT || errno == ENOTDIR) ? 0 : 1;
        if (S_ISDIR(st.st_mode))
            return 1;
        return (::unlink(native.constData()) == 0 || errno == ENOENT) ? 0 : 1;
    }
    if (!parts.hasDirectory)
        return 1;

    UniqueDir dir(::opendir(encodePath(parts.directory).constData()));
    if (!dir)
        return (errno == ENOENT || errno == ENOTDIR) ? 0 : 1;
    const int dirFd = ::dirfd(dir.get());

    // Collect first, delete afterwards: the listing is not disturbed by its own deletions.
    std::vector<QByteArray> matching;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (!e) {
            if (errno != 0)
                return 1;
            break;
        }
        if (isDotOrDotDot(e->d_name))
            continue;
        if (detail::matchesNamePattern(parts.name, decodePath(e->d_name)))
            matching.emplace_back(e->d_name);
    }
    qint32 failed = 0;
    for (const QByteArray& name : matching) {
        struct stat st {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                ++failed;
            continue;
        }
        if (S_ISDIR(st.st_mode))
            continue;
        if (::unlinkat(dirFd, name.constData(), 0) != 0 && errno != ENOENT)
            ++failed;
    }
    return failed;
}

DxMoveResult DxMoveFile(const QString& source, const QString& destination, qint32 option) {
    (void)option;
    const QByteArray nativeSource = encodePath(source);
    const Destination dest = splitDestination(destination);
    struct stat st {};
    if (source.isEmpty() || ::lstat(nativeSource.constData(), &st) != 0)
        return failure(source.isEmpty() ? ENOENT : errno);
    if (!S_ISREG(st.st_mode))
        return failure(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (dest.name.isEmpty())
        return failure(EINVAL);

    FileDescriptor dir(openDirectory(nativeDirectory(dest)));
    if (!dir.valid())
        return failure(errno);

    // A move onto its own name is done already.
    struct stat destDir {};
    struct stat sourceDir {};
    const Destination src = splitDestination(source);
    if (src.name == dest.name && ::fstat(dir.get(), &destDir) == 0 &&
        ::stat(nativeDirectory(src).constData(), &sourceDir) == 0 && destDir.st_dev == sourceDir.st_dev &&
        destDir.st_ino == sourceDir.st_ino)
        return {0, destination};

    for (int n = 1; n <= kMaxClashNames; ++n) {
        const QString candidate = detail::clashName(dest.name, n);
        const int rc =
            renameNoReplace(AT_FDCWD, nativeSource.constData(), dir.get(), encodePath(candidate).constData());
        if (rc == 0) {
            ::fsync(dir.get());
            return {0, dest.directory + candidate};
        }
        if (rc == EXDEV)
            return detail::moveByCopy(source, destination);
        if (rc != EEXIST)
            return failure(rc);
    }
    return failure(EEXIST);
}

QString SpecialFolder(qint32 code) {
    if (code != -3)
        return {};
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isOwnDirectory(encodePath(runtime)))
        return AddTrailingSeparator(runtime);
    return ownScratchFolder();
}

// ---- Paths and texts ----------------------------------------------------------------------------

QString AddTrailingSeparator(const QString& text) {
    if (text.isEmpty() || text.endsWith(QLatin1Char('/')))
        return text;
    return text + QLatin1Char('/');
}

QString TrimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString systemErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool PathExists(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::stat(encodePath(path).constData(), &st) == 0;
}

bool MakeDirectory(const QString& path) {
    return !path.isEmpty() && QDir().mkpath(path);
}

qint32 LastCharPosition(qint32 start, const QString& text, qint32 charCode) {
    if (charCode < 0 || charCode > 0xFFFF)
        return 0;
    const qsizetype from = start <= 1 ? 0 : start - 1;
    const qsizetype at = text.lastIndexOf(QChar(char16_t(charCode)));
    return at >= from ? static_cast<qint32>(at + 1) : 0;
}

QString LeftText(const QString& text, qint32 start, qint32 count) {
    return count <= 0 ? QString() : text.mid(start <= 1 ? 0 : start - 1, count);
}

qint64 DxByteSearch(qint64 start, const QByteArray& data, const QByteArray& pattern) {
    if (pattern.isEmpty())
        return 0;
    const qsizetype at = data.indexOf(pattern, start <= 1 ? 0 : start - 1);
    return at < 0 ? 0 : at + 1;
}

QByteArray DxByteExtract(const QByteArray& data, qint64 start, qint64 length) {
    if (start < 0 || start >= data.size() || length <= 0)
        return {};
    return data.mid(start, length);
}

qint32 PlatformCode() {
    return 6;
}

} // namespace talvo
