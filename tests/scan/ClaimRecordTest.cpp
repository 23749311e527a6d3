// SPDX-License-Identifier: GPL-3.0-or-later
// The claim record: its text form, and which claims count as made by a copy that is gone.
#include "scan/ClaimRecord.h"

#include "support/TalvoTest.h"

#include <QDateTime>
#include <QProcess>
#include <unistd.h>

namespace talvo::test {
namespace {

// The exact text pins the format as a version marker followed by five tab-separated fields: host,
// process number, boot id, time in seconds and the state as a lower-case word. fromText must read
// that same text back field for field.
TEST(ClaimRecordTest, TextRoundTripsAndForeignTextIsNoRecord) {
    const ClaimRecord claim{QStringLiteral("mailsrv"), 4242, QStringLiteral("0d1f-boot"), 1765000000,
                            ClaimState::Audited};
    const std::optional<ClaimRecord> back = ClaimRecord::fromText(claim.toText());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->host, claim.host);
    EXPECT_EQ(back->pid, claim.pid);
    EXPECT_EQ(back->bootId, claim.bootId);
    EXPECT_EQ(back->time, claim.time);
    EXPECT_EQ(back->state, ClaimState::Audited);
    EXPECT_EQ(claim.toText(), QByteArray("talvo-claim 1\tmailsrv\t4242\t0d1f-boot\t1765000000\taudited"));

    // Each foreign text breaks one rule: empty, a wrong marker, a missing state field, a
    // non-numeric process number or time, an unknown state word, version 2, or a seventh field.
    // Each must give no record rather than a partial one.
    for (const char* text : {"", "2", "talvo-claim 1\thost\t1\tboot\t5", "talvo-claim 1\thost\tx\tboot\t5\tclaimed",
                             "talvo-claim 1\thost\t1\tboot\tlater\tclaimed", "talvo-claim 1\thost\t1\tboot\t5\tdone",
                             "talvo-claim 2\thost\t1\tboot\t5\tclaimed", "talvo-claim 1\thost\t1\tboot\t5\tclaimed\tmore"})
        EXPECT_FALSE(ClaimRecord::fromText(QByteArray(text)).has_value()) << text;
}

TEST(ClaimRecordTest, WhichClaimantsAreGone) {
    // Running /bin/true to completion gives the number of a process that has already ended.
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(ended.waitForFinished(10000));
    const qint64 deadPid = ended.processId();
    const ClaimRecord mine = thisCopysClaim(ClaimState::Claimed);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The parent runs for the whole test, so its number is a live process other than this one.
    const qint64 parent = ::getppid();
    const struct {
        const char* what;
        ClaimRecord claim;
        bool gone;
    } cases[] = {
        {"this process, however old", {mine.host, mine.pid, mine.bootId, now - 100000, ClaimState::Claimed}, false},
        {"a live process of this host", {mine.host, parent, mine.bootId, now, ClaimState::Claimed}, false},
        {"a process that has ended", {mine.host, deadPid, mine.bootId, now, ClaimState::Claimed}, true},
        {"a live number given to a process after the claim", {mine.host, parent, mine.bootId, 1000, ClaimState::Claimed}, true},
        {"an earlier boot of this host", {mine.host, parent, QStringLiteral("older"), now, ClaimState::Claimed}, true},
        {"no process number", {mine.host, 0, mine.bootId, now, ClaimState::Claimed}, true},
        {"another host, within the time-out", {QStringLiteral("other"), 1, QStringLiteral("b"), now - 3599, ClaimState::Claimed}, false},
        {"another host, past the time-out", {QStringLiteral("other"), 1, QStringLiteral("b"), now - 3601, ClaimState::Claimed}, true},
    };
    // The time-out is 3600 seconds, so a claim from another host 3599 seconds old still counts,
    // and one 3601 seconds old is gone. Exactly 3600 is not pinned. A claim time of 1000 lies long
    // before the parent started, so its live number must belong to a later process.
    for (const auto& c : cases)
        EXPECT_EQ(claimantIsGone(c.claim, now, 3600), c.gone) << c.what;
    EXPECT_TRUE(isOwnClaim(mine));
}

} // namespace
} // namespace talvo::test
