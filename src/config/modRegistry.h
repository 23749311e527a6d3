// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The settings store: every setting and the two lifetime counters as string values of the
// section "TALVO-Options" under the product key, read and written through the registry object
// kept in "talvo.ini" of the home directory. Everything else reads and writes settings through
// the settings record (gSettings) and these operations.

#include "common/modGlobals.h"
#include "outside/RegistryObject.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>
#include <vector>

namespace talvo {

inline constexpr char kBaseKeyPath[] = "\\HKEY_LOCAL_MACHINE\\Software";
inline constexpr char kCompanyKey[] = "Varnholt Group, Inc.";
inline constexpr char kProductKey[] = "Varnholt TALVO 1.0";
inline constexpr char kOptionsSection[] = "TALVO-Options";
inline constexpr char kSettingsFileName[] = "talvo.ini";
inline constexpr char kActivityLogFileName[] = "talvo.log";
inline constexpr char kStatusReportSubjectText[] = "TALVO Activity Report...";

// The full path of the product key.
QString productKeyPath();

// The registry object of the running program, created on first use over the settings file of
// the home directory (made anew when the home directory changes, as in tests).
RegistryObject& registryObject();

// The text form in which the store keeps a Boolean ("True"/"False") and a number.
QString settingText(bool value);
QString settingText(qint64 value);

// Reads one value of `section`, first creating the keys, the section and the value (holding
// `defaultValue`) where they are missing. A value that cannot be read shows "ERROR Writing Value"
// and gives the empty string. When the store cannot be saved, the value read is the one held in
// memory, and the same message is shown once.
QString ReadSetting(const QString& section, const QString& key, const QString& defaultValue);
QString ReadSetting(const QString& section, const QString& key, qint64 defaultValue);
QString ReadSetting(const QString& section, const QString& key, bool defaultValue);
inline QString ReadSetting(const QString& section, const QString& key, int defaultValue) {
    return ReadSetting(section, key, qint64(defaultValue));
}
QString ReadSetting(const QString& section, const QString& key, const char* defaultValue) = delete;

// Writes one value of `section`, creating whatever is missing. False when it could not be saved.
bool WriteSetting(const QString& section, const QString& key, const QString& value);
bool WriteSetting(const QString& section, const QString& key, qint64 value);
bool WriteSetting(const QString& section, const QString& key, bool value);
inline bool WriteSetting(const QString& section, const QString& key, int value) {
    return WriteSetting(section, key, qint64(value));
}
bool WriteSetting(const QString& section, const QString& key, const char* value) = delete;

// Creates the company and product keys when they are missing.
void EnsureSettingsKeys();

// One key of the settings record: its name, the text stored on first run, and the field.
struct SettingDefinition {
    const char* key;
    QString defaultText;
    std::variant<QString SettingsRecord::*, qint16 SettingsRecord::*, qint32 SettingsRecord::*, bool SettingsRecord::*,
                 MessageFileFormat SettingsRecord::*>
        field;
};

// Every stored key of the settings record, in the order LoadSettings reads them.
const std::vector<SettingDefinition>& settingDefinitions();

// True for a key of the settings record and for "WizardStatus": the keys the program keeps in
// "TALVO-Options".
bool isKnownSettingKey(const QString& key);

// Conversions from stored text. They accept surrounding blanks; a number may carry a fraction,
// which is rounded half to even; "True"/"False" (any case) count as -1 and 0. Nothing when the
// text does not convert or does not fit.
std::optional<bool> textToBoolean(const QString& text);
std::optional<qint16> textToInt16(const QString& text);
std::optional<qint32> textToInt32(const QString& text);

// The stored names of the message file formats, "Gateway" and "Plain". A name is recognised in
// any letter case and with surrounding blanks; nothing for any other text.
QString settingText(MessageFileFormat format);
std::optional<MessageFileFormat> textToMessageFormat(const QString& text);

// Why `value` is refused for `key` by --set: a Boolean takes True, False, 1, 0 or -1; a number
// takes a whole decimal number (no fraction, no True/False) within the key's range (ScanInterval
// 1 to 86400, ShowQuickStart 0 or 1, ClaimTimeout at least 1, the totals at least 0). The text
// names what is wanted and what is wrong; empty when the value is accepted (always for a text).
QString settingValueProblem(const QString& key, const QString& value);

// The known key that `key` probably meant (another letter case, or up to two letters off);
// empty when none is close.
QString probableSettingKey(const QString& key);

// One finding for each key of "TALVO-Options" in the store that the program does not know
// (also a known key in the wrong letter case), naming the key and the key it probably meant.
QStringList unknownSettingKeys();

// The settings file cannot be read (see parseStoreText): `problem` names the file, the line and
// what is wrong. Nothing when the store reads well or does not exist yet.
struct StoreCheck {
    QString problem;
};
std::optional<StoreCheck> checkSettingsStore();

// Leaves the unreadable settings file where it is and keeps a copy of it beside it,
// "talvo.ini.bad-<UTC time>", unless such a copy with the same bytes is there already (a start
// refused again and again keeps one copy). Returns the copy's name, or empty when none was made.
QString keepStoreCopy();

// Clears the way for a start with the defaults once the file was copied to `copy`: the file is
// removed when it still holds the copy's bytes, else (edited meanwhile) renamed aside as it is
// now. False when it could not be moved out of the way.
bool setStoreAside(const QString& copy);

// Loads every setting into gSettings (creating missing values with their defaults). A stored
// value that does not convert to its field's type leaves the field at its default and is named
// in the result; the stored text itself is left alone. With StoreAccess::ReadOnly nothing is
// written: a missing value reads as its default and the store file is neither created nor changed.
struct SettingsLoadResult {
    QStringList problems;
    // Values that load but that --set would refuse (a hand edit such as ScanInterval=0, a
    // fraction, True for a number): they are used as they read, and named here.
    QStringList notes;
    bool ok() const { return problems.isEmpty(); }
};
enum class StoreAccess { CreateMissing, ReadOnly };
SettingsLoadResult LoadSettings(StoreAccess access = StoreAccess::CreateMissing);

// Writes every field of gSettings into the store.
void SaveSettings();

// Adds the pass's counts (gMessageCount messages, gWordsFound words) to the lifetime totals.
// The sums are taken over the values in the store, under a lock shared by every process of this
// home directory, so copies that finish passes at the same moment lose no count. The record gets
// the new totals. A sum beyond 2147483647 changes nothing and is reported.
struct TotalsResult {
    bool ok = true;
    QString error;
};
TotalsResult AddPassToTotals();

// Starts the event log with "talvo.log" of the home directory as its file when SendLogEvents is
// on; returns SendLogEvents.
bool StartActivityLog();

} // namespace talvo
