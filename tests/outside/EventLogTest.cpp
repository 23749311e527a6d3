// SPDX-License-Identifier: GPL-3.0-or-later
// The event log written to its file.

#include "outside/EventLog.h"

#include "outside/FileTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace talvo::test {
namespace {

// TearDown stops the log so a test that fails midway does not leave it running for the next test.
class EventLogTest : public ::testing::Test {
protected:
    void TearDown() override { stopEventLog(); }

    // Reads the whole file and splits it on newlines, dropping empty pieces such as the one after
    // the final newline.
    QStringList lines() const {
        const QString text = QString::fromUtf8(readBytes(m_log));
        return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    ScratchDir m_dir;
    // m_log is built from m_dir, which works because m_dir is declared first and so is constructed
    // first.
    QString m_log = m_dir.file(QStringLiteral("talvo.log"));
};

// Only entries logged between start and stop reach the file. The CR LF inside an entry becomes two
// spaces, keeping it on one line. The levels written are "info" for logEvent, "warning" for
// logDiagnostic and "error" for logError.
TEST_F(EventLogTest, EntriesAreLinesWithTheirLevelOnlyWhileStarted) {
    logEvent(QStringLiteral("before the start"));
    startEventLog(m_log, EventLogMode::File);
    EXPECT_TRUE(eventLogStarted());
    EXPECT_FALSE(eventLogUsesSyslog());
    logEvent(QStringLiteral("first"));
    logEvent(QStringLiteral("two\r\nlines"));
    logDiagnostic(QStringLiteral("waits in the queue"));
    logError(QStringLiteral("set aside"));
    stopEventLog();
    logEvent(QStringLiteral("after the stop"));

    const QStringList got = lines();
    ASSERT_EQ(got.size(), 4) << got.join(QLatin1Char('|')).toStdString();
    const struct {
        int line;
        const char* ending;
    } cases[] = {
        {0, " info first"}, {1, " info two  lines"}, {2, " warning waits in the queue"}, {3, " error set aside"}};
    for (const auto& c : cases) {
        EXPECT_TRUE(got[c.line].endsWith(QLatin1String(c.ending))) << str(got[c.line]);
        // "2026-12-06T19:50:16 info text": the local date and time first, then the level.
        EXPECT_EQ(got[c.line].indexOf(QLatin1Char(' ')), 19) << str(got[c.line]);
        EXPECT_EQ(got[c.line].at(10), QLatin1Char('T')) << str(got[c.line]);
    }
}

// An existing file keeps its line and gets the new one appended, giving 2 lines. Starting again
// with another path creates a file whose permission bits are exactly 0600.
TEST_F(EventLogTest, FileIsCreatedForItsOwnerOnlyAndAppendedTo) {
    ASSERT_TRUE(writeBytes(m_log, "2020-01-01T00:00:00 earlier\n"));
    startEventLog(m_log, EventLogMode::File);
    logEvent(QStringLiteral("later"));
    EXPECT_EQ(lines().size(), 2);

    const QString fresh = m_dir.file(QStringLiteral("fresh.log"));
    startEventLog(fresh, EventLogMode::File);
    logEvent(QStringLiteral("x"));
    struct stat st {};
    ASSERT_EQ(stat(native(fresh).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
} // namespace talvo::test
