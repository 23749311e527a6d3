// SPDX-License-Identifier: GPL-3.0-or-later
// Several copies of the program, as real processes, draining one watched directory at once.
#include "outside/Cp1252.h"
#include "outside/ParsedMessage.h"
#include "support/HeadlessHomeTest.h"

#include <QDir>
#include <QProcess>
#include <QSet>
#include <memory>

namespace talvo::test {
namespace {

class MultiCopyTest : public HeadlessHomeTest {};

TEST_F(MultiCopyTest, ThreeCopiesAlertOnAndMoveEveryFileExactlyOnce) {
    // Each file gets a zero-padded five-digit name, so file 7 becomes archive/00007.msg, and its
    // own "id-N" subject and Message-ID, which the subject set further down uses to tell alerts
    // apart.
    constexpr int kFiles = 2500;
    for (int i = 0; i < kFiles; ++i) {
        const QByteArray id = QByteArray::number(i);
        writeFile(homePath(QStringLiteral("archive/%1.msg").arg(i, 5, 10, QLatin1Char('0'))),
                  "\x01\x02gateway" + QByteArray("EwLs") + "From: a@example.org\r\nTo: b@example.org\r\nSubject: id-" +
                      id + "\r\nMessage-ID: <" + id + "@example.org>\r\n\r\nabout the merger, number " + id + "\r\n");
    }
    // Three copies share the home directory (settings, totals, outbox) and the watched directory.

    int rounds = 0;
    // Whole rounds of three copies repeat while any file is left, capped at 10 so a copy that
    // keeps leaving files cannot loop forever; the expectation after the loop then demands that a
    // single round was enough.
    while (!QDir(homePath(QStringLiteral("archive"))).entryList(QDir::Files | QDir::Hidden).isEmpty() && rounds < 10) {
        ++rounds;
        std::vector<std::unique_ptr<QProcess>> copies;
        for (int c = 0; c < 3; ++c) {
            copies.push_back(std::make_unique<QProcess>());
            start(*copies.back(), {QStringLiteral("--headless"), QStringLiteral("/AUTO")});
        }
        for (auto& p : copies) {
            // Each copy may take up to 300 seconds, and the stderr of a copy that exits non-zero
            // goes into the failure message.
            ASSERT_TRUE(p->waitForFinished(300000));
            EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().constData();
        }
    }
    EXPECT_EQ(rounds, 1) << "one run of the copies drains the directory, batch after batch";

    const QStringList left = QDir(homePath(QStringLiteral("archive"))).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    const QStringList held = QDir(homePath(QStringLiteral("held"))).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(held.size(), kFiles) << "every file moved once: no clash names, none missing";
    // The test treats a '(' in a held name as a renamed clash, which would mean a second arrival
    // under the same name.
    for (const QString& name : held)
        EXPECT_FALSE(name.contains(QLatin1Char('('))) << name.toStdString();

    QSet<QString> subjects;
    int alerts = 0;
    const QDir outbox(homePath(QStringLiteral("outbox")));
    for (const QString& name : outbox.entryList({QStringLiteral("*.eml")}, QDir::Files)) {
        ParsedMessage m;
        m.Decode(1, 0, fromCp1252(readFile(outbox.filePath(name))));
        // The subject is the text after the first "Subject:\t" in the alert body, up to the next
        // newline and trimmed, so a body line "Subject:\tid-42" gives "id-42".
        subjects.insert(m.bodyText().section(QStringLiteral("Subject:\t"), 1).section(QLatin1Char('\n'), 0, 0).trimmed());
        ++alerts;
    }
    EXPECT_EQ(alerts, kFiles) << "one alert a file";
    // Because subjects is a set, one file alerted twice while another is skipped keeps alerts at
    // 2500 but drops this count to 2499.
    EXPECT_EQ(subjects.size(), kFiles) << "no file alerted on twice";

    QProcess total;
    // The total is read by a separate process from the shared home, so it must equal the sum over
    // all three copies.
    start(total, {QStringLiteral("--get"), QStringLiteral("TotalNumberOfMessagesProcessed")});
    ASSERT_TRUE(total.waitForFinished(60000));
    EXPECT_EQ(total.readAllStandardOutput().trimmed(), QByteArray::number(kFiles));
}

} // namespace
} // namespace talvo::test
