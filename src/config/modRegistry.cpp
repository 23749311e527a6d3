// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/modRegistry.h"

#include "common/AppContext.h"
#include "outside/EventLog.h"
#include "outside/FileDescriptor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <stdio.h>

namespace talvo {
namespace {

// Holds the one store object; registryObject() makes it on first use and replaces it whenever the
// settings file path changes.
std::unique_ptr<RegistryObject>& registryInstance() {
    static std::unique_ptr<RegistryObject> instance;
    return instance;
}

// Whether the log, and the user, have been told that the store cannot be saved (once per store).
bool g_saveFailureShown = false;
// Separate from the read flag, so a default that could not be stored during a read does not hide
// the first failed write, which also shows the message box.
bool g_writeFailureShown = false;

// ReadSetting shows this for every value it cannot read; WriteSetting shows it only for the first
// failed write to each store.
void showStoreError() {
    appDialogs().messageBox({QStringLiteral("ERROR Writing Value"), MsgBoxButtons::OK, MsgBoxIcon::None,
                             QString::fromLatin1(kProgramTitle)});
}

QString section(const char* name) { return QString::fromLatin1(name); }

// Steps shared by ReadSetting and WriteSetting: the keys, the section and the value exist
// afterwards (the value holding `initial` when it was missing). Failures are ignored here; the
// caller finds out when it reads or writes the value. `unsaved` tells that a missing value was
// made in memory only, because the store could not be saved.
struct EnsuredValue {
    // Empty when the product key could not be opened; the caller then treats the value as
    // unreadable or unwritable.
    std::optional<RegistryKey> section;
    bool unsaved = false;
};

// Order matters: the base, company and product keys are made first, then the section under the
// product key, then the value, each step needing the one before.
EnsuredValue ensureValue(const QString& sectionName, const QString& key, const QString& initial) {
    EnsureSettingsKeys();
    EnsuredValue result;
    auto product = registryObject().openKey(productKeyPath());
    if (!product)
        return result;
    product->addSubkey(sectionName);
    result.section = product->subkey(sectionName);
    // Only a missing value is given `initial`; an existing value is left as it is, so a read never
    // changes a stored value and a write overwrites it afterwards.
    if (result.section && !result.section->value(key))
        result.unsaved = !result.section->addValue(key, initial, 1);
    return result;
}

// Turns setting text into a whole number in min..max: "True" gives -1 and "False" 0 (any letter
// case), otherwise only digits, '.', '-' and '+' may appear. So " 7 " gives 7, "2.5" gives 2,
// "3.5" gives 4, while "1e3" and "" give nothing, and "--1" passes the character test but fails to
// parse.
std::optional<qint64> textToWhole(const QString& text, qint64 min, qint64 max) {
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return -1;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return 0;
    if (t.isEmpty())
        return std::nullopt;
    for (QChar c : t)
        if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('+')))
            return std::nullopt;
    bool ok = false;
    const double d = t.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    const double rounded = std::nearbyint(d); // the default rounding mode is half to even
    // The range is checked on the double, before the cast, so a value outside min..max is refused
    // rather than converted.
    if (rounded < static_cast<double>(min) || rounded > static_cast<double>(max))
        return std::nullopt;
    return static_cast<qint64>(rounded);
}

} // namespace

// The keys joined with backslashes, the form openKey takes.
QString productKeyPath() {
    return QString::fromLatin1(kBaseKeyPath) + QLatin1Char('\\') + QString::fromLatin1(kCompanyKey) +
           QLatin1Char('\\') + QString::fromLatin1(kProductKey);
}

RegistryObject& registryObject() {
    auto& instance = registryInstance();
    const QString file = AppDirectory() + QString::fromLatin1(kSettingsFileName);
    // A different AppDirectory() means a different store: a fresh object is made for it and both
    // once-per-store flags are cleared, so that store gets its own log line and message box.
    if (!instance || instance->fileName() != file) {
        instance = std::make_unique<RegistryObject>(file);
        g_saveFailureShown = false;
        g_writeFailureShown = false;
    }
    return *instance;
}

// Booleans are stored as "True" and "False", which textToBoolean reads back as -1 and 0.
QString settingText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }
QString settingText(qint64 value) { return QString::number(value); }

// Creates the company key under the base key and the product key under the company; when the base
// key cannot be opened nothing is made and nothing is reported.
void EnsureSettingsKeys() {
    auto base = registryObject().openKey(QString::fromLatin1(kBaseKeyPath));
    if (!base)
        return;
    base->addSubkey(QString::fromLatin1(kCompanyKey));
    if (auto company = base->subkey(QString::fromLatin1(kCompanyKey)))
        company->addSubkey(QString::fromLatin1(kProductKey));
}

// A missing value is stored with its default and returned. When the value still cannot be read,
// the box is shown and an empty text is returned; LoadSettings then takes an empty text for a text
// setting, and for a Boolean or a number it finds a problem and uses the default.
QString ReadSetting(const QString& sectionName, const QString& key, const QString& defaultValue) {
    const EnsuredValue ensured = ensureValue(sectionName, key, defaultValue);
    std::optional<QString> value;
    if (ensured.section)
        value = ensured.section->value(key);
    if (!value) {
        showStoreError();
        return QString();
    }
    // A read that had to store a default into a store that cannot be saved still has its value:
    // the default is used and the fact logged once, with no message box, as nothing was asked
    // to be written.
    if (ensured.unsaved && !g_saveFailureShown) {
        g_saveFailureShown = true;
        logDiagnostic(QStringLiteral("The settings store %1 cannot be saved: missing settings take their defaults "
                                     "without being stored.")
                          .arg(registryObject().fileName()));
    }
    return *value;
}

// The default is stored as text: 600 becomes "600", true becomes "True".
QString ReadSetting(const QString& sectionName, const QString& key, qint64 defaultValue) {
    return ReadSetting(sectionName, key, settingText(defaultValue));
}

QString ReadSetting(const QString& sectionName, const QString& key, bool defaultValue) {
    return ReadSetting(sectionName, key, settingText(defaultValue));
}

// A missing value is created holding the new value and then set again; false means it was not
// saved. Only the first failure per store is logged and shown; later failures only return false.
bool WriteSetting(const QString& sectionName, const QString& key, const QString& value) {
    EnsuredValue ensured = ensureValue(sectionName, key, value);
    if (ensured.section && ensured.section->setValue(key, value))
        return true;
    if (!g_writeFailureShown) {
        g_writeFailureShown = true;
        logDiagnostic(QStringLiteral("The setting %1 cannot be saved in %2.").arg(key, registryObject().fileName()));
        showStoreError();
    }
    return false;
}

bool WriteSetting(const QString& sectionName, const QString& key, qint64 value) {
    return WriteSetting(sectionName, key, settingText(value));
}

bool WriteSetting(const QString& sectionName, const QString& key, bool value) {
    return WriteSetting(sectionName, key, settingText(value));
}

// The key order here is the order in which LoadSettings reads the keys. Defaults are the stored
// text, and each matches the initial value of its SettingsRecord field; Booleans are given either
// as "0"/"1" or as "True", all of which textToBoolean accepts. The field is a pointer to a member,
// visited by type when loading and checking.
const std::vector<SettingDefinition>& settingDefinitions() {
    using R = SettingsRecord;
    static const std::vector<SettingDefinition> defs{
        {"MessageBody", QStringLiteral("This message was found to have a Critical Word in it."), &R::MessageBody},
        {"MessageForwardTo", QString(), &R::MessageForwardTo},
        {"ProfileName", QString(), &R::ProfileName},
        {"MessageSubject", QStringLiteral("TALVO Found a Word: %W sent by %F to %T"), &R::MessageSubject},
        {"InboundEmailDirectory", QString(), &R::InboundEmailDirectory},
        {"OutboundEmailDirectory", QString(), &R::OutboundEmailDirectory},
        {"ShowQuickStart", QStringLiteral("1"), &R::ShowQuickStart},
        {"ScanInterval", QStringLiteral("600"), &R::ScanInterval},
        {"EnableProgressIndicator", QStringLiteral("0"), &R::EnableProgressIndicator},
        {"RunContinuous", QStringLiteral("0"), &R::RunContinuous},
        {"ProcessInDirectory", QStringLiteral("0"), &R::ProcessInDirectory},
        {"ProcessOutnDirectory", QStringLiteral("0"), &R::ProcessOutnDirectory},
        {"IncludeProfanity", QStringLiteral("0"), &R::IncludeProfanity},
        {"MoveToDirectoryIn", QString(), &R::MoveToDirectoryIn},
        {"MoveToDirectoryOut", QString(), &R::MoveToDirectoryOut},
        {"Move", settingText(true), &R::Move},
        {"ForwardAttachments", QStringLiteral("1"), &R::ForwardAttachments},
        {"SendStatusMessages", QStringLiteral("0"), &R::SendStatusMessages},
        {"SendLogEvents", QStringLiteral("1"), &R::SendLogEvents},
        {"TotalNumberOfMessagesProcessed", QStringLiteral("0"), &R::TotalNumberOfMessagesProcessed},
        {"TotalNumberOfWordsFound", QStringLiteral("0"), &R::TotalNumberOfWordsFound},
        {"ClaimTimeout", QStringLiteral("3600"), &R::ClaimTimeout},
        {"MessageFormat", settingText(MessageFileFormat::Gateway), &R::MessageFormat},
        {"SearchDecodedText", settingText(true), &R::SearchDecodedText},
        {"IncludeEvidence", settingText(true), &R::IncludeEvidence},
    };
    return defs;
}

// The compare is exact, letter case included: "scaninterval" is unknown here, though
// probableSettingKey then suggests ScanInterval for it.
bool isKnownSettingKey(const QString& key) {
    if (key == QLatin1String("WizardStatus"))
        return true;
    for (const auto& def : settingDefinitions())
        if (key == QLatin1String(def.key))
            return true;
    return false;
}

// Any number other than 0 is True: "-1" and "2" give true, "False" and "0" give false. "0.4" and
// "0.5" both round to 0, so the double is read again to tell them from a real 0, and both give
// true.
std::optional<bool> textToBoolean(const QString& text) {
    const auto n = textToWhole(text, std::numeric_limits<qint64>::min() / 2, std::numeric_limits<qint64>::max() / 2);
    if (!n)
        return std::nullopt;
    // A fraction such as 0.4 is a number other than 0, and so True.
    if (*n == 0) {
        bool ok = false;
        const double d = text.trimmed().toDouble(&ok);
        if (ok && d != 0.0)
            return true;
    }
    return *n != 0;
}

// Rounded and range-checked by textToWhole: "2.5" gives 2, "40000" gives nothing, and "True" gives
// -1.
std::optional<qint16> textToInt16(const QString& text) {
    const auto n = textToWhole(text, std::numeric_limits<qint16>::min(), std::numeric_limits<qint16>::max());
    return n ? std::optional<qint16>(static_cast<qint16>(*n)) : std::nullopt;
}

std::optional<qint32> textToInt32(const QString& text) {
    const auto n = textToWhole(text, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    return n ? std::optional<qint32>(static_cast<qint32>(*n)) : std::nullopt;
}

// These names round-trip through textToMessageFormat, which ignores case and surrounding blanks:
// "plain" gives Plain.
QString settingText(MessageFileFormat format) {
    return format == MessageFileFormat::Plain ? QStringLiteral("Plain") : QStringLiteral("Gateway");
}

std::optional<MessageFileFormat> textToMessageFormat(const QString& text) {
    const QString name = text.trimmed();
    for (const MessageFileFormat format : {MessageFileFormat::Gateway, MessageFileFormat::Plain})
        if (name.compare(settingText(format), Qt::CaseInsensitive) == 0)
            return format;
    return std::nullopt;
}

namespace {

// The values that --set and the check of a hand-edited store hold a key to, beyond its type.
struct NumberRange {
    const char* key;
    qint64 min;
    qint64 max;
    const char* unit;
};

// Each numeric key of settingDefinitions has an entry here; the unit is appended to the bound in
// the message.
const NumberRange kRanges[] = {
    {"ShowQuickStart", 0, 1, ""},
    {"ScanInterval", 1, 86400, " seconds"},
    {"ClaimTimeout", 1, std::numeric_limits<qint32>::max(), " seconds"},
    {"TotalNumberOfMessagesProcessed", 0, std::numeric_limits<qint32>::max(), ""},
    {"TotalNumberOfWordsFound", 0, std::numeric_limits<qint32>::max(), ""},
};

// Exact, case-sensitive search; nullptr for WizardStatus and for any key not in the table.
const SettingDefinition* definitionOf(const QString& key) {
    for (const auto& def : settingDefinitions())
        if (key == QLatin1String(def.key))
            return &def;
    return nullptr;
}

// Stricter than textToWhole: "+5" and "-12" match, while "5.0", "1e3" and " 5" do not; callers
// trim first.
bool isWholeNumberText(const QString& text) {
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    return whole.match(text).hasMatch();
}

// Empty when the value is acceptable, else what it should be and why. It refuses what LoadSettings
// would still read: a Boolean, a fraction, a value outside the key's range. For ScanInterval,
// "90000" gives "a whole number from 1 to 86400 seconds ("90000": it is out of range)", and "2.5"
// says it has a fraction.
QString strictNumberProblem(const QString& key, const QString& value) {
    const NumberRange* range = nullptr;
    for (const NumberRange& r : kRanges)
        if (key == QLatin1String(r.key))
            range = &r;
    const QString wanted = range ? QStringLiteral("a whole number from %1 to %2%3")
                                       .arg(range->min)
                                       .arg(range->max)
                                       .arg(QLatin1String(range->unit))
                                 : QStringLiteral("a whole number");
    const QString t = value.trimmed();
    QString why;
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ||
        t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        why = QStringLiteral("it is a Boolean");
    else if (!isWholeNumberText(t)) {
        bool isNumber = false;
        t.toDouble(&isNumber);
        why = isNumber ? QStringLiteral("it has a fraction") : QStringLiteral("it is not a number");
    } else {
        bool fits = false;
        const qint64 n = t.toLongLong(&fits);
        // toLongLong fails beyond the 64-bit range, and even a key with no range entry is held to
        // the 32-bit range.
        if (!fits || (range && (n < range->min || n > range->max)) || n < std::numeric_limits<qint32>::min() ||
            n > std::numeric_limits<qint32>::max())
            why = QStringLiteral("it is out of range");
    }
    // The value is quoted as given, blanks included, not as trimmed.
    return why.isEmpty() ? QString() : wanted + QStringLiteral(" (\"%1\": %2)").arg(value, why);
}

// The edit distance of two short key names, ignoring letter case.
int keyDistance(const QString& a, const QString& b) {
    // Edit distance with a single row: before each update, diagonal holds the previous row's entry
    // at j-1. "ScanIntervl" and "ScanInterval" are 1 apart, "Mode" and "Move" too.
    const QString x = a.toLower(), y = b.toLower();
    std::vector<int> row(static_cast<std::size_t>(y.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int above = row[static_cast<std::size_t>(j)];
            row[static_cast<std::size_t>(j)] = std::min(
                {above + 1, row[static_cast<std::size_t>(j - 1)] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

} // namespace

// Empty for an unknown key and for any text setting. A Boolean must be one of the five spellings,
// so "yes" is refused, and so is "2", though textToBoolean would read it as True. MessageFormat
// must name a format; numbers are held to strictNumberProblem.
QString settingValueProblem(const QString& key, const QString& value) {
    const SettingDefinition* def = definitionOf(key);
    if (!def)
        return QString();
    return std::visit(
        [&](auto member) -> QString {
            using T = std::remove_reference_t<decltype(gSettings.*member)>;
            if constexpr (std::is_same_v<T, bool>) {
                const QString t = value.trimmed();
                for (const char* accepted : {"True", "False", "1", "0", "-1"})
                    if (t.compare(QLatin1String(accepted), Qt::CaseInsensitive) == 0)
                        return QString();
                return QStringLiteral("True or False (or 1 or 0) (\"%1\" is not a Boolean)").arg(value);
            } else if constexpr (std::is_same_v<T, QString>) {
                return QString();
            } else if constexpr (std::is_same_v<T, MessageFileFormat>) {
                return textToMessageFormat(value) ? QString() : QStringLiteral("Gateway or Plain");
            } else {
                return strictNumberProblem(key, value);
            }
        },
        def->field);
}

QString probableSettingKey(const QString& key) {
    QString best;
    // Because the compare is strict, a tie keeps the earlier candidate: WizardStatus first, then
    // the table order. The result is empty when no key is within two edits.
    int bestDistance = 3; // more edits than this is a different word, not a slip
    const auto consider = [&](const QString& known) {
        const int d = keyDistance(key, known);
        if (d < bestDistance) {
            bestDistance = d;
            best = known;
        }
    };
    consider(QStringLiteral("WizardStatus"));
    for (const auto& def : settingDefinitions())
        consider(QString::fromLatin1(def.key));
    return best;
}

// Only value names in the options section under the product key are checked. An absent section
// gives no findings; otherwise there is one sentence per unknown name, with a suggestion when one
// is close.
QStringList unknownSettingKeys() {
    QStringList findings;
    auto product = registryObject().openKey(productKeyPath());
    const auto sectionKey = product ? product->subkey(section(kOptionsSection)) : std::nullopt;
    if (!sectionKey)
        return findings;
    for (const QString& name : sectionKey->valueNames()) {
        if (isKnownSettingKey(name))
            continue;
        const QString meant = probableSettingKey(name);
        QString text = QStringLiteral("The settings store %1 holds the unknown key \"%2\" in [%3]; it is ignored.")
                           .arg(registryObject().fileName(), name, section(kOptionsSection));
        if (!meant.isEmpty())
            text += QStringLiteral(" Did you mean %1?").arg(meant);
        findings << text;
    }
    return findings;
}

// Nothing when fileProblem() reports no problem; otherwise only the problem text is filled, naming
// the file and the line.
std::optional<StoreCheck> checkSettingsStore() {
    const auto problem = registryObject().fileProblem();
    if (!problem)
        return std::nullopt;
    StoreCheck check;
    check.problem = QStringLiteral("The settings store %1 cannot be read: line %2: %3.")
                        .arg(registryObject().fileName())
                        .arg(problem->line)
                        .arg(problem->what);
    return check;
}

namespace {

// A free name "talvo.ini.bad-<UTC time>" beside the settings file.
QString asideName() {
    const QString file = registryObject().fileName();
    // Second resolution; when the name is already taken, "-1", "-2" and so on are appended until a
    // free name is found.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = file + QStringLiteral(".bad-") + stamp;
    for (int n = 1; QFileInfo::exists(aside); ++n)
        aside = file + QStringLiteral(".bad-") + stamp + QLatin1Char('-') + QString::number(n);
    return aside;
}

// Nothing when the file cannot be opened or read; an empty file gives an empty array, which
// differs from nothing.
std::optional<QByteArray> fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Renames the settings file to a free "talvo.ini.bad-<UTC time>" beside it; the new name, or
// empty when the rename failed. A rename keeps the file as it was, byte for byte, and never
// replaces another file.
QString renameStoreAside() {
    const QString file = registryObject().fileName();
    const QString aside = asideName();
    // RENAME_NOREPLACE makes the rename fail rather than overwrite a file that took the chosen
    // name after asideName() looked.
    if (::renameat2(AT_FDCWD, QFile::encodeName(file).constData(), AT_FDCWD, QFile::encodeName(aside).constData(),
                    RENAME_NOREPLACE) != 0)
        return QString();
    return aside;
}

} // namespace

// Returns the path of a copy of the store's current bytes, or empty on failure. An earlier aside
// copy with the same bytes is reused, the first such in name order, and the size is compared
// before reading a candidate. Otherwise a new file is created with O_EXCL and mode 0600, written
// and flushed with fsync; a partial copy is removed.
QString keepStoreCopy() {
    const QString file = registryObject().fileName();
    const auto bytes = fileBytes(file);
    if (!bytes)
        return QString();
    const QFileInfo info(file);
    for (const QFileInfo& earlier :
         info.dir().entryInfoList({info.fileName() + QStringLiteral(".bad-*")}, QDir::Files | QDir::Hidden, QDir::Name))
        if (earlier.size() == bytes->size() && fileBytes(earlier.filePath()) == bytes)
            return earlier.filePath();
    const QString copy = asideName();
    const FileDescriptor fd(::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid())
        return QString();
    if (!writeAll(fd.get(), bytes->constData(), static_cast<size_t>(bytes->size())) || ::fsync(fd.get()) != 0) {
        ::unlink(QFile::encodeName(copy).constData());
        return QString();
    }
    return copy;
}

// Takes the settings file out of the way once `copy` is kept. A missing file is already aside. An
// unreadable but present file gives false. A file equal to the copy is deleted, ENOENT covering
// its removal meanwhile. If the copy cannot be read, the two do not compare equal and the file is
// renamed aside.
bool setStoreAside(const QString& copy) {
    const QString file = registryObject().fileName();
    const auto now = fileBytes(file);
    if (!now)
        return !QFileInfo::exists(file);
    if (now == fileBytes(copy))
        return ::unlink(QFile::encodeName(file).constData()) == 0 || errno == ENOENT;
    // Changed since the copy was made: kept as it is now, too.
    return !renameStoreAside().isEmpty();
}

namespace {

// A stored value, read without creating anything; nothing when it is not stored.
std::optional<QString> storedValue(const QString& sectionName, const QString& key) {
    // An absent file gives nothing for every key, so a read-only load gives each key its default
    // text.
    if (!QFile::exists(registryObject().fileName()))
        return std::nullopt;
    auto product = registryObject().openKey(productKeyPath());
    if (!product)
        return std::nullopt;
    auto sectionKey = product->subkey(sectionName);
    if (!sectionKey)
        return std::nullopt;
    return sectionKey->value(key);
}

} // namespace

// Reads each key in table order: read-only from storedValue, or through ReadSetting, which stores
// missing defaults. The text is converted by field type. Text that does not convert gives the
// field its SettingsRecord default and a problem; text that converts can still get a note from the
// stricter check. So ScanInterval "2.5" is used as 2 with a fraction note, and "0" is used as 0
// with a range note.
SettingsLoadResult LoadSettings(StoreAccess access) {
    SettingsLoadResult result;
    const QString options = section(kOptionsSection);
    const SettingsRecord defaults;
    for (const auto& def : settingDefinitions()) {
        const QString key = QString::fromLatin1(def.key);
        // StatusReportSubject is no stored key; each load sets it from kStatusReportSubjectText
        // when the loop reaches this key.
        if (key == QLatin1String("TotalNumberOfMessagesProcessed"))
            gSettings.StatusReportSubject = QString::fromLatin1(kStatusReportSubjectText);
        const QString text = access == StoreAccess::ReadOnly
                                 ? storedValue(options, key).value_or(def.defaultText)
                                 : ReadSetting(options, key, def.defaultText);
        // Lets a key that already has a problem skip the strict check, so each key gets a problem
        // or a note, never both.
        const qsizetype problemsBefore = result.problems.size();
        auto problem = [&](const char* kind) {
            result.problems << QStringLiteral("The setting %1 holds \"%2\", which is not %3; the default is used.")
                                   .arg(key, text, QString::fromLatin1(kind));
        };
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(gSettings.*member)>;
                if constexpr (std::is_same_v<T, QString>) {
                    gSettings.*member = text;
                } else if constexpr (std::is_same_v<T, bool>) {
                    if (auto v = textToBoolean(text))
                        gSettings.*member = *v;
                    else {
                        // `defaults` is a fresh SettingsRecord, so this is the field's first-run
                        // value.
                        gSettings.*member = defaults.*member;
                        problem("True or False");
                    }
                } else if constexpr (std::is_same_v<T, MessageFileFormat>) {
                    if (auto v = textToMessageFormat(text))
                        gSettings.*member = *v;
                    else {
                        gSettings.*member = defaults.*member;
                        problem("Gateway or Plain");
                    }
                } else if constexpr (std::is_same_v<T, qint16>) {
                    if (auto v = textToInt16(text))
                        gSettings.*member = *v;
                    else {
                        gSettings.*member = defaults.*member;
                        problem("a whole number from -32768 to 32767");
                    }
                } else {
                    if (auto v = textToInt32(text))
                        gSettings.*member = *v;
                    else {
                        gSettings.*member = defaults.*member;
                        problem("a whole number");
                    }
                }
            },
            def.field);
        if (result.problems.size() == problemsBefore)
            if (const QString refused = settingValueProblem(key, text); !refused.isEmpty())
                result.notes << QStringLiteral("The setting %1 holds \"%2\", which should be %3; it is used as it "
                                               "reads. Correct it with: talvo --set %1=VALUE")
                                    .arg(key, text, refused);
    }
    return result;
}

void SaveSettings() {
    const QString options = section(kOptionsSection);
    const SettingsRecord& s = gSettings;
    // WriteSetting results are ignored here; the first failure per store is logged and shown
    // inside WriteSetting.
    auto put = [&](const char* key, const QString& value) { WriteSetting(options, QString::fromLatin1(key), value); };
    // Each of the 25 keys of settingDefinitions is written; StatusReportSubject is not. Booleans
    // go out as "True" or "False" even where the table's default is "0" or "1".
    put("TotalNumberOfMessagesProcessed", settingText(qint64(s.TotalNumberOfMessagesProcessed)));
    put("TotalNumberOfWordsFound", settingText(qint64(s.TotalNumberOfWordsFound)));
    put("SendStatusMessages", settingText(s.SendStatusMessages));
    put("SendLogEvents", settingText(s.SendLogEvents));
    put("ForwardAttachments", settingText(s.ForwardAttachments));
    put("MoveToDirectoryIn", s.MoveToDirectoryIn);
    put("MoveToDirectoryOut", s.MoveToDirectoryOut);
    put("Move", settingText(s.Move));
    put("IncludeProfanity", settingText(s.IncludeProfanity));
    put("ScanInterval", settingText(qint64(s.ScanInterval)));
    put("ClaimTimeout", settingText(qint64(s.ClaimTimeout)));
    put("SearchDecodedText", settingText(s.SearchDecodedText));
    put("IncludeEvidence", settingText(s.IncludeEvidence));
    put("MessageFormat", settingText(s.MessageFormat));
    put("MessageBody", s.MessageBody);
    put("MessageForwardTo", s.MessageForwardTo);
    put("ProfileName", s.ProfileName);
    put("MessageSubject", s.MessageSubject);
    put("InboundEmailDirectory", s.InboundEmailDirectory);
    put("OutboundEmailDirectory", s.OutboundEmailDirectory);
    put("ShowQuickStart", settingText(qint64(s.ShowQuickStart)));
    put("EnableProgressIndicator", settingText(s.EnableProgressIndicator));
    put("RunContinuous", settingText(s.RunContinuous));
    put("ProcessInDirectory", settingText(s.ProcessInDirectory));
    put("ProcessOutnDirectory", settingText(s.ProcessOutnDirectory));
}

// Adds this pass's gMessageCount and gWordsFound to the stored totals, not to those in memory. A
// stored total that does not convert falls back to the in-memory one. The sums are checked in 64
// bits: a stored 2147483600 plus 100 messages is past the 32-bit maximum, so neither the store nor
// memory changes and ok is false.
TotalsResult AddPassToTotals() {
    TotalsResult result;
    const QString options = section(kOptionsSection);
    const QString messagesKey = QStringLiteral("TotalNumberOfMessagesProcessed");
    const QString wordsKey = QStringLiteral("TotalNumberOfWordsFound");

    // The read-add-write of both totals must not interleave with another process doing the same.
    QLockFile lock(AppDirectory() + QStringLiteral("talvo.totals.lock"));
    lock.setStaleLockTime(60000);
    // Waits up to 30 seconds; a lock left for 60 seconds counts as stale. The lock is released
    // when `lock` goes out of scope at return.
    const bool locked = lock.tryLock(30000);
    if (!locked)
        logDiagnostic(QStringLiteral("The lifetime totals are updated without their lock: %1 is held too long.")
                          .arg(lock.error() == QLockFile::LockFailedError ? QStringLiteral("talvo.totals.lock")
                                                                          : QStringLiteral("the lock file")));

    const auto storedMessages = textToInt32(ReadSetting(options, messagesKey, qint64(0)));
    const auto storedWords = textToInt32(ReadSetting(options, wordsKey, qint64(0)));
    const qint64 messages = qint64(storedMessages.value_or(gSettings.TotalNumberOfMessagesProcessed)) + gMessageCount;
    const qint64 words = qint64(storedWords.value_or(gSettings.TotalNumberOfWordsFound)) + gWordsFound;
    constexpr qint64 max = std::numeric_limits<qint32>::max();
    constexpr qint64 min = std::numeric_limits<qint32>::min();
    if (messages > max || words > max || messages < min || words < min) {
        result.ok = false;
        result.error = QStringLiteral("The lifetime totals cannot grow beyond %1; they stay at %2 messages and %3 "
                                      "words.")
                           .arg(max)
                           .arg(storedMessages.value_or(gSettings.TotalNumberOfMessagesProcessed))
                           .arg(storedWords.value_or(gSettings.TotalNumberOfWordsFound));
        logDiagnostic(result.error);
        return result;
    }
    // Memory is updated before the writes, so it keeps the new totals even when they cannot be
    // saved.
    gSettings.TotalNumberOfMessagesProcessed = static_cast<qint32>(messages);
    gSettings.TotalNumberOfWordsFound = static_cast<qint32>(words);
    const bool wroteMessages = WriteSetting(options, messagesKey, messages);
    const bool wroteWords = WriteSetting(options, wordsKey, words);
    if (!wroteMessages || !wroteWords) {
        result.ok = false;
        result.error = QStringLiteral("The lifetime totals could not be saved in %1.").arg(registryObject().fileName());
        logDiagnostic(result.error);
    }
    return result;
}

bool StartActivityLog() {
    // Nothing is started when SendLogEvents is off; the result tells the caller whether the log
    // was started.
    if (gSettings.SendLogEvents)
        startEventLog(AppDirectory() + QString::fromLatin1(kActivityLogFileName), EventLogMode::Automatic);
    return gSettings.SendLogEvents;
}

} // namespace talvo
