// SPDX-License-Identifier: GPL-3.0-or-later
// Moving files into a holding directory (DxMoveFile) and its copying path.

#include "outside/FileTestSupport.h"
#include "outside/Stamina.h"
#include "outside/StaminaDetail.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::test {
namespace {

using Mover = std::function<DxMoveResult(const QString&, const QString&)>;

// Runs each move test against both the public DxMoveFile and detail::moveByCopy through the
// kMovers table, so the rename path and the copying path must meet the same rules. Each test
// builds a fresh ScratchDir with an "in" source folder and a "hold" target folder and moves a
// file. It then checks the DxMoveResult code and destination, the bytes at the destination, that
// the source is gone, and that no leftover file sits in the target folder. A clash with an
// existing name is settled through the numbered names of detail::clashName, which is also tested
// on its own. The read-only folder case uses only moveByCopy, and the self-move and
// cross-file-system cases use only DxMoveFile.
struct NamedMover {
    const char* name;
    Mover move;
};

// The public move (a rename on one file system) and the copying path it takes across file systems.
const NamedMover kMovers[] = {
    {"DxMoveFile", [](const QString& s, const QString& d) { return DxMoveFile(s, d, 0); }},
    {"moveByCopy", [](const QString& s, const QString& d) { return detail::moveByCopy(s, d); }},
};

// Uses lstat, so for a symbolic link it reports the link itself; a failed call is recorded as a
// test failure and the zeroed struct is returned.
struct stat statOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(lstat(native(path).constData(), &st), 0) << str(path);
    return st;
}

// An n of 1 leaves the name unchanged, and a higher n goes in as " (n)" before the last dot, so
// "a.tar.gz" gets it before ".gz". A name whose only dot leads, like ".profile", counts as having
// no extension, and a trailing dot stays after the number.
TEST(ClashName, NumbersBeforeTheExtension) {
    struct Case {
        const char* name;
        int n;
        const char* expected;
    };
    const Case cases[] = {
        {"a.msg", 1, "a.msg"},
        {"a.msg", 2, "a (2).msg"},
        {"a.msg", 13, "a (13).msg"},
        {"noext", 2, "noext (2)"},
        {".profile", 2, ".profile (2)"},
        {"a.tar.gz", 2, "a.tar (2).gz"},
        {"trailing.", 2, "trailing (2)."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::clashName(QLatin1String(c.name), c.n), QLatin1String(c.expected)) << c.name << " " << c.n;
}

// The plain case: with nothing in the way, the returned Destination is exactly the requested path.
TEST(MoveFile, MovesContentAndRemovesTheSource) {
    for (const NamedMover& m : kMovers) {
        ScratchDir dir;
        dir.mkdir(QStringLiteral("in"));
        dir.mkdir(QStringLiteral("hold"));
        const QString from = dir.write(QStringLiteral("in/m.msg"), "message body");
        const DxMoveResult r = m.move(from, dir.file(QStringLiteral("hold/m.msg")));
        EXPECT_EQ(r.Code, 0) << m.name;
        EXPECT_EQ(r.Destination, dir.file(QStringLiteral("hold/m.msg"))) << m.name;
        EXPECT_EQ(readBytes(dir.file(QStringLiteral("hold/m.msg"))), QByteArray("message body")) << m.name;
        EXPECT_FALSE(QFileInfo::exists(from)) << m.name;
        // A single entry also shows that no temporary copy was left beside the result.
        EXPECT_EQ(dir.names(QStringLiteral("hold")), QStringList{QStringLiteral("m.msg")})
            << m.name << ": nothing else is left in the holding directory";
    }
}

// Existing files hold "old <name>" and the moved file holds "new", so any overwrite shows in the
// bytes. In the third case "a.msg" and "a (3).msg" are taken and "a (2).msg" is expected: the
// lowest free number wins, not one past the highest.
TEST(MoveFile, ClashGetsAFreeNameAndTheExistingFilesStayIntact) {
    struct Case {
        const char* name;
        QStringList existing;
        const char* expected;
    };
    const Case cases[] = {
        {"a.msg", {QStringLiteral("a.msg")}, "a (2).msg"},
        {"a.msg", {QStringLiteral("a.msg"), QStringLiteral("a (2).msg")}, "a (3).msg"},
        {"a.msg", {QStringLiteral("a.msg"), QStringLiteral("a (3).msg")}, "a (2).msg"},
        {"noext", {QStringLiteral("noext")}, "noext (2)"},
        {".profile", {QStringLiteral(".profile")}, ".profile (2)"},
        {"x.tar.gz", {QStringLiteral("x.tar.gz")}, "x.tar (2).gz"},
    };
    for (const NamedMover& m : kMovers) {
        for (const Case& c : cases) {
            ScratchDir dir;
            dir.mkdir(QStringLiteral("in"));
            dir.mkdir(QStringLiteral("hold"));
            for (const QString& e : c.existing)
                dir.write(QStringLiteral("hold/") + e, "old " + e.toUtf8());
            const QString from = dir.write(QStringLiteral("in/") + QLatin1String(c.name), "new");
            const DxMoveResult r = m.move(from, dir.file(QStringLiteral("hold/") + QLatin1String(c.name)));
            const QString expected = dir.file(QStringLiteral("hold/") + QLatin1String(c.expected));
            EXPECT_EQ(r.Code, 0) << m.name << " " << c.expected;
            EXPECT_EQ(r.Destination, expected) << m.name << " " << c.expected;
            EXPECT_EQ(readBytes(expected), QByteArray("new")) << m.name << " " << c.expected;
            for (const QString& e : c.existing)
                EXPECT_EQ(readBytes(dir.file(QStringLiteral("hold/") + e)), "old " + e.toUtf8())
                    << m.name << " " << c.expected << ": " << str(e) << " is untouched";
            // One entry more than before: the moved file and nothing else.
            EXPECT_EQ(dir.names(QStringLiteral("hold")).size(), c.existing.size() + 1)
                << m.name << " " << c.expected << ": no temporary file is left";
            EXPECT_FALSE(QFileInfo::exists(from)) << m.name << " " << c.expected;
        }
    }
}

// Each round writes in/m.msg afresh with its round number as content and moves it to the same
// target name, so rounds 0 to 4 land on m.msg, then m (2).msg up to m (5).msg. Reading each
// returned Destination back proves no round overwrote an earlier one.
TEST(MoveFile, RepeatedMovesOfTheSameNameNeverReplaceAnything) {
    for (const NamedMover& m : kMovers) {
        ScratchDir dir;
        dir.mkdir(QStringLiteral("in"));
        dir.mkdir(QStringLiteral("hold"));
        QStringList destinations;
        for (int i = 0; i < 5; ++i) {
            const QString from = dir.write(QStringLiteral("in/m.msg"), QByteArray::number(i));
            const DxMoveResult r = m.move(from, dir.file(QStringLiteral("hold/m.msg")));
            // ASSERT ends the whole test here, since later rounds would read destinations that
            // were never filled.
            ASSERT_EQ(r.Code, 0) << m.name << " move " << i;
            destinations << r.Destination;
        }
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(readBytes(destinations[i]), QByteArray::number(i)) << m.name << " " << str(destinations[i]);
        EXPECT_EQ(dir.names(QStringLiteral("hold")),
                  (QStringList{QStringLiteral("m (2).msg"), QStringLiteral("m (3).msg"), QStringLiteral("m (4).msg"),
                               QStringLiteral("m (5).msg"), QStringLiteral("m.msg")}))
            << m.name;
    }
}

// Mode 0440 makes the source read-only, and the move must still carry that mode. The access and
// modification times differ, so the mtime check cannot pass by reading the wrong field.
TEST(MoveFile, AttributesModeAndModificationTimeTravelWithTheFile) {
    for (const NamedMover& m : kMovers) {
        ScratchDir dir;
        // GTEST_SKIP ends the whole test, for both movers, not just this round.
        if (!userXattrsSupported(dir.path()))
            GTEST_SKIP() << "the temporary directory's file system keeps no user extended attributes";
        dir.mkdir(QStringLiteral("in"));
        dir.mkdir(QStringLiteral("hold"));
        const QString from = dir.write(QStringLiteral("in/m.msg"), "body");
        ASSERT_TRUE(setStoredAttribute(from, "34")); // Hidden | Archive
        ASSERT_EQ(chmod(native(from).constData(), 0440), 0);
        // utimensat takes the access time first and the modification time second.
        const struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, native(from).constData(), times, 0), 0);

        const DxMoveResult r = m.move(from, dir.file(QStringLiteral("hold/m.msg")));
        ASSERT_EQ(r.Code, 0) << m.name;
        EXPECT_EQ(storedAttribute(r.Destination), QByteArray("34")) << m.name;
        const struct stat st = statOf(r.Destination);
        // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file-type
        // bits.
        EXPECT_EQ(st.st_mode & 07777, 0440u) << m.name;
        EXPECT_EQ(st.st_mtim.tv_sec, 1234567890) << m.name;
    }
}

// For every failure both movers must report a nonzero code and an empty Destination. They must
// also leave "in" with the same entries and m.msg with its bytes, and put nothing in "hold".
TEST(MoveFile, FailuresLeaveTheSourceWhereItWas) {
    struct Case {
        const char* what;
        const char* source;
        const char* destination;
        int code;
    };
    const Case cases[] = {
        {"missing source", "in/missing.msg", "hold/missing.msg", ENOENT},
        {"missing destination directory", "in/m.msg", "nowhere/m.msg", ENOENT},
        {"destination directory is a file", "in/m.msg", "in/m.msg/m.msg", ENOTDIR},
        {"source is a directory", "in/sub", "hold/sub", EISDIR},
        {"source is a symbolic link", "in/link", "hold/link", 0},
        {"destination without a name", "in/m.msg", "hold/", EINVAL},
    };
    for (const NamedMover& m : kMovers) {
        for (const Case& c : cases) {
            ScratchDir dir;
            dir.mkdir(QStringLiteral("in/sub"));
            dir.mkdir(QStringLiteral("hold"));
            dir.write(QStringLiteral("in/m.msg"), "body");
            // The link target is relative, so it resolves to in/m.msg, a regular file; the move is
            // still expected to fail on the link.
            ASSERT_EQ(symlink("m.msg", native(dir.file(QStringLiteral("in/link"))).constData()), 0);
            const QStringList before = dir.names(QStringLiteral("in"));

            const DxMoveResult r = m.move(dir.file(QLatin1String(c.source)), dir.file(QLatin1String(c.destination)));
            EXPECT_NE(r.Code, 0) << m.name << ": " << c.what;
            // A table code of 0 only asks for some nonzero code, as for the symbolic link, where
            // no exact errno is required.
            if (c.code != 0) {
                EXPECT_EQ(r.Code, c.code) << m.name << ": " << c.what;
            }
            EXPECT_TRUE(r.Destination.isEmpty()) << m.name << ": " << c.what;
            EXPECT_EQ(dir.names(QStringLiteral("in")), before) << m.name << ": " << c.what;
            EXPECT_EQ(readBytes(dir.file(QStringLiteral("in/m.msg"))), QByteArray("body")) << m.name << ": " << c.what;
            EXPECT_TRUE(dir.names(QStringLiteral("hold")).isEmpty()) << m.name << ": " << c.what;
        }
    }
}

// Names 1 to 9999 from clashName are all taken, and number 1 is a.msg itself. The move is then
// expected to give up with EEXIST, keep the source and add no file of its own.
TEST(MoveFile, WhenEveryClashNameIsTakenTheMoveFailsAndLeavesNothingBehind) {
    for (const NamedMover& m : kMovers) {
        ScratchDir dir;
        dir.mkdir(QStringLiteral("in"));
        dir.mkdir(QStringLiteral("hold"));
        for (int n = 1; n <= 9999; ++n)
            ASSERT_TRUE(
                writeBytes(dir.file(QStringLiteral("hold/") + detail::clashName(QStringLiteral("a.msg"), n)), ""));
        const QString from = dir.write(QStringLiteral("in/a.msg"), "body");
        const DxMoveResult r = m.move(from, dir.file(QStringLiteral("hold/a.msg")));
        EXPECT_EQ(r.Code, EEXIST) << m.name;
        EXPECT_TRUE(r.Destination.isEmpty()) << m.name;
        EXPECT_EQ(readBytes(from), QByteArray("body")) << m.name;
        EXPECT_EQ(dir.names(QStringLiteral("hold")).size(), 9999) << m.name << ": no temporary file is left";
    }
}

// With "hold" set to 0555 the copy cannot create its file there, and the test wants the source
// kept and "hold" still empty.
TEST(MoveFile, CopyIntoAFolderWithoutWriteAccessLeavesNothingBehind) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes regardless of folder permissions";
    ScratchDir dir;
    dir.mkdir(QStringLiteral("in"));
    dir.mkdir(QStringLiteral("hold"));
    const QString from = dir.write(QStringLiteral("in/m.msg"), "body");
    ASSERT_EQ(chmod(native(dir.file(QStringLiteral("hold"))).constData(), 0555), 0);
    const DxMoveResult r = detail::moveByCopy(from, dir.file(QStringLiteral("hold/m.msg")));
    // Write access comes back straight after the call, so the scratch directory can be removed
    // whatever the checks find.
    chmod(native(dir.file(QStringLiteral("hold"))).constData(), 0755);
    EXPECT_NE(r.Code, 0);
    EXPECT_EQ(readBytes(from), QByteArray("body"));
    EXPECT_TRUE(dir.names(QStringLiteral("hold")).isEmpty());
}

// The "/./" spelling names the same file through a different path string, and the move must
// succeed without making a " (2)" copy or losing the content.
TEST(MoveFile, MoveOntoItselfChangesNothing) {
    ScratchDir dir;
    const QString file = dir.write(QStringLiteral("m.msg"), "body");
    const DxMoveResult r = DxMoveFile(file, dir.path() + QStringLiteral("/./m.msg"), 0);
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(dir.names(), QStringList{QStringLiteral("m.msg")});
    EXPECT_EQ(readBytes(file), QByteArray("body"));
}

// The real thing: a move from the temporary directory to /dev/shm when that is another file system.
TEST(MoveFile, AcrossFileSystems) {
    ScratchDir dir;
    // QTemporaryDir replaces the XXXXXX with a unique suffix and removes the folder when the test
    // ends.
    QTemporaryDir other(QStringLiteral("/dev/shm/talvo-move-test-XXXXXX"));
    if (!other.isValid())
        GTEST_SKIP() << "no /dev/shm to move to";
    const struct stat here = statOf(dir.path());
    const struct stat there = statOf(other.path());
    // Equal st_dev values mean one file system, where the copying path would not be exercised.
    if (here.st_dev == there.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system as the temporary directory";

    const QString from = dir.write(QStringLiteral("m.msg"), QByteArray(300000, 'q'));
    const bool attributes = userXattrsSupported(dir.path()) && userXattrsSupported(other.path());
    if (attributes) {
        ASSERT_TRUE(markHidden(from));
    }
    // An existing m.msg on the far side forces the copy to pick the clash name m (2).msg.
    writeBytes(other.path() + QStringLiteral("/m.msg"), "already there");

    const DxMoveResult r = DxMoveFile(from, other.path() + QStringLiteral("/m.msg"), 0);
    ASSERT_EQ(r.Code, 0);
    EXPECT_EQ(r.Destination, other.path() + QStringLiteral("/m (2).msg"));
    EXPECT_EQ(readBytes(r.Destination), QByteArray(300000, 'q'));
    EXPECT_EQ(readBytes(other.path() + QStringLiteral("/m.msg")), QByteArray("already there"));
    EXPECT_FALSE(QFileInfo::exists(from));
    if (attributes) {
        // markHidden stores what storedAttribute reads back as "2", and the copy must carry it to
        // the other file system.
        EXPECT_EQ(storedAttribute(r.Destination), QByteArray("2"));
    }
    QDir d(other.path());
    // Two entries: the file that was already there and the moved copy.
    EXPECT_EQ(d.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2)
        << "no temporary file is left";
}

} // namespace
} // namespace talvo::test
