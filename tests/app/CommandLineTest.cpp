// SPDX-License-Identifier: GPL-3.0-or-later
// The command line, run as a real process against a temporary home directory.
#include "config/modRegistry.h"
#include "support/ProcessRun.h"
#include "support/TalvoTest.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::test {
namespace {

// Starts the binary as a separate process on every call, normally with --home set to the test's
// temporary home. Each case therefore sees a store on disk, and no state in memory carries over
// between calls.
class CommandLineTest : public TalvoTest {
protected:
    // withHome false lets a case pass its own --home, or none. env adds to the system environment
    // instead of replacing it. program can be a wrapper, such as setpriv, that then runs the
    // binary itself.
    ProcessRun talvo(QStringList arguments, bool withHome = true, QProcessEnvironment env = {},
                     const QString& program = QStringLiteral(TALVO_BINARY)) {
        if (withHome)
            arguments = QStringList{QStringLiteral("--home"), home()} + arguments;
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString& k : env.keys())
            e.insert(k, env.value(k));
        // A runtime directory for each fixture, so the runs do not share the user's real runtime
        // directory.
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        p.setProcessEnvironment(e);
        p.start(program, arguments);
        return finishProcess(p);
    }
    // Created with the fixture and removed with it, so each test gets its own.
    QTemporaryDir m_runtime;
};

TEST_F(CommandLineTest, VersionAndHelp) {
    // No home is passed: --version and --help must work without one.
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
    // Each case is a usage or value error: an unknown option or key, a missing or malformed value,
    // options that cannot be combined, or --json on its own or together with --get.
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
        {QStringLiteral("--set"), QStringLiteral("MessageFormat=Maildir")},
        {QStringLiteral("--set"), QStringLiteral("MessageFormat=")},
    };
    for (const QStringList& args : cases) {
        const ProcessRun r = talvo(args);
        EXPECT_NE(r.exitCode, 0) << args.join(QLatin1Char(' ')).toStdString();
        // Every refusal goes to stderr, prefixed with the program name, and stdout stays empty, so
        // a script reading stdout gets nothing.
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("talvo: "))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    // The store may or may not exist after these runs; if it does, the refused --set NoSuchKey=1
    // must have left no trace in it.
    EXPECT_FALSE(QFileInfo::exists(homePath(QStringLiteral("talvo.ini")))
                 && readFile(homePath(QStringLiteral("talvo.ini"))).contains("NoSuchKey"));
}

TEST_F(CommandLineTest, GetCreatesTheDefaultAndSetStoresAValue) {
    ProcessRun r = talvo({QStringLiteral("--get"), QStringLiteral("ScanInterval")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The first --get on an empty home prints the default and also writes it to the store.
    EXPECT_EQ(r.out, QStringLiteral("600\n"));
    EXPECT_TRUE(readFile(homePath(QStringLiteral("talvo.ini"))).contains("ScanInterval=600"));

    EXPECT_EQ(talvo({QStringLiteral("--set"), QStringLiteral("ScanInterval=90")}).exitCode, 0);
    EXPECT_EQ(talvo({QStringLiteral("--get"), QStringLiteral("ScanInterval")}).out, QStringLiteral("90\n"));
    // Only the first '=' separates key from value, so the value "Look: a=b" keeps its own '='.
    EXPECT_EQ(talvo({QStringLiteral("--set"), QStringLiteral("MessageBody=Look: a=b")}).exitCode, 0);
    EXPECT_EQ(talvo({QStringLiteral("--get"), QStringLiteral("MessageBody")}).out, QStringLiteral("Look: a=b\n"));
    // The store key is spelled ProcessOutnDirectory (ProcessOutDirectory is refused as unknown
    // above), and setting it leaves WizardStatus at 0.
    EXPECT_EQ(talvo({QStringLiteral("--set"), QStringLiteral("ProcessOutnDirectory=True")}).exitCode, 0);
    EXPECT_EQ(talvo({QStringLiteral("--get"), QStringLiteral("WizardStatus")}).out, QStringLiteral("0\n"));
    for (const char* key : {"SearchDecodedText", "IncludeEvidence"}) {
        EXPECT_EQ(talvo({QStringLiteral("--get"), QString::fromLatin1(key)}).out, QStringLiteral("True\n")) << key;
        EXPECT_EQ(talvo({QStringLiteral("--set"), QString::fromLatin1(key) + QStringLiteral("=False")}).exitCode, 0);
        EXPECT_EQ(talvo({QStringLiteral("--get"), QString::fromLatin1(key)}).out, QStringLiteral("False\n")) << key;
    }
    // MessageFormat defaults to Gateway and also accepts Plain.
    EXPECT_EQ(talvo({QStringLiteral("--get"), QStringLiteral("MessageFormat")}).out, QStringLiteral("Gateway\n"));
    EXPECT_EQ(talvo({QStringLiteral("--set"), QStringLiteral("MessageFormat=Plain")}).exitCode, 0);
    EXPECT_EQ(talvo({QStringLiteral("--get"), QStringLiteral("MessageFormat")}).out, QStringLiteral("Plain\n"));
    const ProcessRun refused = talvo({QStringLiteral("--set"), QStringLiteral("MessageFormat=mbox")});
    EXPECT_EQ(refused.err, QStringLiteral("talvo: MessageFormat must be Gateway or Plain, not \"mbox\"\n"));
    EXPECT_EQ(talvo({QStringLiteral("--get"), QStringLiteral("MessageFormat")}).out, QStringLiteral("Plain\n"))
        << "a refused value changes nothing";
}

// --set takes only what start-up reads back as the same value; anything else is refused with the
// reason and leaves the store as it was.
TEST_F(CommandLineTest, SetRefusesWhatTheKeyCannotHoldWithTheReason) {
    // Runs --get first so the store exists; each refused case then compares the store, byte for
    // byte, with its state before that case.
    ASSERT_EQ(talvo({QStringLiteral("--get"), QStringLiteral("ScanInterval")}).exitCode, 0);
    const struct {
        const char* pair;
        const char* reason; // nullptr: accepted
    } cases[] = {
        {"ScanInterval=90", nullptr},
        {"ScanInterval=+90", nullptr},
        {"ScanInterval=1.5", "has a fraction"},
        {"ScanInterval=90.0", "has a fraction"},
        {"ScanInterval=True", "is a Boolean"},
        {"ScanInterval=-600", "out of range"},
        {"ScanInterval=0", "out of range"},
        {"ScanInterval=86401", "out of range"},
        {"ScanInterval=ten", "not a number"},
        {"ScanInterval=", "not a number"},
        {"ShowQuickStart=2", "out of range"},
        {"ShowQuickStart=0", nullptr},
        {"ClaimTimeout=0", "out of range"},
        {"ClaimTimeout=2147483648", "out of range"},
        {"TotalNumberOfWordsFound=-1", "out of range"},
        {"TotalNumberOfWordsFound=2147483647", nullptr},
        {"Move=yes", "not a Boolean"},
        {"Move=0.5", "not a Boolean"},
        {"Move=2", "not a Boolean"},
        {"Move=false", nullptr},
        {"RunContinuous=1", nullptr},
        {"ProcessInDirectory=-1", nullptr},
        {"MessageBody=1.5", nullptr},
    };
    // The store is read again before each --set, so an accepted case that rewrote it becomes the
    // baseline for the next refused one.
    for (const auto& c : cases) {
        const QString pair = QString::fromLatin1(c.pair);
        const QByteArray before = readFile(homePath(QStringLiteral("talvo.ini")));
        const ProcessRun r = talvo({QStringLiteral("--set"), pair});
        if (!c.reason) {
            EXPECT_EQ(r.exitCode, 0) << c.pair << ": " << r.err.toStdString();
            // section(..., 1) takes everything after the first '=', so an accepted value must read
            // back exactly as given: "ScanInterval=+90" must read back as "+90", not "90".
            const QString key = pair.section(QLatin1Char('='), 0, 0);
            EXPECT_EQ(talvo({QStringLiteral("--get"), key}).out, pair.section(QLatin1Char('='), 1) + QLatin1Char('\n'))
                << c.pair;
            continue;
        }
        // A refused value exits with 2, unlike the 1 used when the store itself cannot be read or
        // saved.
        EXPECT_EQ(r.exitCode, 2) << c.pair;
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("talvo: ") + pair.section(QLatin1Char('='), 0, 0) +
                                     QStringLiteral(" must be")))
            << c.pair << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.reason))) << c.pair << ": " << r.err.toStdString();
        EXPECT_EQ(readFile(homePath(QStringLiteral("talvo.ini"))), before) << c.pair << ": the store is unchanged";
    }
}

// A store edited by hand: blanks around '=' are read; unknown keys, keys in the wrong letter case
// and values that --set would refuse are named at start-up on stderr and in the log.
TEST_F(CommandLineTest, HandEditedStoreIsReadAndItsUnknownKeysAreReported) {
    // The blanks around '=' (two of them after MessageForwardTo's) are read away. A fractional
    // value and a Boolean value are reported for keys that need whole numbers. Two keys are
    // unknown, one of them differing only in letter case.
    writeFile(homePath(QStringLiteral("talvo.ini")),
              "[HKEY_LOCAL_MACHINE\\Software\\Varnholt Group, Inc.\\Varnholt TALVO 1.0\\TALVO-Options]\n"
              "ScanInterval = 90\n"
              "ClaimTimeout = 90.5\n"
              "ShowQuickStart=True\n"
              "MessageForwardTo =  audit@example.org\n"
              "messageSubject=Hit\n"
              "Colour=blue\n");
    const ProcessRun r = talvo({QStringLiteral("--headless")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("unknown key \"messageSubject\"")) &&
                r.err.contains(QStringLiteral("Did you mean MessageSubject?")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("unknown key \"Colour\""))) << r.err.toStdString();
    for (const char* refused : {"The setting ClaimTimeout holds \"90.5\", which should be a whole number",
                                "The setting ShowQuickStart holds \"True\", which should be a whole number from 0 to 1"})
        EXPECT_TRUE(r.err.contains(QLatin1String(refused))) << refused << "\n" << r.err.toStdString();
    // The report also shows the command that sets the value correctly.
    EXPECT_TRUE(r.err.contains(QStringLiteral("talvo --set ClaimTimeout=VALUE"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("The setting ScanInterval"))) << "90 is a good value";
    const QByteArray log = readFile(homePath(QStringLiteral("talvo.log")));
    // The log file is checked only when /dev/log, the local syslog socket, is absent; where it
    // exists, the lines go to the system log instead.
    if (!QFileInfo::exists(QStringLiteral("/dev/log"))) {
        EXPECT_TRUE(log.contains("unknown key \"messageSubject\"")) << log.constData();
        EXPECT_TRUE(log.contains("unknown key \"Colour\"")) << log.constData();
        EXPECT_TRUE(log.contains("The setting ClaimTimeout holds \"90.5\"")) << log.constData();
    }
    EXPECT_EQ(talvo({QStringLiteral("--get"), QStringLiteral("ScanInterval")}).out, QStringLiteral("90\n"));
    // The blanks after '=' are not part of the stored value.
    EXPECT_EQ(talvo({QStringLiteral("--get"), QStringLiteral("MessageForwardTo")}).out,
              QStringLiteral("audit@example.org\n"));
}

// A store that cannot be read is never overwritten: --get and --set leave it in place, and a
// headless start keeps a copy aside and refuses to go on with the defaults — the next start (a
// service restarted by systemd, say) refuses again, with no second copy, until the file is mended.
TEST_F(CommandLineTest, UnreadableStoreIsKeptAsideAndHeadlessStartRefuses) {
    const QString store = homePath(QStringLiteral("talvo.ini"));
    // The third line has no '=', which makes the whole store unreadable; the line is not simply
    // skipped.
    const QByteArray corrupt =
        "[HKEY_LOCAL_MACHINE\\Software\\Varnholt Group, Inc.\\Varnholt TALVO 1.0\\TALVO-Options]\n"
        "ScanInterval=90\n"
        "InboundEmailDirectory /srv/mail/in/\n";
    writeFile(store, corrupt);
    for (const QStringList& args : {QStringList{QStringLiteral("--set"), QStringLiteral("ScanInterval=60")},
                                    QStringList{QStringLiteral("--get"), QStringLiteral("ScanInterval")}}) {
        const ProcessRun r = talvo(args);
        // Exit 1, and the file stays byte for byte as it was; --set in particular must not replace
        // it.
        EXPECT_EQ(r.exitCode, 1) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.contains(store + QStringLiteral(" cannot be read: line 3:"))) << r.err.toStdString();
        EXPECT_EQ(readFile(store), corrupt);
    }

    for (int start = 1; start <= 2; ++start) {
        // Tags each failure with the start it came from.
        SCOPED_TRACE(start);
        const ProcessRun r = talvo({QStringLiteral("--headless"), QStringLiteral("/AUTO")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QStringLiteral("line 3: expected"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("the program did not start"))) << r.err.toStdString();
        // The copy is found by the store's name followed by ".bad-". Only the count is checked,
        // not the rest of the name.
        const QStringList aside = QDir(home()).entryList({QStringLiteral("talvo.ini.bad-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << "one copy, however often the start is refused";
        EXPECT_TRUE(r.err.contains(homePath(aside.first()))) << r.err.toStdString();
        EXPECT_EQ(readFile(homePath(aside.first())), corrupt);
        EXPECT_EQ(readFile(store), corrupt) << "left in place to be mended; no store with defaults was made";
    }

    // Mended by hand: the next start reads it.
    QByteArray mended = corrupt;
    // Adding the missing '=' is enough for the next run to read the store, value and trailing
    // slash included.
    mended.replace("InboundEmailDirectory /srv", "InboundEmailDirectory=/srv");
    writeFile(store, mended);
    const ProcessRun r = talvo({QStringLiteral("--get"), QStringLiteral("InboundEmailDirectory")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("/srv/mail/in/\n"));
}

// A store the program may read but not write: reads give the stored values, or the defaults of
// missing ones, without "ERROR Writing Value"; a write is refused with the reason.
TEST_F(CommandLineTest, ReadOnlyStoreIsReadWithoutAWriteError) {
    // The --set creates the store with a known value before its owner and modes are changed.
    ASSERT_EQ(talvo({QStringLiteral("--set"), QStringLiteral("ScanInterval=90")}).exitCode, 0);
    const QString store = homePath(QStringLiteral("talvo.ini"));
    const QByteArray before = readFile(store);
    constexpr uid_t kNobody = 65534;
    // chown to another user and setpriv --reuid both need root, so these asserts fail unless the
    // tests run as root.
    ASSERT_EQ(::chown(QFile::encodeName(store).constData(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(store).constData(), 0444), 0);
    // The home is made read-only too, so no new file can be created or renamed beside the store.
    ASSERT_EQ(::chmod(QFile::encodeName(home()).constData(), 0555), 0);
    // Runs the binary through setpriv as user 65534 with no supplementary groups. --home is passed
    // by hand because the wrapper's argument list, not withHome, carries it.
    const auto asNobody = [&](const QStringList& args) {
        return talvo(QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                 QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral(TALVO_BINARY),
                                 QStringLiteral("--home"), home()} +
                         args,
                     false, {}, QStringLiteral("setpriv"));
    };
    const ProcessRun stored = asNobody({QStringLiteral("--get"), QStringLiteral("ScanInterval")});
    EXPECT_EQ(stored.exitCode, 0) << stored.err.toStdString();
    EXPECT_EQ(stored.out, QStringLiteral("90\n"));
    EXPECT_FALSE(stored.err.contains(QStringLiteral("ERROR Writing Value"))) << stored.err.toStdString();

    // A key missing from the store gets its default, 3600, and reading it raises no write error.
    const ProcessRun missing = asNobody({QStringLiteral("--get"), QStringLiteral("ClaimTimeout")});
    EXPECT_EQ(missing.exitCode, 0) << missing.err.toStdString();
    EXPECT_EQ(missing.out, QStringLiteral("3600\n"));
    EXPECT_FALSE(missing.err.contains(QStringLiteral("ERROR Writing Value"))) << missing.err.toStdString();

    const ProcessRun write = asNobody({QStringLiteral("--set"), QStringLiteral("ScanInterval=60")});
    EXPECT_EQ(write.exitCode, 1);
    EXPECT_TRUE(write.err.contains(QStringLiteral("cannot save ScanInterval in ") + store)) << write.err.toStdString();
    ::chmod(QFile::encodeName(home()).constData(), 0700);
    // The refused --set left the store unchanged.
    EXPECT_EQ(readFile(store), before);
}

TEST_F(CommandLineTest, HomeComesFromTheEnvironmentWithoutTheOption) {
    // The home is taken from TALVO_HOME, and --home is left out.
    QProcessEnvironment env;
    env.insert(QStringLiteral("TALVO_HOME"), home());
    ProcessRun r = talvo({QStringLiteral("--set"), QStringLiteral("ProfileName=Local Outbox")}, false, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(readFile(homePath(QStringLiteral("talvo.ini"))).contains("ProfileName=Local Outbox"));
}

TEST_F(CommandLineTest, HeadlessFirstRunCreatesTheStoreAndReportsTheCheck) {
    const QString newHome = homePath(QStringLiteral("fresh/home"));
    // A --home that does not exist yet, two levels deep, is created together with the store and
    // the word list file.
    ProcessRun r = talvo({QStringLiteral("--home"), newHome, QStringLiteral("--headless")}, false);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray ini = readFile(newHome + QStringLiteral("/talvo.ini"));
    for (const char* line : {"[HKEY_LOCAL_MACHINE\\Software\\Varnholt Group, Inc.\\Varnholt TALVO 1.0\\TALVO-Options]",
                             "ScanInterval=600", "Move=True", "ProcessOutnDirectory=0", "WizardStatus=0",
                             "MessageSubject=TALVO Found a Word: %W sent by %F to %T"})
        EXPECT_TRUE(ini.contains(line)) << line;
    EXPECT_TRUE(QFileInfo::exists(newHome + QStringLiteral("/talvo.wrd")));
    // The three check messages are compared word for word, wording included.
    EXPECT_TRUE(r.err.contains(QStringLiteral("Please configure e-mail directories.")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("Please configure e-mail the address.")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("Please configure the Outlook Profile.")));
    EXPECT_EQ(QFileInfo(newHome).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions()) << "a new home directory is private";
}

TEST_F(CommandLineTest, WordListsExportAndImport) {
    // A word with a blank at each end, and a row with an empty Forward field; the Number fields
    // follow file order.
    const QString rows = QStringLiteral("0\t tree \tForest dept.\tforest@example.org\tTrue\n"
                                        "1\tbudget\tFinance\t\tFalse\n");
    writeFile(homePath(QStringLiteral("rows.txt")), rows.toUtf8());
    ProcessRun imp = talvo({QStringLiteral("--import-words"), homePath(QStringLiteral("rows.txt"))});
    ASSERT_EQ(imp.exitCode, 0) << imp.err.toStdString();
    // Two records of 254 bytes each, the fixed record size, with no header.
    EXPECT_EQ(QFileInfo(homePath(QStringLiteral("talvo.wrd"))).size(), 2 * 254);
    // The main import must put nothing into the profanity list's file.
    EXPECT_FALSE(QFileInfo::exists(homePath(QStringLiteral("prof.wrd"))) &&
                 QFileInfo(homePath(QStringLiteral("prof.wrd"))).size() > 0);

    ProcessRun exp = talvo({QStringLiteral("--export-words")});
    ASSERT_EQ(exp.exitCode, 0) << exp.err.toStdString();
    // Sorted by word: " tree " (stored with character 255 around it) sorts after "budget".
    EXPECT_EQ(exp.out, QStringLiteral("1\tbudget\tFinance\t\tFalse\n0\t tree \tForest dept.\tforest@example.org\tTrue\n"));

    // The profanity list is a list of its own.
    writeFile(homePath(QStringLiteral("prof.txt")), "0\tdarn\t\t\tTrue\n");
    // --profanity sends both the import and the export to the other list's file.
    ASSERT_EQ(talvo({QStringLiteral("--import-words"), homePath(QStringLiteral("prof.txt")), QStringLiteral("--profanity")})
                  .exitCode,
              0);
    EXPECT_EQ(talvo({QStringLiteral("--export-words"), QStringLiteral("--profanity")}).out,
              QStringLiteral("0\tdarn\t\t\tTrue\n"));
    // The main list is still what it was when exported before the profanity import.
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
    // The earlier good list survives byte for byte.
    EXPECT_EQ(readFile(homePath(QStringLiteral("talvo.wrd"))), before);

    ProcessRun missing = talvo({QStringLiteral("--import-words"), homePath(QStringLiteral("missing.txt"))});
    EXPECT_NE(missing.exitCode, 0);
    // A file that cannot be opened is reported by its name.
    EXPECT_TRUE(missing.err.contains(QStringLiteral("missing.txt")));
}

} // namespace
} // namespace talvo::test
