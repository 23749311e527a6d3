// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/RegistryObject.h"

#include "support/TalvoTest.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>

namespace talvo::test {
namespace {

// The store lives in the test's home directory, under a name separate from the application's
// store.
class RegistryObjectTest : public TalvoTest {
protected:
    QString file() const { return homePath(QStringLiteral("store.ini")); }
};

// On a new store only the base path opens. A missing subkey, another root, or a path without the
// leading backslash all give an empty optional.
TEST_F(RegistryObjectTest, BaseKeyOpensAndUnknownPathsDoNot) {
    RegistryObject reg(file());
    EXPECT_TRUE(reg.openKey(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software")).has_value());
    EXPECT_FALSE(reg.openKey(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software\\Nobody")).has_value());
    EXPECT_FALSE(reg.openKey(QStringLiteral("\\NOT_A_HIVE\\Software")).has_value());
    EXPECT_FALSE(reg.openKey(QStringLiteral("relative\\path")).has_value());
}

TEST_F(RegistryObjectTest, AddingAnExistingValueLeavesItUnchanged) {
    RegistryObject reg(file());
    auto base = reg.openKey(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software"));
    ASSERT_TRUE(base);
    // addSubkey returns true whether or not the key already existed.
    ASSERT_TRUE(base->addSubkey(QStringLiteral("Vendor")));
    ASSERT_TRUE(base->addSubkey(QStringLiteral("Vendor"))); // already there: no effect
    auto vendor = base->subkey(QStringLiteral("Vendor"));
    ASSERT_TRUE(vendor);
    EXPECT_TRUE(vendor->addValue(QStringLiteral("Name"), QStringLiteral("first")));
    // addValue only adds: for an existing name it returns false and keeps "first". setValue is the
    // call that replaces a value.
    EXPECT_FALSE(vendor->addValue(QStringLiteral("Name"), QStringLiteral("second")));
    EXPECT_EQ(vendor->value(QStringLiteral("Name")), QStringLiteral("first"));
    EXPECT_FALSE(vendor->value(QStringLiteral("Missing")).has_value());
    EXPECT_TRUE(vendor->setValue(QStringLiteral("Name"), QStringLiteral("third")));
    EXPECT_EQ(vendor->value(QStringLiteral("Name")), QStringLiteral("third"));
    // Only type 1 is accepted, and any other type is refused even for a new name.
    EXPECT_FALSE(vendor->addValue(QStringLiteral("Typed"), QStringLiteral("x"), 4)) << "only strings (type 1)";
}

TEST_F(RegistryObjectTest, ValuesSurviveAFreshObjectWithAnyText) {
    // These texts cover empty text, edge blanks, backslashes, each line-ending form, INI
    // punctuation, text that starts like "@Variant(", and non-ASCII characters. Each must come
    // back from the file unchanged.
    const QString texts[] = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("  blanks around  "),
        QStringLiteral("a\\b\\\\c"),
        QStringLiteral("line one\rline two\nline three\r\n"),
        QStringLiteral("tab\there, comma, \"quotes\"; semicolon # hash = equals [bracket]"),
        QStringLiteral("@Variant(not really)"),
        QString::fromUtf8("Zürich – ÿ – 日本"),
    };
    {
        // The inner block ends the writing object before the reading object is made, so the values
        // can only come from the file.
        RegistryObject reg(file());
        auto base = reg.openKey(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software"));
        ASSERT_TRUE(base);
        // The key name holds a comma and a blank, which must survive as part of the path.
        base->addSubkey(QStringLiteral("Vendor, Inc."));
        auto key = base->subkey(QStringLiteral("Vendor, Inc."));
        ASSERT_TRUE(key);
        int i = 0;
        for (const QString& t : texts)
            ASSERT_TRUE(key->setValue(QStringLiteral("v%1").arg(i++), t));
        // Names with '=', ';' or edge blanks must also come back exactly as written.
        ASSERT_TRUE(key->setValue(QStringLiteral("=odd;name"), QStringLiteral("odd")));
        ASSERT_TRUE(key->setValue(QStringLiteral(" spaced name "), QStringLiteral(" spaced")));
    }
    RegistryObject again(file());
    auto key = again.openKey(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software\\Vendor, Inc."));
    ASSERT_TRUE(key) << "a key holding values exists for a new object";
    int i = 0;
    for (const QString& t : texts) {
        EXPECT_EQ(key->value(QStringLiteral("v%1").arg(i)), t) << "value " << i;
        ++i;
    }
    EXPECT_EQ(key->value(QStringLiteral("=odd;name")), QStringLiteral("odd"));
    EXPECT_EQ(key->value(QStringLiteral(" spaced name ")), QStringLiteral(" spaced"));
}

// The file is laid out like a registry export: the full path without its leading backslash in
// brackets, then name=value lines with no blanks.
TEST_F(RegistryObjectTest, FileReadsLikeAnExportedKey) {
    RegistryObject reg(file());
    auto base = reg.openKey(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software"));
    ASSERT_TRUE(base);
    base->addSubkey(QStringLiteral("Vendor"));
    ASSERT_TRUE(
        base->subkey(QStringLiteral("Vendor"))->setValue(QStringLiteral("ScanInterval"), QStringLiteral("600")));
    const QByteArray text = readFile(file());
    EXPECT_TRUE(text.contains("[HKEY_LOCAL_MACHINE\\Software\\Vendor]\nScanInterval=600\n")) << text.constData();
}

TEST_F(RegistryObjectTest, HandEditedFileIsRead) {
    // The file uses CRLF endings, ';' and '#' comments and blank lines. In "\r" in a value, the
    // escape becomes a carriage return, and "Empty=" gives an empty but present value.
    writeFile(file(), "; written by hand\r\n"
                      "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product\\Section]\r\n"
                      "Directory=/srv/mail/in/\r\n"
                      "Body=two\\rlines\r\n"
                      "\r\n"
                      "# another comment\r\n"
                      "Empty=\r\n");
    RegistryObject reg(file());
    auto key = reg.openKey(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product\\Section"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->value(QStringLiteral("Directory")), QStringLiteral("/srv/mail/in/"));
    EXPECT_EQ(key->value(QStringLiteral("Body")), QStringLiteral("two\rlines"));
    EXPECT_EQ(key->value(QStringLiteral("Empty")), QString());
    // A count of three shows that comments and blank lines are not read as values.
    EXPECT_EQ(key->valueNames().size(), 3);
    // Product has no header of its own, yet it opens as the parent of the section header and lists
    // Section as its only subkey.
    auto product = reg.openKey(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product"));
    ASSERT_TRUE(product);
    EXPECT_EQ(product->subkeyNames(), QStringList{QStringLiteral("Section")});
}

TEST_F(RegistryObjectTest, BlanksAroundTheEqualsSignAreNotPartOfNameOrValue) {
    // Blanks and tabs before the name and on both sides of '=' are dropped, inner blanks are kept,
    // and a backslash keeps a leading blank in the value.
    writeFile(file(), "[HKEY_LOCAL_MACHINE\\Software\\Vendor]\n"
                      "  ScanInterval = 600\n"
                      "Directory\t=\t/srv/mail/in/\n"
                      "Body =  keeps its inner  blanks\n"
                      "Escaped = \\ leading blank kept\n");
    RegistryObject reg(file());
    auto key = reg.openKey(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software\\Vendor"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->valueNames().size(), 4);
    EXPECT_EQ(key->value(QStringLiteral("ScanInterval")), QStringLiteral("600"));
    EXPECT_EQ(key->value(QStringLiteral("Directory")), QStringLiteral("/srv/mail/in/"));
    EXPECT_EQ(key->value(QStringLiteral("Body")), QStringLiteral("keeps its inner  blanks"));
    EXPECT_EQ(key->value(QStringLiteral("Escaped")), QStringLiteral(" leading blank kept"));
    // Blanks around '=' are valid syntax, so no file problem is recorded.
    EXPECT_FALSE(reg.fileProblem());
}

// A file that cannot be read whole is named with its line, and no write replaces it.
TEST_F(RegistryObjectTest, UnreadableFileNamesItsLineAndIsNeverOverwritten) {
    const struct {
        const char* name;
        QByteArray text;
        int line;
    } cases[] = {
        {"a line without '='", "[HKEY_LOCAL_MACHINE\\Software]\nScanInterval 600\n", 2},
        {"a name that is only blanks", "[HKEY_LOCAL_MACHINE\\Software]\nA=1\n  = 600\n", 3},
        {"an unclosed key path", "; comment\n\n[HKEY_LOCAL_MACHINE\\Software\nA=1\n", 3},
        {"text that is not UTF-8", "[HKEY_LOCAL_MACHINE\\Software]\nA=caf\xe9\n", 2},
        {"a NUL byte", QByteArray("[HKEY_LOCAL_MACHINE\\Software]\nA=1") + '\0' + "\n", 2},
    };
    for (const auto& c : cases) {
        writeFile(file(), c.text);
        // parseStoreText is given the bytes directly and must report the same line that the object
        // reports for the file.
        const auto problem = parseStoreText(c.text, nullptr);
        ASSERT_TRUE(problem) << c.name;
        EXPECT_EQ(problem->line, c.line) << c.name;
        EXPECT_FALSE(problem->what.isEmpty()) << c.name;

        // An object over a bad file still opens keys for reading but refuses every write, so the
        // bad text is never replaced.
        RegistryObject reg(file());
        ASSERT_TRUE(reg.fileProblem()) << c.name;
        EXPECT_EQ(reg.fileProblem()->line, c.line) << c.name;
        auto base = reg.openKey(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software"));
        ASSERT_TRUE(base) << c.name;
        EXPECT_FALSE(base->setValue(QStringLiteral("B"), QStringLiteral("2"))) << c.name;
        EXPECT_FALSE(base->addValue(QStringLiteral("C"), QStringLiteral("3"))) << c.name;
        EXPECT_EQ(readFile(file()), c.text) << c.name << ": the file is left byte for byte";
    }
}

// Two objects share one file. Each sees the other's write without being reopened, and a third sees
// both, so neither write dropped the other.
TEST_F(RegistryObjectTest, ChangesOfAnotherObjectAreSeenAndKept) {
    RegistryObject first(file());
    RegistryObject second(file());
    auto a = first.openKey(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software"));
    auto b = second.openKey(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software"));
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->setValue(QStringLiteral("One"), QStringLiteral("1")));
    ASSERT_TRUE(b->setValue(QStringLiteral("Two"), QStringLiteral("2")));
    EXPECT_EQ(b->value(QStringLiteral("One")), QStringLiteral("1"));
    EXPECT_EQ(a->value(QStringLiteral("Two")), QStringLiteral("2"));
    RegistryObject third(file());
    auto c = third.openKey(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software"));
    EXPECT_EQ(c->value(QStringLiteral("One")), QStringLiteral("1"));
    EXPECT_EQ(c->value(QStringLiteral("Two")), QStringLiteral("2"));
}

// Another writer (a peer, or a hand edit) can change a value for one of the same length within
// the file system's time-stamp granularity: size and time then look unchanged. Neither a read
// nor the next write may go by them and lose that change.
TEST_F(RegistryObjectTest, AChangeThatKeepsSizeAndTimeIsSeenAndKept) {
    RegistryObject reg(file());
    auto base = reg.openKey(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software"));
    ASSERT_TRUE(base);
    ASSERT_TRUE(base->setValue(QStringLiteral("Total"), QStringLiteral("13")));
    ASSERT_EQ(base->value(QStringLiteral("Total")), QStringLiteral("13"));

    const QByteArray name = QFile::encodeName(file());
    // The file's times are recorded before the hand edit so they can be put back afterwards.
    struct stat before {};
    ASSERT_EQ(::stat(name.constData(), &before), 0);
    QByteArray text = readFile(file());
    ASSERT_TRUE(text.contains("Total=13"));
    // "13" and "14" have the same length, so the file size is unchanged.
    text.replace("Total=13", "Total=14");
    writeFile(file(), text);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    // Restoring the access and modification times makes the edited file match its earlier size and
    // time.
    ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);

    // The read must return the edited 14, not a value cached from before the edit.
    EXPECT_EQ(base->value(QStringLiteral("Total")), QStringLiteral("14"));
    // This write must start from the edited file, or it would write the cached 13 back over 14.
    ASSERT_TRUE(base->setValue(QStringLiteral("Other"), QStringLiteral("x")));
    RegistryObject fresh(file());
    auto again = fresh.openKey(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value(QStringLiteral("Total")), QStringLiteral("14"));
    EXPECT_EQ(again->value(QStringLiteral("Other")), QStringLiteral("x"));
}

// The directory is created at the store's path, so the object has no file to write to.
TEST_F(RegistryObjectTest, UnwritableFileFailsTheWrite) {
    // A directory where the file should be cannot be written, not even by root.
    ASSERT_TRUE(QDir().mkpath(file()));
    RegistryObject reg(file());
    auto base = reg.openKey(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software"));
    ASSERT_TRUE(base);
    EXPECT_FALSE(base->setValue(QStringLiteral("X"), QStringLiteral("1")));
}

} // namespace
} // namespace talvo::test
