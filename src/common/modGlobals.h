// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "outside/Stamina.h"

#include <QString>
#include <QtGlobal>
#include <vector>

namespace talvo {

// The settings record: one field per key of the section "TALVO-Options", named as the key. A new
// record holds the values a first run stores.
// Filled by LoadSettings, written by SaveSettings and AddPassToTotals (config/modRegistry).
struct SettingsRecord {
    QString MessageBody = QStringLiteral("This message was found to have a Critical Word in it.");
    QString MessageForwardTo;
    QString ProfileName;
    QString MessageSubject = QStringLiteral("TALVO Found a Word: %W sent by %F to %T");
    QString InboundEmailDirectory;
    QString OutboundEmailDirectory;
    qint16 ShowQuickStart = 1;
    qint32 ScanInterval = 600;
    bool EnableProgressIndicator = false;
    bool RunContinuous = false;
    bool ProcessInDirectory = false;
    bool ProcessOutnDirectory = false;
    bool IncludeProfanity = false;
    QString MoveToDirectoryIn;
    QString MoveToDirectoryOut;
    bool Move = true;
    bool ForwardAttachments = true;
    bool SendStatusMessages = false;
    bool SendLogEvents = true;
    QString StatusReportSubject = QStringLiteral("TALVO Activity Report..."); // not stored
    qint32 TotalNumberOfMessagesProcessed = 0;
    qint32 TotalNumberOfWordsFound = 0;
};

// One entry of a word list, in memory. The text fields always hold exactly their fixed length
// (padded on the right with blanks, cut when longer); use setWord/setOwner/setForward to assign.
// A blank inside Word is stored as gFieldSeparator (character 255).
struct WordRecord {
    static constexpr int WordLength = 50;
    static constexpr int OwnerLength = 72;
    static constexpr int ForwardLength = 128;

    QString Word = QString(WordLength, QLatin1Char(' '));
    qint16 Number = 0;
    QString Owner = QString(OwnerLength, QLatin1Char(' '));
    bool Active = false;
    QString Forward = QString(ForwardLength, QLatin1Char(' '));

    void setWord(const QString& text) { Word = fixedText(text, WordLength); }
    void setOwner(const QString& text) { Owner = fixedText(text, OwnerLength); }
    void setForward(const QString& text) { Forward = fixedText(text, ForwardLength); }

    // A fixed-length text field's value: padded with blanks on the right, or cut to length.
    static QString fixedText(const QString& text, int length);
};

// Text of a field for the multi-key sort (DxSortArrayMulti): fields are numbered from 1 in
// record order (1 Word, 2 Number, 3 Owner, 4 Active, 5 Forward).
QString dxSortField(const WordRecord& record, int field);

// A word table: index 0 is always a blank record, entries 1..size()-1 are the words.
using WordTable = std::vector<WordRecord>;

// One entry of a directory listing (gListing).
using ListingRecord = DxDirEntry;

inline constexpr int kListingSize = 1000;
inline constexpr char kSignatureLine[] = "Message auditing by Varnholt TALVO";

// ---- Program-wide shared variables ----------------------------------------------------------

extern SettingsRecord gSettings;
extern QString gWizardStatus;

// Run flags.
extern bool gBusy;
extern bool gCancel;
extern bool gExitRequested;
extern bool gCtrlKeyDown;

// Start-up flags and paths.
extern bool gAutoRun;
extern bool gStartingUp;
extern QChar gFieldSeparator;
extern QString gWorkDir;
extern QString gMarkerFile;
extern QString gWordListFile;
extern QString gProfanityListFile;
extern QString gComputerName;

// Configuration check results.
extern bool gConfigValid;
extern QString gConfigMessage;

// Word tables; the counts are the number of entries (the upper bound of each table).
extern WordTable gCriticalWords;
extern WordTable gProfanityWords;
extern qint32 gCriticalWordCount;
extern qint32 gProfanityWordCount;

// Directory listing: gListing[1..kListingSize]; index 0 is unused.
extern std::vector<ListingRecord> gListing;
extern qint32 gMessageCount;
extern bool gFlagHeld;

// How many entries of gListing may be walked: gMessageCount, but never past the listing's end.
qint32 listedEntryCount();

// Between the matcher and the alert.
extern QString gCurrentWord;
extern QString gMessagePartsText;
extern QString gMessageText;
extern QString gLastLoadedFile;
extern qint32 gWordsFound;
extern QString gAlertText;

// Sets every shared variable back to its value at process start (for tests).
void resetGlobals();

} // namespace talvo
