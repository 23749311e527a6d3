// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two marks by which copies of Talvo on one or several machines keep out of each other's way
// in a watched directory, and the final clean-up of the program.
//
// The flag file "talvo.flg" locks a directory while one copy lists it and claims its files. It is
// held with a non-blocking exclusive lock on its open file description (fcntl F_OFD_SETLK), which
// other processes and, over NFS, other hosts see; the kernel drops the lock of a holder that dies,
// so a flag file left behind by a crash is simply taken over by the next copy. Holding means: our
// description has the lock AND the path still names the locked file. Every copy deletes the flag
// file only while it holds the lock on it, so at most one copy holds a directory at a time. This
// process holds at most one flag file; the descriptor is kept here and closed only by the
// functions below.
//
// The Hidden attribute on a message file is the claim on that file: the directory listing skips
// hidden files, so files claimed by one copy are not seen again by any other pass.
//
// Every function that takes a directory first adds a trailing '/' to the caller's variable (the
// callers build further paths from it). An empty directory names nothing here (it would turn into
// the program's current directory): CreateFlagFile fails, the others touch no file through it.
//
// All of it runs on the one thread of the program.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace talvo {

// Takes the directory's flag file for this program. The file is opened without following a link
// and without truncating it, then locked; when the lock cannot be had (another copy holds it), the
// directory is missing, or the file cannot be opened for writing, the result is false, nothing is
// written and gFlagHeld is unchanged. A flag file that belongs to another user and that nobody
// holds is removed and created anew. Once held, the file gets one line in Windows-1252:
// `flagText`, a tab, the local date and time as "M/d/yyyy h:mm:ss AM" in English whatever the
// locale (for example "12/6/2026 7:50:16 PM"), CR LF; it is synced, marked Hidden, kept open, and gFlagHeld becomes
// true. A flag file this process still held from an earlier directory is let go of first (as
// ReleaseFlagFile does) and gFlagHeld cleared, so the program never keeps a directory locked
// that it has moved on from.
bool CreateFlagFile(QString& flagText, QString& directory);

// Why a flag file was or was not taken.
enum class FlagOutcome {
    Taken,
    HeldByAnotherCopy, // another copy holds the lock: the directory is busy, try later
    CannotCreate,      // the directory is missing, cannot be written, or the name is no plain file
};

struct FlagAttempt {
    FlagOutcome outcome = FlagOutcome::CannotCreate;
    int error = 0;            // with CannotCreate: the errno value of the failure
    bool marksSupported = true; // with Taken: the file system keeps user extended attributes
};

// CreateFlagFile, telling why it failed and, once taken, whether the directory's file system
// can keep the marks by which files are claimed (user extended attributes). On a file system
// without them the flag file is still taken and held; the caller decides.
FlagAttempt takeFlagFile(QString& flagText, QString& directory);

// Lets go of the flag file held by this process: deletes it while the lock is still held, but
// only when its path still names the file we hold (another copy's flag file at that path is never
// touched), then closes the descriptor and lets pending window events run once. With no flag file
// held, a flag file at `directory`/talvo.flg is removed only when nobody holds it. A deletion that
// fails is no failure of the release: the lock is gone with the descriptor, and the next copy
// takes the file over. So the result is always true; nothing here can leave the lock held.
bool ReleaseFlagFile(QString& directory);

// Deletes `directory`/talvo.flg, read-only or not, when it is a regular file (never through a
// link) and no other process holds it. A flag file this process holds is let go of as
// ReleaseFlagFile does, wherever it is (after a failed release it is the one meant), and
// gFlagHeld cleared. Lets pending window events run once. Returns true when this process no
// longer holds a flag file it held, or a flag file was deleted; false when there was nothing to
// let go of and nothing could be deleted (no flag file, one held by another copy, not a regular
// file, no permission).
bool DeleteFlagFile(QString& directory);

// Claims the files of the listing: for every entry 1..gMessageCount (never past the end of
// gListing) of Kind 0, the flag file (exactly "talvo.flg") and an entry named "done" in any letter
// case get Kind 1; every other file gets this copy's claim record (ClaimRecord.h, state
// "claimed") and then the Hidden mark. A file that cannot be claimed gets Kind 2, so that nothing
// of this copy searches, moves or deletes it, and the walk goes on: one that is gone silently,
// any other (not a regular file, a mark that cannot be written) with a log line that says why.
// With gSettings.EnableProgressIndicator the messages progress bar counts up from 0 to the entry
// count.
void ClaimListedFiles(QString& directory);

// Hands the files of the listing back, walking from entry gMessageCount down to 1: an entry of
// Kind 0 named exactly "talvo.flg" gets Kind 1; every other one is handed back as HandBackFile
// does, and gets Kind 1 when that fails. With gSettings.EnableProgressIndicator the messages
// progress bar starts full and counts down.
void ReleaseListedFiles(QString& directory);

// Hands one claimed file back: it loses its Hidden mark, then its claim record, then its Archive
// attribute when it has one. True when that was done or the file is gone; false (logged) when
// its marks could not be cleared: the file then stays claimed by this copy, and the first pass
// of any copy after this one takes it back (TakeBackClaims).
bool HandBackFile(const QString& directory, const QString& name);

// Records on a claimed file that it has been audited: every alert for it was sent or queued, and
// only its move or deletion remains. False (logged) when the record cannot be written.
bool MarkAudited(const QString& directory, const QString& name);

// What TakeBackClaims found.
struct ClaimSweep {
    int takenBack = 0;        // claimed files of copies that are gone, now visible again
    QStringList auditedFiles; // audited files whose move is still to be done, now this copy's
};

// To be called while the directory's flag file is held, before it is listed. Looks at every
// claimed file of the directory: a claim of this process (left over from an earlier pass) or of
// a copy that is gone (claimantIsGone, with gSettings.ClaimTimeout) is ended. A file that was
// still being audited is handed back, so the listing that follows takes it again; a file that
// was audited becomes this copy's claim and is returned, so that the caller moves it without
// alerting on it again. The number taken back is logged. A claim of a copy that still runs is
// left alone.
ClaimSweep TakeBackClaims(QString& directory);

// Adds `amount` to the attribute value of the file named exactly `fileName` (not following a final
// link). The callers pass +2 to hide a file and -2 to unhide it, and the intent is what is done: a
// positive amount sets the attribute bits of `amount`, a negative one clears the bits of -amount,
// so hiding a hidden file or unhiding a visible one changes nothing instead of carrying into the
// neighbouring bits. Only ReadOnly, Hidden, System and Archive can be written; other bits are
// ignored. A file that does not exist, or exists only in another letter case, is left alone and
// nothing is reported.
void AddFileAttributes(const QString& fileName, qint16 amount);

// The last action of the program: sets gCancel, lets go of a flag file still held (deleting it as
// ReleaseFlagFile does), deletes the marker file gMarkerFile and every file in gWorkDir (hidden
// ones too; the folder itself stays). Paths that are empty or relative are left alone. Results of
// the deletions are not looked at. It does not end the process: the front end does that right
// after.
void ShutdownCleanUp();

} // namespace talvo
