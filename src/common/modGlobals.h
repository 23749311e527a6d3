// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "outside/Stamina.h"

#include <QString>
#include <QtGlobal>
#include <vector>

namespace talvo {

// What an archived message file holds: the gateway's archive form, where the mail text follows
// the "EwLs" marker, or a plain RFC 5322 message (a Maildir file, an .eml file) that is the mail
// text from its first byte.
enum class MessageFileFormat { Gateway, Plain };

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
    // Seconds after which a claim made by a copy on another host is taken back (that copy is
    // taken to be gone). Claims of this host are judged by their process and boot instead.
    qint32 ClaimTimeout = 3600;
    MessageFileFormat MessageFormat = MessageFileFormat::Gateway;
    // Also search what a reader sees: decoded headers, text parts, forwarded messages, attachment
    // names and attachment text (a word found in the raw file is found either way).
    bool SearchDecodedText = true;
    // The alert names where its word was found, with short excerpts, above the signature line.
    bool IncludeEvidence = true;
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

// What the last load (or successful save) of one word list file found. It is kept beside the
// list's table so that the configuration check can tell a list that is empty on purpose from one
// whose file could not be read, and can report a file that is not a whole number of records.
struct WordListLoadStatus {
    enum class State {
        NotLoaded, // no load has been tried since the program started: the table says nothing
        Loaded,    // the table holds what the file held (possibly nothing)
        Failed,    // the file could not be read; the table is not the file's content
    };
    State state = State::NotLoaded;
    QString file;             // the path that was read
    QString failure;          // Failed: why, as one sentence without its final period
    qint64 fileSize = 0;      // Loaded: the file's size in bytes
    qint64 trailingBytes = 0; // Loaded: bytes after the last whole record, which were not loaded
};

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
// The outcome of the last load of each list (words/WordListFiles), read by the configuration check.
extern WordListLoadStatus gCriticalListStatus;
extern WordListLoadStatus gProfanityListStatus;

// Directory listing: gListing[1..kListingSize]; index 0 is unused.
extern std::vector<ListingRecord> gListing;
extern qint32 gMessageCount;
extern bool gFlagHeld;

// How many entries of gListing may be walked: gMessageCount, but never past the listing's end.
qint32 listedEntryCount();

// Between the matcher and the alert.
extern QString gCurrentWord;
extern QString gMessagePartsText;
extern QString gLastLoadedFile;
extern qint32 gWordsFound;
extern QString gAlertText;

// Sets every shared variable back to its value at process start (for tests).
void resetGlobals();

} // namespace talvo
