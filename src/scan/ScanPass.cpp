// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/ScanPass.h"

#include "app/modMain.h"
#include "common/AppContext.h"
#include "common/modGlobals.h"
#include "config/modRegistry.h"
#include "mail/modCDOParts.h"
#include "outside/EventLog.h"
#include "outside/FileDescriptor.h"
#include "outside/PathNames.h"
#include "outside/Stamina.h"
#include "scan/ClaimRecord.h"
#include "scan/DecodedText.h"
#include "scan/FlagFile.h"
#include "scan/WordMatcher.h"

#include <QFile>
#include <QLocale>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo {
namespace {

const QString kFlagFileName = QStringLiteral("talvo.flg");

// The word as the search looks for it: trimmed, the stored blank (character 255) a blank again.
QString searchText(const WordRecord& record) {
    QString word = TrimBlanks(record.Word);
    word.replace(gFieldSeparator, QLatin1Char(' '));
    return word;
}

} // namespace

SearchWords searchWords(bool includeProfanity) {
    SearchWords words;
    auto patternIds = [&](const WordTable& table) {
        std::vector<int> ids(table.size(), -1);
        for (std::size_t j = 1; j < table.size(); ++j) {
            if (!table[j].Active)
                continue;
            const QString word = searchText(table[j]);
            if (word.isEmpty())
                continue;
            ids[j] = static_cast<int>(words.patterns.size());
            words.patterns << word;
        }
        return ids;
    };
    words.criticalIds = patternIds(gCriticalWords);
    if (includeProfanity)
        words.profanityIds = patternIds(gProfanityWords);
    return words;
}

QString generalDateTime(const QDateTime& when) {
    return QLocale::c().toString(when, QStringLiteral("M/d/yyyy h:mm:ss AP"));
}

ScanPass::ScanPass(Clock clock) : m_clock(std::move(clock)) {}

void ScanPass::RunScanPass() {
    mPassStart = m_clock();
    // A cancelled directory is reported too: what was audited in it has been disposed of and
    // counts. A cancel leaves the outbound directory for the next pass.
    auto visit = [this](QString path, QString type) {
        appView().setStatusLeftOpaque();
        ProcessDirectory(path, type);
        mDirectoryEnd = m_clock();
        reportDirectory(path);
    };
    if (gSettings.ProcessInDirectory && !gCancel)
        visit(gSettings.InboundEmailDirectory, QStringLiteral("IN"));
    if (gSettings.ProcessOutnDirectory && !gCancel)
        visit(gSettings.OutboundEmailDirectory, QStringLiteral("OUT"));
}

void ScanPass::reportDirectory(const QString& directory) {
    MainView& view = appView();
    const DirectoryTally& t = m_tally;
    const qint64 seconds = mPassStart.secsTo(mDirectoryEnd);
    view.setStatusRight(QStringLiteral("Ready"));
    view.setStatusLeft(QString());
    QString line = generalDateTime(m_clock()) + QLatin1Char(' ') + QString::number(seconds) +
                   QStringLiteral(" seconds processing ") + QString::number(t.audited) +
                   QStringLiteral(" messages from ") + directory + QLatin1Char('.');
    if (!t.skipped.isEmpty())
        line += QStringLiteral(" Skipped: ") + t.skipped + QLatin1Char('.');
    if (t.cancelled)
        line += QStringLiteral(" Cancelled: %1 messages not yet examined were handed back.").arg(t.handedBack);
    if (t.leftInPlace > 0)
        line += QStringLiteral(" %1 could not be audited and stay for a later pass (see the log).").arg(t.leftInPlace);
    if (t.movesPending > 0)
        line += QStringLiteral(" %1 could not be moved and stay claimed until a later pass moves them (see the log).")
                    .arg(t.movesPending);
    view.reportLine(line);
    ReportPassEvent(line, QString(), QString());
    gMessageCount = static_cast<qint32>(std::min<qint64>(t.audited, std::numeric_limits<qint32>::max()));
    gWordsFound = t.wordsFound;
    if (gCancel) {
        view.showMessage(QStringLiteral("TALVO processing was cancelled\u2026 current messages have been reset."));
    } else {
        view.showMessage(QStringLiteral("TALVO processed ") + QString::number(gMessageCount) +
                         QStringLiteral(" messages in ") + QString::number(seconds) + QStringLiteral(" seconds."));
    }
    mLastFinish = m_clock();
    view.repaint();
    AddPassToTotals();
}

namespace {

// How long a pass waits for another copy that holds a directory's flag file: copies hold it only
// while they list and claim a batch, so a short wait lets copies share a directory instead of
// one of them skipping it.
constexpr int kFlagAttempts = 40;
constexpr int kFlagRetryMilliseconds = 50;

FlagAttempt takeFlagPatiently(const QString& directory) {
    FlagAttempt attempt;
    for (int i = 0; i < kFlagAttempts; ++i) {
        QString flagText = GetLocalComputerName();
        QString dir = directory;
        attempt = takeFlagFile(flagText, dir);
        if (attempt.outcome != FlagOutcome::HeldByAnotherCopy || gCancel)
            return attempt;
        QThread::msleep(kFlagRetryMilliseconds);
        appView().yield();
    }
    return attempt;
}

// Why a directory's flag file was not taken, as the report line says it.
QString whyNotTaken(const FlagAttempt& flag) {
    if (flag.outcome == FlagOutcome::HeldByAnotherCopy)
        return QStringLiteral("another copy holds its flag file");
    switch (flag.error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("the directory cannot be written (%1)").arg(systemErrorText(flag.error));
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("the directory does not exist");
    default:
        return QStringLiteral("its flag file cannot be created (%1)").arg(systemErrorText(flag.error));
    }
}

} // namespace

void ScanPass::ProcessDirectory(QString& txtPath, QString& strDirectoryType) {
    txtPath = AddTrailingSeparator(txtPath);
    // Until this directory is listed, nothing of it may count: a skipped directory reports 0
    // messages and adds nothing to the totals.
    gMessageCount = 2;
    gWordsFound = 0;
    m_tally = DirectoryTally{};
    m_disposalFailuresLogged = 0;
    // Batch after batch, each listed and claimed under the flag file, until the directory holds
    // nothing more for this pass: other copies take batches of their own in between.
    QString cursor;
    bool first = true;
    while (processBatch(txtPath, strDirectoryType, cursor, first))
        first = false;
}

bool ScanPass::processBatch(QString& txtPath, QString& strDirectoryType, QString& cursor, bool first) {
    QString directory = txtPath;
    const FlagAttempt flag = takeFlagPatiently(directory);
    if (flag.outcome != FlagOutcome::Taken) {
        if (first && !gCancel)
            m_tally.skipped = whyNotTaken(flag);
        if (gCancel)
            m_tally.cancelled = true;
        return false;
    }
    if (!flag.marksSupported) {
        ReleaseFlagFile(directory);
        m_tally.skipped = QStringLiteral("its file system cannot keep the marks by which copies claim files (user "
                                         "extended attributes); nothing in it was touched");
        static QSet<QString> logged;
        if (!logged.contains(txtPath)) {
            logged.insert(txtPath);
            logDiagnostic(QStringLiteral("The watched directory %1 is not processed: %2.").arg(txtPath, m_tally.skipped));
        }
        return false;
    }
    QStringList auditedEarlier;
    if (first)
        auditedEarlier = TakeBackClaims(directory).auditedFiles;
    if (!GetMessages(txtPath, cursor)) {
        ReleaseFlagFile(directory);
        if (first)
            m_tally.skipped = QStringLiteral("it cannot be listed");
        gMessageCount = 2;
        return false;
    }
    const qint32 count = listedEntryCount();
    std::vector<qint32> files;
    for (qint32 i = 1; i <= count; ++i) {
        ListingRecord& entry = gListing[static_cast<std::size_t>(i)];
        if (entry.Kind != 0)
            continue;
        // Claimed by a copy through a side file (the file itself could not be marked).
        if (hasSideFileClaim(txtPath + entry.FileName))
            entry.Kind = 2;
        else
            files.push_back(i);
    }
    if (gMessageCount >= 1)
        ClaimListedFiles(directory);
    // A file the claim walk could not take stays in place for a later pass (the walk logged why);
    // one that went meanwhile is nobody's concern.
    for (const qint32 i : files) {
        const ListingRecord& entry = gListing[static_cast<std::size_t>(i)];
        if (entry.Kind == 2 && PathExists(txtPath + entry.FileName))
            ++m_tally.leftInPlace;
    }
    gFlagHeld = !ReleaseFlagFile(directory);

    // Files audited by an earlier pass (or a copy that is gone) only wait for their move.
    const QString archive = archiveFor(strDirectoryType);
    for (const QString& name : auditedEarlier)
        dispose(txtPath, name, archive);

    m_outcome.assign(static_cast<std::size_t>(count) + 1, Outcome::NotExamined);
    if (!gCancel) {
        SearchMessages(txtPath);
        m_tally.wordsFound += gWordsFound;
    }
    CleanUp(txtPath, strDirectoryType);
    if (gCancel) {
        m_tally.cancelled = true;
        return false;
    }
    // A listing that had room to spare held every entry there was; new arrivals wait for the
    // next pass. Otherwise the next batch starts after the last name of this one.
    if (count < kListingSize || count <= 2)
        return false;
    cursor = gListing[static_cast<std::size_t>(count)].FileName;
    return true;
}

bool ScanPass::GetMessages(const QString& txtPath, const QString& after) {
    MainView& view = appView();
    gListing.assign(kListingSize + 1, ListingRecord{});
    const QString pattern = AddTrailingSeparator(txtPath) + QLatin1Char('*');
    view.setStatusLeft(QStringLiteral("Getting messages..."));
    view.repaint();
    const qint32 n = readDirectoryAfter(pattern, gListing, 6581, after);
    if (n == -1) {
        view.setStatusLeft(QStringLiteral("Error"));
        logDiagnostic(QStringLiteral("The watched directory %1 cannot be listed: %2.").arg(txtPath, systemErrorText(errno)));
        return false;
    }
    qint32 messages = 0;
    for (qint32 i = 1; i <= n; ++i)
        if (gListing[static_cast<std::size_t>(i)].Kind == 0)
            ++messages;
    view.setStatusLeft(QString::number(messages) + QStringLiteral(" messages..."));
    gMessageCount = n;
    view.repaint();
    return true;
}

QString ScanPass::archiveFor(const QString& strDirectoryType) const {
    if (!gSettings.Move)
        return QString();
    return TrimBlanks(strDirectoryType).toUpper() == QLatin1String("IN") ? gSettings.MoveToDirectoryIn
                                                                          : gSettings.MoveToDirectoryOut;
}

bool ScanPass::dispose(const QString& directory, const QString& name, const QString& archive) {
    const QString fullName = directory + name;
    QString failure;
    if (gSettings.Move) {
        if (TrimBlanks(archive).isEmpty()) {
            failure = QStringLiteral("no holding directory is set");
        } else {
            const qint32 platform = PlatformCode();
            const qint32 option = (platform == 4 || platform == 5 || platform == 6) ? 3 : 0;
            const QString target = AddTrailingSeparator(archive) + name;
            const DxMoveResult moved = DxMoveFile(fullName, target, option);
            if (moved.Code == 0) {
                // In the holding directory the file is nobody's claim any more.
                AddFileAttributes(moved.Destination, -2);
                removeClaim(moved.Destination);
                removeSideFileClaim(fullName);
                return true;
            }
            failure = QStringLiteral("cannot move it to %1 (%2)").arg(AddTrailingSeparator(archive), systemErrorText(moved.Code));
        }
    } else {
        // Exactly this file: a name holding '*' or '?' is no pattern here.
        const qint32 error = deleteFileExactly(fullName);
        if (error == 0 || error == ENOENT) {
            removeSideFileClaim(fullName);
            return true;
        }
        failure = QStringLiteral("cannot delete it (%1)").arg(systemErrorText(error));
    }
    constexpr int kLoggedPerDirectory = 20;
    if (m_disposalFailuresLogged < kLoggedPerDirectory)
        logDiagnostic(QStringLiteral("%1 was audited but %2. It stays claimed and is not alerted on again; the next "
                                     "pass tries again.")
                          .arg(fullName, failure));
    else if (m_disposalFailuresLogged == kLoggedPerDirectory)
        logDiagnostic(QStringLiteral("Further files of %1 could not be moved or deleted either.").arg(directory));
    ++m_disposalFailuresLogged;
    return false;
}

void ScanPass::CleanUp(QString& txtPath, QString& strDirectoryType) {
    const QString archive = archiveFor(strDirectoryType);
    const int count = listedEntryCount();
    if (m_outcome.size() < static_cast<std::size_t>(count) + 1)
        m_outcome.resize(static_cast<std::size_t>(count) + 1, Outcome::NotExamined);
    for (int i = 1; i <= count; ++i) {
        ListingRecord& entry = gListing[static_cast<std::size_t>(i)];
        if (entry.Kind == 2 || entry.FileName == kFlagFileName)
            continue;
        const bool claimed = entry.Kind == 0;
        const Outcome outcome = m_outcome[static_cast<std::size_t>(i)];
        if (outcome == Outcome::Audited) {
            ++m_tally.audited;
            if (PathExists(txtPath + entry.FileName) && !dispose(txtPath, entry.FileName, archive))
                ++m_tally.movesPending;
            continue;
        }
        // Not audited: handed back, so that a later pass (of any copy) takes it again.
        if (claimed)
            HandBackFile(txtPath, entry.FileName);
        if (outcome == Outcome::LeftInPlace)
            ++m_tally.leftInPlace;
        else
            ++m_tally.handedBack;
    }
    if (gCancel && gFlagHeld) {
        QString directory = txtPath;
        gFlagHeld = !DeleteFlagFile(directory);
    }
    if (!gWorkDir.isEmpty())
        DxKillFiles(gWorkDir + QStringLiteral("*.*"), 1);
}

void ScanPass::SearchMessages(QString& path) {
    path = AddTrailingSeparator(path);
    MainView& view = appView();
    const bool progress = gSettings.EnableProgressIndicator;
    const bool profanity = gSettings.IncludeProfanity;
    gWordsFound = 0;
    // What was loaded for an earlier directory or pass is never taken for a file of this one.
    mLastExaminedFile.clear();
    gLastLoadedFile.clear();
    const int count = listedEntryCount();
    if (m_outcome.size() < static_cast<std::size_t>(count) + 1)
        m_outcome.resize(static_cast<std::size_t>(count) + 1, Outcome::NotExamined);

    if (progress) {
        view.setProgressVisible(ProgressBar::Messages, true);
        view.setProgressValue(ProgressBar::Messages, 0);
        view.setProgressMaximum(ProgressBar::Messages, gMessageCount);
        view.setProgressVisible(ProgressBar::Words, true);
        view.setProgressMaximum(ProgressBar::Words, gCriticalWordCount + (profanity ? gProfanityWordCount : 0));
        view.setProgressValue(ProgressBar::Words, 0);
        view.setProgressLabel(ProgressBar::Messages, QStringLiteral("Messages"));
        view.setProgressLabel(ProgressBar::Words, QStringLiteral("Words"));
    }

    const SearchWords words = searchWords(profanity);
    const QStringList& patterns = words.patterns;
    const std::vector<int>& criticalIds = words.criticalIds;
    const std::vector<int>& profanityIds = words.profanityIds;
    const WordMatcher matcher(patterns);
    const DecodedSearch decoded(patterns);
    // Evidence is read only for alerts that go out.
    const FindOptions findOptions{gSettings.SearchDecodedText,
                                  gSettings.IncludeEvidence && !TrimBlanks(gSettings.ProfileName).isEmpty(), false};

    for (int i = 1; i <= count; ++i) {
        // A cancel is honoured between files: a file whose alerts have begun is finished, so that
        // it is never handed back with some of its alerts sent.
        if (gCancel)
            return;
        if (progress)
            view.stepProgress(ProgressBar::Messages);
        const ListingRecord entry = gListing[i];
        if (entry.FileName == kFlagFileName || entry.Kind == 2)
            continue;
        Outcome& outcome = m_outcome[static_cast<std::size_t>(i)];
        const QString file = path + entry.FileName;
        if (progress)
            view.setProgressValue(ProgressBar::Words, 0);
        view.yield();

        const FileWords found = findWords(file, matcher, decoded, findOptions);
        // A file that cannot be read to its end has not been audited: it stays for a later pass.
        if (!found.raw.ok()) {
            logDiagnostic(found.raw.errorMessage(file) + QStringLiteral(" It is left in place for a later pass."));
            outcome = Outcome::LeftInPlace;
            continue;
        }
        if (!found.problem.isEmpty()) {
            logDiagnostic(QStringLiteral("%1 cannot be loaded: %2. It is left in place for a later pass.")
                              .arg(file, found.problem));
            outcome = Outcome::LeftInPlace;
            continue;
        }
        qint32 wordsInFile = 0;
        bool unreadable = false;
        auto testWords = [&](const WordTable& table, const std::vector<int>& ids, bool useForward) {
            const std::size_t upper = table.size();
            for (std::size_t j = 1; j < upper && !unreadable; ++j) {
                if (progress)
                    view.stepProgress(ProgressBar::Words);
                if (j >= ids.size() || ids[j] < 0)
                    continue;
                const auto id = static_cast<std::size_t>(ids[j]);
                if (!found.found[id])
                    continue;
                gCurrentWord = patterns[ids[j]];
                if (found.ownMail)
                    continue;
                gMessagePartsText.clear();
                QString forward = useForward ? TrimBlanks(table[j].Forward) : QString();
                const QString evidence =
                    found.evidence[id] ? found.evidence[id]->text(gCurrentWord, QStringLiteral("\r")) : QString();
                view.yield();
                const Examined examined = examine(file, forward, evidence);
                if (examined == Examined::Unreadable)
                    unreadable = true;
                else if (examined != Examined::SetAside)
                    ++wordsInFile;
            }
        };
        testWords(gCriticalWords, criticalIds, true);
        if (profanity)
            testWords(gProfanityWords, profanityIds, false);
        if (progress)
            view.setProgressValue(ProgressBar::Words, 0);
        if (unreadable) {
            outcome = Outcome::LeftInPlace;
            continue;
        }
        gWordsFound += wordsInFile;
        outcome = Outcome::Audited;
        if (entry.Kind == 0)
            MarkAudited(path, entry.FileName);
    }
    if (progress)
        view.setProgressValue(ProgressBar::Messages, 0);
}

bool ScanPass::ExamineMessage(const QString& fileName, QString& forwardTo) {
    appView().yield();
    if (gCancel)
        return false;
    return examine(fileName, forwardTo) == Examined::Sent;
}

// An alert that could be neither delivered nor queued: the file is not audited and stays.
ScanPass::Examined ScanPass::alertNotKept(const QString& fileName) {
    logDiagnostic(QStringLiteral("An alert for %1 could be neither sent nor queued. The file is left in place for a "
                                 "later pass.")
                      .arg(fileName));
    return Examined::Unreadable;
}

ScanPass::Examined ScanPass::examine(const QString& fileName, QString& forwardTo, const QString& evidence) {
    try {
        const bool haveProfile = !TrimBlanks(gSettings.ProfileName).isEmpty();
        if (!mLastExaminedFile.isEmpty() && fileName == mLastExaminedFile) {
            if (haveProfile) {
                QString toDefault;
                SendAlertMessage(toDefault, evidence);
                if (!lastAlertKept())
                    return alertNotKept(fileName);
                if (lastAlertOutcome() == AlertOutcome::SetAside)
                    return Examined::SetAside;
            }
            return Examined::Sent;
        }
        // A further hit in a file whose load found no message does not load it again.
        const bool firstLoad = fileName != gLastLoadedFile;
        const MessageLoad load = firstLoad ? loadMessage(fileName) : MessageLoad{MessageLoad::Result::NoMarker, {}, {}};
        if (load.result == MessageLoad::Result::Unreadable) {
            logDiagnostic(QStringLiteral("%1 cannot be loaded: %2. It is left in place for a later pass.")
                              .arg(fileName, load.reason));
            mLastExaminedFile.clear();
            return Examined::Unreadable;
        }
        if (load.result == MessageLoad::Result::Loaded) {
            if (haveProfile) {
                ParsedMessage& message = loadedMessage();
                if (gSettings.ForwardAttachments) {
                    message.setAttachmentDirectory(gWorkDir);
                    ClearWorkFiles();
                } else {
                    message.setAttachmentDirectory(QString());
                }
                // Parsed straight from the file: the message is never held whole in memory.
                message.decodeFile(load.file.get(), load.start);
                SendAlertMessage(forwardTo, evidence);
                if (!lastAlertKept()) {
                    mLastExaminedFile = fileName;
                    return alertNotKept(fileName);
                }
                if (lastAlertOutcome() == AlertOutcome::SetAside) {
                    mLastExaminedFile = fileName;
                    return Examined::SetAside;
                }
            }
            mLastExaminedFile = fileName;
        } else {
            // Nothing was loaded for this file: a further hit in it must not reuse the message
            // of another file.
            mLastExaminedFile.clear();
            // Said once, at the file's first hit: plain message files in a directory read as
            // gateway archives are otherwise passed over without a trace.
            if (firstLoad) {
                logDiagnostic(QStringLiteral("%1 holds a word but no archived message (no \"EwLs\" marker): no alert "
                                             "was sent for it. If the directory holds plain message files, set "
                                             "MessageFormat to Plain.")
                                  .arg(fileName));
            }
        }
        return Examined::Sent;
    } catch (const std::exception& e) {
        appDialogs().messageBox({QString::fromUtf8(e.what()), MsgBoxButtons::OK, MsgBoxIcon::None,
                                 QString::fromLatin1(kProgramTitle)});
        return Examined::Failed;
    }
}

void ClearWorkFiles() {
    if (gWorkDir.isEmpty())
        return;
    const QString pattern = gWorkDir + QStringLiteral("*.*");
    if (DxKillFiles(pattern, 1) != 0)
        DxKillFiles(pattern, 1);
}

bool LoadMessageFile(const QString& fileName) {
    if (fileName == gLastLoadedFile)
        return false;
    return loadMessage(fileName).result == MessageLoad::Result::Loaded;
}

namespace {

// Opens a message file and finds where its mail text starts: with MessageFormat at Plain the
// whole file, else right after the "EwLs" marker, or (with `wholeFileWithoutMarker`) the whole
// file when it has no marker. The open file is kept in `file` for the parser to read.
MessageLoad openMessage(const QString& fileName, bool wholeFileWithoutMarker) {
    FileDescriptor fd(::open(encodePath(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return {MessageLoad::Result::Unreadable, systemErrorText(errno), {}};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return {MessageLoad::Result::Unreadable, systemErrorText(errno), {}};
    if (!S_ISREG(st.st_mode))
        return {MessageLoad::Result::Unreadable, QStringLiteral("not a regular file"), {}};
    const qint64 size = st.st_size;
    if (size > kLargestMessageBytes)
        return {
            MessageLoad::Result::Unreadable,
            QStringLiteral("%1 bytes, more than the %2 bytes a message may have").arg(size).arg(kLargestMessageBytes),
            {}};
    if (size == 0)
        return {MessageLoad::Result::NoMarker, {}, {}};
    // Mapped for reading only and privately: the archive's files need not be writable.
    void* base = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (base == MAP_FAILED)
        return {MessageLoad::Result::Unreadable, systemErrorText(errno), {}};
    const auto* bytes = static_cast<const char*>(base);
    MessageLoad load{MessageLoad::Result::NoMarker, {}, {}};
    std::optional<qint64> start;
    if (gSettings.MessageFormat == MessageFileFormat::Plain) {
        // A plain message file is the mail text from its first byte; a marker in it is text.
        start = 0;
    } else {
        static const char kMarker[] = {'E', 'w', 'L', 's'};
        // The mail text starts right after the four marker bytes.
        if (const void* at = ::memmem(bytes, static_cast<size_t>(size), kMarker, sizeof kMarker))
            start = static_cast<const char*>(at) - bytes + qint64(sizeof kMarker);
        else if (wholeFileWithoutMarker)
            start = 0;
    }
    if (start) {
        load.start = *start;
        load.result = MessageLoad::Result::Loaded;
    }
    ::munmap(base, static_cast<size_t>(size));
    if (load.result == MessageLoad::Result::Loaded)
        load.file = std::move(fd);
    return load;
}

} // namespace

MessageLoad loadMessage(const QString& fileName) {
    if (!PathExists(fileName))
        return {MessageLoad::Result::Unreadable, QStringLiteral("the file is gone"), {}};
    gLastLoadedFile = fileName;
    return openMessage(fileName, false);
}

MappedMessage::MappedMessage(const QString& fileName, bool wholeFileWithoutMarker) {
    MessageLoad load = openMessage(fileName, wholeFileWithoutMarker);
    result = load.result;
    reason = std::move(load.reason);
    if (result != MessageLoad::Result::Loaded)
        return;
    struct stat st {};
    if (::fstat(load.file.get(), &st) != 0) {
        result = MessageLoad::Result::Unreadable;
        reason = systemErrorText(errno);
        return;
    }
    if (st.st_size < load.start) {
        result = MessageLoad::Result::Unreadable;
        reason = QStringLiteral("the file was cut short while it was read");
        return;
    }
    if (st.st_size == load.start)
        return; // the marker is the file's last bytes: an empty mail text
    void* base = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, load.file.get(), 0);
    if (base == MAP_FAILED) {
        result = MessageLoad::Result::Unreadable;
        reason = systemErrorText(errno);
        return;
    }
    m_base = base;
    m_size = static_cast<size_t>(st.st_size);
    m_bytes = QByteArrayView(static_cast<const char*>(base) + load.start, static_cast<qsizetype>(st.st_size - load.start));
}

MappedMessage::~MappedMessage() {
    if (m_base)
        ::munmap(m_base, m_size);
}

} // namespace talvo
