// SPDX-License-Identifier: GPL-3.0-or-later
// Deleting files by name or pattern (DxKillFiles).

#include "outside/FileTestSupport.h"
#include "outside/Stamina.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::test {
namespace {

// A work folder with every kind of entry, and a file outside it that a link points to.
class KillFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!userXattrsSupported(m_root->path()))
            GTEST_SKIP() << "the temporary directory's file system keeps no user extended attributes";
        populate();
    }

    void populate() {
        m_target = m_root->write(QStringLiteral("target.txt"), "keep me");
        m_root->mkdir(QStringLiteral("work"));
        m_root->write(QStringLiteral("work/a.txt"));
        m_root->write(QStringLiteral("work/b.msg"));
        m_root->write(QStringLiteral("work/noext"));
        m_root->write(QStringLiteral("work/.dot"));
        ASSERT_TRUE(markHidden(m_root->write(QStringLiteral("work/claimed.txt"))));
        const QString readOnly = m_root->write(QStringLiteral("work/readonly.txt"));
        ASSERT_EQ(chmod(native(readOnly).constData(), 0444), 0);
        m_root->mkdir(QStringLiteral("work/sub.txt"));
        m_root->write(QStringLiteral("work/sub.txt/inner.txt"));
        ASSERT_EQ(symlink(native(m_target).constData(), native(work(QStringLiteral("link.txt"))).constData()), 0);
    }

    // Starts over in a fresh folder.
    void renew() {
        m_root = std::make_unique<ScratchDir>();
        populate();
    }

    QString work(const QString& name = QString()) const {
        return m_root->file(QStringLiteral("work")) + (name.isEmpty() ? QString() : QLatin1Char('/') + name);
    }

    std::unique_ptr<ScratchDir> m_root = std::make_unique<ScratchDir>();
    QString m_target;
};

TEST_F(KillFilesTest, DeletesMatchingFilesHiddenOnesIncludedButNoDirectory) {
    struct Case {
        const char* what;
        const char* pattern; // relative to the work folder
        QStringList remaining;
    };
    const QStringList all = {QStringLiteral(".dot"),         QStringLiteral("a.txt"),    QStringLiteral("b.msg"),
                             QStringLiteral("claimed.txt"),  QStringLiteral("link.txt"), QStringLiteral("noext"),
                             QStringLiteral("readonly.txt"), QStringLiteral("sub.txt")};
    const Case cases[] = {
        {"star dot star", "*.*", {QStringLiteral("sub.txt")}},
        {"star", "*", {QStringLiteral("sub.txt")}},
        {"by extension",
         "*.txt",
         {QStringLiteral(".dot"), QStringLiteral("b.msg"), QStringLiteral("noext"), QStringLiteral("sub.txt")}},
        {"single character",
         "?.msg",
         {QStringLiteral(".dot"), QStringLiteral("a.txt"), QStringLiteral("claimed.txt"), QStringLiteral("link.txt"),
          QStringLiteral("noext"), QStringLiteral("readonly.txt"), QStringLiteral("sub.txt")}},
        {"plain name",
         "b.msg",
         {QStringLiteral(".dot"), QStringLiteral("a.txt"), QStringLiteral("claimed.txt"), QStringLiteral("link.txt"),
          QStringLiteral("noext"), QStringLiteral("readonly.txt"), QStringLiteral("sub.txt")}},
        {"plain name of a hidden file",
         "claimed.txt",
         {QStringLiteral(".dot"), QStringLiteral("a.txt"), QStringLiteral("b.msg"), QStringLiteral("link.txt"),
          QStringLiteral("noext"), QStringLiteral("readonly.txt"), QStringLiteral("sub.txt")}},
        {"nothing matches", "*.zip", all},
        {"missing plain name", "nothing.txt", all},
    };
    for (const Case& c : cases) {
        renew();
        EXPECT_EQ(DxKillFiles(work(QLatin1String(c.pattern)), 1), 0) << c.what;
        EXPECT_EQ(m_root->names(QStringLiteral("work")), c.remaining) << c.what;
        EXPECT_EQ(m_root->names(QStringLiteral("work/sub.txt")), QStringList{QStringLiteral("inner.txt")}) << c.what;
        EXPECT_EQ(readBytes(m_target), QByteArray("keep me")) << c.what << ": the link's target stays";
    }
}

TEST_F(KillFilesTest, WhatCannotBeDeletedIsReported) {
    EXPECT_NE(DxKillFiles(work(QStringLiteral("sub.txt")), 1), 0) << "a plain path naming a directory";
    EXPECT_TRUE(QFileInfo(work(QStringLiteral("sub.txt"))).isDir());
}

TEST(KillFiles, MissingDirectoryIsNoError) {
    ScratchDir dir;
    EXPECT_EQ(DxKillFiles(dir.file(QStringLiteral("missing/*.*")), 1), 0);
    EXPECT_EQ(DxKillFiles(dir.file(QStringLiteral("missing/file")), 1), 0);
    EXPECT_EQ(DxKillFiles(QString(), 1), 0);
}

TEST(KillFiles, BareWildcardIsRefusedRatherThanAppliedToTheCurrentDirectory) {
    ScratchDir dir;
    dir.write(QStringLiteral("precious.txt"));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const qint32 star = DxKillFiles(QStringLiteral("*"), 1);
    const qint32 starDotStar = DxKillFiles(QStringLiteral("*.*"), 1);
    ASSERT_TRUE(QDir::setCurrent(before));
    EXPECT_NE(star, 0);
    EXPECT_NE(starDotStar, 0);
    EXPECT_EQ(dir.names(), QStringList{QStringLiteral("precious.txt")});
}

TEST(KillFiles, FileInAFolderWithoutWriteAccessIsReported) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root deletes regardless of folder permissions";
    ScratchDir dir;
    dir.mkdir(QStringLiteral("locked"));
    dir.write(QStringLiteral("locked/a.txt"));
    ASSERT_EQ(chmod(native(dir.file(QStringLiteral("locked"))).constData(), 0555), 0);
    const qint32 pattern = DxKillFiles(dir.file(QStringLiteral("locked/*.*")), 1);
    const qint32 plain = DxKillFiles(dir.file(QStringLiteral("locked/a.txt")), 1);
    chmod(native(dir.file(QStringLiteral("locked"))).constData(), 0755);
    EXPECT_NE(pattern, 0);
    EXPECT_NE(plain, 0);
    EXPECT_EQ(dir.names(QStringLiteral("locked")), QStringList{QStringLiteral("a.txt")});
}

} // namespace
} // namespace talvo::test
