// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/modGlobals.h"

#include <algorithm>

namespace talvo {

SettingsRecord gSettings;
QString gWizardStatus;

bool gBusy = false;
bool gCancel = false;
bool gExitRequested = false;
bool gCtrlKeyDown = false;

bool gAutoRun = false;
bool gStartingUp = false;
QChar gFieldSeparator = QChar(char16_t(0xFF));
QString gWorkDir;
QString gMarkerFile;
QString gWordListFile;
QString gProfanityListFile;
QString gComputerName;

bool gConfigValid = false;
QString gConfigMessage;

// Each table starts with only its blank record at index 0, so a size of 1 and a count of 0 both
// mean no words.
WordTable gCriticalWords(1);
WordTable gProfanityWords(1);
qint32 gCriticalWordCount = 0;
qint32 gProfanityWordCount = 0;
WordListLoadStatus gCriticalListStatus;
WordListLoadStatus gProfanityListStatus;

std::vector<ListingRecord> gListing(kListingSize + 1);
qint32 gMessageCount = 0;
bool gFlagHeld = false;

QString gCurrentWord;
QString gMessagePartsText;
QString gLastLoadedFile;
qint32 gWordsFound = 0;
QString gAlertText;

qint32 listedEntryCount() {
    // last is the highest usable index, 1000 for a listing of 1001 entries, and the max with 0
    // keeps an empty vector from giving -1; so a gMessageCount of 1500 gives 1000 and one of -3
    // gives 0.
    const qint64 last = std::max<qint64>(0, static_cast<qint64>(gListing.size()) - 1);
    return static_cast<qint32>(std::clamp<qint64>(gMessageCount, 0, last));
}

// fixedText("ab", 4) gives "ab" followed by two blanks; fixedText("abcdef", 4) gives "abcd".
QString WordRecord::fixedText(const QString& text, int length) {
    if (text.size() >= length)
        return text.left(length);
    return text + QString(length - text.size(), QLatin1Char(' '));
}

QString dxSortField(const WordRecord& record, int field) {
    switch (field) {
    case 1:
        return record.Word;
    case 2:
        // Six digits with leading zeros make text order follow number order from 0 up: 7 becomes
        // "000007" and sorts before 42, "000042".
        return QString::number(record.Number).rightJustified(6, QLatin1Char('0'));
    case 3:
        return record.Owner;
    case 4:
        return record.Active ? QStringLiteral("1") : QStringLiteral("0");
    case 5:
        return record.Forward;
    // Any other field number gives an empty text, under which all records compare equal.
    default:
        return {};
    }
}

void resetGlobals() {
    gSettings = SettingsRecord{};
    gWizardStatus.clear();
    gBusy = gCancel = gExitRequested = gCtrlKeyDown = false;
    gAutoRun = gStartingUp = false;
    gFieldSeparator = QChar(char16_t(0xFF));
    gWorkDir.clear();
    gMarkerFile.clear();
    gWordListFile.clear();
    gProfanityListFile.clear();
    gComputerName.clear();
    gConfigValid = false;
    gConfigMessage.clear();
    // The tables go back to one blank record rather than to empty, so index 0 stays the blank
    // entry.
    gCriticalWords.assign(1, WordRecord{});
    gProfanityWords.assign(1, WordRecord{});
    gCriticalWordCount = gProfanityWordCount = 0;
    gCriticalListStatus = WordListLoadStatus{};
    gProfanityListStatus = WordListLoadStatus{};
    gListing.assign(kListingSize + 1, ListingRecord{});
    gMessageCount = 0;
    gFlagHeld = false;
    gCurrentWord.clear();
    gMessagePartsText.clear();
    gLastLoadedFile.clear();
    gWordsFound = 0;
    gAlertText.clear();
}

} // namespace talvo
