// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/modRegistry.h"

#include "outside/EventLog.h"
#include "support/TalvoTest.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>

namespace talvo::test {
namespace {

// Every test here reads and writes this section through WriteSetting and ReadSetting. It must
// match the last part of the path that storedSection opens, or a fresh object would look in
// another key.
const QString kSection = QStringLiteral("TALVO-Options");

// The helpers reach the store file through a separate RegistryObject, so assertions check what
// reached the file, not what the code under test holds in its own object.
class ModRegistryTest : public TalvoTest {
protected:
    // The section key as a fresh object over the same file sees it.
    std::optional<RegistryKey> storedSection(RegistryObject& reg) {
        // Returns an empty optional when the section is missing. Callers dereference it without a
        // check, so each relies on an earlier write having created the section.
        return reg.openKey(productKeyPath() + QStringLiteral("\\TALVO-Options"));
    }
    // keepStoreCopy and setStoreAside work on files whose names begin with this file's name, as
    // the talvo.ini* patterns below show.
    QString storeFile() const { return homePath(QStringLiteral("talvo.ini")); }
};

// With no store file yet, LoadSettings must fill gSettings with defaults and also write every
// stored key, which a separately opened object then checks.
TEST_F(ModRegistryTest, FirstRunCreatesEveryKeyWithItsDefault) {
    const SettingsLoadResult result = LoadSettings();
    // Joining the problems into the failure message makes a failing run show each reported
    // problem, not just a false flag.
    EXPECT_TRUE(result.ok()) << result.problems.join(QLatin1Char('\n')).toStdString();

    const SettingsRecord& s = gSettings;
    EXPECT_EQ(s.ScanInterval, 600);
    EXPECT_EQ(s.ShowQuickStart, 1);
    EXPECT_TRUE(s.Move);
    EXPECT_TRUE(s.ForwardAttachments);
    EXPECT_TRUE(s.SendLogEvents);
    // All six flags default to off. One expectation covers them all, so a failure here does not
    // say which flag was on.
    EXPECT_FALSE(s.EnableProgressIndicator || s.RunContinuous || s.ProcessInDirectory || s.ProcessOutnDirectory ||
                 s.IncludeProfanity || s.SendStatusMessages);
    EXPECT_EQ(s.MessageBody, QStringLiteral("This message was found to have a Critical Word in it."));
    EXPECT_EQ(s.MessageSubject, QStringLiteral("TALVO Found a Word: %W sent by %F to %T"));
    // StatusReportSubject has a value in the record but is not a stored key (checked further
    // down), so it comes only from the in-code default.
    EXPECT_EQ(s.StatusReportSubject, QStringLiteral("TALVO Activity Report..."));
    EXPECT_TRUE(s.MessageForwardTo.isEmpty() && s.ProfileName.isEmpty() && s.InboundEmailDirectory.isEmpty() &&
                s.OutboundEmailDirectory.isEmpty() && s.MoveToDirectoryIn.isEmpty() && s.MoveToDirectoryOut.isEmpty());
    EXPECT_EQ(s.TotalNumberOfMessagesProcessed, 0);
    EXPECT_EQ(s.TotalNumberOfWordsFound, 0);

    // A new object over the file finds the keys and every value as first stored.
    RegistryObject fresh(storeFile());
    // Walking the path one level at a time from kBaseKeyPath, rather than through
    // productKeyPath(), shows that each level of the hierarchy exists on its own.
    auto base = fresh.openKey(QString::fromLatin1(kBaseKeyPath));
    ASSERT_TRUE(base);
    auto company = base->subkey(QStringLiteral("Varnholt Group, Inc."));
    ASSERT_TRUE(company);
    auto product = company->subkey(QStringLiteral("Varnholt TALVO 1.0"));
    ASSERT_TRUE(product);
    auto section = product->subkey(kSection);
    ASSERT_TRUE(section);
    // Booleans are stored in two forms: "True" for some keys and "1"/"0" for others. This table
    // pins the form each key gets on first run.
    const struct {
        const char* key;
        const char* stored;
    } expected[] = {
        {"MessageBody", "This message was found to have a Critical Word in it."},
        {"MessageForwardTo", ""},
        {"ProfileName", ""},
        {"MessageSubject", "TALVO Found a Word: %W sent by %F to %T"},
        {"InboundEmailDirectory", ""},
        {"OutboundEmailDirectory", ""},
        {"ShowQuickStart", "1"},
        {"ScanInterval", "600"},
        {"EnableProgressIndicator", "0"},
        {"RunContinuous", "0"},
        {"ProcessInDirectory", "0"},
        {"ProcessOutnDirectory", "0"},
        {"IncludeProfanity", "0"},
        {"MoveToDirectoryIn", ""},
        {"MoveToDirectoryOut", ""},
        {"Move", "True"},
        {"ForwardAttachments", "1"},
        {"SendStatusMessages", "0"},
        {"SendLogEvents", "1"},
        {"TotalNumberOfMessagesProcessed", "0"},
        {"TotalNumberOfWordsFound", "0"},
        {"ClaimTimeout", "3600"},
        {"MessageFormat", "Gateway"},
        {"SearchDecodedText", "True"},
        {"IncludeEvidence", "True"},
    };
    // value() returns an optional, so a key that was never written yields nullopt and fails
    // against even an empty expected string.
    for (const auto& e : expected)
        EXPECT_EQ(section->value(QString::fromLatin1(e.key)), QString::fromLatin1(e.stored)) << e.key;
    // Comparing the count with the table's size catches any extra key written beyond the 25
    // listed.
    EXPECT_EQ(section->valueNames().size(), int(std::size(expected)));
    // The stored name is ProcessOutnDirectory, as spelled. Writing the other spelling as well
    // would make two keys for one setting.
    EXPECT_FALSE(section->value(QStringLiteral("ProcessOutDirectory")).has_value()) << "the key is spelled Outn";
    EXPECT_FALSE(section->value(QStringLiteral("StatusReportSubject")).has_value()) << "not a stored key";
}

// Defaults are added only where a key is missing, so a value stored before LoadSettings runs must
// survive into both the record and the file.
TEST_F(ModRegistryTest, StoredValueIsNotOverwrittenByItsDefault) {
    ASSERT_TRUE(WriteSetting(kSection, QStringLiteral("ScanInterval"), QStringLiteral("42")));
    // The 600 passed here is used only when the key is absent. Getting "42" back shows the stored
    // text is returned unconverted.
    EXPECT_EQ(ReadSetting(kSection, QStringLiteral("ScanInterval"), 600), QStringLiteral("42"));
    // The result is not checked, because "42" converts cleanly and the record's value is asserted
    // next.
    LoadSettings();
    EXPECT_EQ(gSettings.ScanInterval, 42);
    RegistryObject fresh(storeFile());
    EXPECT_EQ(storedSection(fresh)->value(QStringLiteral("ScanInterval")), QStringLiteral("42"));
}

// LoadSettings is not called first, so neither the section nor the key exists yet. The integer 1
// must create both and be stored as the text "1".
TEST_F(ModRegistryTest, WritingAMissingKeyCreatesItWithTheNewValue) {
    ASSERT_TRUE(WriteSetting(kSection, QStringLiteral("RunContinuous"), 1));
    RegistryObject fresh(storeFile());
    EXPECT_EQ(storedSection(fresh)->value(QStringLiteral("RunContinuous")), QStringLiteral("1"));
}

// Trace of the rows: " 600 " is trimmed to 600. Halves round to even, so "2.5" gives 2 and "3.5"
// gives 4. "0.4" rounds to integer 0 yet is boolean true. "True" converts to integer -1. "40000"
// is above the largest qint16 (32767) but fits qint32. "2147483648" is one past the largest
// qint32, yet is still true. Empty text, trailing letters and words other than true/false fail all
// three conversions.
TEST_F(ModRegistryTest, ConversionsOfStoredText) {
    const struct {
        const char* text;
        std::optional<bool> boolean;
        std::optional<qint16> int16;
        std::optional<qint32> int32;
    } cases[] = {
        {"0", false, 0, 0},
        {"1", true, 1, 1},
        {"-1", true, -1, -1},
        {"True", true, -1, -1},
        {"false", false, 0, 0},
        {"TRUE", true, -1, -1},
        {" 600 ", true, 600, 600},
        {"2.5", true, 2, 2}, // halves go to even
        {"3.5", true, 4, 4},
        {"0.4", true, 0, 0}, // a number other than 0 is True
        {"40000", true, std::nullopt, 40000},
        {"2147483648", true, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt, std::nullopt},
        {"12a", std::nullopt, std::nullopt, std::nullopt},
        {"Yes", std::nullopt, std::nullopt, std::nullopt},
    };
    // Each row goes through all three converters, so one row records everything one stored string
    // can mean.
    for (const auto& c : cases) {
        const QString t = QString::fromLatin1(c.text);
        EXPECT_EQ(textToBoolean(t), c.boolean) << "boolean of '" << c.text << "'";
        EXPECT_EQ(textToInt16(t), c.int16) << "int16 of '" << c.text << "'";
        EXPECT_EQ(textToInt32(t), c.int32) << "int32 of '" << c.text << "'";
    }
}

// Names match regardless of case and surrounding blanks but must be exactly one of the two words.
// Digits, other names and extra words are rejected.
TEST_F(ModRegistryTest, MessageFormatNames) {
    const struct {
        const char* text;
        std::optional<MessageFileFormat> format;
    } cases[] = {
        {"Gateway", MessageFileFormat::Gateway},
        {"Plain", MessageFileFormat::Plain},
        {" plain ", MessageFileFormat::Plain},
        {"GATEWAY", MessageFileFormat::Gateway},
        {"", std::nullopt},
        {"Maildir", std::nullopt},
        {"1", std::nullopt},
        {"Plain text", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textToMessageFormat(QString::fromLatin1(c.text)), c.format) << "'" << c.text << "'";
    // This round trip guarantees that the text SaveSettings writes for a format loads back as the
    // same format.
    for (const MessageFileFormat format : {MessageFileFormat::Gateway, MessageFileFormat::Plain})
        EXPECT_EQ(textToMessageFormat(settingText(format)), format) << settingText(format).toStdString();
}

TEST_F(ModRegistryTest, UnconvertibleValueKeepsTheDefaultAndIsReported) {
    ASSERT_TRUE(WriteSetting(kSection, QStringLiteral("ScanInterval"), QStringLiteral("ten minutes")));
    ASSERT_TRUE(WriteSetting(kSection, QStringLiteral("Move"), QStringLiteral("maybe")));
    ASSERT_TRUE(WriteSetting(kSection, QStringLiteral("MessageForwardTo"), QStringLiteral("audit@example.org")));
    ASSERT_TRUE(WriteSetting(kSection, QStringLiteral("MessageFormat"), QStringLiteral("mbox")));
    // Setting Plain before loading proves that a bad stored name resets the record to the default
    // Gateway, rather than leaving whatever the record already held.
    gSettings.MessageFormat = MessageFileFormat::Plain;
    const SettingsLoadResult result = LoadSettings();
    // There are three problems, not four, because MessageForwardTo is free text and any string
    // loads. The problems come in load order: ScanInterval, Move, MessageFormat.
    ASSERT_EQ(result.problems.size(), 3);
    EXPECT_TRUE(result.problems[0].contains(QStringLiteral("ScanInterval")));
    EXPECT_TRUE(result.problems[1].contains(QStringLiteral("Move")));
    EXPECT_TRUE(result.problems[2].contains(QStringLiteral("MessageFormat")));
    // The report names the accepted words, so the administrator can see what to write instead.
    EXPECT_TRUE(result.problems[2].contains(QStringLiteral("Gateway or Plain")));
    EXPECT_EQ(gSettings.ScanInterval, 600);
    EXPECT_TRUE(gSettings.Move);
    EXPECT_EQ(gSettings.MessageFormat, MessageFileFormat::Gateway);
    EXPECT_EQ(gSettings.MessageForwardTo, QStringLiteral("audit@example.org")) << "the rest still loads";
    // A failed conversion changes only the record, never the store, so the bad text remains.
    EXPECT_EQ(ReadSetting(kSection, QStringLiteral("ScanInterval"), 600), QStringLiteral("ten minutes"))
        << "the stored text is left for the administrator to fix";
}

TEST_F(ModRegistryTest, SaveSettingsWritesTheRecordBackInReadableForm) {
    LoadSettings();
    gSettings.ProcessOutnDirectory = true;
    gSettings.Move = false;
    gSettings.ScanInterval = 90;
    gSettings.OutboundEmailDirectory = QStringLiteral("/srv/mail/out/");
    gSettings.MessageFormat = MessageFileFormat::Plain;
    // The continuous-run box writes the store directly; saving the record writes the start-up
    // value back.
    ASSERT_TRUE(WriteSetting(kSection, QStringLiteral("RunContinuous"), 1));
    SaveSettings();

    RegistryObject fresh(storeFile());
    auto section = storedSection(fresh);
    // Booleans are written back as "True"/"False", even for keys whose first-run form was "1"/"0".
    EXPECT_EQ(section->value(QStringLiteral("ProcessOutnDirectory")), QStringLiteral("True"));
    EXPECT_EQ(section->value(QStringLiteral("Move")), QStringLiteral("False"));
    EXPECT_EQ(section->value(QStringLiteral("ScanInterval")), QStringLiteral("90"));
    EXPECT_EQ(section->value(QStringLiteral("RunContinuous")), QStringLiteral("False"));
    EXPECT_EQ(section->value(QStringLiteral("MessageFormat")), QStringLiteral("Plain"));
    // Saving under the corrected spelling would leave two keys for one setting, so the wrong
    // spelling must still be absent.
    EXPECT_FALSE(section->value(QStringLiteral("ProcessOutDirectory")).has_value());

    // The record is copied first because it is reset and reloaded next, and the directory is
    // compared against the copy.
    const SettingsRecord saved = gSettings;
    resetGlobals();
    LoadSettings();
    EXPECT_TRUE(gSettings.ProcessOutnDirectory);
    EXPECT_FALSE(gSettings.Move);
    EXPECT_EQ(gSettings.ScanInterval, 90);
    EXPECT_EQ(gSettings.OutboundEmailDirectory, saved.OutboundEmailDirectory);
    EXPECT_EQ(gSettings.MessageFormat, MessageFileFormat::Plain);
}

// AddPassToTotals adds the pass counts to both the record and the store: 100 + 5 = 105 messages
// and 7 + 3 = 10 words.
TEST_F(ModRegistryTest, PassCountsAreAddedToTheTotals) {
    ASSERT_TRUE(WriteSetting(kSection, QStringLiteral("TotalNumberOfMessagesProcessed"), 100));
    ASSERT_TRUE(WriteSetting(kSection, QStringLiteral("TotalNumberOfWordsFound"), 7));
    LoadSettings();
    gMessageCount = 5;
    gWordsFound = 3;
    ASSERT_TRUE(AddPassToTotals().ok);
    EXPECT_EQ(gSettings.TotalNumberOfMessagesProcessed, 105);
    EXPECT_EQ(gSettings.TotalNumberOfWordsFound, 10);
    // The pass counts are only read. The caller decides when to clear them.
    EXPECT_EQ(gMessageCount, 5) << "the pass counts are not changed";
    RegistryObject fresh(storeFile());
    EXPECT_EQ(storedSection(fresh)->value(QStringLiteral("TotalNumberOfMessagesProcessed")), QStringLiteral("105"));
    EXPECT_EQ(storedSection(fresh)->value(QStringLiteral("TotalNumberOfWordsFound")), QStringLiteral("10"));
}

// 2147483640 + 10 = 2147483650, which is past the largest qint32 (2147483647), so the call fails.
// The words total would fit (0 + 1), yet it stays at 0 too, so the two totals change together or
// not at all.
TEST_F(ModRegistryTest, TotalsBeyondTheirRangeChangeNothing) {
    ASSERT_TRUE(WriteSetting(kSection, QStringLiteral("TotalNumberOfMessagesProcessed"), qint64(2147483640)));
    LoadSettings();
    gMessageCount = 10;
    gWordsFound = 1;
    const TotalsResult r = AddPassToTotals();
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(ReadSetting(kSection, QStringLiteral("TotalNumberOfMessagesProcessed"), 0), QStringLiteral("2147483640"));
    EXPECT_EQ(ReadSetting(kSection, QStringLiteral("TotalNumberOfWordsFound"), 0), QStringLiteral("0"));
}

// An unreadable store is copied once, however often it is found; agreeing to the defaults then
// removes it only while it still holds what was copied: an edit made meanwhile is kept too.
TEST_F(ModRegistryTest, AnUnreadableStoreIsCopiedOnceAndAnEditMadeMeanwhileIsKept) {
    // Both texts hold a line without '=', which makes the store unreadable.
    const QByteArray corrupt = "[HKEY_LOCAL_MACHINE\\Software]\nbroken line\n";
    const QByteArray edited = "[HKEY_LOCAL_MACHINE\\Software]\nbroken line, edited\n";
    // The scenario runs twice: once with the store unchanged between copy and removal, and once
    // with an edit in between.
    for (const bool editedMeanwhile : {false, true}) {
        SCOPED_TRACE(editedMeanwhile ? "edited meanwhile" : "unchanged");
        // Every store and copy left from the previous round is deleted, so the listing below sees
        // only this round's files.
        for (const QString& old : QDir(home()).entryList({QStringLiteral("talvo.ini*")}, QDir::Files))
            QFile::remove(homePath(old));
        writeFile(storeFile(), corrupt);
        // A second call on identical bytes returns the same path instead of making another copy.
        const QString copy = keepStoreCopy();
        ASSERT_FALSE(copy.isEmpty());
        EXPECT_EQ(keepStoreCopy(), copy) << "the same bytes are not copied twice";
        EXPECT_EQ(readFile(copy), corrupt);
        // Copying leaves the store itself in place until the defaults are agreed to.
        EXPECT_EQ(readFile(storeFile()), corrupt);
        if (editedMeanwhile)
            writeFile(storeFile(), edited);

        // The store is removed either way. When it still matches the copy, only the one copy
        // remains. When it was edited, the edited text is kept as a further .bad- file.
        ASSERT_TRUE(setStoreAside(copy));
        EXPECT_FALSE(QFileInfo::exists(storeFile()));
        QStringList kept;
        for (const QString& name : QDir(home()).entryList({QStringLiteral("talvo.ini.bad-*")}, QDir::Files))
            kept << QString::fromUtf8(readFile(homePath(name)));
        // Both lists are sorted because directory listing order need not follow creation order.
        kept.sort();
        QStringList expected{QString::fromUtf8(corrupt)};
        if (editedMeanwhile)
            expected << QString::fromUtf8(edited);
        expected.sort();
        EXPECT_EQ(kept, expected);
    }
}

// A directory at the store's path cannot be written. Reads then fall back to the passed defaults
// without any dialog, and only the first failed write shows one.
TEST_F(ModRegistryTest, UnsavableStoreReadsDefaultsQuietlyAndReportsAFailedWriteOnce) {
    ASSERT_TRUE(QDir().mkpath(storeFile()));
    EXPECT_EQ(ReadSetting(kSection, QStringLiteral("ScanInterval"), 600), QStringLiteral("600"));
    // The default true is rendered as "True", the same text form booleans are saved in.
    EXPECT_EQ(ReadSetting(kSection, QStringLiteral("Move"), true), QStringLiteral("True"));
    EXPECT_TRUE(m_dialogs.asked.empty()) << "a read asked nothing to be written";

    EXPECT_FALSE(WriteSetting(kSection, QStringLiteral("ScanInterval"), 5));
    // The second failed write against the same store must not show the error again.
    EXPECT_FALSE(WriteSetting(kSection, QStringLiteral("Move"), false));
    ASSERT_EQ(m_dialogs.asked.size(), 1u) << "once per store";
    EXPECT_EQ(m_dialogs.asked[0].text, QStringLiteral("ERROR Writing Value"));
    EXPECT_EQ(m_dialogs.asked[0].title, QStringLiteral("Varnholt TALVO"));
}

// Only keys in the options section are checked, and the one in the other section is ignored.
// WizardStatus counts as known even though first run does not write it.
TEST_F(ModRegistryTest, UnknownAndMiscasedKeysAreNamedWithWhatTheyProbablyMeant) {
    writeFile(storeFile(), "[HKEY_LOCAL_MACHINE\\Software\\Varnholt Group, Inc.\\Varnholt TALVO 1.0\\TALVO-Options]\n"
                           "ScanInterval = 90\n"
                           "scaninterval=30\n"
                           "ProcessOutDirectory=True\n"
                           "FavouriteColour=blue\n"
                           "WizardStatus=0\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Varnholt Group, Inc.\\Varnholt TALVO 1.0\\Other]\n"
                           "Anything=1\n");
    const QStringList findings = unknownSettingKeys();
    // Exactly three findings are expected, for scaninterval, ProcessOutDirectory and
    // FavouriteColour.
    ASSERT_EQ(findings.size(), 3) << findings.join(QLatin1Char('\n')).toStdString();
    const struct {
        const char* key;
        const char* meant;
    } expected[] = {{"scaninterval", "ScanInterval"},
                    {"ProcessOutDirectory", "ProcessOutnDirectory"},
                    {"FavouriteColour", nullptr}};
    for (const auto& e : expected) {
        // Each finding quotes the key, so searching for the name inside its quotes matches only
        // the finding about that exact name.
        const QString key = QStringLiteral("\"%1\"").arg(QLatin1String(e.key));
        const auto it =
            std::find_if(findings.begin(), findings.end(), [&](const QString& f) { return f.contains(key); });
        ASSERT_NE(it, findings.end()) << e.key;
        EXPECT_TRUE(it->contains(storeFile())) << it->toStdString();
        // A key that differs in case or spelling from a known key ends with a suggestion of that
        // key. A key with no close match gets no suggestion.
        if (e.meant)
            EXPECT_TRUE(it->endsWith(QStringLiteral("Did you mean %1?").arg(QLatin1String(e.meant))))
                << it->toStdString();
        else
            EXPECT_FALSE(it->contains(QStringLiteral("Did you mean"))) << it->toStdString();
    }
    LoadSettings();
    // The lower-case duplicate (30) is not loaded, so the value 90, written with blanks around
    // '=', is the one used.
    EXPECT_EQ(gSettings.ScanInterval, 90) << "the key in its own spelling counts, blanks around '=' or not";
    // The misspelt key is reported but never loaded into the correctly spelt field.
    EXPECT_FALSE(gSettings.ProcessOutnDirectory);
}

TEST_F(ModRegistryTest, ActivityLogStartsOnlyWhenEventsAreLogged) {
    // Stopping first keeps a log left running by an earlier test from satisfying the checks.
    stopEventLog();
    gSettings.SendLogEvents = false;
    // When events are not logged, the call returns false and the log is left stopped.
    EXPECT_FALSE(StartActivityLog());
    EXPECT_FALSE(eventLogStarted());

    gSettings.SendLogEvents = true;
    EXPECT_TRUE(StartActivityLog());
    EXPECT_TRUE(eventLogStarted());
    logEvent(QStringLiteral("12 seconds processing 3 messages from /srv/mail/in/."));
    // When events go to syslog there is no file to read, so the line is checked only in the file
    // log. A prefix comes before the message, hence the leading blank in the expected ending.
    if (!eventLogUsesSyslog()) {
        const QByteArray log = readFile(homePath(QStringLiteral("talvo.log")));
        EXPECT_TRUE(log.endsWith(" 12 seconds processing 3 messages from /srv/mail/in/.\n")) << log.constData();
    }
    stopEventLog();
}

// Several processes sharing one home directory: none of their writes, and none of their
// additions to the totals, may be lost.
TEST_F(ModRegistryTest, ConcurrentProcessesLoseNoValueAndNoCount) {
    // STORE_WRITER names the helper program. Two runs each write 60 distinct values, and two each
    // add 25 passes to the totals, all against the same home directory at once.
    const QString writer = QStringLiteral(STORE_WRITER);
    QProcess a, b, c, d;
    a.start(writer, {home(), QStringLiteral("values"), QStringLiteral("a"), QStringLiteral("60")});
    b.start(writer, {home(), QStringLiteral("values"), QStringLiteral("b"), QStringLiteral("60")});
    c.start(writer, {home(), QStringLiteral("totals"), QStringLiteral("25")});
    d.start(writer, {home(), QStringLiteral("totals"), QStringLiteral("25")});
    // Each process gets up to 120 seconds. Its standard error goes into the failure message so the
    // reason for a nonzero exit is shown.
    for (QProcess* p : {&a, &b, &c, &d}) {
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().constData();
    }
    RegistryObject fresh(storeFile());
    auto stress = fresh.openKey(productKeyPath() + QStringLiteral("\\Stress"));
    ASSERT_TRUE(stress);
    // Each writer stores its index as text under its own prefix, so any missing or wrong value
    // points to a lost write.
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(stress->value(QStringLiteral("a%1").arg(i)), QString::number(i)) << "a" << i;
        EXPECT_EQ(stress->value(QStringLiteral("b%1").arg(i)), QString::number(i)) << "b" << i;
    }
    // 2 processes × 25 passes × 1 message = 50, and × 2 words = 100. A lost read-modify-write
    // would leave a smaller total.
    EXPECT_EQ(ReadSetting(kSection, QStringLiteral("TotalNumberOfMessagesProcessed"), 0), QStringLiteral("50"));
    EXPECT_EQ(ReadSetting(kSection, QStringLiteral("TotalNumberOfWordsFound"), 0), QStringLiteral("100"));
}

} // namespace
} // namespace talvo::test
