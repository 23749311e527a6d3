// SPDX-License-Identifier: GPL-3.0-or-later
#include "words/WordListFiles.h"

#include "common/AppContext.h"
#include "outside/EventLog.h"
#include "outside/FileDescriptor.h"
#include "outside/Stamina.h"
#include "words/WordRecordCodec.h"

#include <QFile>
#include <QSaveFile>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo {
namespace {

int currentErrno() {
    return errno != 0 ? errno : EIO;
}

// Why a word file could not be read: the number shown in the error box and a description.
struct ReadFailure {
    int error = 0;
    QString description;
};

ReadFailure systemFailure(int error) {
    return {error, QString::fromLocal8Bit(std::strerror(error))};
}

// A word file must be a regular file. A directory fails as reading it would (EISDIR); for the
// other kinds the description names the kind, since the system's text for the error a read gives
// (for a FIFO, "Illegal seek") would not tell the administrator what is wrong.
ReadFailure notRegularFailure(mode_t mode) {
    if (S_ISDIR(mode))
        return systemFailure(EISDIR);
    QString kind = QStringLiteral("Is not a regular file");
    if (S_ISFIFO(mode))
        kind = QStringLiteral("Is a FIFO (named pipe), not a regular file");
    else if (S_ISCHR(mode))
        kind = QStringLiteral("Is a character device, not a regular file");
    else if (S_ISBLK(mode))
        kind = QStringLiteral("Is a block device, not a regular file");
    else if (S_ISSOCK(mode))
        kind = QStringLiteral("Is a socket, not a regular file");
    return {EINVAL, kind};
}

// Opens a word file for reading; a file that does not exist is created empty. The caller looks at
// the type first (so that a device is never opened) and again at what was opened; O_NONBLOCK keeps
// a FIFO that takes the file's place in between from blocking the open. Returns the descriptor,
// or -1 with errno set.
int openWordFile(const QByteArray& name) {
    int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    return fd;
}

// Reads `size` bytes at `offset`; fewer only at the end of the file. Returns the number read, or
// -1 with errno set.
qsizetype readAt(int fd, char* buffer, qsizetype size, off_t offset) {
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, static_cast<size_t>(size - done), offset + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// The diagnostic for a file that ends in a partial record.
QString sizeProblem(const WordListLoadStatus& status) {
    return QStringLiteral("The word list %1 is %2 bytes long, which is not a whole number of %3-byte records: "
                          "its last %4 bytes were not loaded.")
        .arg(status.file)
        .arg(status.fileSize)
        .arg(kWordRecordSize)
        .arg(status.trailingBytes);
}

// Appends the file's entries to `table` (which holds the blank entry 0) and records the outcome
// in `status`. Returns the failure, if any; entries taken before a failure stay in the table.
std::optional<ReadFailure> readWordFile(const QString& path, WordTable& table, WordListLoadStatus& status,
                                        bool createMissing) {
    status = WordListLoadStatus{};
    status.file = path;
    auto fail = [&status](ReadFailure failure) {
        status.state = WordListLoadStatus::State::Failed;
        status.failure = failure.description;
        return std::optional<ReadFailure>(std::move(failure));
    };

    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return fail(notRegularFailure(st.st_mode));
    } else if (errno != ENOENT) {
        return fail(systemFailure(currentErrno()));
    } else if (!createMissing) {
        status.state = WordListLoadStatus::State::Loaded; // a missing list holds no word
        return std::nullopt;
    }
    errno = 0;
    const FileDescriptor fd(openWordFile(name));
    if (fd.get() < 0)
        return fail(systemFailure(currentErrno()));
    if (::fstat(fd.get(), &st) != 0)
        return fail(systemFailure(currentErrno()));
    if (!S_ISREG(st.st_mode))
        return fail(notRegularFailure(st.st_mode));

    QByteArray buffer(kWordRecordSize, Qt::Uninitialized);
    for (int next = 1; next <= kMaxLoadedWords; ++next) {
        const off_t offset = static_cast<off_t>(next - 1) * kWordRecordSize;
        const qsizetype got = readAt(fd.get(), buffer.data(), buffer.size(), offset);
        if (got < 0)
            return fail(systemFailure(currentErrno()));
        if (got < kWordRecordSize)
            break; // end of file; a trailing partial record is not an entry
        std::optional<WordRecord> record = decodeWordRecord(buffer);
        // A blank word ends the list: nothing after it is read.
        if (!record || TrimBlanks(record->Word).isEmpty())
            break;
        table.push_back(std::move(*record));
    }

    status.state = WordListLoadStatus::State::Loaded;
    status.fileSize = static_cast<qint64>(st.st_size);
    status.trailingBytes = status.fileSize % kWordRecordSize;
    if (status.trailingBytes != 0)
        logDiagnostic(sizeProblem(status));
    return std::nullopt;
}

void showLoadError(const ReadFailure& failure) {
    MessageBoxRequest request;
    request.text = failure.description + QLatin1Char('(') + QString::number(failure.error) + QStringLiteral(").");
    request.buttons = MsgBoxButtons::OK;
    request.icon = MsgBoxIcon::Information;
    request.title = QStringLiteral("Error...");
    appDialogs().messageBox(request);
}

// Replaces the file at `path` by the table's entries 1..n. The new content goes to a temporary
// file beside it that is renamed into place only when completely written.
//
// The file is written unbuffered on purpose: Qt 6.4's QSaveFile ignores a write error that only
// shows when its buffer is flushed inside commit(), and then renames the truncated file into
// place. Unbuffered, every short write is seen here and the temporary file is discarded.
WordListResult writeWordFile(const QString& path, const WordTable& table) {
    auto failed = [&path](const QString& reason) {
        return WordListResult::failure(QStringLiteral("Cannot save the word list \"%1\": %2").arg(path, reason));
    };
    if (path.isEmpty())
        return WordListResult::failure(QStringLiteral("Cannot save the word list: no file name is set."));
    QByteArray content;
    content.reserve(static_cast<qsizetype>(table.size()) * kWordRecordSize);
    for (std::size_t i = 1; i < table.size(); ++i)
        content += encodeWordRecord(table[i]);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed(file.errorString());
    if (file.write(content) != content.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return failed(reason);
    }
    if (!file.commit())
        return failed(file.errorString());
    return WordListResult::success();
}

} // namespace

bool LoadWordLists(bool createMissing) {
    gCriticalWordCount = 0;
    gCriticalWords.assign(1, WordRecord{});
    if (const auto failure = readWordFile(gWordListFile, gCriticalWords, gCriticalListStatus, createMissing)) {
        showLoadError(*failure);
        return false;
    }
    gCriticalWordCount = static_cast<qint32>(gCriticalWords.size() - 1);

    WordTable profanity(1);
    WordListLoadStatus profanityStatus;
    const auto failure = readWordFile(gProfanityListFile, profanity, profanityStatus, createMissing);
    gProfanityListStatus = profanityStatus;
    if (failure) {
        showLoadError(*failure);
        return false;
    }
    gProfanityWords = std::move(profanity);
    gProfanityWordCount = static_cast<qint32>(gProfanityWords.size() - 1);
    return true;
}

bool activeCellValue(const QString& text) {
    const QString value = TrimBlanks(text);
    if (value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool isNumber = false;
    const double number = value.toDouble(&isNumber);
    return isNumber && std::isfinite(number) && number != 0.0;
}

void GridToWordList(WordRows& rows, WordTable& target) {
    target.assign(1, WordRecord{});
    rows.commitPendingEdit();
    const int rowCount = rows.rowCount();
    for (int r = 0; r < rowCount; ++r) {
        QString word = rows.cell(r, WordColumn::Word);
        if (TrimBlanks(word).isEmpty())
            continue;
        WordRecord record;
        record.Number = static_cast<qint16>(std::min(r, 32767));
        record.setWord(word.replace(QLatin1Char(' '), gFieldSeparator));
        record.setOwner(rows.cell(r, WordColumn::Owner));
        record.setForward(rows.cell(r, WordColumn::Forward));
        record.Active = activeCellValue(rows.cell(r, WordColumn::Active));
        target.push_back(std::move(record));
    }
    std::array<qint32, 1025> work{};
    const DxSortControl control{0, static_cast<qint32>(target.size() - 1), -1};
    DxSortArrayMulti(target, work, DxSortKey{1, 0}, control);
}

WordListResult saveWordList(WordRows& rows, WordList list) {
    const bool profanity = list == WordList::Profanity;
    WordTable table;
    GridToWordList(rows, table);
    WordListResult result = writeWordFile(profanity ? gProfanityListFile : gWordListFile, table);
    if (!result.ok)
        return result;
    WordTable& target = profanity ? gProfanityWords : gCriticalWords;
    target = std::move(table);
    (profanity ? gProfanityWordCount : gCriticalWordCount) = static_cast<qint32>(target.size() - 1);
    // The table is now exactly the file's content, whatever an earlier load found.
    WordListLoadStatus& status = profanity ? gProfanityListStatus : gCriticalListStatus;
    status = WordListLoadStatus{};
    status.state = WordListLoadStatus::State::Loaded;
    status.file = profanity ? gProfanityListFile : gWordListFile;
    status.fileSize = static_cast<qint64>(target.size() - 1) * kWordRecordSize;
    return result;
}

WordListResult SaveWordList(WordRows& rows) {
    return saveWordList(rows, gCtrlKeyDown ? WordList::Profanity : WordList::Critical);
}

} // namespace talvo
