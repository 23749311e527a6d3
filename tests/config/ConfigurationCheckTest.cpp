// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/ConfigurationCheck.h"

#include "support/TalvoTest.h"

#include <QDir>

namespace talvo::test {
namespace {

class ConfigurationCheckTest : public TalvoTest {
protected:
    void SetUp() override {
        TalvoTest::SetUp();
        for (const char* d : {"in", "out", "held-in", "held-out"})
            ASSERT_TRUE(QDir().mkpath(homePath(QString::fromLatin1(d))));
        writeFile(homePath(QStringLiteral("plainfile")), "x");
    }
    QString dir(const char* name) const { return homePath(QString::fromLatin1(name)); }
};

TEST_F(ConfigurationCheckTest, DirectoryExistsOnlyForDirectories) {
    const struct {
        QString path;
        bool exists;
    } cases[] = {
        {dir("in"), true},
        {dir("in") + QLatin1Char('/'), true},
        {dir("missing"), false},
        {dir("plainfile"), false},
        {QString(), false}, // must not become the root directory
        {QStringLiteral("   "), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DirectoryExists(c.path), c.exists) << c.path.toStdString();
}

TEST_F(ConfigurationCheckTest, VerdictAndMessage) {
    const QString ok = QStringLiteral("audit@example.org");
    const QString profile = QStringLiteral("Local Outbox");
    struct Case {
        const char* name;
        bool processIn, processOut;
        QString inDir, outDir, moveIn, moveOut, address, profile;
        bool valid;
        QString message;
    };
    const QString cr = QStringLiteral("\r");
    const Case cases[] = {
        {"inbound ready", true, false, dir("in"), {}, dir("held-in"), {}, ok, profile, true, {}},
        {"outbound ready", false, true, {}, dir("out"), {}, dir("held-out"), ok, profile, true, {}},
        {"nothing enabled", false, false, dir("in"), dir("out"), {}, {}, ok, profile, false,
         QStringLiteral("Please select a directory to watch.") + cr},
        {"no directory exists", true, true, dir("nope"), dir("nope2"), {}, {}, ok, profile, false,
         QStringLiteral("Please configure e-mail directories.") + cr},
        {"enabled inbound missing, outbound there but off", true, false, dir("nope"), dir("out"), dir("nope3"), {},
         ok, profile, false, QStringLiteral("Please configure e-mail directories.") + cr},
        {"enabled inbound missing though its holding directory exists", true, false, dir("nope"), dir("out"),
         dir("held-in"), {}, ok, profile, false, QStringLiteral("Please configure e-mail directories.") + cr},
        {"no address", true, false, dir("in"), {}, {}, {}, {}, profile, false,
         QStringLiteral("Please configure e-mail the address.") + cr},
        {"blank profile", true, false, dir("in"), {}, {}, {}, ok, QStringLiteral("  "), false,
         QStringLiteral("Please configure the Outlook Profile.")},
        {"nothing at all", false, false, {}, {}, {}, {}, {}, {}, false,
         QStringLiteral("Please configure e-mail directories.") + cr +
             QStringLiteral("Please configure e-mail the address.") + cr +
             QStringLiteral("Please configure the Outlook Profile.")},
    };
    for (const Case& c : cases) {
        gSettings = SettingsRecord{};
        gSettings.ProcessInDirectory = c.processIn;
        gSettings.ProcessOutnDirectory = c.processOut;
        gSettings.InboundEmailDirectory = c.inDir;
        gSettings.OutboundEmailDirectory = c.outDir;
        gSettings.MoveToDirectoryIn = c.moveIn;
        gSettings.MoveToDirectoryOut = c.moveOut;
        gSettings.MessageForwardTo = c.address;
        gSettings.ProfileName = c.profile;
        gStartingUp = true;
        EXPECT_EQ(CheckConfiguration(), c.valid) << c.name;
        EXPECT_EQ(gConfigValid, c.valid) << c.name;
        EXPECT_EQ(gConfigMessage, c.message) << c.name;
    }
    EXPECT_TRUE(m_dialogs.asked.empty()) << "no message box during start-up";
}

TEST_F(ConfigurationCheckTest, AfterStartUpAnInvalidConfigurationIsAnnounced) {
    gStartingUp = false;
    EXPECT_FALSE(CheckConfiguration());
    ASSERT_EQ(m_dialogs.asked.size(), 1u);
    EXPECT_EQ(m_dialogs.asked[0].text,
              QStringLiteral("The system configuration in not correct. Please set options before continuing."));
    EXPECT_EQ(m_dialogs.asked[0].buttons, MsgBoxButtons::OK);
    EXPECT_EQ(m_dialogs.asked[0].title, QStringLiteral("Varnholt TALVO"));

    gSettings.ProcessInDirectory = true;
    gSettings.InboundEmailDirectory = dir("in");
    gSettings.MessageForwardTo = QStringLiteral("audit@example.org");
    gSettings.ProfileName = QStringLiteral("Local Outbox");
    EXPECT_TRUE(CheckConfiguration());
    EXPECT_EQ(m_dialogs.asked.size(), 1u) << "a valid configuration asks nothing";
}

} // namespace
} // namespace talvo::test
