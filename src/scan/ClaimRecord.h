// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The record a copy of the program leaves on a message file it has claimed: which copy took it
// (host, process, boot of that host, time) and how far the copy got with it. It is kept in the
// extended attribute "user.talvo.claim" beside the Hidden mark, as one line of text:
//
//     talvo-claim 1 <TAB> host <TAB> pid <TAB> boot id <TAB> unix time <TAB> claimed|audited
//
// "claimed": the copy took the file and has not finished searching it or sending its alerts.
// "audited": every alert for the file was sent or queued; only the move (or deletion) remains.
//
// With the record, a claim always ends: a copy that finds the claim of a copy that is gone
// takes a "claimed" file back (it is searched again) and finishes an "audited" one (it is moved,
// never alerted on again).

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace talvo {

inline constexpr char kClaimXattr[] = "user.talvo.claim";

enum class ClaimState { Claimed, Audited };

struct ClaimRecord {
    QString host;
    qint64 pid = 0;
    QString bootId;
    qint64 time = 0; // seconds since the epoch
    ClaimState state = ClaimState::Claimed;

    QByteArray toText() const;
    // Nothing when `text` is not a claim record of this program.
    static std::optional<ClaimRecord> fromText(const QByteArray& text);
};

// A record of this copy (gComputerName, or the host name when that is not set; this process;
// this boot), made now.
ClaimRecord thisCopysClaim(ClaimState state);

// The identity of the running system's boot ("/proc/sys/kernel/random/boot_id"); empty when it
// cannot be read.
QString currentBootId();

// True when the record was made by this very process.
bool isOwnClaim(const ClaimRecord& claim);

// True when the copy that made the claim is gone, as far as this host can tell at `now` (seconds
// since the epoch): on this host, its process no longer runs, runs since after the claim was
// made (the number was given to another process), or the claim is from an earlier boot; on
// another host, the claim is older than `timeoutSeconds`. A claim of this process is not gone.
bool claimantIsGone(const ClaimRecord& claim, qint64 now, qint64 timeoutSeconds);

// Where a claim record is kept. On the file itself when this user may write the file's extended
// attributes; otherwise (an archive file of the gateway's user, mode 0444 or 0440, which this
// user may read but not change) in a side file ".talvo-claim.<name>" beside it, which needs
// only the directory to be writable, as moving the file does anyway. The side file's name starts
// with a '.', so no listing shows it as a message.
enum class ClaimStore { Attribute, SideFile };

inline constexpr char kSideFilePrefix[] = ".talvo-claim.";

// The side file that holds the claim of the file at `path` when the file cannot hold it.
QString claimSideFile(const QString& path);

// The claim record of the file, from its attribute or its side file (only one that speaks for
// this very file).
std::optional<ClaimRecord> readClaim(const QString& path);

// What the side file of the file now at `path` holds for `claim`: the record, a line break, and
// the file's identity (device, inode, size, modification time); empty when there is no such file.
QByteArray sideFileText(const QString& path, const ClaimRecord& claim);

// A side file's record, and whether it still speaks for the file now at `path` (the same identity
// as when it was written; false when that file went or another took its name).
struct SideFileClaim {
    ClaimRecord claim;
    bool current = false;
};
std::optional<SideFileClaim> readSideFileClaim(const QString& path);

// True when the file's claim is kept in a side file that speaks for it (the file itself then
// carries no mark). A side file left for a file that is gone or was replaced claims nothing.
bool hasSideFileClaim(const QString& path);

// Writes the record: onto the file, or, when this user may not change the file, into its side
// file. Returns 0 and where it went, or the errno value of the failure. A record on the file is
// read before one in a side file (readClaim), so a file that became writable since its side
// file was written is judged by its newer record.
struct ClaimWrite {
    int error = 0;
    ClaimStore store = ClaimStore::Attribute;
};
ClaimWrite writeClaim(const QString& path, const ClaimRecord& claim);

// Removes the side file of a file that is gone (moved or deleted). 0, or the errno value.
int removeSideFileClaim(const QString& path);

// Removes the file's claim record, from the file and its side file. 0, or the errno value of a
// failure other than there being no record.
int removeClaim(const QString& path);

} // namespace talvo
