// SPDX-License-Identifier: GPL-3.0-or-later
// The private scratch folder (SpecialFolder -3).

#include "outside/FileTestSupport.h"
#include "outside/Stamina.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::test {
namespace {

// Sets or unsets an environment variable for the life of the object.
class EnvironmentOverride {
public:
    // The current value is saved before the override is applied, so the destructor can put it
    // back. A nullopt value unsets the variable, while an empty QString sets it to an empty value;
    // the tests need both cases.
    EnvironmentOverride(const char* name, const std::optional<QString>& value) : m_name(name) {
        if (qEnvironmentVariableIsSet(name))
            m_saved = qgetenv(name);
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }
    // Each override saves whatever the one before it left. Nested overrides of the same name
    // therefore unwind correctly only in reverse order of creation, which scoped locals give.
    ~EnvironmentOverride() {
        if (m_saved)
            qputenv(m_name, *m_saved);
        else
            qunsetenv(m_name);
    }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; every caller passes a string
    // literal.
    const char* m_name;
    std::optional<QByteArray> m_saved;
};

// lstat reports a symbolic link's own mode rather than its target's. The mask keeps the permission
// and special bits, so results compare directly with 0700. On failure the expectation is recorded
// and the zeroed struct yields 0.
mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(lstat(native(path).constData(), &st), 0) << str(path);
    return st.st_mode & 07777;
}

class SpecialFolderTest : public ::testing::Test {
protected:
    // The fallback folder is talvo-<effective uid> inside the scratch folder, e.g. talvo-1000 for
    // uid 1000.
    QString ownFolder() const { return m_tmp.file(QStringLiteral("talvo-%1").arg(geteuid())); }

    ScratchDir m_tmp;
    // Declared after m_tmp, so it is built once m_tmp has a path. It is destroyed first, restoring
    // TMPDIR before the scratch folder goes.
    EnvironmentOverride m_tmpdir{"TMPDIR", m_tmp.path()};
};

TEST_F(SpecialFolderTest, OnlyCodeMinusThreeIsKnown) {
    EnvironmentOverride runtime("XDG_RUNTIME_DIR", m_tmp.path());
    // Even with a usable runtime directory, every code other than -3 yields an empty result.
    for (const qint32 code : {0, 1, -1, -2, -4, 455})
        EXPECT_TRUE(SpecialFolder(code).isEmpty()) << "code " << code;
    EXPECT_FALSE(SpecialFolder(-3).isEmpty());
}

TEST_F(SpecialFolderTest, RuntimeDirectoryWhenItIsUsable) {
    ScratchDir runtimeDir;
    struct Case {
        const char* what;
        std::optional<QString> runtime;
        QString expected;
    };
    // A runtime directory is taken only when it is set, non-empty, existing and absolute. The
    // result ends in exactly one separator, whether or not the variable already had one. Otherwise
    // the result is the own folder under TMPDIR.
    const Case cases[] = {
        {"runtime directory", runtimeDir.path(), runtimeDir.path() + QLatin1Char('/')},
        {"runtime directory with its separator", runtimeDir.path() + QLatin1Char('/'),
         runtimeDir.path() + QLatin1Char('/')},
        {"unset", std::nullopt, ownFolder() + QLatin1Char('/')},
        {"empty", QString(), ownFolder() + QLatin1Char('/')},
        {"missing directory", runtimeDir.file(QStringLiteral("gone")), ownFolder() + QLatin1Char('/')},
        {"relative path", QStringLiteral("run"), ownFolder() + QLatin1Char('/')},
    };
    // The override lives for one iteration, so each case starts from the fixture's environment.
    for (const Case& c : cases) {
        EnvironmentOverride runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(SpecialFolder(-3), c.expected) << c.what;
    }
}

TEST_F(SpecialFolderTest, OwnFolderIsCreatedPrivate) {
    EnvironmentOverride runtime("XDG_RUNTIME_DIR", std::nullopt);
    const QString folder = SpecialFolder(-3);
    ASSERT_EQ(folder, ownFolder() + QLatin1Char('/'));
    EXPECT_TRUE(QFileInfo(ownFolder()).isDir());
    EXPECT_EQ(modeOf(ownFolder()), 0700u);
    EXPECT_EQ(SpecialFolder(-3), folder) << "the second call takes the same folder";
}

TEST_F(SpecialFolderTest, OwnFolderWithAWiderModeIsClosedAgain) {
    EnvironmentOverride runtime("XDG_RUNTIME_DIR", std::nullopt);
    ASSERT_EQ(mkdir(native(ownFolder()).constData(), 0700), 0);
    // The chmod sets 0777 exactly, whatever the umask did to mkdir's mode.
    ASSERT_EQ(chmod(native(ownFolder()).constData(), 0777), 0);
    EXPECT_EQ(SpecialFolder(-3), ownFolder() + QLatin1Char('/'));
    EXPECT_EQ(modeOf(ownFolder()), 0700u);
}

TEST_F(SpecialFolderTest, SomethingElseInItsPlaceIsRefused) {
    EnvironmentOverride runtime("XDG_RUNTIME_DIR", std::nullopt);
    const QString elsewhere = m_tmp.mkdir(QStringLiteral("elsewhere"));
    ASSERT_EQ(chmod(native(elsewhere).constData(), 0755), 0);

    // The link points at a real 0755 directory. The call must refuse it rather than follow it and
    // change the target's mode.
    ASSERT_EQ(symlink(native(elsewhere).constData(), native(ownFolder()).constData()), 0);
    EXPECT_TRUE(SpecialFolder(-3).isEmpty()) << "a symbolic link";
    EXPECT_EQ(modeOf(elsewhere), 0755u) << "the link's target is not touched";
    ASSERT_EQ(unlink(native(ownFolder()).constData()), 0);

    ASSERT_TRUE(writeBytes(ownFolder(), "file"));
    EXPECT_TRUE(SpecialFolder(-3).isEmpty()) << "a regular file";
}

TEST_F(SpecialFolderTest, FolderOfAnotherUserIsRefused) {
    // Handing a folder to another uid needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    EnvironmentOverride runtime("XDG_RUNTIME_DIR", std::nullopt);
    ASSERT_EQ(mkdir(native(ownFolder()).constData(), 0700), 0);
    ASSERT_EQ(chown(native(ownFolder()).constData(), 65534, 65534), 0);
    EXPECT_TRUE(SpecialFolder(-3).isEmpty());

    // Once the foreign own folder is removed, a runtime directory owned by another uid is skipped.
    // The own folder is then created afresh.
    ScratchDir runtimeDir;
    ASSERT_EQ(chown(native(runtimeDir.path()).constData(), 65534, 65534), 0);
    ASSERT_EQ(rmdir(native(ownFolder()).constData()), 0);
    EnvironmentOverride foreignRuntime("XDG_RUNTIME_DIR", runtimeDir.path());
    EXPECT_EQ(SpecialFolder(-3), ownFolder() + QLatin1Char('/')) << "another user's runtime directory is passed over";
}

} // namespace
} // namespace talvo::test
