// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/PathNames.h"
#include "scan/FlagFile.h"
#include "outside/FileDescriptor.h"

#include "common/AppContext.h"
#include "common/Dialogs.h"
#include "common/MainView.h"
#include "common/modGlobals.h"
#include "outside/Cp1252.h"
#include "outside/FileAttributes.h"
#include "outside/Stamina.h"
#include "scan/ClaimRecord.h"
#include "outside/EventLog.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/xattr.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace talvo {
namespace {

const QString kFlagName = QStringLiteral("talvo.flg");
constexpr qint16 kHide = 2;

// The attribute bits that a file here can carry (see FileAttributes.h).
constexpr quint32 kWritableBits = attr::ReadOnly | attr::Hidden | attr::System | attr::Archive;


struct DirectoryCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using UniqueDirectory = std::unique_ptr<DIR, DirectoryCloser>;

// Which file a descriptor or a path leads to.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

FileIdentity identityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

bool isSameFile(const struct stat& st, const FileIdentity& id) {
    return st.st_dev == id.device && st.st_ino == id.inode;
}

// The flag file this process holds: the locked descriptor, the path it was taken under and the
// file it was when taken.
struct HeldFlag {
    FileDescriptor fd;
    QByteArray path;
    FileIdentity identity;
};

// The one flag file of this process. Only the functions of this file reach it, so nothing else
// can close the descriptor (and with it the lock) by accident.
std::optional<HeldFlag>& heldFlag() {
    static std::optional<HeldFlag> held;
    return held;
}

// Asks for a lock on the whole file, without waiting, on the open file description itself: such
// a lock belongs to this descriptor only, so closing some other descriptor of the same file in
// this process (a probe, a read) cannot drop it, as it would drop a classic per-process lock.
// Over NFS the client passes it on to the server, so other hosts see it too. Returns 0 or errno.
int lockDescription(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // the whole file, however long it grows
    lock.l_pid = 0;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

bool isLockConflict(int error) {
    return error == EAGAIN || error == EACCES;
}

// True when `path` still names the regular file `id` (a final link is not followed). The name is
// opened as well: on NFS lstat may answer from the client's attribute cache, while an open makes
// the client look the name up on the server again. When the file may not be read, the lstat
// answer stands.
bool pathNamesFile(const QByteArray& path, const FileIdentity& id) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || !isSameFile(st, id))
        return false;
    const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return errno == EACCES;
    struct stat opened {};
    return ::fstat(fd.get(), &opened) == 0 && isSameFile(opened, id);
}

// Deletes the held flag file while its lock is still held (only when the path still names it),
// then closes the descriptor, which drops the lock. True when the file was deleted.
bool letGoOfHeldFlag() {
    std::optional<HeldFlag>& held = heldFlag();
    if (!held)
        return false;
    const bool deleted = pathNamesFile(held->path, held->identity) && ::unlink(held->path.constData()) == 0;
    held.reset();
    return deleted;
}

enum class Removal { Deleted, Absent, Kept };

// Removes a flag file that no process holds. A shared lock is taken on it for the time of the
// check: while that lock stands nobody can take the file, and every copy deletes a flag file only
// under a lock, so the file is not pulled from under a holder. A file that cannot be read cannot
// be checked and is kept.
Removal removeUnheldFlag(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? Removal::Absent : Removal::Kept;
    if (!S_ISREG(st.st_mode))
        return Removal::Kept;
    const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return errno == ENOENT ? Removal::Absent : Removal::Kept;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        return Removal::Kept;
    if (lockDescription(fd.get(), F_RDLCK) != 0)
        return Removal::Kept;
    if (!pathNamesFile(path, identityOf(opened)))
        return Removal::Kept; // replaced meanwhile: that one is not ours to judge
    return ::unlink(path.constData()) == 0 ? Removal::Deleted : Removal::Kept;
}

enum class Take { Taken, Busy, TryAgain, Failed };

struct TakeResult {
    Take outcome = Take::Failed;
    std::optional<HeldFlag> flag;
    int error = 0; // the errno value of a failure
};

// One attempt at the flag file: open (creating it when missing, never truncating: a holder's line
// must survive our attempt), lock, and make sure the path still names the locked file. A holder
// that lets go deletes the file under its lock; had we opened that file just before, our lock
// would land on a file that no longer has a name while a third copy creates a new one, so such
// a lock does not count.
TakeResult takeFlag(const QByteArray& path) {
    // O_NONBLOCK: something other than a regular file at that name must not block the open.
    FileDescriptor fd(::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644));
    if (!fd.valid()) {
        // Another user's flag file: ours to replace only when nobody holds it.
        const int openError = errno;
        if (openError == EACCES && removeUnheldFlag(path) == Removal::Deleted)
            return {Take::TryAgain, std::nullopt};
        return {Take::Failed, std::nullopt, openError};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {Take::Failed, std::nullopt, EINVAL};
    const int error = lockDescription(fd.get(), F_WRLCK);
    if (error != 0)
        return {isLockConflict(error) ? Take::Busy : Take::Failed, std::nullopt, error};
    const FileIdentity id = identityOf(st);
    if (!pathNamesFile(path, id))
        return {Take::TryAgain, std::nullopt};
    return {Take::Taken, HeldFlag{std::move(fd), path, id}};
}

// The local date and time in the general form of the program's reports ("12/6/2026 7:50:16 PM"),
// the same on every machine whatever its locale, so that any copy can read what another wrote.
QString flagDateTime() {
    return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("M/d/yyyy h:mm:ss AP"));
}

// Replaces the content of the held flag file by `line` and makes it durable.
bool writeFlagLine(int fd, const QByteArray& line) {
    if (::ftruncate(fd, 0) != 0)
        return false;
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n =
            ::pwrite(fd, line.constData() + done, static_cast<size_t>(line.size() - done), static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return ::fsync(fd) == 0;
}

// ---- Attributes --------------------------------------------------------------------------------

enum class AttributeChange {
    Done,     // the bits are as wanted (also when they already were)
    NotFound, // no file of that exact name
    Invalid,  // the name cannot be addressed or is not a regular file
    Failed,   // the file is there, but the change could not be made
};

// What lstat says about a path that the change could not use.
AttributeChange classifyMissing(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0)
        return S_ISREG(st.st_mode) ? AttributeChange::Failed : AttributeChange::Invalid;
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
        return AttributeChange::NotFound;
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
        return AttributeChange::Invalid;
    default:
        return AttributeChange::Failed;
    }
}

// Sets (or clears) `bits` of the file named exactly `fileName` and checks that they took.
//
// The name is used as given, in its own letter case. Where names compare without regard to case,
// upper-casing a name first is harmless; here it would miss the file or, worse, reach a different
// one. So no other letter case is ever looked for: when the exact name is gone, the listed file is
// gone, and a namesake in another case is not ours to mark.
//
// Only the bits asked for change; the other bits of the present value are written back as found.
// Adding to the value instead would carry into the neighbouring bits whenever the bit was
// already set (Hidden + 2 is System) or subtract from them when it was clear.
//
// Every file of a batch passes through here when it is claimed, so the file is looked up once,
// its attributes are read once with that lookup and written without being read again; only the
// check afterwards reads them anew.
AttributeChange changeAttributeBits(const QString& fileName, quint32 bits, bool set) {
    if (fileName.isEmpty())
        return AttributeChange::Invalid;
    bits &= kWritableBits;
    // An absolute name, as the scan passes, needs no look at the current directory.
    const QString expected =
        QDir::cleanPath(QDir::isAbsolutePath(fileName) ? fileName : QDir::current().absoluteFilePath(fileName));
    const QByteArray native = encodePath(expected);

    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return classifyMissing(native);
    if (!S_ISREG(st.st_mode))
        return AttributeChange::Invalid;

    const std::optional<AttributeReading> present = readFileAttributes(native, st);
    if (!present) {
        // Gone since the lookup; a file back under that name already is another one.
        const AttributeChange why = classifyMissing(native);
        return why == AttributeChange::Failed ? AttributeChange::Invalid : why;
    }
    const quint32 wanted = set ? (present->value | bits) : (present->value & ~bits);
    if (wanted == present->value)
        return AttributeChange::Done;
    writeFileAttributes(native, st, present->stored, wanted);

    const std::optional<quint32> after = readFileAttributes(expected);
    if (!after)
        return AttributeChange::NotFound;
    quint32 checked = bits;
    // A name starting with '.' stays hidden by its name alone, whatever is stored.
    if (!set && QStringView(expected).sliced(expected.lastIndexOf(QLatin1Char('/')) + 1).startsWith(QLatin1Char('.')))
        checked &= ~attr::Hidden;
    const bool took = set ? (*after & checked) == checked : (*after & checked) == 0;
    return took ? AttributeChange::Done : AttributeChange::Failed;
}

// ---- The listing -------------------------------------------------------------------------------


// A listed name that leads to a file inside the directory: not empty, no '/', not "." or "..".
bool isPlainName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0')) &&
           name != QLatin1String(".") && name != QLatin1String("..");
}

bool isNeverClaimed(const QString& name) {
    return name == kFlagName || name.compare(QLatin1String("done"), Qt::CaseInsensitive) == 0;
}

// How a claim went: the attribute change, and the errno value of a failed claim record.
struct ClaimOutcome {
    AttributeChange change = AttributeChange::Done;
    int error = 0;
    bool unreadable = false; // the file cannot be read by this copy

    bool ok() const { return change == AttributeChange::Done; }
    QString reason() const {
        if (unreadable)
            return QStringLiteral("it cannot be read (%1)").arg(systemErrorText(error));
        if (error != 0)
            return systemErrorText(error);
        return change == AttributeChange::Invalid ? QStringLiteral("not a regular file that can be addressed")
                                                  : QStringLiteral("its Hidden mark cannot be set");
    }
};

// Claims one file: first the record of who took it, then the Hidden mark that keeps every
// listing from showing it. In this order a copy that dies between the two leaves a visible file
// (listed and claimed again by the next pass), never a hidden one that nothing would take back.
ClaimOutcome claimFile(const QString& directory, const QString& name) {
    if (!isPlainName(name))
        return {AttributeChange::Invalid};
    const QString path = directory + name;
    struct stat st {};
    if (::lstat(encodePath(path).constData(), &st) != 0)
        return {classifyMissing(encodePath(path))};
    if (!S_ISREG(st.st_mode))
        return {AttributeChange::Invalid};
    // A file this copy cannot read cannot be audited by it: it is not taken, so that it stays
    // visible for a copy that can (or for this one once its permissions change).
    if (::faccessat(AT_FDCWD, encodePath(path).constData(), R_OK, AT_EACCESS) != 0)
        return {AttributeChange::Failed, errno, true};
    const ClaimWrite claimed = writeClaim(path, thisCopysClaim(ClaimState::Claimed));
    if (claimed.error != 0)
        return {claimed.error == ENOENT ? AttributeChange::NotFound : AttributeChange::Failed,
                claimed.error == ENOENT ? 0 : claimed.error};
    // A file this user may not change carries no mark: its side file is the claim, and every
    // copy's listing passes over a file that has one.
    if (claimed.store == ClaimStore::SideFile)
        return {AttributeChange::Done};
    const AttributeChange hidden = changeAttributeBits(path, attr::Hidden, true);
    if (hidden != AttributeChange::Done)
        removeClaim(path);
    return {hidden};
}

// Unhides the file, then takes away its Archive attribute when it has one. The value written is
// the present one without Archive; Compressed is never written (writeFileAttributes ignores it),
// so this is the value less 32, or less 2080 when Compressed is among it.
AttributeChange handBackFile(const QString& directory, const QString& name) {
    if (!isPlainName(name))
        return AttributeChange::Invalid;
    const QString path = directory + name;
    const AttributeChange unhidden = changeAttributeBits(path, attr::Hidden, false);
    if (unhidden != AttributeChange::Done)
        return unhidden;
    // Visible again first, then no longer claimed: a copy that dies in between leaves a file
    // that every listing shows and the next claim overwrites.
    removeClaim(path);
    return changeAttributeBits(path, attr::Archive, false);
}

// handBackFile, with a log line when the file is there but its marks cannot be cleared.
AttributeChange handBack(const QString& directory, const QString& name) {
    const AttributeChange outcome = handBackFile(directory, name);
    if (outcome == AttributeChange::Failed)
        logDiagnostic(QStringLiteral("Cannot hand back %1%2: its marks cannot be cleared. A later pass takes it back.")
                          .arg(directory, name));
    return outcome;
}

} // namespace

// ---- The flag file -----------------------------------------------------------------------------

bool CreateFlagFile(QString& flagText, QString& directory) {
    return takeFlagFile(flagText, directory).outcome == FlagOutcome::Taken;
}

FlagAttempt takeFlagFile(QString& flagText, QString& directory) {
    directory = AddTrailingSeparator(directory);
    if (heldFlag()) {
        letGoOfHeldFlag();
        gFlagHeld = false;
    }
    if (directory.isEmpty())
        return {FlagOutcome::CannotCreate, ENOENT};
    const QString flagPath = directory + kFlagName;
    const QByteArray path = encodePath(flagPath);

    // A second attempt only after meeting a copy that was just letting go of the directory (or a
    // leftover of another user that was just removed); a directory in steady use is left alone.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TakeResult taken = takeFlag(path);
        if (taken.outcome == Take::TryAgain)
            continue;
        if (taken.outcome == Take::Busy)
            return {FlagOutcome::HeldByAnotherCopy, 0};
        if (taken.outcome != Take::Taken)
            return {FlagOutcome::CannotCreate, taken.error};

        const QString line = flagText + QLatin1Char('\t') + flagDateTime() + QStringLiteral("\r\n");
        if (!writeFlagLine(taken.flag->fd.get(), toCp1252(line))) {
            const int error = errno;
            // Still under our lock: the half-written file is ours to remove.
            if (pathNamesFile(path, taken.flag->identity))
                ::unlink(path.constData());
            return {FlagOutcome::CannotCreate, error};
        }
        // The claims are extended attributes: a file system that cannot keep them on the flag
        // file cannot keep them on the messages either.
        char probe[32];
        const bool marks = ::fgetxattr(taken.flag->fd.get(), kAttributesXattr, probe, sizeof probe) >= 0 ||
                           (errno != ENOTSUP && errno != EOPNOTSUPP);
        heldFlag() = std::move(taken.flag);
        if (marks)
            AddFileAttributes(flagPath, kHide);
        gFlagHeld = true;
        return {FlagOutcome::Taken, 0, marks};
    }
    return {FlagOutcome::HeldByAnotherCopy, 0};
}

bool ReleaseFlagFile(QString& directory) {
    directory = AddTrailingSeparator(directory);
    if (heldFlag())
        letGoOfHeldFlag();
    else if (!directory.isEmpty())
        removeUnheldFlag(encodePath(directory + kFlagName));
    gFlagHeld = false;
    appView().yield();
    return true;
}

bool DeleteFlagFile(QString& directory) {
    directory = AddTrailingSeparator(directory);
    bool done = false;
    if (heldFlag()) {
        letGoOfHeldFlag();
        gFlagHeld = false;
        done = true;
    }
    // Unlinking needs no write permission on the file itself, so a read-only flag file goes too.
    if (!directory.isEmpty() && removeUnheldFlag(encodePath(directory + kFlagName)) == Removal::Deleted)
        done = true;
    appView().yield();
    return done;
}

// ---- Claiming ----------------------------------------------------------------------------------

void ClaimListedFiles(QString& directory) {
    directory = AddTrailingSeparator(directory);
    if (directory.isEmpty())
        return;
    const qint32 count = listedEntryCount();
    const bool progress = gSettings.EnableProgressIndicator;
    MainView& view = appView();
    if (progress) {
        view.setProgressMaximum(ProgressBar::Messages, count);
        view.setProgressValue(ProgressBar::Messages, 0);
    }
    for (qint32 i = 1; i <= count; ++i) {
        ListingRecord& entry = gListing[static_cast<size_t>(i)];
        if (entry.Kind == 0) {
            if (isNeverClaimed(entry.FileName)) {
                entry.Kind = 1;
            } else {
                const ClaimOutcome claimed = claimFile(directory, entry.FileName);
                if (!claimed.ok()) {
                    // Not ours: no pass of this copy may search, move or delete it.
                    entry.Kind = 2;
                    if (claimed.change != AttributeChange::NotFound)
                        logDiagnostic(QStringLiteral("Cannot claim %1%2: %3. It is left for a later pass.")
                                          .arg(directory, entry.FileName, claimed.reason()));
                }
            }
        }
        if (progress)
            view.setProgressValue(ProgressBar::Messages, i);
    }
}

void ReleaseListedFiles(QString& directory) {
    directory = AddTrailingSeparator(directory);
    if (directory.isEmpty())
        return;
    const qint32 count = listedEntryCount();
    const bool progress = gSettings.EnableProgressIndicator;
    MainView& view = appView();
    if (progress) {
        view.setProgressMaximum(ProgressBar::Messages, count);
        view.setProgressValue(ProgressBar::Messages, count);
    }
    for (qint32 i = count; i >= 1; --i) {
        ListingRecord& entry = gListing[static_cast<size_t>(i)];
        if (entry.Kind == 0) {
            if (entry.FileName == kFlagName)
                entry.Kind = 1;
            else if (handBack(directory, entry.FileName) != AttributeChange::Done)
                entry.Kind = 1;
        }
        if (progress)
            view.setProgressValue(ProgressBar::Messages, i);
    }
}

bool HandBackFile(const QString& directory, const QString& name) {
    const AttributeChange outcome = handBack(directory, name);
    return outcome == AttributeChange::Done || outcome == AttributeChange::NotFound;
}

bool MarkAudited(const QString& directory, const QString& name) {
    const int error = writeClaim(directory + name, thisCopysClaim(ClaimState::Audited)).error;
    if (error == 0)
        return true;
    logDiagnostic(QStringLiteral("Cannot mark %1%2 as audited: %3.").arg(directory, name, systemErrorText(error)));
    return false;
}

ClaimSweep TakeBackClaims(QString& directory) {
    directory = AddTrailingSeparator(directory);
    ClaimSweep sweep;
    if (directory.isEmpty())
        return sweep;
    const QByteArray native = encodePath(directory);
    UniqueDirectory dir(::opendir(native.constData()));
    if (!dir)
        return sweep;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 timeout = gSettings.ClaimTimeout;
    const QString sidePrefix = QLatin1String(kSideFilePrefix);
    for (;;) {
        const dirent* e = ::readdir(dir.get());
        if (!e)
            break;
        const QString entry = decodePath(e->d_name);
        if (!isPlainName(entry) || entry == kFlagName || encodePath(entry) != QByteArrayView(e->d_name))
            continue;
        // A claim lives on the file itself or, for a file this user may not change, in its side
        // file: each claim is met once, through whichever holds it.
        const bool sideFile = entry.startsWith(sidePrefix);
        const QString name = sideFile ? entry.mid(sidePrefix.size()) : entry;
        if (!isPlainName(name) || name.endsWith(QLatin1String(".new")))
            continue;
        const QString path = directory + name;
        std::optional<ClaimRecord> claim;
        bool current = true;
        if (sideFile) {
            if (const std::optional<SideFileClaim> side = readSideFileClaim(path))
                claim = side->claim, current = side->current;
        } else if (const std::optional<QByteArray> text = readExtendedAttribute(path, kClaimXattr)) {
            claim = ClaimRecord::fromText(*text);
        }
        if (!claim)
            continue;
        const bool own = isOwnClaim(*claim);
        if (!own && !claimantIsGone(*claim, now, timeout))
            continue;
        if (!current) {
            // Left behind for a file that went (its copy moved it and was gone before it removed
            // the side file), or for one that another file has replaced since: it claims nothing.
            removeSideFileClaim(path);
            continue;
        }
        if (claim->state == ClaimState::Audited) {
            // Finished but for its move: it becomes this copy's to move, so that no other copy
            // tries the same move at the same time.
            if (own || writeClaim(path, thisCopysClaim(ClaimState::Audited)).error == 0)
                sweep.auditedFiles << name;
            continue;
        }
        if (handBackFile(directory, name) == AttributeChange::Done)
            ++sweep.takenBack;
    }
    std::sort(sweep.auditedFiles.begin(), sweep.auditedFiles.end());
    if (sweep.takenBack > 0)
        logDiagnostic(QStringLiteral("Took back %1 claimed files in %2 whose copy is gone; they are audited again.")
                          .arg(sweep.takenBack)
                          .arg(directory));
    return sweep;
}

void AddFileAttributes(const QString& fileName, qint16 amount) {
    if (amount == 0)
        return;
    const quint32 bits = static_cast<quint32>(amount > 0 ? amount : -static_cast<qint32>(amount));
    changeAttributeBits(fileName, bits, amount > 0);
}

// ---- The end of the program --------------------------------------------------------------------

void ShutdownCleanUp() {
    gCancel = true;
    if (heldFlag()) {
        letGoOfHeldFlag();
        gFlagHeld = false;
    }
    // A relative name would be taken against whatever the current directory happens to be.
    if (!gMarkerFile.isEmpty() && QDir::isAbsolutePath(gMarkerFile))
        DxKillFiles(gMarkerFile, 1);
    if (!gWorkDir.isEmpty() && QDir::isAbsolutePath(gWorkDir))
        DxKillFiles(AddTrailingSeparator(gWorkDir) + QStringLiteral("*.*"), 1);
}

} // namespace talvo
