// SPDX-License-Identifier: GPL-3.0-or-later
#include "words/WordListFiles.h"
#include "outside/FileDescriptor.h"

#include "common/AppContext.h"
#include "outside/Stamina.h"
#include "words/WordRecordCodec.h"

#include <QFile>
#include <QSaveFile>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace talvo {
namespace {


int currentErrno() {
    return errno != 0 ? errno : EIO;
}

// Opens a word file for reading; a file that does not exist is created empty. O_NONBLOCK keeps a
// FIFO in the file's place from hanging the program (it makes no difference to a regular file).
// Returns the descriptor, or -1 with errno set.
int openWordFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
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

// Appends the file's entries to `table` (which holds the blank entry 0). Returns 0, or the errno
// of the failure; entries taken before a failure stay in the table.
int readWordFile(const QString& path, WordTable& table) {
    errno = 0;
    const FileDescriptor fd(openWordFile(path));
    if (fd.get() < 0)
        return currentErrno();
    QByteArray buffer(kWordRecordSize, Qt::Uninitialized);
    for (int next = 1; next <= kMaxLoadedWords; ++next) {
        const off_t offset = static_cast<off_t>(next - 1) * kWordRecordSize;
        const qsizetype got = readAt(fd.get(), buffer.data(), buffer.size(), offset);
        if (got < 0)
            return currentErrno();
        if (got < kWordRecordSize)
            break; // end of file; a trailing partial record is not an entry
        std::optional<WordRecord> record = decodeWordRecord(buffer);
        // A blank word ends the list: nothing after it is read.
        if (!record || TrimBlanks(record->Word).isEmpty())
            break;
        table.push_back(std::move(*record));
    }
    return 0;
}

void showLoadError(int error) {
    MessageBoxRequest request;
    request.text =
        QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('(') + QString::number(error) + QStringLiteral(").");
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

bool LoadWordLists() {
    gCriticalWordCount = 0;
    gCriticalWords.assign(1, WordRecord{});
    if (const int error = readWordFile(gWordListFile, gCriticalWords); error != 0) {
        showLoadError(error);
        return false;
    }
    gCriticalWordCount = static_cast<qint32>(gCriticalWords.size() - 1);

    WordTable profanity(1);
    if (const int error = readWordFile(gProfanityListFile, profanity); error != 0) {
        showLoadError(error);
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
    return result;
}

WordListResult SaveWordList(WordRows& rows) {
    return saveWordList(rows, gCtrlKeyDown ? WordList::Profanity : WordList::Critical);
}

} // namespace talvo
