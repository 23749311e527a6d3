// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One scan pass over the watched directories: per directory take the flag file, list the
// directory, claim the listed files, search each for the active words (one sweep a file), have
// an alert sent for every word found, move or delete the processed files, and report. The pass
// drives the screen only through the view seam (appView()) and asks through the dialogs seam,
// so the main window, the headless front end and the tests run the same engine.
//
// A ScanPass lives as long as its front end (the main window or the headless run); it keeps the
// times of the pass and the file last examined.

#include "outside/FileDescriptor.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace talvo {

class ScanPass {
public:
    using Clock = std::function<QDateTime()>;
    explicit ScanPass(Clock clock = &QDateTime::currentDateTime);

    // One pass: the inbound directory, then the outbound one, each when enabled.
    void RunScanPass();

    // The whole treatment of one directory. Adds a trailing '/' to the caller's `txtPath`.
    void ProcessDirectory(QString& txtPath, QString& strDirectoryType);

    // Lists the directory into gListing and gMessageCount, only names after `after` when it is
    // given (the next batch of a large directory). False on a listing error (then gListing is
    // empty and nothing may be examined, moved or deleted).
    bool GetMessages(const QString& txtPath, const QString& after = QString());

    // Disposes of the files of the current batch: each audited one is moved (or deleted, by its
    // exact name); one whose move fails stays claimed as audited and is moved by a later pass,
    // never alerted on again. Files not audited (not yet examined when the pass was cancelled,
    // or not readable) are handed back. Counts go to lastDirectory().
    void CleanUp(QString& txtPath, QString& strDirectoryType);

    // Searches every listed file of one directory for the active words and has the alerts sent.
    void SearchMessages(QString& path);

    // Loads one message (unless it is the one already loaded) and has the alert sent. False when
    // gCancel was set on entry, the file could not be read, or the alert failed.
    bool ExamineMessage(const QString& fileName, QString& forwardTo);

    QDateTime lastFinish() const { return mLastFinish; }
    void setLastFinish(const QDateTime& when) { mLastFinish = when; }

    // What became of the last directory processed (for its report line).
    struct DirectoryTally {
        qint64 audited = 0;      // searched to the end, every alert sent or queued: moved, deleted or pending
        qint64 movesPending = 0; // audited, but the move or deletion failed: stays claimed, retried next pass
        qint64 handedBack = 0;   // not yet examined when the pass was cancelled: handed back
        qint64 leftInPlace = 0;  // could not be claimed, read or loaded: left in place, unclaimed, for a later pass
        qint32 wordsFound = 0;
        bool cancelled = false;
        QString skipped; // why the directory was not processed; empty when it was
    };
    const DirectoryTally& lastDirectory() const { return m_tally; }

private:
    enum class Outcome { NotExamined, Audited, LeftInPlace };
    // Sent: every alert due was sent or queued. Unreadable: the file, or an alert for it, is not
    // done, so the file stays for a later pass. Failed: the alert broke off (shown to the user).
    // Sent: the alert went out or waits in the queue; SetAside: no address resolves, the alert is
    // kept but reaches nobody (not counted as forwarded); Unreadable: the file must stay.
    enum class Examined { Sent, SetAside, Unreadable, Failed };

    void reportDirectory(const QString& directory);
    // One batch: listed after `cursor`, claimed, searched and disposed of. False when the
    // directory is done for this pass.
    bool processBatch(QString& txtPath, QString& strDirectoryType, QString& cursor, bool first);
    // `evidence`: the lines naming where the word was found, for the alert (empty: none).
    Examined examine(const QString& fileName, QString& forwardTo, const QString& evidence = QString());
    Examined alertNotKept(const QString& fileName);
    bool dispose(const QString& directory, const QString& name, const QString& archive);
    QString archiveFor(const QString& strDirectoryType) const;

    Clock m_clock;
    QDateTime mPassStart;
    QDateTime mDirectoryEnd;
    QDateTime mLastFinish;
    QString mLastExaminedFile;
    std::vector<Outcome> m_outcome; // per listing entry of the current batch
    DirectoryTally m_tally;
    int m_disposalFailuresLogged = 0;
};

// The words a search looks for: every active word of the critical table and, with
// `includeProfanity`, of the profanity table, trimmed, the stored blank a blank again; an empty
// one is left out. Each becomes one pattern, so each file is read once however many words there
// are. The ids map each table entry (1-based, as the table) to its pattern, or -1.
struct SearchWords {
    QStringList patterns;
    std::vector<int> criticalIds;
    std::vector<int> profanityIds; // empty without includeProfanity
};
SearchWords searchWords(bool includeProfanity);

// Empties the working directory (the attachments of the message last loaded).
void ClearWorkFiles();

// Finds the mail text of an archived file: with the setting MessageFormat at Gateway the text
// after the file's "EwLs" marker, at Plain the whole file. True when there is one; never loads the
// same file twice in a row. The file is mapped for reading only, so a file this user may read but
// not write loads like any other, and files of any size up to kLargestMessageBytes are loaded.
bool LoadMessageFile(const QString& fileName);

// The largest archived file that is loaded for an alert; a larger one is left in place.
inline constexpr qint64 kLargestMessageBytes = qint64(4) << 30;

// How a load went, with the reason of a failure (for the log).
struct MessageLoad {
    // NoMarker: no mail text in the file (a gateway file without the marker, an empty file).
    enum class Result { Loaded, NoMarker, Unreadable };
    Result result = Result::Unreadable;
    QString reason;
    // Loaded: the open file and where its mail text starts (after the marker). The text is not
    // copied: the parser reads it from the file (ParsedMessage::decodeFile).
    FileDescriptor file;
    qint64 start = 0;
};
MessageLoad loadMessage(const QString& fileName);

// The mail text of a file as loadMessage finds it, mapped for reading (a message costs no heap
// for it); `bytes` stays valid while the object lives. With `wholeFileWithoutMarker` a file
// without the marker is a message in full (a plain .eml file). The last loaded file is left alone.
class MappedMessage {
public:
    MappedMessage(const QString& fileName, bool wholeFileWithoutMarker);
    ~MappedMessage();
    MappedMessage(const MappedMessage&) = delete;
    MappedMessage& operator=(const MappedMessage&) = delete;

    MessageLoad::Result result = MessageLoad::Result::Unreadable;
    QString reason;
    QByteArrayView bytes() const { return m_bytes; }

private:
    void* m_base = nullptr;
    size_t m_size = 0;
    QByteArrayView m_bytes;
};

// The date and time as the reports and the flag file write them ("12/6/2026 7:50:16 PM").
QString generalDateTime(const QDateTime& when);

} // namespace talvo
