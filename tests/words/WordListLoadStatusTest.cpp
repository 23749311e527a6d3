// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a word list from whatever is found at its path: regular files of any size and content,
// and the things that are not regular files. Each case is tried as the critical list and as the
// profanity list.
#include "words/WordListFiles.h"

#include "WordFileBytes.h"
#include "outside/EventLog.h"
#include "outside/FileDescriptor.h"
#include "support/TalvoTest.h"
#include "words/WordRowsTable.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace talvo::test {
namespace {

// What is put at the path of the list under test.
enum class Kind {
    Missing,    // nothing
    Bytes,      // a regular file holding `bytes`
    LinkToFile, // a symbolic link to a regular file holding `bytes`
    Fifo,       // a FIFO that nobody writes to
    Directory,
    DeviceLink, // a symbolic link to /dev/null, a character device
    Socket,     // a listening Unix domain socket
    Unreadable, // a regular file holding `bytes` with mode 0000
};

struct LoadCase {
    const char* name;
    Kind kind;
    QByteArray bytes;
    // Expected outcome.
    bool loads;
    int entries;         // entries taken when it loads
    qint64 trailing;     // bytes after the last whole record
    int error;           // the error number of the box when it fails
    QString description; // the failure's description (empty when it loads)
};

// Names the case in failure messages.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

QByteArray binaryRecords(int count) {
    QByteArray out;
    for (int i = 0; i < count * kRecordBytes; ++i)
        out += static_cast<char>((i * 37 + 11) % 256);
    return out;
}

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

const LoadCase kCases[] = {
    {"Missing", Kind::Missing, {}, true, 0, 0, 0, {}},
    {"Empty", Kind::Bytes, {}, true, 0, 0, 0, {}},
    {"TwoWholeRecords", Kind::Bytes, rawRecord("alpha") + rawRecord("beta"), true, 2, 0, 0, {}},
    // Bytes that are no text at all still make whole records: only the size is judged.
    {"BinaryWholeRecords", Kind::Bytes, binaryRecords(3), true, 3, 0, 0, {}},
    {"PartialRecordAfterTwo", Kind::Bytes, rawRecord("alpha") + rawRecord("beta") + QByteArray(100, 'z'), true, 2,
     100, 0, {}},
    {"OneByte", Kind::Bytes, QByteArray("x"), true, 0, 1, 0, {}},
    {"OneByteShortOfARecord", Kind::Bytes, rawRecord("alpha").left(kRecordBytes - 1), true, 0, kRecordBytes - 1, 0,
     {}},
    // The size counts even where loading stopped earlier at a blank word.
    {"PartialRecordAfterABlankWord", Kind::Bytes, rawRecord("alpha") + rawRecord("") + rawRecord("gamma") + "1234567",
     true, 1, 7, 0, {}},
    {"LinkToAFile", Kind::LinkToFile, rawRecord("alpha"), true, 1, 0, 0, {}},
    {"Fifo", Kind::Fifo, {}, false, 0, 0, EINVAL, QStringLiteral("Is a FIFO (named pipe), not a regular file")},
    {"Directory", Kind::Directory, {}, false, 0, 0, EISDIR, systemText(EISDIR)},
    {"CharacterDevice", Kind::DeviceLink, {}, false, 0, 0, EINVAL,
     QStringLiteral("Is a character device, not a regular file")},
    {"Socket", Kind::Socket, {}, false, 0, 0, EINVAL, QStringLiteral("Is a socket, not a regular file")},
    {"Unreadable", Kind::Unreadable, rawRecord("alpha"), false, 0, 0, EACCES, systemText(EACCES)},
};

// Ends the test program should a load block (on a FIFO): a hang becomes a failure.
class BlockGuard {
public:
    explicit BlockGuard(unsigned seconds) {
        m_previous = std::signal(SIGALRM, SIG_DFL);
        ::alarm(seconds);
    }
    ~BlockGuard() {
        ::alarm(0);
        std::signal(SIGALRM, m_previous);
    }
    BlockGuard(const BlockGuard&) = delete;
    BlockGuard& operator=(const BlockGuard&) = delete;

private:
    void (*m_previous)(int) = nullptr;
};

class WordListLoadStatusTest : public TalvoTest,
                               public ::testing::WithParamInterface<std::tuple<LoadCase, WordList>> {
protected:
    void SetUp() override {
        TalvoTest::SetUp();
        gWordListFile = homePath(QStringLiteral("talvo.wrd"));
        gProfanityListFile = homePath(QStringLiteral("prof.wrd"));
        m_log = homePath(QStringLiteral("talvo.log"));
        startEventLog(m_log, EventLogMode::File);
    }
    void TearDown() override {
        stopEventLog();
        if (!m_chmodded.isEmpty())
            ::chmod(QFile::encodeName(m_chmodded).constData(), 0644);
        TalvoTest::TearDown();
    }

    // Puts the case's thing at `path`.
    void make(const LoadCase& c, const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        switch (c.kind) {
        case Kind::Missing:
            break;
        case Kind::Bytes:
            writeFile(path, c.bytes);
            break;
        case Kind::LinkToFile:
            writeFile(homePath(QStringLiteral("target.wrd")), c.bytes);
            ASSERT_EQ(::symlink("target.wrd", name.constData()), 0);
            break;
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(name.constData(), 0644), 0) << std::strerror(errno);
            break;
        case Kind::Directory:
            ASSERT_TRUE(QDir().mkpath(path));
            break;
        case Kind::DeviceLink:
            ASSERT_EQ(::symlink("/dev/null", name.constData()), 0);
            break;
        case Kind::Socket: {
            m_socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            ASSERT_TRUE(m_socket.valid());
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(static_cast<std::size_t>(name.size()), sizeof(address.sun_path));
            std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
            ASSERT_EQ(::bind(m_socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
                << std::strerror(errno);
            ASSERT_EQ(::listen(m_socket.get(), 1), 0);
            break;
        }
        case Kind::Unreadable:
            writeFile(path, c.bytes);
            ASSERT_EQ(::chmod(name.constData(), 0000), 0);
            m_chmodded = path;
            break;
        }
    }

    QString logText() const { return QString::fromUtf8(readFile(m_log)); }

    QString m_log;
    QString m_chmodded;
    FileDescriptor m_socket;
};

TEST_P(WordListLoadStatusTest, LoadsWhatIsThereOrSaysWhy) {
    const auto& [c, list] = GetParam();
    if (c.kind == Kind::Unreadable && ::geteuid() == 0)
        GTEST_SKIP() << "the superuser reads a file whatever its mode";
    const bool profanity = list == WordList::Profanity;
    const QString path = profanity ? gProfanityListFile : gWordListFile;
    const QString otherPath = profanity ? gWordListFile : gProfanityListFile;
    writeFile(otherPath, rawRecord("other"));
    make(c, path);
    if (HasFatalFailure())
        return;

    struct stat before {};
    const bool existed = ::lstat(QFile::encodeName(path).constData(), &before) == 0;

    bool loaded = false;
    {
        const BlockGuard guard(20);
        loaded = LoadWordLists();
    }

    EXPECT_EQ(loaded, c.loads);
    const WordListLoadStatus& status = profanity ? gProfanityListStatus : gCriticalListStatus;
    const WordListLoadStatus& other = profanity ? gCriticalListStatus : gProfanityListStatus;
    EXPECT_EQ(status.file, path);
    if (c.loads) {
        EXPECT_EQ(status.state, WordListLoadStatus::State::Loaded);
        EXPECT_EQ(status.failure, QString());
        EXPECT_EQ(status.fileSize, c.bytes.size());
        EXPECT_EQ(status.trailingBytes, c.trailing);
        EXPECT_EQ(profanity ? gProfanityWordCount : gCriticalWordCount, c.entries);
        EXPECT_TRUE(m_dialogs.asked.empty());
        EXPECT_EQ(other.state, WordListLoadStatus::State::Loaded);
        if (c.kind == Kind::Missing) {
            EXPECT_TRUE(QFileInfo(path).isFile() && QFileInfo(path).size() == 0) << "created empty";
        } else if (c.kind == Kind::Bytes) {
            EXPECT_EQ(readFile(path), c.bytes) << "loading never writes";
        }
    } else {
        EXPECT_EQ(status.state, WordListLoadStatus::State::Failed);
        EXPECT_EQ(status.failure, c.description);
        ASSERT_EQ(m_dialogs.asked.size(), 1u);
        EXPECT_EQ(m_dialogs.asked[0].text, c.description + QLatin1Char('(') + QString::number(c.error) +
                                               QStringLiteral(")."));
        EXPECT_EQ(m_dialogs.asked[0].title, QStringLiteral("Error..."));
        // A failed critical list stops the load before the profanity list; a failed profanity list
        // comes after a critical list that loaded.
        EXPECT_EQ(other.state, profanity ? WordListLoadStatus::State::Loaded : WordListLoadStatus::State::NotLoaded);
        struct stat after {};
        ASSERT_TRUE(existed);
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "the thing is left as it was";
    }

    // A partial record is reported in the log with the file, its size and the bytes left over;
    // nothing else about the file is.
    const QString log = logText();
    if (c.trailing > 0) {
        EXPECT_TRUE(log.contains(path)) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral(" is %1 bytes long").arg(c.bytes.size()))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("its last %1 bytes were not loaded").arg(c.trailing)))
            << log.toStdString();
    } else {
        EXPECT_FALSE(log.contains(path)) << log.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WordListLoadStatusTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(WordList::Critical, WordList::Profanity)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == WordList::Profanity ? "_Profanity" : "_Critical");
                         });

class WordListStatusAfterSaveTest : public TalvoTest {};

TEST_F(WordListStatusAfterSaveTest, ASavedListIsLoadedAndWhole) {
    gWordListFile = homePath(QStringLiteral("talvo.wrd"));
    gProfanityListFile = homePath(QStringLiteral("prof.wrd"));
    writeFile(gWordListFile, rawRecord("alpha") + QByteArray(30, 'z'));
    ASSERT_TRUE(QDir().mkpath(gProfanityListFile)); // the profanity list fails and stays failed
    EXPECT_FALSE(LoadWordLists());
    ASSERT_EQ(gCriticalListStatus.trailingBytes, 30);
    ASSERT_EQ(gProfanityListStatus.state, WordListLoadStatus::State::Failed);

    WordRowsTable rows({{QString(), QStringLiteral("alpha"), QString(), QString(), QStringLiteral("True")},
                        {QString(), QStringLiteral("beta"), QString(), QString(), QStringLiteral("True")}});
    ASSERT_TRUE(saveWordList(rows, WordList::Critical).ok);

    EXPECT_EQ(gCriticalListStatus.state, WordListLoadStatus::State::Loaded);
    EXPECT_EQ(gCriticalListStatus.file, gWordListFile);
    EXPECT_EQ(gCriticalListStatus.fileSize, 2 * kRecordBytes);
    EXPECT_EQ(gCriticalListStatus.trailingBytes, 0);
    EXPECT_EQ(QFileInfo(gWordListFile).size(), 2 * kRecordBytes);
    EXPECT_EQ(gProfanityListStatus.state, WordListLoadStatus::State::Failed) << "the other list is not touched";

    // A save that fails keeps the status of the last load.
    const WordListResult failed = saveWordList(rows, WordList::Profanity);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(gProfanityListStatus.state, WordListLoadStatus::State::Failed);
}

} // namespace
} // namespace talvo::test
