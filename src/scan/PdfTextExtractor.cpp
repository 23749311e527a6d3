// SPDX-License-Identifier: GPL-3.0-or-later
// PDF text through poppler, read in a child process. poppler cannot be cancelled and a hostile
// file may make it loop, exhaust memory or crash; in a forked child with limits on its memory
// and processor time, and a deadline after which the parent kills it, any of these costs this
// one attachment, never the audit. The child needs no copy of the data (it shares the parent's
// pages after the fork), sends the pages' text back as UTF-8 through a pipe and ends with _exit,
// so nothing of the parent (buffers, destructors, locks) runs in it.

#include "outside/FileDescriptor.h"
#include "outside/Stamina.h"
#include "scan/AttachmentTextExtraction.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <new>
#include <poll.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define TALVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVO_ADDRESS_SANITIZER 1
#endif
#endif

namespace talvo::attachmenttext {
namespace {

// How the reader ends (its exit status); a signal means it crashed or ran out of time.
enum ReaderExit : int {
    kWhole = 0,
    kTextFull = 10,   // stopped at the text cap
    kUnreadable = 11, // poppler could not open it
    kLocked = 12,     // needs a password
    kOutOfMemory = 13,
    kFailed = 14, // poppler threw
    kWriteFailed = 15,
};

void ignorePopplerMessage(const std::string&, void*) {}

// The pages' text, each page ending in one line break, at most `room` UTF-16 units in all.
int readPages(const char* data, int size, int out, qint64 room) {
    const std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(data, size));
    if (!document)
        return kUnreadable;
    if (document->is_locked())
        return kLocked;
    const int pages = document->pages();
    for (int i = 0; i < pages; ++i) {
        const std::unique_ptr<poppler::page> page(document->create_page(i));
        if (!page)
            continue;
        // poppler ends a page with a form feed; here each page is one block ending in a line break.
        poppler::ustring text = page->text();
        std::replace(text.begin(), text.end(), static_cast<unsigned short>(u'\f'), static_cast<unsigned short>(u'\n'));
        while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' '))
            text.pop_back();
        text.push_back(u'\n');
        const bool full = static_cast<qint64>(text.size()) > room;
        if (full) {
            auto cut = static_cast<std::size_t>(room);
            if (cut > 0 && QChar::isHighSurrogate(text[cut - 1]))
                --cut;
            text.resize(cut);
        }
        room -= static_cast<qint64>(text.size());
        const poppler::byte_array utf8 = text.to_utf8();
        if (!writeAll(out, utf8.data(), utf8.size()))
            return kWriteFailed;
        if (full)
            return kTextFull;
    }
    return kWhole;
}

// The child's whole life: limits, quiet, read, _exit.
[[noreturn]] void runReader(QByteArrayView data, int out, pid_t parent, qint64 room, rlim_t cpuSeconds,
                            rlim_t addressSpace) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(kWriteFailed);
    ::prctl(PR_SET_DUMPABLE, 0); // a crash leaves no core file behind
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        ::signal(s, SIG_DFL); // the parent's handlers are not this process's business
    const rlimit cpu{cpuSeconds, cpuSeconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    if (addressSpace > 0) {
        const rlimit memory{addressSpace, addressSpace};
        ::setrlimit(RLIMIT_AS, &memory);
    }
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
    }
    poppler::set_debug_error_function(ignorePopplerMessage, nullptr);
    int status = kFailed;
    try {
        status = readPages(data.data(), static_cast<int>(data.size()), out, room);
    } catch (const std::bad_alloc&) {
        status = kOutOfMemory;
    } catch (...) {
        status = kFailed;
    }
    ::_exit(status);
}

// The address space the child may reach: what the program already maps plus the allowance.
// Zero (no limit) where the allowance is off or the size cannot be told, and under the address
// sanitizer, which reserves far more address space than it uses.
rlim_t addressSpaceLimit(qint64 allowance) {
#ifdef TALVO_ADDRESS_SANITIZER
    Q_UNUSED(allowance);
    return 0;
#else
    if (allowance <= 0)
        return 0;
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pages = statm.readLine().split(' ').value(0).trimmed().toLongLong(&ok);
    if (!ok || pages <= 0)
        return 0;
    return static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE) + allowance);
#endif
}

QString unreadableProblem() {
    return QStringLiteral("could not be read as a PDF");
}

QString crashProblem() {
    return QStringLiteral("the PDF reader stopped on damaged content; searched as far as it got");
}

} // namespace

void extractPdfText(Extraction& x, QByteArrayView data) {
    if (x.stopped() || x.timeUp())
        return;
    if (x.roomLeft() == 0) {
        x.stop(x.textProblem());
        return;
    }
    if (data.size() > INT_MAX) {
        x.note(unreadableProblem());
        return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        x.note(QStringLiteral("the PDF reader could not be started: %1").arg(systemErrorText(errno)));
        return;
    }
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    const qint64 room = x.roomLeft();
    const rlim_t addressSpace = addressSpaceLimit(x.limits().maxPdfMemoryBytes);
    const auto cpuSeconds = static_cast<rlim_t>(x.millisecondsLeft() / 1000 + 1);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        x.note(QStringLiteral("the PDF reader could not be started: %1").arg(systemErrorText(errno)));
        return;
    }
    if (child == 0) {
        ::close(ends[0]);
        runReader(data, ends[1], parent, room, cpuSeconds, addressSpace);
    }
    writeEnd.reset();

    // UTF-8 needs at most three bytes for a UTF-16 unit: a child sending more is not believed.
    const qint64 maxBytes = room * 3;
    QByteArray utf8;
    bool ended = false;
    bool timedOut = false;
    char buffer[64 * 1024];
    while (!ended && !timedOut && utf8.size() <= maxBytes) {
        const qint64 left = x.millisecondsLeft();
        pollfd ready{readEnd.get(), POLLIN, 0};
        const int polled = left > 0 ? ::poll(&ready, 1, static_cast<int>(std::min<qint64>(left, INT_MAX))) : 0;
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0) {
            timedOut = polled == 0;
            break;
        }
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break; // a broken pipe: the child is killed like one that overran
        if (n == 0)
            ended = true;
        else
            utf8.append(buffer, n);
    }
    readEnd.reset();
    if (!ended)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    x.append(QString::fromUtf8(utf8.left(maxBytes)));
    if (timedOut) {
        x.stop(x.timeProblem());
    } else if (utf8.size() > maxBytes) {
        x.stop(x.textProblem());
    } else if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        x.stop(signal == SIGXCPU || signal == SIGKILL ? x.timeProblem() : crashProblem());
    } else if (WIFEXITED(status)) {
        switch (WEXITSTATUS(status)) {
        case kWhole:
            break;
        case kTextFull:
            x.stop(x.textProblem());
            break;
        case kUnreadable:
            x.note(unreadableProblem());
            break;
        case kLocked:
            x.note(QStringLiteral("is protected by a password; its text could not be read"));
            break;
        case kOutOfMemory:
            x.stop(QStringLiteral("the PDF reader needed more than %1 of memory; searched as far as it got")
                       .arg(sizeInWords(x.limits().maxPdfMemoryBytes)));
            break;
        default:
            x.stop(crashProblem());
            break;
        }
    }
}

} // namespace talvo::attachmenttext
