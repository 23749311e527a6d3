// SPDX-License-Identifier: GPL-3.0-or-later
// talvo --check, run as a real process against a temporary home directory: the same answers as
// a pass, and nothing changed.
#include "support/HiddenWords.h"
#include "support/ProcessRun.h"
#include "support/TalvoTest.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace talvo::test {
namespace {

// The explicit length of 19 is needed because the literal holds a NUL byte, and the char-pointer
// constructor alone would stop at it. The test puts this prefix, then "EwLs", in front of each
// even-numbered case, which is written as a .msg file.
const QByteArray kGatewayPrefix = QByteArray("\x01\x00\x07gateway-archive\xff", 19) + "EwLs";

// Fixture that runs the real talvo binary against the TalvoTest home. SetUp has already imported a
// word list and set a profile name there.
class DryRunTest : public TalvoTest {
protected:
    // Puts "--home" and the fixture's home in front of the given arguments, so every call hits the
    // same home. XDG_RUNTIME_DIR points at m_runtime, so the child's runtime files land in a
    // directory this fixture owns rather than the user's.
    ProcessRun talvo(const QStringList& arguments) {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(TALVO_BINARY), QStringList{QStringLiteral("--home"), home()} + arguments);
        return finishProcess(p);
    }

    // Every entry below `root` with its kind, mode, size, modification time, extended
    // attributes and content hash.
    static QStringList tree(const QString& root) {
        QStringList entries;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QByteArray native = QFile::encodeName(path);
            // lstat rather than stat, so a symbolic link is recorded as itself and not as its
            // target.
            struct stat st {};
            ::lstat(native.constData(), &st);
            // The modification time is kept to the nanosecond, so a rewrite with identical bytes
            // within the same second still changes the entry.
            QString entry = QStringLiteral("%1 %2 %3 %4.%5")
                                .arg(path)
                                .arg(st.st_mode)
                                .arg(st.st_size)
                                .arg(st.st_mtim.tv_sec)
                                .arg(st.st_mtim.tv_nsec);
            char names[4096];
            // llistxattr fills names with NUL-terminated attribute names back to back and returns
            // their total length. It returns -1 on error, and then the loop below does not run.
            const ssize_t n = ::llistxattr(native.constData(), names, sizeof names);
            // Steps past each name and its terminating NUL: for "user.a\0user.bb\0" (n = 15), i
            // takes 0, then 7, then stops at 15.
            for (ssize_t i = 0; i < n; i += ssize_t(std::strlen(names + i)) + 1) {
                char value[4096];
                // A failed read gives v = -1, which is clamped to 0 below, so that attribute shows
                // as name= with an empty value.
                const ssize_t v = ::lgetxattr(native.constData(), names + i, value, sizeof value);
                entry += QStringLiteral(" %1=%2").arg(
                    QString::fromLatin1(names + i),
                    QString::fromLatin1(QByteArray(value, int(std::max<ssize_t>(v, 0))).toHex()));
            }
            // Only regular files are hashed; directories and links are compared by their metadata
            // alone.
            if (S_ISREG(st.st_mode))
                entry +=
                    QLatin1Char(' ') +
                    QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex());
            entries << entry;
        }
        // Sorted so that two snapshots compare equal whatever order QDirIterator visits entries
        // in.
        entries.sort();
        return entries;
    }

    void SetUp() override {
        TalvoTest::SetUp();
        QString rows;
        for (const HiddenWord& c : hiddenWordCases())
            rows += QStringLiteral("0\t%1\tLegal\tlegal@example.org\tTrue\n").arg(QString::fromUtf8(c.word));
        writeFile(homePath(QStringLiteral("rows.txt")), rows.toUtf8());
        const ProcessRun imported = talvo({QStringLiteral("--import-words"), homePath(QStringLiteral("rows.txt"))});
        ASSERT_EQ(imported.exitCode, 0) << imported.err.toStdString();
        ASSERT_EQ(talvo({QStringLiteral("--set"), QStringLiteral("ProfileName=Local Outbox")}).exitCode, 0);
        ASSERT_TRUE(QDir().mkpath(homePath(QStringLiteral("mail"))));
    }

    QTemporaryDir m_runtime;
};

// Writes one file per case and snapshots the whole home. It then runs --check --json on the mail
// directory and requires an identical snapshot afterwards. Output lines are matched to cases by
// index.
TEST_F(DryRunTest, AnswersAsThePassDoesAndChangesNothing) {
    const std::vector<HiddenWord> cases = hiddenWordCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Every other case as a plain .eml file without the archive marker.
        const bool eml = i % 2 == 1;
        writeFile(
            homePath(
                QStringLiteral("mail/%1%2").arg(i, 2, 10, QLatin1Char('0')).arg(QLatin1String(eml ? ".eml" : ".msg"))),
            eml ? cases[i].message : kGatewayPrefix + cases[i].message);
    }
    // Taken after the mail files are written, so only changes made by the check run can differ.
    const QStringList before = tree(home());
    const ProcessRun r = talvo({QStringLiteral("--check"), QStringLiteral("--json"), homePath(QStringLiteral("mail"))});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(tree(home()), before) << "the dry run changed nothing";

    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly one non-empty output line per file.
    ASSERT_EQ(lines.size(), qsizetype(cases.size())) << r.out.toStdString();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const HiddenWord& c = cases[i];
        SCOPED_TRACE(c.name);
        const QJsonObject o = QJsonDocument::fromJson(lines[qsizetype(i)].toUtf8()).object();
        const QJsonArray words = o[QStringLiteral("words")].toArray();
        ASSERT_EQ(words.size(), c.alertsDecoded) << lines[qsizetype(i)].toStdString();
        // ownMail must be true exactly when the case expects no decoded alert.
        EXPECT_EQ(o[QStringLiteral("ownMail")].toBool(), c.alertsDecoded == 0);
        if (words.isEmpty())
            continue;
        // Only the first reported word of each line is checked.
        const QJsonObject w = words.first().toObject();
        EXPECT_EQ(w[QStringLiteral("word")].toString(), QString::fromUtf8(c.word));
        EXPECT_EQ(w[QStringLiteral("where")].toString(), QString::fromUtf8(c.where));
        EXPECT_EQ(w[QStringLiteral("to")].toString(), QStringLiteral("legal@example.org"));
        EXPECT_TRUE(w[QStringLiteral("alert")].toBool());
        EXPECT_TRUE(w[QStringLiteral("excerpts")].toArray().first().toString().contains(QString::fromUtf8(c.excerpt)));
    }
}

// Exit codes follow grep: 0 when a word is found, 1 when none is, and 2 for a missing path or no
// path at all. A final run without --json checks the human-readable text for the whole directory.
TEST_F(DryRunTest, ExitStatusIsLikeGrep) {
    writeFile(homePath(QStringLiteral("mail/found.eml")), hiddenWordCases().front().message);
    writeFile(homePath(QStringLiteral("mail/clean.eml")), hiddenHeaders("Lunch", {}) + "Nothing here.\r\n");
    const struct {
        const char* name;
        QStringList paths;
        int status;
    } cases[] = {
        {"found", {homePath(QStringLiteral("mail/found.eml"))}, 0},
        {"none", {homePath(QStringLiteral("mail/clean.eml"))}, 1},
        {"missing", {homePath(QStringLiteral("mail/gone.eml"))}, 2},
        {"nothing given", {}, 2},
    };
    for (const auto& c : cases) {
        const ProcessRun r = talvo(QStringList{QStringLiteral("--check")} + c.paths);
        EXPECT_EQ(r.exitCode, c.status) << c.name << ": " << r.err.toStdString();
    }
    // The expected lines assume the first hidden-word case finds "merger" in its first text/plain
    // part.
    const ProcessRun text = talvo({QStringLiteral("--check"), homePath(QStringLiteral("mail"))});
    EXPECT_TRUE(text.out.contains(QStringLiteral("clean.eml: no word found"))) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("\"merger\" (critical) to legal@example.org")))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("Found \"merger\" in part #1 (text/plain):")))
        << text.out.toStdString();
}

// --home names a directory that does not exist, so it has no word list; the check must exit 1 and
// must not create that directory. QProcess is used directly because talvo() always passes the
// fixture's home. The mail file itself lives in the fixture's home.
TEST_F(DryRunTest, WritesNoSettingsIntoANewHome) {
    QTemporaryDir fresh;
    const QString home = fresh.path() + QStringLiteral("/never");
    writeFile(homePath(QStringLiteral("mail/found.eml")), hiddenWordCases().front().message);
    QProcess p;
    p.start(QStringLiteral(TALVO_BINARY),
            {QStringLiteral("--home"), home, QStringLiteral("--check"), homePath(QStringLiteral("mail"))});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1) << "no word list, no word";
    EXPECT_FALSE(QFileInfo::exists(home));
}

} // namespace
} // namespace talvo::test
