// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/ScanPass.h"

#include "app/modMain.h"
#include "common/AppContext.h"
#include "common/modGlobals.h"
#include "config/modRegistry.h"
#include "mail/modCDOParts.h"
#include "outside/Cp1252.h"
#include "outside/EventLog.h"
#include "outside/Stamina.h"
#include "scan/FlagFile.h"
#include "scan/WordMatcher.h"
#include "util/CMapFile.h"

#include <QLocale>
#include <exception>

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

QString generalDateTime(const QDateTime& when) {
    return QLocale::c().toString(when, QStringLiteral("M/d/yyyy h:mm:ss AP"));
}

ScanPass::ScanPass(Clock clock) : m_clock(std::move(clock)) {}

void ScanPass::RunScanPass() {
    mPassStart = m_clock();
    if (gSettings.ProcessInDirectory && !gCancel) {
        appView().setStatusLeftOpaque();
        QString path = gSettings.InboundEmailDirectory;
        QString type = QStringLiteral("IN");
        ProcessDirectory(path, type);
        mDirectoryEnd = m_clock();
        if (gCancel)
            return;
        reportDirectory(path);
    }
    if (!gSettings.ProcessOutnDirectory || gCancel)
        return;
    appView().setStatusLeftOpaque();
    QString path = gSettings.OutboundEmailDirectory;
    QString type = QStringLiteral("OUT");
    ProcessDirectory(path, type);
    mDirectoryEnd = m_clock();
    reportDirectory(path);
}

void ScanPass::reportDirectory(const QString& directory) {
    MainView& view = appView();
    const qint64 seconds = mPassStart.secsTo(mDirectoryEnd);
    view.setStatusRight(QStringLiteral("Ready"));
    view.setStatusLeft(QString());
    const QString line = generalDateTime(m_clock()) + QLatin1Char(' ') + QString::number(seconds) +
                         QStringLiteral(" seconds processing ") + QString::number(qint64(gMessageCount) - 2) +
                         QStringLiteral(" messages from ") + directory + QLatin1Char('.');
    view.reportLine(line);
    ReportPassEvent(line, QString(), QString());
    const bool cancelled = gCancel;
    if (cancelled) {
        view.showMessage(QStringLiteral("TALVO processing was cancelled\u2026 current messages have been reset."));
    } else {
        gMessageCount -= 2;
        view.showMessage(QStringLiteral("TALVO processed ") + QString::number(gMessageCount) +
                         QStringLiteral(" messages in ") + QString::number(seconds) + QStringLiteral(" seconds."));
    }
    mLastFinish = m_clock();
    view.repaint();
    // The files of a cancelled directory were handed back; they count when they are processed.
    if (!cancelled)
        AddPassToTotals();
}

void ScanPass::ProcessDirectory(QString& txtPath, QString& strDirectoryType) {
    txtPath = AddTrailingSeparator(txtPath);
    // Until this directory is listed, nothing of it may count: a skipped directory reports 0
    // messages and adds nothing to the totals.
    gMessageCount = 2;
    gWordsFound = 0;
    QString flagText = GetLocalComputerName();
    QString directory = txtPath;
    if (!CreateFlagFile(flagText, directory))
        return;
    const bool listed = GetMessages(txtPath);
    if (!listed) {
        ReleaseFlagFile(directory);
        gMessageCount = 2;
        return;
    }
    if (gMessageCount >= 1) {
        ClaimListedFiles(directory);
        gFlagHeld = !ReleaseFlagFile(directory);
        if (!gFlagHeld && !gCancel) {
            SearchMessages(txtPath);
            CleanUp(txtPath, strDirectoryType);
        } else if (gCancel) {
            CleanUp(txtPath, strDirectoryType);
        }
    } else {
        ReleaseFlagFile(directory);
    }
}

bool ScanPass::GetMessages(const QString& txtPath) {
    MainView& view = appView();
    gListing.assign(kListingSize + 1, ListingRecord{});
    const QString pattern = AddTrailingSeparator(txtPath) + QLatin1Char('*');
    view.setStatusLeft(QStringLiteral("Getting messages..."));
    view.repaint();
    const qint32 n = DxReadDirectory(pattern, gListing, 6581);
    if (n == -1) {
        view.setStatusLeft(QStringLiteral("Error"));
        return false;
    }
    view.setStatusLeft(QString::number(n - 2) + QStringLiteral(" messages..."));
    gMessageCount = n;
    view.repaint();
    return true;
}

void ScanPass::CleanUp(QString& txtPath, QString& strDirectoryType) {
    QString archive;
    if (gSettings.Move)
        archive = TrimBlanks(strDirectoryType).toUpper() == QLatin1String("IN") ? gSettings.MoveToDirectoryIn
                                                                                  : gSettings.MoveToDirectoryOut;
    if (gCancel) {
        QString directory = txtPath;
        ReleaseListedFiles(directory);
        if (gFlagHeld)
            gFlagHeld = !DeleteFlagFile(directory);
        return;
    }
    const int count = listedEntryCount();
    for (int i = 1; i <= count; ++i) {
        const ListingRecord& entry = gListing[i];
        if (entry.Kind == 2)
            continue;
        const QString fullName = txtPath + entry.FileName;
        if (!PathExists(fullName))
            continue;
        if (gSettings.Move) {
            // A missing or unset holding directory must not become a relative path: the file then
            // stays, claimed, where it is.
            if (TrimBlanks(archive).isEmpty())
                continue;
            const qint32 platform = PlatformCode();
            const qint32 option = (platform == 4 || platform == 5 || platform == 6) ? 3 : 0;
            const DxMoveResult moved = DxMoveFile(fullName, AddTrailingSeparator(archive) + entry.FileName, option);
            if (moved.Code == 0)
                AddFileAttributes(moved.Destination, -2);
        } else {
            DxKillFiles(fullName, 1);
        }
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

    // Every active word of both tables becomes one pattern of the matcher, so each file is read
    // once however many words there are.
    QStringList patterns;
    auto patternIds = [&](const WordTable& table) {
        std::vector<int> ids(table.size(), -1);
        for (std::size_t j = 1; j < table.size(); ++j) {
            if (!table[j].Active)
                continue;
            const QString word = searchText(table[j]);
            if (word.isEmpty())
                continue;
            ids[j] = static_cast<int>(patterns.size());
            patterns << word;
        }
        return ids;
    };
    const std::vector<int> criticalIds = patternIds(gCriticalWords);
    const std::vector<int> profanityIds = profanity ? patternIds(gProfanityWords) : std::vector<int>();
    const WordMatcher matcher(patterns);

    const int count = listedEntryCount();
    for (int i = 1; i <= count; ++i) {
        if (gCancel)
            return;
        if (progress)
            view.stepProgress(ProgressBar::Messages);
        const ListingRecord entry = gListing[i];
        if (entry.FileName == kFlagFileName || entry.Kind == 2)
            continue;
        const QString file = path + entry.FileName;
        if (progress)
            view.setProgressValue(ProgressBar::Words, 0);
        view.yield();

        const WordMatcher::Result found = matcher.scanFile(file);
        // A file that cannot be read to its end is searched as far as it could be read; the
        // administrator learns why.
        if (!found.ok())
            logDiagnostic(found.errorMessage(file));
        // Returns false when the search is to stop (cancel).
        auto testWords = [&](const WordTable& table, const std::vector<int>& ids, bool useForward) {
            const std::size_t upper = table.size();
            for (std::size_t j = 1; j < upper; ++j) {
                if (gCancel)
                    return false;
                if (progress)
                    view.stepProgress(ProgressBar::Words);
                if (j >= ids.size() || ids[j] < 0)
                    continue;
                if (!found.found[static_cast<std::size_t>(ids[j])])
                    continue;
                gCurrentWord = patterns[ids[j]];
                if (found.signature)
                    continue;
                gMessagePartsText.clear();
                QString forward = useForward ? TrimBlanks(table[j].Forward) : QString();
                ExamineMessage(file, forward);
                ++gWordsFound;
            }
            return true;
        };
        if (!testWords(gCriticalWords, criticalIds, true))
            return;
        if (profanity && !gCancel && !testWords(gProfanityWords, profanityIds, false))
            return;
        if (progress)
            view.setProgressValue(ProgressBar::Words, 0);
    }
    if (progress)
        view.setProgressValue(ProgressBar::Messages, 0);
}

bool ScanPass::ExamineMessage(const QString& fileName, QString& forwardTo) {
    appView().yield();
    if (gCancel)
        return false;
    try {
        const bool haveProfile = !TrimBlanks(gSettings.ProfileName).isEmpty();
        if (!mLastExaminedFile.isEmpty() && fileName == mLastExaminedFile) {
            if (haveProfile) {
                QString toDefault;
                SendAlertMessage(toDefault);
            }
            return true;
        }
        if (LoadMessageFile(fileName)) {
            if (haveProfile) {
                ParsedMessage& message = loadedMessage();
                if (gSettings.ForwardAttachments) {
                    message.setAttachmentDirectory(gWorkDir);
                    ClearWorkFiles();
                } else {
                    message.setAttachmentDirectory(QString());
                }
                message.Decode(1, 0, gMessageText);
                SendAlertMessage(forwardTo);
            }
            mLastExaminedFile = fileName;
        } else {
            // Nothing was loaded for this file: a further hit in it must not reuse the message
            // of another file.
            mLastExaminedFile.clear();
        }
        return true;
    } catch (const std::exception& e) {
        appDialogs().messageBox({QString::fromUtf8(e.what()), MsgBoxButtons::OK, MsgBoxIcon::None,
                                 QString::fromLatin1(kProgramTitle)});
        return false;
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
    if (!PathExists(fileName) || fileName == gLastLoadedFile)
        return false;
    gLastLoadedFile = fileName;
    CMapFile map;
    map.MapFile(fileName);
    const qint32 size = map.MappedSize();
    QByteArray buffer(qsizetype(size) + 1, '\0');
    if (size > 0)
        map.GetRng(std::span<std::byte>(reinterpret_cast<std::byte*>(buffer.data()), size), 0);
    const qint64 p = DxByteSearch(0, buffer, QByteArrayLiteral("EwLs"));
    if (p == 0)
        return false;
    // The position is 1-based: the mail text starts right after the four marker bytes.
    gMessageText = fromCp1252(DxByteExtract(buffer, p + 3, qint64(size) - (p + 3)));
    map.UnMapFile();
    return true;
}

} // namespace talvo
