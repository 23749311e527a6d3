// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 attribute value of a file: mode, file type, name and the extended attribute.

#include "outside/FileAttributes.h"

#include "outside/FileTestSupport.h"
#include "outside/Stamina.h"

#include <QFileInfo>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::test {
namespace {

class FileAttributesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!userXattrsSupported(m_dir.path()))
            GTEST_SKIP() << "the temporary directory's file system keeps no user extended attributes";
    }

    mode_t modeOf(const QString& path) const {
        struct stat st {};
        EXPECT_EQ(lstat(native(path).constData(), &st), 0);
        return st.st_mode & 07777;
    }

    ScratchDir m_dir;
};

TEST_F(FileAttributesTest, WrittenValuesReadBack) {
    struct Case {
        const char* what;
        quint32 written;
        quint32 read;
    };
    const Case cases[] = {
        {"nothing", 0, attr::Normal},
        {"normal", attr::Normal, attr::Normal},
        {"hidden", attr::Hidden, attr::Hidden},
        {"hidden as the scan adds it to a normal file", attr::Normal + attr::Hidden, attr::Hidden},
        {"hidden and archive", attr::Hidden | attr::Archive, attr::Hidden | attr::Archive},
        {"system", attr::System, attr::System},
        {"read-only", attr::ReadOnly, attr::ReadOnly},
        {"read-only and hidden", attr::ReadOnly | attr::Hidden, attr::ReadOnly | attr::Hidden},
        {"bits that cannot be set are ignored", attr::Compressed | attr::Directory | attr::Temporary | attr::Hidden,
         attr::Hidden},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString file = m_dir.write(QStringLiteral("f%1.msg").arg(++n));
        ASSERT_EQ(chmod(native(file).constData(), 0644), 0);
        EXPECT_TRUE(writeFileAttributes(file, c.written)) << c.what;
        EXPECT_EQ(readFileAttributes(file), std::optional<quint32>(c.read)) << c.what;
    }
}

TEST_F(FileAttributesTest, HiddenIsSetAndClearedAgain) {
    const QString file = m_dir.write(QStringLiteral("m.msg"));
    ASSERT_EQ(readFileAttributes(file), std::optional<quint32>(attr::Normal));
    ASSERT_TRUE(writeFileAttributes(file, attr::Normal + attr::Hidden));
    EXPECT_EQ(readFileAttributes(file), std::optional<quint32>(attr::Hidden));
    EXPECT_EQ(storedAttribute(file), QByteArray("2"));
    ASSERT_TRUE(writeFileAttributes(file, attr::Hidden - attr::Hidden));
    EXPECT_EQ(readFileAttributes(file), std::optional<quint32>(attr::Normal));
    EXPECT_TRUE(storedAttribute(file).isEmpty()) << "no attribute is left behind";
}

TEST_F(FileAttributesTest, ReadOnlyIsTheOwnersWritePermission) {
    const QString file = m_dir.write(QStringLiteral("m.msg"));
    ASSERT_EQ(chmod(native(file).constData(), 0664), 0);
    ASSERT_TRUE(writeFileAttributes(file, attr::ReadOnly));
    EXPECT_EQ(modeOf(file), 0444u) << "nobody may write";
    ASSERT_TRUE(writeFileAttributes(file, attr::Normal));
    EXPECT_EQ(modeOf(file), 0644u) << "the owner may write again";

    ASSERT_EQ(chmod(native(file).constData(), 0400), 0);
    EXPECT_EQ(readFileAttributes(file), std::optional<quint32>(attr::ReadOnly)) << "read from the mode";
}

TEST_F(FileAttributesTest, ReadOnlyFileCanBeHiddenAndStaysReadOnly) {
    const QString file = m_dir.write(QStringLiteral("m.msg"));
    ASSERT_EQ(chmod(native(file).constData(), 0444), 0);
    EXPECT_TRUE(writeFileAttributes(file, attr::ReadOnly | attr::Hidden));
    EXPECT_EQ(readFileAttributes(file), std::optional<quint32>(attr::ReadOnly | attr::Hidden));
    EXPECT_EQ(modeOf(file), 0444u);
    EXPECT_TRUE(writeFileAttributes(file, attr::ReadOnly));
    EXPECT_EQ(readFileAttributes(file), std::optional<quint32>(attr::ReadOnly));
    EXPECT_EQ(modeOf(file), 0444u);
}

TEST_F(FileAttributesTest, NameTypeAndStoredTextDecideTheValue) {
    struct Case {
        const char* what;
        QString path;
        std::optional<quint32> expected;
    };
    const QString dotFile = m_dir.write(QStringLiteral(".profile"));
    const QString directory = m_dir.mkdir(QStringLiteral("sub"));
    const QString hiddenDirectory = m_dir.mkdir(QStringLiteral(".cache"));
    const QString spaced = m_dir.write(QStringLiteral("spaced"));
    ASSERT_TRUE(setStoredAttribute(spaced, " 34\n"));
    const QString garbage = m_dir.write(QStringLiteral("garbage"));
    ASSERT_TRUE(setStoredAttribute(garbage, "hidden"));
    const QString foreign = m_dir.write(QStringLiteral("foreign"));
    ASSERT_TRUE(setStoredAttribute(foreign, "19")); // ReadOnly | Hidden | Directory: only Hidden is kept there
    const QString hiddenTarget = m_dir.write(QStringLiteral("target"));
    ASSERT_TRUE(markHidden(hiddenTarget));
    const QString link = m_dir.file(QStringLiteral("link"));
    ASSERT_EQ(symlink("target", native(link).constData()), 0);

    const Case cases[] = {
        {"dot file", dotFile, attr::Hidden},
        {"directory", directory, attr::Directory},
        {"directory with a trailing separator", directory + QLatin1Char('/'), attr::Directory},
        {"dot directory", hiddenDirectory, attr::Directory | attr::Hidden},
        {"the directory itself as '.'", m_dir.path() + QStringLiteral("/."), attr::Directory},
        {"stored text with blanks", spaced, attr::Hidden | attr::Archive},
        {"stored text that is no number", garbage, attr::Normal},
        {"stored bits that belong to the mode and type", foreign, attr::Hidden},
        {"a link is not followed", link, attr::Normal},
        {"missing file", m_dir.file(QStringLiteral("missing")), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readFileAttributes(c.path), c.expected) << c.what;
}

TEST_F(FileAttributesTest, NothingIsWrittenThroughALinkOrToAMissingFile) {
    const QString target = m_dir.write(QStringLiteral("target"));
    const QString link = m_dir.file(QStringLiteral("link"));
    ASSERT_EQ(symlink("target", native(link).constData()), 0);
    EXPECT_FALSE(writeFileAttributes(link, attr::Hidden));
    EXPECT_EQ(readFileAttributes(target), std::optional<quint32>(attr::Normal));
    EXPECT_FALSE(writeFileAttributes(m_dir.file(QStringLiteral("missing")), attr::Hidden));
    EXPECT_FALSE(QFileInfo::exists(m_dir.file(QStringLiteral("missing"))));
}

TEST_F(FileAttributesTest, StoredBitsOfOpenFiles) {
    const QString file = m_dir.write(QStringLiteral("m.msg"));
    const int fd = open(native(file).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readStoredAttributeBits(fd), 0u) << "none stored yet";
    EXPECT_TRUE(writeStoredAttributeBits(fd, attr::Hidden | attr::System));
    EXPECT_EQ(readStoredAttributeBits(fd), attr::Hidden | attr::System);
    EXPECT_EQ(readFileAttributes(file), std::optional<quint32>(attr::Hidden | attr::System));
    EXPECT_TRUE(writeStoredAttributeBits(fd, attr::ReadOnly | attr::Directory)) << "nothing storable: removed";
    EXPECT_EQ(readStoredAttributeBits(fd), 0u);
    EXPECT_TRUE(storedAttribute(file).isEmpty());
    EXPECT_TRUE(writeStoredAttributeBits(fd, 0)) << "removing what is not there";
    close(fd);
}

} // namespace
} // namespace talvo::test
