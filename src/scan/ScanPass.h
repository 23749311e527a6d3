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

#include <QDateTime>
#include <QString>
#include <functional>

namespace talvo {

class ScanPass {
public:
    using Clock = std::function<QDateTime()>;
    explicit ScanPass(Clock clock = &QDateTime::currentDateTime);

    // One pass: the inbound directory, then the outbound one, each when enabled.
    void RunScanPass();

    // The whole treatment of one directory. Adds a trailing '/' to the caller's `txtPath`.
    void ProcessDirectory(QString& txtPath, QString& strDirectoryType);

    // Lists the directory into gListing and gMessageCount. False on a listing error (then
    // gListing is empty and nothing may be examined, moved or deleted).
    bool GetMessages(const QString& txtPath);

    // Disposes of the processed files of one directory (moves or deletes them), or after a
    // cancel hands them back.
    void CleanUp(QString& txtPath, QString& strDirectoryType);

    // Searches every listed file of one directory for the active words and has the alerts sent.
    void SearchMessages(QString& path);

    // Loads one message (unless it is the one already loaded) and has the alert sent.
    bool ExamineMessage(const QString& fileName, QString& forwardTo);

    QDateTime lastFinish() const { return mLastFinish; }
    void setLastFinish(const QDateTime& when) { mLastFinish = when; }

private:
    void reportDirectory(const QString& directory);

    Clock m_clock;
    QDateTime mPassStart;
    QDateTime mDirectoryEnd;
    QDateTime mLastFinish;
    QString mLastExaminedFile;
};

// Empties the working directory (the attachments of the message last loaded).
void ClearWorkFiles();

// Reads an archived file and keeps the mail text after its "EwLs" marker in gMessageText. True
// when the text was taken; never loads the same file twice in a row.
bool LoadMessageFile(const QString& fileName);

// The date and time as the reports and the flag file write them ("12/6/2026 7:50:16 PM").
QString generalDateTime(const QDateTime& when);

} // namespace talvo
