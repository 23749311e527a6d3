// SPDX-License-Identifier: GPL-3.0-or-later
// Whole passes over messages that hide a word from the raw bytes, with the built-in "Local Outbox"
// profile: every alert is a file in outbox/ of the home directory.
#include "mail/modCDOParts.h"
#include "outside/Cp1252.h"
#include "outside/ParsedMessage.h"
#include "scan/DecodedText.h"
#include "scan/ScanPass.h"
#include "support/HiddenWords.h"
#include "support/TalvoTest.h"

#include <QDir>

namespace talvo::test {
namespace {

// The explicit length of 19 keeps the embedded zero byte, where QByteArray would otherwise stop
// reading the literal. Every message in these tests is written after this prefix.
const QByteArray kGatewayPrefix = QByteArray("\x01\x00\x07gateway-archive\xff", 19) + "EwLs";

class DecodedSearchTest : public TalvoTest {
protected:
    void SetUp() override {
        TalvoTest::SetUp();
        // The view context is set up before the settings and words, and TearDown resets it only
        // after LogoffSession.
        m_viewContext.emplace(home(), &m_dialogs, &m_view);
        for (const char* d : {"in", "held", "work", "outbox"})
            ASSERT_TRUE(QDir().mkpath(homePath(QString::fromLatin1(d))));
        gWorkDir = homePath(QStringLiteral("work/"));
        gSettings.InboundEmailDirectory = homePath(QStringLiteral("in/"));
        gSettings.MoveToDirectoryIn = homePath(QStringLiteral("held/"));
        gSettings.ProcessInDirectory = true;
        gSettings.MessageForwardTo = QStringLiteral("audit@example.org");
        gSettings.ProfileName = QStringLiteral("Local Outbox");
        gSettings.SendLogEvents = false;
        for (const HiddenWord& c : hiddenWordCases()) {
            WordRecord r;
            r.setWord(QString::fromUtf8(c.word).replace(QLatin1Char(' '), gFieldSeparator));
            r.setForward(QStringLiteral("legal@example.org"));
            r.Active = true;
            gCriticalWords.push_back(r);
        }
        // The count holds the last index rather than the size: three words give 2.
        gCriticalWordCount = static_cast<qint32>(gCriticalWords.size()) - 1;
    }
    void TearDown() override {
        LogoffSession();
        m_viewContext.reset();
        TalvoTest::TearDown();
    }

    struct Alert {
        QString to;
        QString body;
    };
    // Runs one pass over `message`, archived, and returns the alerts it sent.
    std::vector<Alert> passOver(const QByteArray& message) {
        // The outbox is emptied first, so only alerts from this pass are read back.
        QDir outbox(homePath(QStringLiteral("outbox")));
        for (const QString& name : outbox.entryList(QDir::Files))
            outbox.remove(name);
        writeFile(homePath(QStringLiteral("in/m.msg")), kGatewayPrefix + message);
        gCancel = false;
        LogonSession();
        // A logon that sets gCancel would leave the pass with nothing to scan.
        EXPECT_FALSE(gCancel);
        m_pass.RunScanPass();
        LogoffSession();
        EXPECT_FALSE(QFile::exists(homePath(QStringLiteral("in/m.msg")))) << "the file was audited and moved";
        // Clearing held/ after each pass lets the next pass move its file into an empty directory.
        QDir(homePath(QStringLiteral("held"))).removeRecursively();
        QDir().mkpath(homePath(QStringLiteral("held")));
        std::vector<Alert> alerts;
        // Only .eml files count as alerts. Sorting by name gives a stable order, which the
        // several-words test relies on for table order.
        for (const QString& name : outbox.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
            ParsedMessage m;
            m.Decode(1, 0, fromCp1252(readFile(outbox.filePath(name))));
            alerts.push_back({m.toText().value_or(QString()), m.bodyText()});
        }
        return alerts;
    }

    HeadlessView m_view;
    std::optional<ScopedAppContext> m_viewContext;
    ScanPass m_pass;
};

TEST_F(DecodedSearchTest, EachHiddenWordGivesOneAlertWithItsEvidence) {
    for (const HiddenWord& c : hiddenWordCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<Alert> alerts = passOver(c.message);
        // alertsDecoded is the expected alert count with the decoded search on. Cases expecting
        // zero skip the body checks.
        ASSERT_EQ(int(alerts.size()), c.alertsDecoded);
        if (alerts.empty())
            continue;
        const QString body = alerts.front().body;
        const QString word = QString::fromUtf8(c.word).trimmed();
        EXPECT_TRUE(body.contains(QStringLiteral("Word found: ") + QString::fromUtf8(c.word))) << body.toStdString();
        const QString where =
            QStringLiteral("Found \"%1\" in %2:").arg(QString::fromUtf8(c.word), QString::fromUtf8(c.where));
        const qsizetype evidence = body.indexOf(where);
        ASSERT_GE(evidence, 0) << body.toStdString();
        // The excerpt is searched from the evidence line onward, so the same text appearing
        // earlier, such as in the word line, does not count.
        const qsizetype excerpt = body.indexOf(QString::fromUtf8(c.excerpt), evidence);
        EXPECT_GT(excerpt, evidence) << body.toStdString();
        EXPECT_LT(excerpt, body.indexOf(QString::fromLatin1(kSignatureLine)))
            << "the evidence stands above the signature";
        EXPECT_EQ(alerts.front().to, QStringLiteral("legal@example.org"));
        // The trimmed word is only checked to be non-empty, so the table cannot hold a blank word.
        EXPECT_FALSE(word.isEmpty());
    }
}

TEST_F(DecodedSearchTest, WithoutTheDecodedSearchOnlyRawBytesGiveAlerts) {
    // With the decoded search off, each case must give alertsRawOnly alerts, the number its raw
    // bytes alone reveal.
    gSettings.SearchDecodedText = false;
    for (const HiddenWord& c : hiddenWordCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(int(passOver(c.message).size()), c.alertsRawOnly);
    }
}

TEST_F(DecodedSearchTest, WithoutEvidenceTheAlertNamesNoPlace) {
    // Without evidence the alert still names the word but gives no "Found" line. The first case's
    // word is merger.
    gSettings.IncludeEvidence = false;
    const std::vector<Alert> alerts = passOver(hiddenWordCases().front().message);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_FALSE(alerts.front().body.contains(QStringLiteral("Found \""))) << alerts.front().body.toStdString();
    EXPECT_TRUE(alerts.front().body.contains(QStringLiteral("Word found: merger")));
}

TEST_F(DecodedSearchTest, SeveralWordsInOneFileGiveOneAlertEachInTableOrder) {
    // "merger" (first in the table) only decoded, "dividend" raw, both in one file: two alerts,
    // the first for the first word of the table.
    const QByteArray message =
        hiddenHeaders("The dividend", "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n") +
        base64Lines("The merger and the merger again.\r\n");
    const std::vector<Alert> alerts = passOver(message);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_TRUE(alerts[0].body.contains(QStringLiteral("Word found: merger")));
    EXPECT_TRUE(alerts[1].body.contains(QStringLiteral("Word found: dividend")));
    // Dividend is found in the raw bytes, so its evidence names the Subject header rather than a
    // decoded part.
    EXPECT_TRUE(alerts[1].body.contains(QStringLiteral("Found \"dividend\" in the Subject header:")))
        << alerts[1].body.toStdString();
}

TEST(HtmlToTextTest, ShowsWhatABrowserShows) {
    const struct {
        const char* html;
        const char* text;
    } cases[] = {
        {"confi<b></b>dential", "confidential"},
        {"a<br>b<p>c</p>", "a\nb\nc\n"},
        {"&lt;tag&gt; &amp; &quot;q&quot; &#65;&#x42; &Uuml;ber&nbsp;x", "<tag> & \"q\" AB \xC3\x9C"
                                                                         "ber x"},
        {"&unknown; &#xZZ; & alone", "&unknown; &#xZZ; & alone"},
        {"x<script>secret()</script>y<style>p{}</style>z<!-- hidden -->!", "xyz!"},
        {"<a href=\"x>y\">link</a>", "link"},
        {"1 < 2", "1 < 2"},
        {"<td>tree</td><td>house</td>", "\ntree\n\nhouse\n"},
        {"cut <b", "cut "},
    };
    // The cases cover these rules: tags vanish without leaving a space, while br, p and td give
    // line breaks. Known and numeric entities are decoded, and unknown or malformed ones stay as
    // written. Script, style and comment contents are dropped. A '>' inside a quoted attribute
    // does not end the tag. A bare '<' before a space is kept, and an unfinished tag at the end is
    // cut.
    for (const auto& c : cases)
        EXPECT_EQ(htmlToText(QString::fromUtf8(c.html)), QString::fromUtf8(c.text)) << c.html;
}

TEST(MayHideWordsTest, OnlyPlainAsciiMailNeedsNoDecoding) {
    const struct {
        const char* message;
        bool hides;
    } cases[] = {
        {"Subject: hi\r\n\r\nplain text\r\n", false},
        {"Subject: =?utf-8?q?hi?=\r\n\r\nx\r\n", true},
        {"Content-Transfer-Encoding: BASE64\r\n\r\nx\r\n", true},
        {"Content-Transfer-Encoding: Quoted-Printable\r\n\r\nx\r\n", true},
        {"Content-Type: TEXT/HTML\r\n\r\nx\r\n", true},
        {"Content-Type: message/rfc822\r\n\r\nx\r\n", true},
        {"Content-Disposition: attachment; filename=a.txt\r\n\r\nx\r\n", true},
        {"Subject: caf\xC3\xA9\r\n\r\nx\r\n", true},
    };
    // Any encoded-word header, base64 or quoted-printable encoding, HTML, embedded message,
    // attachment or non-ASCII byte means a word may hide. Header values match in any letter case,
    // and only the plain ASCII message gives false.
    for (const auto& c : cases)
        EXPECT_EQ(mayHideWords(QByteArrayView(c.message)), c.hides) << c.message;
}

} // namespace
} // namespace talvo::test
