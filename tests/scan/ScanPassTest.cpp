// SPDX-License-Identifier: GPL-3.0-or-later
// Whole passes over real directories, with the built-in "Local Outbox" profile: every alert is a
// file in outbox/ of the home directory.
#include "scan/ScanPass.h"

#include "config/modRegistry.h"
#include "mail/modCDOParts.h"
#include "outside/Cp1252.h"
#include "outside/EventLog.h"
#include "outside/FileAttributes.h"
#include "outside/PathNames.h"
#include "outside/Stamina.h"
#include "scan/ClaimRecord.h"
#include "scan/FlagFile.h"
#include "support/FileSystemFaults.h"
#include "support/TalvoTest.h"

#include <QDir>
#include <QProcess>
#include <QDateTime>
#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::test {
namespace {

const QString kReviewer = QStringLiteral("audit@example.org");

// Builds a message file in the gateway layout: a 19-byte binary prefix, the marker "EwLs", then
// CRLF-terminated headers and body. extraHeaders goes in before Subject. The Message-ID takes the
// hex of the subject cut to 16 digits, which is the first 8 bytes of the subject. "Plans" (5
// bytes) gives 10 hex digits, all kept, so two subjects that share their first 8 bytes also share
// a Message-ID.
QByteArray archived(const QByteArray& subject, const QByteArray& body, const QByteArray& extraHeaders = {}) {
    // The length is passed explicitly because the prefix holds a NUL byte, and the plain const
    // char* constructor would stop there.
    return QByteArray("\x01\x00\x07gateway-archive\xff", 19) + "EwLs" +
           "From: Alice <alice@example.org>\r\n"
           "To: Bob <bob@example.org>\r\n" +
           extraHeaders + "Subject: " + subject +
           "\r\n"
           "Date: Mon, 7 Dec 2026 10:15:00 +0100\r\n"
           "Message-ID: <" +
           subject.toHex().left(16) +
           "@example.org>\r\n"
           "\r\n" +
           body + "\r\n";
}

// A view that records and can cancel the pass at a chosen point.
class TestView final : public HeadlessView {
public:
    // Counts every yield, then runs onYield, if one is set. Tests use it to set gCancel, add a
    // file or count batches at the moment the pass gives way.
    void yield() override {
        ++yields;
        if (onYield)
            onYield();
    }
    // Total yields seen by this view since it was made; SetUp makes a new view for each test.
    int yields = 0;
    // Left empty by default; the std::function test above then skips the call.
    std::function<void()> onYield;
};

// Each test gets a fresh home with in, out, held-in, held-out and work directories, settings
// pointed at them, and one active critical word, "merger", that has its own forward address.
class ScanPassTest : public TalvoTest {
protected:
    void SetUp() override {
        TalvoTest::SetUp();
        // The view is built first, because the context below keeps a pointer to it.
        m_view.emplace();
        // Binds the home directory, the dialogs and this view for the code under test; report
        // lines and status text then land in m_view.
        m_viewContext.emplace(home(), &m_dialogs, &*m_view);
        // An ASSERT inside SetUp returns from SetUp on failure, so the test body does not run
        // against a half-made home.
        for (const char* d : {"in", "out", "held-in", "held-out", "work"})
            ASSERT_TRUE(QDir().mkpath(homePath(QString::fromLatin1(d))));
        gWorkDir = homePath(QStringLiteral("work/"));
        // The directory settings keep their trailing slash; report lines quote the directory
        // exactly as configured, and tests compare against homePath("in/").
        gSettings.InboundEmailDirectory = homePath(QStringLiteral("in/"));
        gSettings.OutboundEmailDirectory = homePath(QStringLiteral("out/"));
        gSettings.MoveToDirectoryIn = homePath(QStringLiteral("held-in/"));
        gSettings.MoveToDirectoryOut = homePath(QStringLiteral("held-out/"));
        gSettings.ProcessInDirectory = true;
        gSettings.ProcessOutnDirectory = true;
        // The reviewer address: tests show alerts for a second word in a file and for profanity
        // arriving here instead of at a word's own address.
        gSettings.MessageForwardTo = kReviewer;
        // With this profile every alert is written to outbox/ as an .eml file, which alerts()
        // reads back.
        gSettings.ProfileName = QStringLiteral("Local Outbox");
        gSettings.SendLogEvents = false;
        gSettings.StatusReportSubject = QStringLiteral("TALVO Activity Report...");
        // Every test builds on this word; its forward address is where a first "merger" hit is
        // sent.
        addWord(gCriticalWords, QStringLiteral("merger"), QStringLiteral("legal@example.org"));
    }
    void TearDown() override {
        // Ends any session still open before the context goes, whether the test logged off or not.
        LogoffSession();
        m_viewContext.reset();
        TalvoTest::TearDown();
    }

    // Appends a word record to table, with spaces stored as gFieldSeparator. So " tree " is stored
    // with a separator at each end, which the word tests treat as whole-word matching. The
    // matching count global is then set to the last index, size minus one. With only SetUp's
    // "merger" in an otherwise empty table it would be 0. Any table other than gCriticalWords
    // updates gProfanityWordCount.
    static void addWord(WordTable& table, const QString& word, const QString& forward = QString(),
                        bool active = true) {
        WordRecord r;
        QString stored = word;
        stored.replace(QLatin1Char(' '), gFieldSeparator);
        r.setWord(stored);
        r.setForward(forward);
        r.Active = active;
        table.push_back(r);
        (&table == &gCriticalWords ? gCriticalWordCount : gProfanityWordCount) = static_cast<qint32>(table.size()) - 1;
    }

    void put(const char* dir, const QString& name, const QByteArray& bytes) {
        writeFile(homePath(QString::fromLatin1(dir)) + QLatin1Char('/') + name, bytes);
    }
    // Lists regular files, hidden ones included, sorted by name. Flag files, side files and dot
    // files therefore show up, and list comparisons do not depend on directory order.
    QStringList files(const char* dir) const {
        return QDir(homePath(QString::fromLatin1(dir))).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // Runs one pass inside a logged-on session, as a run does.
    void pass() {
        // Cleared first, because a callback from an earlier step of the same test may have left it
        // set.
        gCancel = false;
        LogonSession();
        // If the logon already set gCancel, the pass would do nothing, so the test stops here
        // instead of checking misleading results.
        ASSERT_FALSE(gCancel);
        m_pass.RunScanPass();
        LogoffSession();
    }

    struct Alert {
        QString to;
        QString subject;
        QString body;
    };
    // Reads back every .eml alert in outbox/ in name order. Each file is decoded from Windows-1252
    // bytes and parsed. A missing To or Subject becomes an empty string.
    std::vector<Alert> alerts() const {
        std::vector<Alert> out;
        const QDir outbox(homePath(QStringLiteral("outbox")));
        for (const QString& name : outbox.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
            ParsedMessage m;
            m.Decode(1, 0, fromCp1252(readFile(outbox.filePath(name))));
            out.push_back({m.toText().value_or(QString()), m.subject().value_or(QString()), m.bodyText()});
        }
        return out;
    }

    // Held in optionals so SetUp can build them after the base fixture has made the home
    // directory, and TearDown can drop the context early.
    std::optional<TestView> m_view;
    std::optional<ScopedAppContext> m_viewContext;
    ScanPass m_pass;
};

// Three files over both directories: two hold the word, one in upper case, so matching ignores
// case. One file is clean. All three are moved out, and each directory gets its own report line.
TEST_F(ScanPassTest, BothDirectoriesAreSearchedAlertedMovedAndReported) {
    put("in", QStringLiteral("1.msg"), archived("Plans", "The merger is on."));
    put("in", QStringLiteral("2.msg"), archived("Lunch", "Nothing to see."));
    put("out", QStringLiteral("3.msg"), archived("Re: plans", "MERGER agreed."));
    pass();

    EXPECT_TRUE(files("in").isEmpty());
    EXPECT_TRUE(files("out").isEmpty());
    EXPECT_EQ(files("held-in"), (QStringList{QStringLiteral("1.msg"), QStringLiteral("2.msg")}));
    EXPECT_EQ(files("held-out"), QStringList{QStringLiteral("3.msg")});
    // The pass hides files while it works on them; a moved file must have the hidden attribute
    // cleared again.
    for (const QString& f : {homePath(QStringLiteral("held-in/1.msg")), homePath(QStringLiteral("held-out/3.msg"))})
        EXPECT_EQ(readFileAttributes(f).value_or(0) & attr::Hidden, 0u) << "a moved file is visible again";
    // The flag file the pass takes in a watched directory must be gone once the directory is done.
    EXPECT_FALSE(QFileInfo::exists(homePath(QStringLiteral("in/talvo.flg"))));

    const auto sent = alerts();
    ASSERT_EQ(sent.size(), 2u);
    // The first alert in name order is the inbound "merger" hit, sent to the word's own forward
    // address.
    EXPECT_EQ(sent[0].to, QStringLiteral("legal@example.org"));
    // An alert subject is the fixed status text, the word, then the From and To header values of
    // the message.
    EXPECT_EQ(sent[0].subject, QStringLiteral("TALVO Found a Word: merger sent by Alice <alice@example.org> to "
                                              "Bob <bob@example.org>"));

    // One line per visited directory, inbound first. Each line ends with the directory as
    // configured and a full stop.
    ASSERT_EQ(m_view->reportLines.size(), 2);
    EXPECT_TRUE(m_view->reportLines[0].endsWith(QStringLiteral(" messages from ") + homePath(QStringLiteral("in/")) +
                                                QLatin1Char('.')));
    EXPECT_TRUE(m_view->reportLines[0].contains(QStringLiteral(" seconds processing 2 messages from ")));
    EXPECT_TRUE(m_view->reportLines[1].contains(QStringLiteral(" seconds processing 1 messages from ")));
    // The status message carries the count of the last directory visited, here outbound's 1, not
    // the pass total of 3.
    EXPECT_TRUE(m_view->message.startsWith(QStringLiteral("TALVO processed 1 messages in ")));
    // Persisted running totals: 3 messages over both directories, and 2 words, one per matching
    // file.
    EXPECT_EQ(ReadSetting(QStringLiteral("TALVO-Options"), QStringLiteral("TotalNumberOfMessagesProcessed"), 0),
              QStringLiteral("3"));
    EXPECT_EQ(ReadSetting(QStringLiteral("TALVO-Options"), QStringLiteral("TotalNumberOfWordsFound"), 0),
              QStringLiteral("2"));
}

// A directory switched off keeps its file and adds no report line. The case with both switched on
// is the first test above.
TEST_F(ScanPassTest, WhichDirectoriesAreVisited) {
    const struct {
        bool in, out;
        int reports;
    } cases[] = {{true, false, 1}, {false, true, 1}, {false, false, 0}};
    for (const auto& c : cases) {
        put("in", QStringLiteral("a.msg"), archived("x", "merger"));
        put("out", QStringLiteral("b.msg"), archived("y", "merger"));
        gSettings.ProcessInDirectory = c.in;
        gSettings.ProcessOutnDirectory = c.out;
        m_view->reportLines.clear();
        pass();
        EXPECT_EQ(m_view->reportLines.size(), c.reports) << c.in << c.out;
        EXPECT_EQ(files("in").isEmpty(), c.in) << c.in << c.out;
        EXPECT_EQ(files("out").isEmpty(), c.out) << c.in << c.out;
        // Wipes and recreates the four directories between cases, so a file left by one case
        // cannot satisfy the next; the comma operator runs both calls.
        for (const char* d : {"in", "out", "held-in", "held-out"})
            QDir(homePath(QString::fromLatin1(d))).removeRecursively(), QDir().mkpath(homePath(QString::fromLatin1(d)));
    }
}

// An empty watched directory still gets a report line, with a count of 0, and no words are found.
TEST_F(ScanPassTest, EmptyDirectoryReportsNoMessages) {
    gSettings.ProcessOutnDirectory = false;
    pass();
    ASSERT_EQ(m_view->reportLines.size(), 1);
    EXPECT_TRUE(m_view->reportLines[0].contains(QStringLiteral(" seconds processing 0 messages from ")));
    EXPECT_TRUE(m_view->message.startsWith(QStringLiteral("TALVO processed 0 messages in ")));
    EXPECT_EQ(gWordsFound, 0);
}

// With Move off, the audited file is deleted instead of moved. A dot file is not taken by the
// pass: it stays in place and raises no alert.
TEST_F(ScanPassTest, DeleteInsteadOfMove) {
    gSettings.Move = false;
    put("in", QStringLiteral("1.msg"), archived("Plans", "merger"));
    put("in", QStringLiteral(".already-hidden"), archived("Hidden", "merger"));
    pass();
    EXPECT_EQ(files("in"), QStringList{QStringLiteral(".already-hidden")}) << "a hidden file is not listed";
    EXPECT_TRUE(files("held-in").isEmpty());
    EXPECT_EQ(alerts().size(), 1u);
}

// Without a holding directory the audited file stays where it was, hidden, with its claim marked
// Audited. Later passes only retry the move, and the file is never searched again.
TEST_F(ScanPassTest, MissingHoldingDirectoryLeavesTheFilesHiddenWhereTheyWere) {
    QDir(homePath(QStringLiteral("held-in"))).removeRecursively();
    put("in", QStringLiteral("1.msg"), archived("Plans", "merger"));
    pass();
    EXPECT_EQ(files("in"), QStringList{QStringLiteral("1.msg")});
    EXPECT_NE(readFileAttributes(homePath(QStringLiteral("in/1.msg"))).value_or(0) & attr::Hidden, 0u);
    ASSERT_EQ(m_view->reportLines.size(), 2);
    EXPECT_TRUE(m_view->reportLines[0].contains(QStringLiteral(
        " processing 1 messages from %1. 1 could not be moved and stay claimed until a later pass moves them")
                                                    .arg(homePath(QStringLiteral("in/")))))
        << m_view->reportLines[0].toStdString();
    // The claim on the file that stayed says it was already audited; that state is what stops a
    // second alert on the next pass.
    const std::optional<ClaimRecord> claim = readClaim(homePath(QStringLiteral("in/1.msg")));
    ASSERT_TRUE(claim.has_value());
    EXPECT_EQ(claim->state, ClaimState::Audited);

    m_view->reportLines.clear();
    pass();
    // An Audited claim means the file is not counted as a message again.
    EXPECT_TRUE(m_view->reportLines[0].contains(QStringLiteral(" 0 messages from "))) << "not audited again";
    EXPECT_EQ(files("in"), QStringList{QStringLiteral("1.msg")}) << "the holding directory is still missing";

    ASSERT_TRUE(QDir().mkpath(homePath(QStringLiteral("held-in"))));
    pass();
    EXPECT_TRUE(files("in").isEmpty());
    EXPECT_EQ(files("held-in"), QStringList{QStringLiteral("1.msg")});
    // Once the move succeeds, the claim is removed and the file is visible in the holding
    // directory.
    EXPECT_FALSE(readClaim(homePath(QStringLiteral("held-in/1.msg"))).has_value());
    EXPECT_EQ(readFileAttributes(homePath(QStringLiteral("held-in/1.msg"))).value_or(0) & attr::Hidden, 0u);
    EXPECT_EQ(alerts().size(), 1u) << "the move is retried, never the alert";
}

// A name clash in the holding directory gets a new name, here "1 (2).msg", and the file already
// there keeps its content.
TEST_F(ScanPassTest, MoveNeverReplacesAFileInTheHoldingDirectory) {
    put("held-in", QStringLiteral("1.msg"), "older");
    put("in", QStringLiteral("1.msg"), archived("Plans", "nothing"));
    pass();
    EXPECT_EQ(readFile(homePath(QStringLiteral("held-in/1.msg"))), QByteArray("older"));
    EXPECT_EQ(files("held-in"), (QStringList{QStringLiteral("1 (2).msg"), QStringLiteral("1.msg")}));
}

// The first yield cancels the pass. pass() is not used because it asserts that gCancel is still
// clear after the logon, and this callback sets it on any yield, including one during the logon.
TEST_F(ScanPassTest, CancelDuringTheInboundDirectory) {
    put("in", QStringLiteral("1.msg"), archived("Plans", "merger"));
    put("in", QStringLiteral("2.msg"), archived("More", "merger"));
    put("out", QStringLiteral("3.msg"), archived("Out", "merger"));
    m_view->onYield = [] { gCancel = true; };
    gCancel = false;
    LogonSession();
    m_pass.RunScanPass();
    LogoffSession();
    ASSERT_EQ(m_view->reportLines.size(), 1) << "the cancelled inbound directory says what became of it";
    // Nothing was examined, so the count is 0 and both unexamined files are reported as handed
    // back.
    EXPECT_TRUE(m_view->reportLines[0].contains(
        QStringLiteral("processing 0 messages from %1. Cancelled: 2 messages not yet examined were handed back.")
            .arg(homePath(QStringLiteral("in/")))))
        << m_view->reportLines[0].toStdString();
    EXPECT_EQ(files("out"), QStringList{QStringLiteral("3.msg")}) << "the outbound directory is not visited";
    // Handed-back files stay in the inbound directory and are visible again.
    EXPECT_EQ(files("in"), (QStringList{QStringLiteral("1.msg"), QStringLiteral("2.msg")}));
    for (const char* f : {"in/1.msg", "in/2.msg"})
        EXPECT_EQ(readFileAttributes(homePath(QString::fromLatin1(f))).value_or(0) & attr::Hidden, 0u)
            << f << " is handed back";
    // A cancel still releases the flag file, and the message total stays 0 because nothing was
    // processed.
    EXPECT_FALSE(QFileInfo::exists(homePath(QStringLiteral("in/talvo.flg"))));
    EXPECT_EQ(ReadSetting(QStringLiteral("TALVO-Options"), QStringLiteral("TotalNumberOfMessagesProcessed"), 0),
              QStringLiteral("0"));
}

TEST_F(ScanPassTest, CancelDuringTheOutboundDirectory) {
    put("in", QStringLiteral("1.msg"), archived("Plans", "merger"));
    put("out", QStringLiteral("3.msg"), archived("Out", "merger"));
    put("out", QStringLiteral("4.msg"), archived("Out", "merger"));
    // Acts only once the second listing entry has a name and the inbound report line is already
    // written, so the cancel lands inside the two-file outbound directory.
    m_view->onYield = [this] {
        if (gListing[1].FileName.isEmpty())
            return;
        if (m_view->reportLines.size() == 1)
            gCancel = true;
    };
    gCancel = false;
    LogonSession();
    m_pass.RunScanPass();
    LogoffSession();
    ASSERT_EQ(m_view->reportLines.size(), 2) << "the outbound directory is reported though cancelled";
    // A cancelled pass replaces the usual processed-count message with this fixed text.
    EXPECT_EQ(m_view->message, QStringLiteral("TALVO processing was cancelled\u2026 current messages have been reset."));
    EXPECT_EQ(files("out"), (QStringList{QStringLiteral("3.msg"), QStringLiteral("4.msg")}));
    EXPECT_EQ(ReadSetting(QStringLiteral("TALVO-Options"), QStringLiteral("TotalNumberOfMessagesProcessed"), 0),
              QStringLiteral("1"))
        << "only the inbound directory counts";
}

// Moves are off, so each file is deleted after its audit. The table adds a whole-word entry, an
// inactive word, a word with its own address and a profanity word whose forward address is
// ignored.
TEST_F(ScanPassTest, WordTests) {
    gSettings.ProcessOutnDirectory = false;
    gSettings.Move = false;
    addWord(gCriticalWords, QStringLiteral(" tree "), QString());
    addWord(gCriticalWords, QStringLiteral("sleeping"), QString(), false);
    addWord(gCriticalWords, QStringLiteral("budget"), QStringLiteral("finance@example.org"));
    addWord(gProfanityWords, QStringLiteral("darn"), QStringLiteral("ignored@example.org"));
    gSettings.IncludeProfanity = true;
    // Looks like one of the program's own alerts, both by subject and by the footer line.
    put("in", QStringLiteral("own.msg"),
        archived("TALVO Found a Word", "merger\r\n\r\nMessage auditing by Varnholt TALVO"));
    put("in", QStringLiteral("tree.msg"), archived("Garden", "a tree here"));
    // Together with tree.msg, this should give only one " tree " alert between the two files.
    put("in", QStringLiteral("treetop.msg"), archived("Garden", "the treetop\r\ntree"));
    put("in", QStringLiteral("inactive.msg"), archived("Nap", "sleeping"));
    put("in", QStringLiteral("two.msg"), archived("Both", "budget for the merger"));
    put("in", QStringLiteral("profane.msg"), archived("Oops", "darn it"));
    // Has no marker, so in the default gateway format it raises no alert.
    put("in", QStringLiteral("nomarker.msg"), QByteArray("Subject: no marker\r\n\r\nmerger\r\n"));
    // An upper-case name like the flag file's is still audited as an ordinary message.
    put("in", QStringLiteral("TALVO.FLG"), archived("Upper", "merger"));
    pass();

    std::map<QString, std::vector<Alert>> bySubject;
    for (const Alert& a : alerts())
        bySubject[a.subject].push_back(a);
    // Builds the expected alert subject for a word; the second argument is ignored.
    auto subject = [](const char* word, const char* s) {
        Q_UNUSED(s);
        return QStringLiteral("TALVO Found a Word: %1 sent by Alice <alice@example.org> to Bob <bob@example.org>")
            .arg(QString::fromLatin1(word));
    };
    EXPECT_EQ(bySubject[subject(" tree ", "")].size(), 1u) << "whole word, once";
    ASSERT_EQ(bySubject[subject("merger", "")].size(), 2u) << "two.msg (second word) and TALVO.FLG";
    ASSERT_EQ(bySubject[subject("budget", "")].size(), 1u);
    // two.msg holds both "budget" and "merger". The second hit goes to kReviewer even though
    // "budget" has its own forward address.
    EXPECT_EQ(bySubject[subject("budget", "")][0].to, kReviewer)
        << "a second word in a file goes to the reviewer, from the message already loaded";
    ASSERT_EQ(bySubject[subject("darn", "")].size(), 1u);
    EXPECT_EQ(bySubject[subject("darn", "")][0].to, kReviewer) << "profanity goes to the reviewer";
    EXPECT_EQ(bySubject[subject("sleeping", "")].size(), 0u);
    // Five alerts: one " tree ", two "merger", one "budget", one "darn".
    EXPECT_EQ(alerts().size(), 5u);
    // own.msg, tree, merger+budget in two.msg, darn, merger in nomarker.msg (counted, not sent),
    // merger in TALVO.FLG.
    EXPECT_EQ(gWordsFound, 6);
}

// Alert order is not fixed, so the recipients are sorted before comparing: one goes to the word's
// own address, the other to the reviewer.
TEST_F(ScanPassTest, SecondWordInAFileGoesToTheReviewerFromTheLoadedMessage) {
    gSettings.ProcessOutnDirectory = false;
    addWord(gCriticalWords, QStringLiteral("budget"), QStringLiteral("finance@example.org"));
    put("in", QStringLiteral("two.msg"), archived("Both", "merger and budget"));
    pass();
    const auto sent = alerts();
    ASSERT_EQ(sent.size(), 2u);
    QStringList to{sent[0].to, sent[1].to};
    to.sort();
    EXPECT_EQ(to, (QStringList{kReviewer, QStringLiteral("legal@example.org")}));
}

// A profile name of only blanks counts as none: no alert is written, yet the word total is still
// saved. This pass runs without a logon.
TEST_F(ScanPassTest, NoProfileCountsButSendsNothing) {
    gSettings.ProfileName = QStringLiteral("  ");
    gSettings.ProcessOutnDirectory = false;
    put("in", QStringLiteral("1.msg"), archived("Plans", "merger"));
    gCancel = false;
    m_pass.RunScanPass();
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(ReadSetting(QStringLiteral("TALVO-Options"), QStringLiteral("TotalNumberOfWordsFound"), 0),
              QStringLiteral("1"));
}

// Each case points the inbound setting at a directory the pass must skip, and checks the reason in
// its report line.
TEST_F(ScanPassTest, ASkippedDirectorySaysWhy) {
    gSettings.ProcessOutnDirectory = false;
    put("in", QStringLiteral("1.msg"), archived("Plans", "merger"));
    // A read-only view of the watched directory (a bind mount), where root can have one.
    const QString readOnly = homePath(QStringLiteral("ro"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    // The read-only view needs a bind mount and a read-only remount, which only succeed with
    // enough privilege. If either fails, that case is skipped.
    const bool bound =
        QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), homePath(QStringLiteral("in")), readOnly}) == 0 &&
        QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), readOnly}) == 0;
    const struct {
        QString directory;
        QString reason;
        bool available;
    } cases[] = {
        {homePath(QStringLiteral("no-such-folder/")), QStringLiteral("the directory does not exist"), true},
        {readOnly + QLatin1Char('/'), QStringLiteral("the directory cannot be written (Read-only file system)"), bound},
    };
    for (const auto& c : cases) {
        if (!c.available)
            continue;
        gSettings.InboundEmailDirectory = c.directory;
        m_view->reportLines.clear();
        pass();
        ASSERT_EQ(m_view->reportLines.size(), 1);
        EXPECT_TRUE(m_view->reportLines[0].endsWith(
            QStringLiteral(" 0 messages from %1. Skipped: %2.").arg(c.directory, c.reason)))
            << m_view->reportLines[0].toStdString();
    }
    if (bound)
        ::umount2(QFile::encodeName(readOnly).constData(), MNT_DETACH);
    // The real inbound directory was never configured in these cases, so its file stays and
    // nothing is alerted.
    EXPECT_EQ(files("in"), QStringList{QStringLiteral("1.msg")});
    EXPECT_TRUE(alerts().empty());
}

TEST_F(ScanPassTest, FlagHeldByAnotherCopySkipsTheDirectory) {
    gSettings.ProcessOutnDirectory = false;
    put("in", QStringLiteral("1.msg"), archived("Plans", "merger"));
    // The other copy is a real process holding the lock.
    QProcess holder;
    // A helper process takes the flag file of the inbound directory, prints "taken" and holds it
    // until it reads "release".
    holder.start(QStringLiteral(FLAG_HOLDER), {QStringLiteral("hold"), homePath(QStringLiteral("in")),
                                               QStringLiteral("OTHER")});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    ASSERT_TRUE(holder.readAll().startsWith("taken"));
    pass();
    // The held flag file stays in the listing beside the untouched message.
    EXPECT_EQ(files("in"), (QStringList{QStringLiteral("1.msg"), QStringLiteral("talvo.flg")}));
    EXPECT_TRUE(alerts().empty());
    ASSERT_EQ(m_view->reportLines.size(), 1);
    EXPECT_TRUE(m_view->reportLines[0].endsWith(
        QStringLiteral(" 0 messages from %1. Skipped: another copy holds its flag file.").arg(homePath(QStringLiteral("in/")))))
        << m_view->reportLines[0].toStdString();
    holder.write("release\n");
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    m_view->reportLines.clear();
    // Once the helper has released and exited, the next pass takes the directory as usual.
    pass();
    EXPECT_TRUE(files("in").isEmpty()) << "visited again in the next pass";
    EXPECT_EQ(alerts().size(), 1u);
}

// 10,000 files with moves off and no profile, so only the listing, the search and the counts are
// exercised. Every 1000th file holds the word, which gives 10 words.
TEST_F(ScanPassTest, OnePassDrainsTheDirectoryBatchByBatch) {
    gSettings.ProcessOutnDirectory = false;
    gSettings.Move = false;
    gSettings.ProfileName.clear();
    constexpr int kFiles = 10000;
    for (int i = 0; i < kFiles; ++i)
        put("in", QStringLiteral("%1.msg").arg(i, 5, 10, QLatin1Char('0')), archived("n", i % 1000 ? "nothing" : "merger"));
    int batches = 0;
    // Counts one batch each time the status shows a full 998-message listing, then clears the text
    // so the same batch is not counted twice.
    m_view->onYield = [&] {
        if (m_view->statusLeft == QLatin1String("998 messages..."))
            ++batches, m_view->statusLeft.clear();
    };
    gCancel = false;
    m_pass.RunScanPass();
    EXPECT_TRUE(files("in").isEmpty()) << files("in").size() << " files left";
    // 10,000 / 998 is a little over 10: ten full listings of 998 make 9,980, and a last one holds
    // the remaining 20.
    EXPECT_GE(batches, 10) << "at most 998 messages a listing";
    ASSERT_EQ(m_view->reportLines.size(), 1) << "one line sums the batches";
    EXPECT_TRUE(m_view->reportLines[0].contains(QStringLiteral(" processing 10000 messages from ")))
        << m_view->reportLines[0].toStdString();
    EXPECT_EQ(ReadSetting(QStringLiteral("TALVO-Options"), QStringLiteral("TotalNumberOfMessagesProcessed"), 0),
              QStringLiteral("10000"));
    EXPECT_EQ(ReadSetting(QStringLiteral("TALVO-Options"), QStringLiteral("TotalNumberOfWordsFound"), 0),
              QStringLiteral("10"));
}

TEST_F(ScanPassTest, LoadMessageFileTakesTheTextAfterTheMarker) {
    // 26 bytes: 2 binary bytes, "junk", "EwLs", then the headers, a blank line and a body whose
    // last byte lies outside ASCII.
    put("in", QStringLiteral("a.msg"), QByteArray("\x00\x01junkEwLsFrom: x\r\n\r\nbody\xe9", 26));
    const QString file = homePath(QStringLiteral("in/a.msg"));
    const MessageLoad load = loadMessage(file);
    ASSERT_EQ(load.result, MessageLoad::Result::Loaded);
    // 2 + 4 + 4 = 10, the offset of the first byte after the marker.
    EXPECT_EQ(load.start, 10) << "right after the marker";
    ParsedMessage parsed;
    ASSERT_TRUE(parsed.decodeFile(load.file.get(), load.start));
    EXPECT_EQ(parsed.sender(), QStringLiteral("x"));
    EXPECT_EQ(parsed.bodyText(), QStringLiteral("body\u00e9"));
    // LoadMessageFile refuses the file it loaded last time.
    EXPECT_FALSE(LoadMessageFile(file)) << "never the same file twice in a row";
    put("in", QStringLiteral("b.msg"), "no marker here");
    // In gateway format a file without the marker is not loaded.
    EXPECT_FALSE(LoadMessageFile(homePath(QStringLiteral("in/b.msg"))));
    gSettings.MessageFormat = MessageFileFormat::Plain;
    // In plain format the marker is not needed, and b.msg was tried in between, so the file loads
    // again.
    ASSERT_TRUE(LoadMessageFile(file)) << "another file came in between";
    const MessageLoad plain = loadMessage(file);
    ASSERT_EQ(plain.result, MessageLoad::Result::Loaded);
    EXPECT_EQ(plain.start, 0) << "a plain file is the message from its first byte";
    gSettings.MessageFormat = MessageFileFormat::Gateway;
    // A missing file and an empty file both fail to load.
    EXPECT_FALSE(LoadMessageFile(homePath(QStringLiteral("in/missing.msg"))));
    put("in", QStringLiteral("c.msg"), "");
    EXPECT_FALSE(LoadMessageFile(homePath(QStringLiteral("in/c.msg"))));
}

TEST_F(ScanPassTest, MappedMessageShowsTheMailTextWithoutLoadingIt) {
    // A 5-byte record prefix followed by the marker.
    const QByteArray gateway = QByteArray("\x01\x00rec", 5) + "EwLs";
    const struct {
        const char* name;
        const char* file; // nullptr: a folder in its place
        QByteArray bytes;
        bool wholeFileWithoutMarker;
        MessageLoad::Result result;
        QByteArray text;
    } cases[] = {
        {"text after the marker", "a.msg", gateway + "Subject: x\r\n\r\nbody", false, MessageLoad::Result::Loaded,
         "Subject: x\r\n\r\nbody"},
        {"the first marker counts", "b.msg", gateway + "a EwLs b", false, MessageLoad::Result::Loaded, "a EwLs b"},
        {"marker as the last bytes", "c.msg", "merger " + gateway, false, MessageLoad::Result::Loaded, ""},
        {"no marker", "d.eml", "Subject: y\r\n\r\nbody", false, MessageLoad::Result::NoMarker, ""},
        {"no marker, whole file", "d.eml", "Subject: y\r\n\r\nbody", true, MessageLoad::Result::Loaded,
         "Subject: y\r\n\r\nbody"},
        {"empty file", "e.msg", "", true, MessageLoad::Result::NoMarker, ""},
        {"a folder", nullptr, "", true, MessageLoad::Result::Unreadable, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = homePath(QStringLiteral("in/")) + QString::fromLatin1(c.file ? c.file : "folder.msg");
        if (c.file)
            put("in", QString::fromLatin1(c.file), c.bytes);
        else
            ASSERT_TRUE(QDir().mkpath(path));
        // MappedMessage exposes the mail text without loading it. The second argument lets a file
        // with no marker be taken whole.
        const MappedMessage mapped(path, c.wholeFileWithoutMarker);
        EXPECT_EQ(mapped.result, c.result);
        EXPECT_EQ(mapped.bytes().toByteArray(), c.text);
        // A reason is given only when the file cannot be read at all.
        EXPECT_EQ(mapped.reason.isEmpty(), c.result != MessageLoad::Result::Unreadable) << mapped.reason.toStdString();
    }
    // A missing path is Unreadable even when a file without a marker may be taken whole.
    EXPECT_EQ(MappedMessage(homePath(QStringLiteral("in/missing.msg")), true).result, MessageLoad::Result::Unreadable);
    gSettings.MessageFormat = MessageFileFormat::Plain;
    // In plain format the text starts at the first byte, marker and all.
    EXPECT_EQ(MappedMessage(homePath(QStringLiteral("in/b.msg")), false).bytes().toByteArray(), gateway + "a EwLs b")
        << "a plain file is the message from its first byte";
}

// Each case sets the message format, drops one file in, runs a pass, and checks whether exactly
// one alert was added and which subject it quotes.
TEST_F(ScanPassTest, MessageFormatDecidesWhereTheMailTextStarts) {
    gSettings.ProcessOutnDirectory = false;
    const QByteArray plain = "From: Carol <carol@example.org>\r\nTo: Dan <dan@example.org>\r\n"
                             "Subject: Quarterly\r\nMessage-ID: <q1@example.org>\r\n\r\nThe merger is on.\r\n";
    const struct {
        const char* name;
        MessageFileFormat format;
        const char* file;
        QByteArray bytes;
        const char* alertedSubject; // nullptr: no alert
    } cases[] = {
        {"gateway file, gateway format", MessageFileFormat::Gateway, "1.msg", archived("Plans", "merger"), "Plans"},
        {"plain file, gateway format", MessageFileFormat::Gateway, "q.eml", plain, nullptr},
        {"plain file, plain format", MessageFileFormat::Plain, "q.eml", plain, "Quarterly"},
        {"Maildir name with flags", MessageFileFormat::Plain, "1765600000.M1P42.mx1:2,S", plain, "Quarterly"},
        {"marker bytes inside a plain message", MessageFileFormat::Plain, "m.eml",
         "From: e@example.org\r\nSubject: Code EwLs here\r\n\r\nmerger\r\n", "Code EwLs here"},
        {"own alert in plain format", MessageFileFormat::Plain, "own.eml",
         "From: talvo@example.org\r\nSubject: TALVO Found a Word\r\n\r\nmerger\r\n\r\n"
         "Message auditing by Varnholt TALVO\r\n",
         nullptr},
        {"word before the marker only", MessageFileFormat::Gateway, "2.msg",
         "merger" + archived("Lunch", "nothing here"), "Lunch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gSettings.MessageFormat = c.format;
        // Alerts pile up in outbox/ across cases, so each case compares against the count it
        // started with.
        const std::size_t before = alerts().size();
        put("in", QString::fromLatin1(c.file), c.bytes);
        pass();
        EXPECT_TRUE(files("in").isEmpty()) << "the file is processed either way";
        EXPECT_TRUE(files("held-in").contains(QString::fromLatin1(c.file)));
        // Removes the moved file so a later case using the same name does not get a renamed copy.
        ASSERT_TRUE(QFile::remove(homePath(QStringLiteral("held-in/")) + QString::fromLatin1(c.file)));
        const std::vector<Alert> now = alerts();
        ASSERT_EQ(now.size(), before + (c.alertedSubject ? 1 : 0));
        if (c.alertedSubject) {
            // The alert body quotes the message's Subject header after a tab.
            EXPECT_TRUE(now.back().body.contains(QStringLiteral("Subject:\t") + QString::fromLatin1(c.alertedSubject)))
                << now.back().body.toStdString();
        }
    }
}

// Names made of wildcard characters must be deleted one by one as literal names, so deleting "*"
// cannot take other files with it.
TEST_F(ScanPassTest, DeletionTakesTheNameLiterally) {
    gSettings.Move = false;
    gSettings.ProcessOutnDirectory = false;
    for (const char* name : {"*", "?.msg", "a*"})
        put("in", QString::fromLatin1(name), archived(name, "merger"));
    // A message that arrives while the pass runs is not in its listing and must survive it.
    m_view->onYield = [this] {
        // Drops late.msg into the directory once, after the listing's fourth entry has a name.
        if (!QFileInfo::exists(homePath(QStringLiteral("in/late.msg"))) && gListing.size() > 3 &&
            !gListing[3].FileName.isEmpty())
            put("in", QStringLiteral("late.msg"), archived("late", "merger"));
    };
    pass();
    // Only the late file stays, and the three listed files raised one alert each.
    EXPECT_EQ(files("in"), QStringList{QStringLiteral("late.msg")});
    EXPECT_EQ(alerts().size(), 3u);
    m_view->onYield = nullptr;
    // The next pass takes the late file too, for a fourth alert.
    pass();
    EXPECT_TRUE(files("in").isEmpty());
    EXPECT_EQ(alerts().size(), 4u);
}

// Five files, each with one hit. The cancel is set once the first alert exists, while the second
// file is being alerted.
TEST_F(ScanPassTest, ACancelDisposesOfWhatWasAuditedAndHandsBackTheRest) {
    gSettings.ProcessOutnDirectory = false;
    for (int i = 1; i <= 5; ++i)
        put("in", QStringLiteral("%1.msg").arg(i), archived("n" + QByteArray::number(i), "merger"));
    // The cancel comes while the second file is being alerted on.
    m_view->onYield = [this] {
        // Looks straight at outbox/, since the first written .eml shows the first file's alert is
        // done.
        if (QDir(homePath(QStringLiteral("outbox"))).entryList({QStringLiteral("*.eml")}, QDir::Files).size() >= 1)
            gCancel = true;
    };
    gCancel = false;
    LogonSession();
    m_pass.RunScanPass();
    LogoffSession();
    // The second file's alert was finished despite the cancel, so two alerts were sent and two
    // files moved.
    EXPECT_EQ(alerts().size(), 2u) << "the file whose alerts had begun was finished";
    EXPECT_EQ(files("held-in"), (QStringList{QStringLiteral("1.msg"), QStringLiteral("2.msg")}));
    EXPECT_EQ(files("in"), (QStringList{QStringLiteral("3.msg"), QStringLiteral("4.msg"), QStringLiteral("5.msg")}));
    for (const QString& f : files("in")) {
        EXPECT_EQ(readFileAttributes(homePath(QStringLiteral("in/") + f)).value_or(0) & attr::Hidden, 0u)
            << f.toStdString();
        // Handed-back files lose both their hidden mark and their claim.
        EXPECT_FALSE(readClaim(homePath(QStringLiteral("in/") + f)).has_value()) << f.toStdString();
    }
    ASSERT_EQ(m_view->reportLines.size(), 1);
    EXPECT_TRUE(m_view->reportLines[0].contains(
        QStringLiteral(" processing 2 messages from %1. Cancelled: 3 messages not yet examined were handed back.")
            .arg(homePath(QStringLiteral("in/")))))
        << m_view->reportLines[0].toStdString();
    // Totals count only the two audited files and their two words.
    EXPECT_EQ(ReadSetting(QStringLiteral("TALVO-Options"), QStringLiteral("TotalNumberOfMessagesProcessed"), 0),
              QStringLiteral("2"));
    EXPECT_EQ(ReadSetting(QStringLiteral("TALVO-Options"), QStringLiteral("TotalNumberOfWordsFound"), 0),
              QStringLiteral("2"));

    m_view->onYield = nullptr;
    pass();
    // The next pass handles the three handed-back files, for five alerts in all, one per file.
    EXPECT_EQ(alerts().size(), 5u) << "each file alerted on once";
    EXPECT_TRUE(files("in").isEmpty());
}

// Each file gets a claim, and the pass must decide which claims to take back. Fields go in the
// brace order used here: host, process number, boot id, time in seconds and state. With a one-hour
// timeout, a claim from another host that is 3700 s old expires, while one 60 s old still holds.
TEST_F(ScanPassTest, ClaimsOfCopiesThatAreGoneAreTakenBack) {
    gSettings.ProcessOutnDirectory = false;
    gSettings.ClaimTimeout = 3600;
    // A process number that no longer runs: a child that has ended and been reaped.
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(ended.waitForFinished(10000));
    // Falls back to 999999 when processId() gives 0 for the ended child.
    const qint64 deadPid = ended.processId() ? ended.processId() : 999999;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // A claim for this running copy, from which the host and boot id are borrowed.
    const ClaimRecord mine = thisCopysClaim(ClaimState::Claimed);
    struct Case {
        const char* name;
        ClaimRecord claim;
        bool alerted;     // searched again by this pass
        bool movedAway;   // gone from the watched directory after the pass
    };
    const Case cases[] = {
        {"dead-process.msg", {mine.host, deadPid, mine.bootId, now - 5, ClaimState::Claimed}, true, true},
        {"earlier-boot.msg", {mine.host, ::getppid(), QStringLiteral("another-boot"), now - 5, ClaimState::Claimed}, true, true},
        {"old-other-host.msg", {QStringLiteral("elsewhere"), 42, QStringLiteral("b"), now - 3700, ClaimState::Claimed}, true, true},
        {"fresh-other-host.msg", {QStringLiteral("elsewhere"), 42, QStringLiteral("b"), now - 60, ClaimState::Claimed}, false, false},
        {"live-process.msg", {mine.host, ::getppid(), mine.bootId, now - 5, ClaimState::Claimed}, false, false},
        {"audited-dead.msg", {mine.host, deadPid, mine.bootId, now - 5, ClaimState::Audited}, false, true},
        {"audited-live.msg", {mine.host, ::getppid(), mine.bootId, now - 5, ClaimState::Audited}, false, false},
    };
    for (const Case& c : cases) {
        const QString path = homePath(QStringLiteral("in/")) + QString::fromLatin1(c.name);
        put("in", QString::fromLatin1(c.name), archived(c.name, "merger"));
        ASSERT_EQ(writeClaim(path, c.claim).error, 0);
        AddFileAttributes(path, 2);
    }
    pass();
    const auto sent = alerts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool alerted = std::any_of(sent.begin(), sent.end(), [&](const Alert& a) {
            return a.body.contains(QString::fromLatin1("Subject:\t") + QString::fromLatin1(c.name));
        });
        EXPECT_EQ(alerted, c.alerted);
        EXPECT_EQ(!QFileInfo::exists(homePath(QStringLiteral("in/")) + QString::fromLatin1(c.name)), c.movedAway);
        if (c.movedAway) {
            EXPECT_FALSE(readClaim(homePath(QStringLiteral("held-in/")) + QString::fromLatin1(c.name)).has_value());
        }
    }
    // Three files are searched again: the dead process, the earlier boot and the expired
    // other-host claim.
    EXPECT_EQ(sent.size(), 3u);
}

// Claims kept in side files, whose names start with kSideFilePrefix, end on the same rules as the
// claims in the test above.
TEST_F(ScanPassTest, ClaimsKeptInSideFilesEndLikeAnyOther) {
    gSettings.ProcessOutnDirectory = false;
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(ended.waitForFinished(10000));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const ClaimRecord mine = thisCopysClaim(ClaimState::Claimed);
    // Uses processId() of the ended child as the process number of a dead copy.
    const ClaimRecord dead{mine.host, ended.processId(), mine.bootId, now - 5, ClaimState::Claimed};
    const ClaimRecord live{mine.host, ::getppid(), mine.bootId, now - 5, ClaimState::Claimed};
    const ClaimRecord deadAudited{mine.host, ended.processId(), mine.bootId, now - 5, ClaimState::Audited};
    // A side file as a copy writes it; for a file that is not there, one written for a file of
    // that name that has gone since.
    auto sideFile = [&](const char* name, const ClaimRecord& claim) {
        const QString path = homePath(QStringLiteral("in/")) + QString::fromLatin1(name);
        // When sideFileText gives nothing, the text is made up from the claim plus a fixed
        // trailer.
        const QByteArray text = sideFileText(path, claim);
        put("in", QString::fromLatin1(kSideFilePrefix) + QString::fromLatin1(name),
            text.isEmpty() ? claim.toText() + "\n1 1 1 1.0" : text);
    };
    put("in", QStringLiteral("dead.msg"), archived("dead.msg", "merger"));
    sideFile("dead.msg", dead);
    put("in", QStringLiteral("live.msg"), archived("live.msg", "merger"));
    sideFile("live.msg", live);
    sideFile("gone.msg", dead); // its file was moved away before the side file was removed
    // Audited and moved by a copy that died before it removed the side file; then a new message
    // arrived under the same name. The new one is audited, not just moved.
    put("in", QStringLiteral("replaced.msg"), archived("old", "merger"));
    sideFile("replaced.msg", deadAudited);
    // The old file is removed and a new one takes its name, so the Audited side file now refers to
    // a file that has gone.
    ASSERT_TRUE(QFile::remove(homePath(QStringLiteral("in/replaced.msg"))));
    put("in", QStringLiteral("replaced.msg"), archived("replaced.msg", "merger"));
    pass();
    // Only the live copy's side file and message stay. The dead and gone side files are removed.
    EXPECT_EQ(files("in"), (QStringList{QString::fromLatin1(kSideFilePrefix) + QStringLiteral("live.msg"),
                                        QStringLiteral("live.msg")}))
        << "a live copy's claim holds, the others end";
    EXPECT_EQ(files("held-in"), (QStringList{QStringLiteral("dead.msg"), QStringLiteral("replaced.msg")}));
    const auto sent = alerts();
    // Alerts go out for dead.msg, whose claim died, and for the new replaced.msg. live.msg is
    // still held, so it gets none.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].body.contains(QStringLiteral("Subject:\tdead.msg")) ||
                sent[1].body.contains(QStringLiteral("Subject:\tdead.msg")));
    EXPECT_TRUE(sent[0].body.contains(QStringLiteral("Subject:\treplaced.msg")) ||
                sent[1].body.contains(QStringLiteral("Subject:\treplaced.msg")));
}

// When an alert can be neither written to the outbox nor queued, the file must stay untouched and
// its word must not be counted.
TEST_F(ScanPassTest, AFileWhoseAlertCanBeNeitherSentNorQueuedStays) {
    gSettings.ProcessOutnDirectory = false;
    put("in", QStringLiteral("1.msg"), archived("Plans", "merger"));
    gCancel = false;
    LogonSession();
    ASSERT_FALSE(gCancel);
    // After the logon, neither the outbox nor the queue can take a message any more.
    ASSERT_TRUE(QDir().mkpath(homePath(QStringLiteral("outbox"))));
    ASSERT_TRUE(QDir().mkpath(homePath(QStringLiteral("queue"))));
    // The outbox lock is a unique_ptr so it can be released later in the test, while the queue
    // stays locked.
    auto outboxLocked = std::make_unique<ImmutableFile>(homePath(QStringLiteral("outbox")));
    ImmutableFile queueLocked(homePath(QStringLiteral("queue")));
    // Skips where the directories cannot be made immutable, for example without enough privilege.
    if (!outboxLocked->active() || !queueLocked.active())
        GTEST_SKIP() << "cannot make a folder immutable here";
    m_pass.RunScanPass();
    EXPECT_EQ(files("in"), QStringList{QStringLiteral("1.msg")});
    EXPECT_EQ(readFileAttributes(homePath(QStringLiteral("in/1.msg"))).value_or(0) & attr::Hidden, 0u);
    // No hidden mark and no claim remain, so a later pass treats the file as new.
    EXPECT_FALSE(readClaim(homePath(QStringLiteral("in/1.msg"))).has_value());
    ASSERT_EQ(m_view->reportLines.size(), 1);
    EXPECT_TRUE(m_view->reportLines[0].contains(
        QStringLiteral("processing 0 messages from %1. 1 could not be audited and stay for a later pass")
            .arg(homePath(QStringLiteral("in/")))))
        << m_view->reportLines[0].toStdString();
    // The word is not counted when its alert could not be delivered.
    EXPECT_EQ(ReadSetting(QStringLiteral("TALVO-Options"), QStringLiteral("TotalNumberOfWordsFound"), 0),
              QStringLiteral("0"));

    // As a run does before each further pass: the queue is tried again, and with it delivery.
    outboxLocked.reset();
    // With the outbox writable again, flushing the queue and running another pass delivers the one
    // alert and disposes of the file.
    MailSession.session->flushQueue();
    m_pass.RunScanPass();
    LogoffSession();
    EXPECT_TRUE(files("in").isEmpty());
    EXPECT_EQ(alerts().size(), 1u);
}

TEST_F(ScanPassTest, NamesThatAreNotUtf8AreProcessedLikeAnyOther) {
    gSettings.ProcessOutnDirectory = false;
    // Latin-1 names, a stray continuation byte, and a name in valid UTF-8 beside them.
    const QByteArray names[] = {"caf\xe9.msg", "\x80\xff.msg", "na\xc3\xafve-\xe9.msg", "\xed\xa0\x80.msg"};
    const QByteArray in = QFile::encodeName(homePath(QStringLiteral("in/")));
    const QByteArray held = QFile::encodeName(homePath(QStringLiteral("held-in/")));
    for (const QByteArray& name : names) {
        // Created through open(), because QString cannot name these files. O_EXCL makes sure each
        // name is new.
        const int fd = ::open((in + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name.toHex().constData();
        const QByteArray message = archived("n" + name.toHex(), "merger");
        ASSERT_EQ(::write(fd, message.constData(), size_t(message.size())), message.size());
        ::close(fd);
    }
    // A valid UTF-8 name whose bytes differ from the non-UTF-8 ones, so the two are separate
    // files.
    put("in", QStringLiteral("caf\u00e9.msg"), archived("utf8", "merger"));
    pass();
    EXPECT_TRUE(files("in").isEmpty());
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.toHex().constData());
        struct stat st {};
        // lstat on the exact bytes proves the file kept its name through the move.
        EXPECT_EQ(::lstat((held + name).constData(), &st), 0) << "moved under exactly its own name";
        // A missing attribute reads as hidden here, so a file whose attributes cannot be read
        // fails the check.
        EXPECT_EQ(readFileAttributes(decodePath(held + name)).value_or(attr::Hidden) & attr::Hidden, 0u);
        EXPECT_FALSE(readClaim(decodePath(held + name)).has_value());
    }
    EXPECT_TRUE(QFileInfo::exists(homePath(QStringLiteral("held-in/caf\u00e9.msg"))));
    // One alert per raw name, plus one for the UTF-8 file.
    EXPECT_EQ(alerts().size(), std::size(names) + 1);
    // Qt cannot name these files, so the temporary home could not remove them.
    for (const QByteArray& name : names)
        ::unlink((held + name).constData());
}

// Every byte string, valid UTF-8 or not, must come back byte for byte from decodePath and then
// encodePath.
TEST(PathNamesTest, EveryNameSurvivesTheRoundTrip) {
    const QByteArray cases[] = {"",          "plain.msg", "caf\xc3\xa9",   "caf\xe9",      "\xff\xfe",
                                "\xc3",       "\xe2\x82",  "\xf0\x9f\x98\x80", "\xf0\x9f\x98", "\xed\xa0\x80",
                                "\xc0\xaf",   "\xf4\x90\x80\x80", "a\x80" "b\xc3\xa9" "c\xe9"};
    for (const QByteArray& raw : cases)
        EXPECT_EQ(encodePath(decodePath(raw)), raw) << raw.toHex().constData();
    EXPECT_EQ(decodePath("caf\xc3\xa9"), QStringLiteral("caf\u00e9")) << "valid UTF-8 reads as its characters";
    // A character outside the basic plane becomes four UTF-8 bytes, not two encoded surrogates.
    EXPECT_EQ(encodePath(QStringLiteral("\U0001F600")), QByteArray("\xf0\x9f\x98\x80")) << "a real surrogate pair";
}

// A 64 KiB tmpfs holds a 40,000-byte filler, so the holding directory cannot also take a message
// of over 40,000 bytes.
TEST_F(ScanPassTest, AFullHoldingDirectoryKeepsTheAuditedFileUntilThereIsRoom) {
    gSettings.ProcessOutnDirectory = false;
    const QString held = homePath(QStringLiteral("held-small"));
    // Skips where the test cannot mount a tmpfs.
    ScopedMount small(held, "tmpfs", "size=64k");
    if (!small.active())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    gSettings.MoveToDirectoryIn = held + QLatin1Char('/');
    put("in", QStringLiteral("big.msg"), archived("Big", "merger " + QByteArray(40000, 'x')));
    put("held-small", QStringLiteral("filler"), QByteArray(40000, 'f'));
    pass();
    EXPECT_EQ(files("in"), QStringList{QStringLiteral("big.msg")});
    EXPECT_EQ(alerts().size(), 1u);
    EXPECT_TRUE(m_view->reportLines[0].contains(QStringLiteral("1 could not be moved")))
        << m_view->reportLines[0].toStdString();
    QStringList inHolding = files("held-small");
    // The failed copy must not leave a partial file behind.
    EXPECT_EQ(inHolding, QStringList{QStringLiteral("filler")}) << "no partial copy is left behind";

    // With the filler gone there is room. The next pass retries only the move and sends no second
    // alert.
    ASSERT_TRUE(QFile::remove(held + QStringLiteral("/filler")));
    pass();
    EXPECT_TRUE(files("in").isEmpty());
    EXPECT_EQ(files("held-small"), QStringList{QStringLiteral("big.msg")});
    EXPECT_EQ(alerts().size(), 1u) << "no second alert";
}

// A ramfs mount cannot hold user extended attributes, so the pass must refuse the directory rather
// than mark its files.
TEST_F(ScanPassTest, AWatchedDirectoryWithoutUserExtendedAttributesIsRefused) {
    gSettings.ProcessOutnDirectory = false;
    const QString plain = homePath(QStringLiteral("plain"));
    ScopedMount ramfs(plain, "ramfs", "");
    if (!ramfs.active())
        GTEST_SKIP() << "cannot mount a ramfs here";
    gSettings.InboundEmailDirectory = plain + QLatin1Char('/');
    put("plain", QStringLiteral("1.msg"), archived("Plans", "merger"));
    // Two rounds check that the refusal repeats and that the first round left no flag file behind.
    for (int round = 0; round < 2; ++round) {
        m_view->reportLines.clear();
        pass();
        EXPECT_EQ(QDir(plain).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("1.msg")})
            << "nothing disposed of, no flag file left";
        ASSERT_EQ(m_view->reportLines.size(), 1);
        // The directory is quoted with the slash appended when the setting was made.
        EXPECT_TRUE(m_view->reportLines[0].contains(
            QStringLiteral("processing 0 messages from %1/. Skipped: its file system cannot keep the marks").arg(plain)))
            << m_view->reportLines[0].toStdString();
    }
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(ReadSetting(QStringLiteral("TALVO-Options"), QStringLiteral("TotalNumberOfMessagesProcessed"), 0),
              QStringLiteral("0"));
}

// A subdirectory and a symbolic link to 1.msg sit beside it; only the regular file counts, and
// only one alert is sent.
TEST_F(ScanPassTest, OnlyRegularFilesCountAsMessages) {
    gSettings.ProcessOutnDirectory = false;
    put("in", QStringLiteral("1.msg"), archived("Plans", "merger"));
    ASSERT_TRUE(QDir().mkpath(homePath(QStringLiteral("in/subdirectory"))));
    ASSERT_TRUE(QFile::link(homePath(QStringLiteral("in/1.msg")), homePath(QStringLiteral("in/link.msg"))));
    pass();
    ASSERT_EQ(m_view->reportLines.size(), 1);
    EXPECT_TRUE(m_view->reportLines[0].contains(QStringLiteral(" processing 1 messages from ")))
        << m_view->reportLines[0].toStdString();
    EXPECT_TRUE(m_view->message.startsWith(QStringLiteral("TALVO processed 1 messages in ")));
    EXPECT_EQ(alerts().size(), 1u);
}

TEST_F(ScanPassTest, AFileLargerThanTwoGigabytesIsSearchedAndLoaded) {
    gSettings.ProcessOutnDirectory = false;
    // Attachments are off so the sparse file is not attached to the alert.
    gSettings.ForwardAttachments = false;
    const QString path = homePath(QStringLiteral("in/huge.msg"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A sparse file: 2 GiB of nothing, then the archived message.
        ASSERT_TRUE(f.seek((qint64(2) << 30) + 7));
        const QByteArray message = archived("Huge", "merger");
        ASSERT_EQ(f.write(message), message.size());
    }
    pass();
    const auto sent = alerts();
    ASSERT_EQ(sent.size(), 1u);
    // The alert quotes the subject, which shows the headers after that large offset were loaded.
    EXPECT_TRUE(sent[0].body.contains(QStringLiteral("Subject:\tHuge"))) << sent[0].body.toStdString();
    EXPECT_TRUE(files("in").isEmpty());
}

} // namespace
} // namespace talvo::test
