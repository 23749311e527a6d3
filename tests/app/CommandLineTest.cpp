// SPDX-License-Identifier: GPL-3.0-or-later
// The command line, run as a real process against a temporary home directory.
#include "config/modRegistry.h"
#include "support/TalvoTest.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace talvo::test {
namespace {

struct ProcessRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class CommandLineTest : public TalvoTest {
protected:
    ProcessRun talvo(QStringList arguments, bool withHome = true, QProcessEnvironment env = {}) {
        if (withHome)
            arguments = QStringList{QStringLiteral("--home"), home()} + arguments;
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString& k : env.keys())
            e.insert(k, env.value(k));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(TALVO_BINARY), arguments);
        ProcessRun r;
        if (!p.waitForFinished(60000))
            return r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    QTemporaryDir m_runtime;
};

TEST_F(CommandLineTest, VersionAndHelp) {
    ProcessRun v = talvo({QStringLiteral("--version")}, false);
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.out, QStringLiteral("talvo 1.0.4\n"));
    ProcessRun h = talvo({QStringLiteral("--help")}, false);
    EXPECT_EQ(h.exitCode, 0);
    for (const char* option : {"--home", "--headless", "--get", "--set", "--export-words", "--import-words",
                               "--profanity", "--check", "--json", "/AUTO"})
        EXPECT_TRUE(h.out.contains(QString::fromLatin1(option))) << option;
}

TEST_F(CommandLineTest, UsageErrorsExitNonZeroWithAMessage) {
    const QStringList cases[] = {
        {QStringLiteral("--no-such-option")},
        {QStringLiteral("--get")},
        {QStringLiteral("--set"), QStringLiteral("ScanInterval")},
        {QStringLiteral("--get"), QStringLiteral("ScanInterval"), QStringLiteral("--set"), QStringLiteral("Move=1")},
        {QStringLiteral("--profanity")},
        {QStringLiteral("--get"), QStringLiteral("NoSuchKey")},
        {QStringLiteral("--get"), QStringLiteral("ProcessOutDirectory")},
        {QStringLiteral("--get"), QStringLiteral("StatusReportSubject")},
        {QStringLiteral("--set"), QStringLiteral("NoSuchKey=1")},
        {QStringLiteral("--set"), QStringLiteral("ScanInterval=ten")},
        {QStringLiteral("--set"), QStringLiteral("Move=perhaps")},
        {QStringLiteral("--set"), QStringLiteral("ShowQuickStart=70000")},
        {QStringLiteral("--json")},
        {QStringLiteral("--check"), QStringLiteral("--get"), QStringLiteral("ScanInterval")},
        {QStringLiteral("--get"), QStringLiteral("SearchDecodedText"), QStringLiteral("--json")},
        {QStringLiteral("--set"), QStringLiteral("IncludeEvidence=perhaps")},
    };
    for (const QStringList& args : cases) {
        const ProcessRun r = talvo(args);
        EXPECT_NE(r.exitCode, 0) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("talvo: "))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(homePath(QStringLiteral("talvo.ini")))
                 && readFile(homePath(QStringLiteral("talvo.ini"))).contains("NoSuchKey"));
}

TEST_F(CommandLineTest, GetCreatesTheDefaultAndSetStoresAValue) {
    ProcessRun r = talvo({QStringLiteral("--get"), QStringLiteral("ScanInterval")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("600\n"));
    EXPECT_TRUE(readFile(homePath(QStringLiteral("talvo.ini"))).contains("ScanInterval=600"));

    EXPECT_EQ(talvo({QStringLiteral("--set"), QStringLiteral("ScanInterval=90")}).exitCode, 0);
    EXPECT_EQ(talvo({QStringLiteral("--get"), QStringLiteral("ScanInterval")}).out, QStringLiteral("90\n"));
    EXPECT_EQ(talvo({QStringLiteral("--set"), QStringLiteral("MessageBody=Look: a=b")}).exitCode, 0);
    EXPECT_EQ(talvo({QStringLiteral("--get"), QStringLiteral("MessageBody")}).out, QStringLiteral("Look: a=b\n"));
    EXPECT_EQ(talvo({QStringLiteral("--set"), QStringLiteral("ProcessOutnDirectory=True")}).exitCode, 0);
    EXPECT_EQ(talvo({QStringLiteral("--get"), QStringLiteral("WizardStatus")}).out, QStringLiteral("0\n"));
    for (const char* key : {"SearchDecodedText", "IncludeEvidence"}) {
        EXPECT_EQ(talvo({QStringLiteral("--get"), QString::fromLatin1(key)}).out, QStringLiteral("True\n")) << key;
        EXPECT_EQ(talvo({QStringLiteral("--set"), QString::fromLatin1(key) + QStringLiteral("=False")}).exitCode, 0);
        EXPECT_EQ(talvo({QStringLiteral("--get"), QString::fromLatin1(key)}).out, QStringLiteral("False\n")) << key;
    }
}

TEST_F(CommandLineTest, HomeComesFromTheEnvironmentWithoutTheOption) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("TALVO_HOME"), home());
    ProcessRun r = talvo({QStringLiteral("--set"), QStringLiteral("ProfileName=Local Outbox")}, false, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(readFile(homePath(QStringLiteral("talvo.ini"))).contains("ProfileName=Local Outbox"));
}

TEST_F(CommandLineTest, HeadlessFirstRunCreatesTheStoreAndReportsTheCheck) {
    const QString newHome = homePath(QStringLiteral("fresh/home"));
    ProcessRun r = talvo({QStringLiteral("--home"), newHome, QStringLiteral("--headless")}, false);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray ini = readFile(newHome + QStringLiteral("/talvo.ini"));
    for (const char* line : {"[HKEY_LOCAL_MACHINE\\Software\\Varnholt Group, Inc.\\Varnholt TALVO 1.0\\TALVO-Options]",
                             "ScanInterval=600", "Move=True", "ProcessOutnDirectory=0", "WizardStatus=0",
                             "MessageSubject=TALVO Found a Word: %W sent by %F to %T"})
        EXPECT_TRUE(ini.contains(line)) << line;
    EXPECT_TRUE(QFileInfo::exists(newHome + QStringLiteral("/talvo.wrd")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("Please configure e-mail directories.")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("Please configure e-mail the address.")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("Please configure the Outlook Profile.")));
    EXPECT_EQ(QFileInfo(newHome).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions()) << "a new home directory is private";
}

TEST_F(CommandLineTest, WordListsExportAndImport) {
    const QString rows = QStringLiteral("0\t tree \tForest dept.\tforest@example.org\tTrue\n"
                                        "1\tbudget\tFinance\t\tFalse\n");
    writeFile(homePath(QStringLiteral("rows.txt")), rows.toUtf8());
    ProcessRun imp = talvo({QStringLiteral("--import-words"), homePath(QStringLiteral("rows.txt"))});
    ASSERT_EQ(imp.exitCode, 0) << imp.err.toStdString();
    EXPECT_EQ(QFileInfo(homePath(QStringLiteral("talvo.wrd"))).size(), 2 * 254);
    EXPECT_FALSE(QFileInfo::exists(homePath(QStringLiteral("prof.wrd"))) &&
                 QFileInfo(homePath(QStringLiteral("prof.wrd"))).size() > 0);

    ProcessRun exp = talvo({QStringLiteral("--export-words")});
    ASSERT_EQ(exp.exitCode, 0) << exp.err.toStdString();
    // Sorted by word: " tree " (stored with character 255 around it) sorts after "budget".
    EXPECT_EQ(exp.out, QStringLiteral("1\tbudget\tFinance\t\tFalse\n0\t tree \tForest dept.\tforest@example.org\tTrue\n"));

    // The profanity list is a list of its own.
    writeFile(homePath(QStringLiteral("prof.txt")), "0\tdarn\t\t\tTrue\n");
    ASSERT_EQ(talvo({QStringLiteral("--import-words"), homePath(QStringLiteral("prof.txt")), QStringLiteral("--profanity")})
                  .exitCode,
              0);
    EXPECT_EQ(talvo({QStringLiteral("--export-words"), QStringLiteral("--profanity")}).out,
              QStringLiteral("0\tdarn\t\t\tTrue\n"));
    EXPECT_EQ(talvo({QStringLiteral("--export-words")}).out, exp.out);
}

TEST_F(CommandLineTest, MalformedImportNamesTheLineAndWritesNothing) {
    writeFile(homePath(QStringLiteral("good.txt")), "0\tkeep\t\t\tTrue\n");
    ASSERT_EQ(talvo({QStringLiteral("--import-words"), homePath(QStringLiteral("good.txt"))}).exitCode, 0);
    const QByteArray before = readFile(homePath(QStringLiteral("talvo.wrd")));

    writeFile(homePath(QStringLiteral("bad.txt")), "0\tone\t\t\tTrue\n1\ttwo\t\t\tMaybe\n");
    ProcessRun r = talvo({QStringLiteral("--import-words"), homePath(QStringLiteral("bad.txt"))});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(homePath(QStringLiteral("bad.txt")) + QStringLiteral(":2:"))) << r.err.toStdString();
    EXPECT_EQ(readFile(homePath(QStringLiteral("talvo.wrd"))), before);

    ProcessRun missing = talvo({QStringLiteral("--import-words"), homePath(QStringLiteral("missing.txt"))});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("missing.txt")));
}

} // namespace
} // namespace talvo::test
