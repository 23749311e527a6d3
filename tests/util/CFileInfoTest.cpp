// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/CFileInfo.h"

#include "outside/FileAttributes.h"
#include "outside/Stamina.h"
#include "support/TalvoTest.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <sys/stat.h>

namespace talvo::test {
namespace {

// Makes a directory the current one for the lifetime of the guard.
class CurrentDirectoryGuard {
public:
    // The old directory is saved before switching so the destructor can return to it; m_changed
    // keeps whether the switch worked, since a constructor cannot return it.
    explicit CurrentDirectoryGuard(const QString& directory) : m_previous(QDir::currentPath()) {
        m_changed = QDir::setCurrent(directory);
    }
    // Goes back to the saved directory whether or not the switch succeeded.
    ~CurrentDirectoryGuard() { QDir::setCurrent(m_previous); }
    // Copying is deleted so the saved directory is restored exactly once.
    CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
    CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;
    bool changed() const { return m_changed; }

private:
    QString m_previous;
    bool m_changed = false;
};

class CFileInfoTest : public TalvoTest {
protected:
    // Creates the file (and its folders) below the home directory; returns its full path.
    QString makeFile(const QString& relative, const QByteArray& bytes = "x") {
        const QString path = homePath(relative);
        // EXPECT rather than ASSERT, because googletest's ASSERT macros can only be used in
        // functions that return void.
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        writeFile(path, bytes);
        return path;
    }

    // Whether this file system keeps the Hidden bit (user extended attributes).
    bool canStoreHidden() {
        // A throwaway file is used: whether writing Hidden succeeds shows whether the file system
        // under the home directory can hold it, and the probe is removed either way.
        const QString probe = makeFile(QStringLiteral("xattr-probe"));
        const bool ok = writeFileAttributes(probe, attr::Hidden);
        QFile::remove(probe);
        return ok;
    }
};

TEST_F(CFileInfoTest, FullPathTakesTheLetterCaseStoredOnDisk) {
    struct Case {
        const char* what;
        QStringList onDisk; // relative to the case's folder
        QString given;      // relative to the case's folder
        QString expected;   // relative to the case's folder; empty = not found
    };
    // In the byte-order case, 'A' (0x41) sorts before 'a' (0x61) and 'B' (0x42) before 'b' (0x62),
    // so among abc, Abc and ABC the name ABC comes first and is chosen for aBC. Where the given
    // name exists exactly, it wins regardless of order.
    const Case cases[] = {
        {"exact name",
         {QStringLiteral("MixedCase.Txt")},
         QStringLiteral("MixedCase.Txt"),
         QStringLiteral("MixedCase.Txt")},
        {"upper-cased name",
         {QStringLiteral("MixedCase.Txt")},
         QStringLiteral("MIXEDCASE.TXT"),
         QStringLiteral("MixedCase.Txt")},
        {"lower-cased name",
         {QStringLiteral("MixedCase.Txt")},
         QStringLiteral("mixedcase.txt"),
         QStringLiteral("MixedCase.Txt")},
        {"upper-cased folders too",
         {QStringLiteral("Archive/In/Msg0001.eml")},
         QStringLiteral("ARCHIVE/IN/MSG0001.EML"),
         QStringLiteral("Archive/In/Msg0001.eml")},
        {"non-ASCII letters", {QStringLiteral("Größe.eml")}, QStringLiteral("GRÖßE.EML"), QStringLiteral("Größe.eml")},
        {"exact match wins over case variants",
         {QStringLiteral("abc"), QStringLiteral("ABC"), QStringLiteral("Abc")},
         QStringLiteral("Abc"),
         QStringLiteral("Abc")},
        {"first in byte order among case variants",
         {QStringLiteral("abc"), QStringLiteral("Abc"), QStringLiteral("ABC")},
         QStringLiteral("aBC"),
         QStringLiteral("ABC")},
        {"missing file", {QStringLiteral("other.eml")}, QStringLiteral("OTHER.EM"), QString()},
        {"missing folder", {QStringLiteral("In/a.eml")}, QStringLiteral("OUT/A.EML"), QString()},
    };
    // index gives each case its own folder, case0/, case1/ and so on, so files from earlier cases
    // never become case variants in later ones.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = QStringLiteral("case%1/").arg(index++);
        for (const QString& file : c.onDisk)
            makeFile(folder + file);

        CFileInfo info;
        info.setFullPathName(homePath(folder + c.given));
        // A name that cannot be found stays as given, letter case unchanged, and exists() is
        // false.
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(info.exists());
            EXPECT_EQ(info.FullPathName(), homePath(folder + c.given));
            continue;
        }
        const QString expected = homePath(folder + c.expected);
        EXPECT_TRUE(info.exists());
        EXPECT_EQ(info.FullPathName(), expected);
        // name() is the part after the last slash, and folder() keeps the trailing slash: for
        // .../case3/Archive/In/Msg0001.eml they are Msg0001.eml and .../case3/Archive/In/.
        EXPECT_EQ(info.name(), expected.mid(expected.lastIndexOf(QLatin1Char('/')) + 1));
        EXPECT_EQ(info.folder(), expected.left(expected.lastIndexOf(QLatin1Char('/')) + 1));
        // Attributes are compared with a separate read of the file on disk, taken as 0 when that
        // read fails.
        EXPECT_EQ(info.Attributes(), readFileAttributes(expected).value_or(0));
    }
}

TEST_F(CFileInfoTest, NamesAreResolvedAgainstTheCurrentDirectoryAndCleaned) {
    makeFile(QStringLiteral("a.txt"));
    makeFile(QStringLiteral("sub/b.txt"));
    // cleanPath leaves base without a trailing slash, so base + '/' + relative matches the cleaned
    // full paths the object produces.
    const QString base = QDir::cleanPath(home());
    CurrentDirectoryGuard cwd(base);
    // The test stops if the directory cannot be changed, because relative names would then resolve
    // somewhere else.
    ASSERT_TRUE(cwd.changed());

    struct Case {
        QString given;
        QString expected; // relative to the home directory
        bool exists;
    };
    // The cases cover relative names resolved against the current directory, "." and empty
    // segments dropped, "sub/.." folded away, letter case corrected (SUB/./B.TXT becomes
    // sub/b.txt), and an absolute name kept where it points. A missing file is still resolved and
    // cleaned.
    const Case cases[] = {
        {QStringLiteral("a.txt"), QStringLiteral("a.txt"), true},
        {QStringLiteral("./a.txt"), QStringLiteral("a.txt"), true},
        {QStringLiteral("sub/../a.txt"), QStringLiteral("a.txt"), true},
        {QStringLiteral("sub//b.txt"), QStringLiteral("sub/b.txt"), true},
        {QStringLiteral("SUB/./B.TXT"), QStringLiteral("sub/b.txt"), true},
        {base + QStringLiteral("/sub/./../sub/b.txt"), QStringLiteral("sub/b.txt"), true},
        {QStringLiteral("not-there.txt"), QStringLiteral("not-there.txt"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        CFileInfo info;
        info.setFullPathName(c.given);
        EXPECT_EQ(info.FullPathName(), base + QLatin1Char('/') + c.expected);
        EXPECT_EQ(info.exists(), c.exists);
    }
}

TEST_F(CFileInfoTest, EmptyOrOverlongNamesChangeNothing) {
    const QString path = makeFile(QStringLiteral("kept.eml"));
    // longName is the home path plus kMaxPathBytes characters, so it exceeds the limit by the
    // length of the home path. longButFitting is a slash plus kMaxPathBytes − 1 ASCII characters,
    // which is exactly kMaxPathBytes bytes.
    const QString longName = homePath(QString(CFileInfo::kMaxPathBytes, QLatin1Char('n')));
    const QString longButFitting = QStringLiteral("/") + QString(CFileInfo::kMaxPathBytes - 1, QLatin1Char('n'));

    CFileInfo info;
    info.setFullPathName(path);
    ASSERT_TRUE(info.exists());
    // Each rejected name must leave the earlier lookup untouched: its path, its existence and its
    // name.
    for (const QString& rejected : {QString(), longName}) {
        info.setFullPathName(rejected);
        EXPECT_EQ(info.FullPathName(), path);
        EXPECT_TRUE(info.exists());
        EXPECT_EQ(info.name(), QStringLiteral("kept.eml"));
    }
    // The limit itself is accepted (the file does not exist, so the lookup finds nothing).
    info.setFullPathName(longButFitting);
    EXPECT_EQ(info.FullPathName(), longButFitting);
    EXPECT_FALSE(info.exists());
}

TEST_F(CFileInfoTest, HiddenIsSetAndClearedThroughAttributes) {
    // The test is skipped rather than failed, because Hidden needs storage the file system may not
    // offer.
    if (!canStoreHidden())
        GTEST_SKIP() << "the temporary directory's file system keeps no user extended attributes";
    const QString path = makeFile(QStringLiteral("Msg0001.eml"));

    CFileInfo info;
    // The whole path is upper-cased, home directory included, so every folder along the way must
    // be matched without regard to case.
    info.setFullPathName(path.toUpper());
    ASSERT_TRUE(info.exists());
    ASSERT_EQ(info.Attributes(), attr::Normal);

    // The test expects Normal plus 2 to be Hidden, written to the file at once and kept as the
    // object's value.
    info.setAttributes(info.Attributes() + 2);
    EXPECT_EQ(readFileAttributes(path), std::optional<quint32>(attr::Hidden));
    EXPECT_EQ(info.Attributes(), attr::Hidden);
    // Writing attributes leaves the resolved path, in its on-disk letter case, unchanged.
    EXPECT_EQ(info.FullPathName(), path);

    // The file is looked up again before clearing, so the subtraction starts from the value
    // re-read from disk.
    info.setFullPathName(path.toUpper());
    info.setAttributes(info.Attributes() - 2);
    EXPECT_EQ(readFileAttributes(path), std::optional<quint32>(attr::Normal));
    EXPECT_EQ(info.Attributes(), attr::Normal);
}

TEST_F(CFileInfoTest, WritingTheStoredValueLeavesTheFileAlone) {
    const QString path = makeFile(QStringLiteral("same.eml"));
    CFileInfo info;
    info.setFullPathName(path);
    ASSERT_EQ(info.Attributes(), attr::Normal);

    // The file changes behind the object's back; writing the value the object holds must not
    // touch the file, so the change survives.
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0444), 0);
    // The value equals the one held, so nothing is written and the mode set by chmod stays.
    info.setAttributes(attr::Normal);
    EXPECT_EQ(readFileAttributes(path), std::optional<quint32>(attr::ReadOnly));
    EXPECT_EQ(info.Attributes(), attr::Normal);

    // A different value is written and read back.
    info.setAttributes(attr::ReadOnly);
    info.setAttributes(attr::Normal);
    EXPECT_EQ(readFileAttributes(path), std::optional<quint32>(attr::Normal));
    EXPECT_EQ(info.Attributes(), attr::Normal);
}

TEST_F(CFileInfoTest, WritingToAMissingFileChangesNothing) {
    // Never there.
    {
        const QString path = homePath(QStringLiteral("missing.eml"));
        CFileInfo info;
        info.setFullPathName(path);
        ASSERT_FALSE(info.exists());
        // With no file found, the write is skipped: no file is created and Attributes stays 0.
        info.setAttributes(attr::Hidden);
        EXPECT_FALSE(info.exists());
        EXPECT_EQ(info.Attributes(), 0u);
        EXPECT_EQ(info.FullPathName(), path);
        EXPECT_FALSE(QFile::exists(path));
    }
    // Gone after the lookup: the write fails and the object keeps what it found.
    {
        const QString path = makeFile(QStringLiteral("gone.eml"));
        CFileInfo info;
        info.setFullPathName(path);
        ASSERT_TRUE(info.exists());
        ASSERT_TRUE(QFile::remove(path));
        // The object still holds that the file exists, so it tries the write; the write fails and
        // the object keeps the Normal from its lookup.
        info.setAttributes(attr::Hidden | attr::ReadOnly);
        EXPECT_TRUE(info.exists());
        EXPECT_EQ(info.Attributes(), attr::Normal);
        EXPECT_FALSE(QFile::exists(path));
    }
    // Created after the lookup: the object goes by what its last lookup found and writes nothing.
    {
        const QString path = homePath(QStringLiteral("late.eml"));
        CFileInfo info;
        info.setFullPathName(path);
        ASSERT_FALSE(info.exists());
        // The file appears after the lookup, but exists() is still false, so nothing is written
        // and the new file keeps Normal.
        writeFile(path, "z");
        info.setAttributes(attr::ReadOnly);
        EXPECT_FALSE(info.exists());
        EXPECT_EQ(readFileAttributes(path), std::optional<quint32>(attr::Normal));
    }
}

TEST_F(CFileInfoTest, RefreshOfAVanishedFileKeepsWhatWasFound) {
    const QString path = makeFile(QStringLiteral("Folder/Report.eml"));
    CFileInfo info;
    // The lower-cased name resolves to Folder/Report.eml as stored.
    info.setFullPathName(path.toLower());
    ASSERT_TRUE(info.exists());
    ASSERT_TRUE(QFile::remove(path));

    // Refresh on a vanished file clears only exists(); the path, name, folder and attributes from
    // the earlier lookup stay.
    info.Refresh();
    EXPECT_FALSE(info.exists());
    EXPECT_EQ(info.FullPathName(), path);
    EXPECT_EQ(info.name(), QStringLiteral("Report.eml"));
    EXPECT_EQ(info.folder(), homePath(QStringLiteral("Folder/")));
    EXPECT_EQ(info.Attributes(), attr::Normal);

    // It comes back under another case: the next Refresh finds it again.
    writeFile(homePath(QStringLiteral("Folder/REPORT.eml")), "y");
    // Refresh looks the stored path up again ignoring case, so REPORT.eml matches and the full
    // path takes the new letter case.
    info.Refresh();
    EXPECT_TRUE(info.exists());
    EXPECT_EQ(info.FullPathName(), homePath(QStringLiteral("Folder/REPORT.eml")));
}

} // namespace
} // namespace talvo::test
