// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/PathNames.h"
#include "scan/ClaimRecord.h"

#include "app/modMain.h"
#include "common/modGlobals.h"
#include "outside/FileAttributes.h"
#include "outside/FileDescriptor.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <climits>
#include <unistd.h>

namespace talvo {
namespace {

constexpr char kMagic[] = "talvo-claim 1";

QString hostName() {
    return gComputerName.isEmpty() ? GetLocalComputerName() : gComputerName;
}

// When the process `pid` of this host started, in seconds since the epoch; nothing when it does
// not run or that cannot be read.
std::optional<qint64> processStart(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The command name in brackets may hold blanks: the fields that follow it are counted from
    // its closing bracket. The start time is field 22, in clock ticks since the boot.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const qint64 ticks = fields[19].toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    QFile procStat(QStringLiteral("/proc/stat"));
    if (!procStat.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& l : procStat.readAll().split('\n')) {
        if (l.startsWith("btime ")) {
            const qint64 boot = l.mid(6).trimmed().toLongLong(&ok);
            const long hz = ::sysconf(_SC_CLK_TCK);
            if (ok && hz > 0)
                return boot + ticks / hz;
        }
    }
    return std::nullopt;
}

} // namespace

QByteArray ClaimRecord::toText() const {
    QByteArray text(kMagic);
    text += '\t' + host.toUtf8() + '\t' + QByteArray::number(pid) + '\t' + bootId.toUtf8() + '\t' +
            QByteArray::number(time) + '\t' + (state == ClaimState::Audited ? "audited" : "claimed");
    return text;
}

std::optional<ClaimRecord> ClaimRecord::fromText(const QByteArray& text) {
    const QList<QByteArray> f = text.split('\t');
    if (f.size() != 6 || f[0] != kMagic)
        return std::nullopt;
    ClaimRecord r;
    bool pidOk = false;
    bool timeOk = false;
    r.host = QString::fromUtf8(f[1]);
    r.pid = f[2].toLongLong(&pidOk);
    r.bootId = QString::fromUtf8(f[3]);
    r.time = f[4].toLongLong(&timeOk);
    if (!pidOk || !timeOk || (f[5] != "claimed" && f[5] != "audited"))
        return std::nullopt;
    r.state = f[5] == "audited" ? ClaimState::Audited : ClaimState::Claimed;
    return r;
}

QString currentBootId() {
    static const QString id = [] {
        QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLatin1(f.readAll().trimmed());
    }();
    return id;
}

ClaimRecord thisCopysClaim(ClaimState state) {
    return {hostName(), static_cast<qint64>(::getpid()), currentBootId(), QDateTime::currentSecsSinceEpoch(), state};
}

bool isOwnClaim(const ClaimRecord& claim) {
    return claim.host == hostName() && claim.pid == ::getpid() && claim.bootId == currentBootId();
}

bool claimantIsGone(const ClaimRecord& claim, qint64 now, qint64 timeoutSeconds) {
    if (isOwnClaim(claim))
        return false;
    if (claim.host != hostName())
        return now - claim.time > timeoutSeconds;
    if (claim.bootId != currentBootId())
        return true;
    if (claim.pid <= 0 || claim.pid > INT_MAX)
        return true;
    if (::kill(static_cast<pid_t>(claim.pid), 0) != 0 && errno == ESRCH)
        return true;
    // The number may have gone to another process since: one that started after the claim was
    // made cannot have made it. (A second's slack: both times are whole seconds.)
    const std::optional<qint64> started = processStart(claim.pid);
    return started && *started > claim.time + 1;
}

QString claimSideFile(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return path.left(slash + 1) + QLatin1String(kSideFilePrefix) + path.mid(slash + 1);
}

namespace {

// Which file a side file speaks for: the device, inode, size and modification time the file had
// when it was claimed (a side file is used only for a file this user cannot change, so these stay
// as they were). A side file left behind (its copy died right after moving the file away) must
// never claim a new file that arrives under the same name, even when the new file is given the
// inode the old one had.
QByteArray identityOf(const QString& path) {
    struct stat st {};
    if (::lstat(encodePath(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(qulonglong(st.st_dev)) + ' ' + QByteArray::number(qulonglong(st.st_ino)) + ' ' +
           QByteArray::number(qlonglong(st.st_size)) + ' ' + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
}

// The side file's two lines: the claim record and the identity of the file it was written for.
struct SideFileText {
    QByteArray record;
    QByteArray identity;
};

std::optional<SideFileText> readSideFile(const QString& path) {
    const FileDescriptor fd(::open(encodePath(claimSideFile(path)).constData(),
                                   O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return std::nullopt;
    char buffer[512];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n <= 0)
        return std::nullopt;
    const QByteArray text(buffer, static_cast<qsizetype>(n));
    const qsizetype newline = text.indexOf('\n');
    if (newline < 0)
        return std::nullopt;
    return SideFileText{text.left(newline), text.mid(newline + 1)};
}

// Replaces the side file by one that holds `content` (sideFileText): written beside it, then
// renamed into place, so a reader never sees half a record.
int writeSideFile(const QString& path, const QByteArray& content) {
    const QByteArray target = encodePath(claimSideFile(path));
    const QByteArray temporary = target + ".new";
    const FileDescriptor fd(::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid())
        return errno;
    if (::write(fd.get(), content.constData(), static_cast<size_t>(content.size())) != content.size()) {
        const int error = errno ? errno : EIO;
        ::unlink(temporary.constData());
        return error;
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return error;
    }
    return 0;
}

} // namespace

QByteArray sideFileText(const QString& path, const ClaimRecord& claim) {
    const QByteArray identity = identityOf(path);
    return identity.isEmpty() ? QByteArray() : claim.toText() + '\n' + identity;
}

std::optional<SideFileClaim> readSideFileClaim(const QString& path) {
    const std::optional<SideFileText> side = readSideFile(path);
    if (!side)
        return std::nullopt;
    const std::optional<ClaimRecord> claim = ClaimRecord::fromText(side->record);
    if (!claim)
        return std::nullopt;
    return SideFileClaim{*claim, side->identity == identityOf(path)};
}

std::optional<ClaimRecord> readClaim(const QString& path) {
    if (const std::optional<QByteArray> text = readExtendedAttribute(path, kClaimXattr))
        return ClaimRecord::fromText(*text);
    if (const std::optional<SideFileClaim> side = readSideFileClaim(path); side && side->current)
        return side->claim;
    return std::nullopt;
}

bool hasSideFileClaim(const QString& path) {
    struct stat st {};
    if (::lstat(encodePath(claimSideFile(path)).constData(), &st) != 0)
        return false; // the usual case, answered without opening anything
    const std::optional<SideFileClaim> side = readSideFileClaim(path);
    return side && side->current;
}

ClaimWrite writeClaim(const QString& path, const ClaimRecord& claim) {
    const QByteArray text = claim.toText();
    const int error = writeExtendedAttribute(path, kClaimXattr, text);
    if (error != EACCES && error != EPERM)
        return {error, ClaimStore::Attribute};
    // This user may not change the file.
    const QByteArray content = sideFileText(path, claim);
    return {content.isEmpty() ? ENOENT : writeSideFile(path, content), ClaimStore::SideFile};
}

int removeSideFileClaim(const QString& path) {
    return ::unlink(encodePath(claimSideFile(path)).constData()) == 0 || errno == ENOENT ? 0 : errno;
}

int removeClaim(const QString& path) {
    int error = writeExtendedAttribute(path, kClaimXattr, QByteArray(), true);
    if (error == EACCES || error == EPERM || error == ENOENT)
        error = 0; // a file this user may not change holds no record of this program's
    if (::unlink(encodePath(claimSideFile(path)).constData()) != 0 && errno != ENOENT && error == 0)
        error = errno;
    return error;
}

} // namespace talvo
