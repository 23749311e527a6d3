// SPDX-License-Identifier: GPL-3.0-or-later
#include "BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The process's own environment, copied by environmentWithTmpdir and handed to posix_spawn
// whenever runChild is given no environment of its own.
extern char** environ;

namespace talvo::bench {

// Gives nullopt only when the directory does not exist. An empty directory gives a Corpus with no
// files and zero bytes. Symbolic links are left out and hidden files kept; files and sizes stay in
// step by index.
std::optional<Corpus> listCorpus(const QString& directory) {
    QDir dir(directory);
    if (!dir.exists())
        return std::nullopt;
    Corpus corpus;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& info : entries) {
        corpus.files << info.absoluteFilePath();
        corpus.sizes.push_back(info.size());
        corpus.bytes += info.size();
    }
    return corpus;
}

void warmCache(const Corpus& corpus) {
    // One 1 MiB buffer is reused for every file. Its contents are thrown away, so it is left
    // uninitialised.
    constexpr std::size_t kBuffer = 1 << 20;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
    for (const QString& file : corpus.files) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        // A file that cannot be opened is skipped. A read error ends that file's loop just as end
        // of file does.
        if (fd < 0)
            continue;
        while (::read(fd, buffer.get(), kBuffer) > 0) {
        }
        ::close(fd);
    }
}

double cpuSeconds(bool children) {
    rusage usage{};
    ::getrusage(children ? RUSAGE_CHILDREN : RUSAGE_SELF, &usage);
    // Example: 2 s and 500000 µs give 2.5.
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::optional<ProcessRun> runProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    // Standard error goes straight to this process's stderr; only standard output is collected.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Counts children's processor time. RUSAGE_CHILDREN grows only once a child is reaped, so
    // elapsed is read after waitForFinished.
    const Stopwatch watch(true);
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return std::nullopt;
    ProcessRun run;
    // Output is drained while the child runs, so a full pipe cannot stall it. The read after
    // waitForFinished picks up whatever arrived last.
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(-1);
        run.output += process.readAllStandardOutput();
    }
    process.waitForFinished(-1);
    run.output += process.readAllStandardOutput();
    run.time = watch.elapsed();
    // A crash gives -1 in place of Qt's exit code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

QString findProgram(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

void reportHeader() {
    std::printf("  %-34s %9s %10s %9s %10s\n", "", "wall s", "wall MB/s", "cpu s", "cpu MB/s");
}

void reportLine(const char* name, const Timing& time, std::int64_t bytes, const QString& note) {
    const double mb = static_cast<double>(bytes) / 1e6;
    // Rates are in MB of 10^6 bytes. Example: 50000000 bytes in 0.5 s wall print 100.0 MB/s.
    std::printf("  %-34s %9.3f %10.1f %9.3f %10.1f%s%s\n", name, time.wall, mb / time.wall, time.cpu, mb / time.cpu,
                note.isEmpty() ? "" : "  ", note.toLocal8Bit().constData());
}

Options::Options(int argc, char** argv, int first) {
    // Arguments before `first` are not kept.
    for (int i = first; i < argc; ++i)
        m_args << QString::fromLocal8Bit(argv[i]);
}

QString Options::value(const QString& name, const QString& fallback) const {
    // Only the first occurrence counts. A name given last, with nothing after it, yields the
    // fallback. Whatever follows is taken as the value, even another option name.
    const qsizetype at = m_args.indexOf(name);
    return at >= 0 && at + 1 < m_args.size() ? m_args[at + 1] : fallback;
}

int Options::number(const QString& name, int fallback) const {
    bool ok = false;
    // A missing option gives an empty string, which toInt rejects, so the fallback is returned.
    const int n = value(name).toInt(&ok);
    return ok ? n : fallback;
}

bool Options::has(const QString& name) const {
    // True for the name anywhere among the arguments, including where it stands as another
    // option's value.
    return m_args.contains(name);
}

std::vector<QByteArray> environmentWithTmpdir(const QString& tmpdir) {
    std::vector<QByteArray> env;
    // Any existing TMPDIR is dropped as well, so the one appended below is the only one in the
    // list.
    for (char** e = environ; *e; ++e) {
        const QByteArrayView entry(*e);
        if (entry.startsWith("TMPDIR=") || entry.startsWith("XDG_RUNTIME_DIR="))
            continue;
        env.emplace_back(*e);
    }
    env.push_back("TMPDIR=" + QFile::encodeName(tmpdir));
    return env;
}

ChildRun runChild(const QString& program, const QStringList& arguments, const QString& outFile, const QString& errFile,
                  const std::vector<QByteArray>* environment) {
    // storage owns the bytes that argv points into. It is not changed after the pointers are
    // taken, so they stay valid until posix_spawn has run.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment) {
        for (const QByteArray& e : *environment)
            envp.push_back(const_cast<char*>(e.constData()));
        envp.push_back(nullptr);
    }

    // Empty names send a stream to /dev/null, and stdin always comes from /dev/null. Outputs are
    // truncated on each run.
    const QByteArray out = QFile::encodeName(outFile.isEmpty() ? QStringLiteral("/dev/null") : outFile);
    const QByteArray err = QFile::encodeName(errFile.isEmpty() ? QStringLiteral("/dev/null") : errFile);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // posix_spawn starts the child in this process's memory until it executes the program, and
    // the kernel carries that memory's peak resident set into the child's ru_maxrss: a run after
    // this process built a large input would be charged for it. The peak is set back to what is
    // resident now first (best effort: the figure stays an upper bound without it).
    if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clear);
        std::fclose(clear);
    }

    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn does no PATH search, so program must be a path.
    const int spawned =
        ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn returns started false, exitCode -1 and zero times.
    if (spawned != 0)
        return run;
    run.started = true;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // Wall time runs from just before the spawn until the child is reaped, so it includes the
    // costs of starting and exiting.
    run.time.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    run.time.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // ru_maxrss is given in KiB on Linux.
    run.maxRssKiB = usage.ru_maxrss;
    // An exit gives its status from 0 to 255; a death by signal gives -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace talvo::bench
