// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared pieces of the benchmarks: the corpus listing, warming the page cache, a stopwatch,
// running an outside program, and the lines of the report.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace talvo::bench {

// The regular files of a corpus directory, full paths sorted by name, and their total size.
struct Corpus {
    QStringList files;
    std::vector<std::int64_t> sizes; // per file
    std::int64_t bytes = 0;
};
std::optional<Corpus> listCorpus(const QString& directory);

// Reads every file of the corpus once, so that the timed runs read from the page cache.
void warmCache(const Corpus& corpus);

// Time taken: wall clock, and processor time (user + system) of this process or of the child
// processes waited for. On a machine shared with other work the processor time is the steadier
// of the two.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

// The processor time used so far by this process (`children` false) or by its children that have
// been waited for (`children` true), in seconds.
double cpuSeconds(bool children = false);

class Stopwatch {
public:
    explicit Stopwatch(bool children = false)
        : m_children(children), m_start(std::chrono::steady_clock::now()), m_cpuStart(cpuSeconds(children)) {}
    Timing elapsed() const {
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count(),
                cpuSeconds(m_children) - m_cpuStart};
    }

private:
    bool m_children;
    std::chrono::steady_clock::time_point m_start;
    double m_cpuStart;
};

// The better of two timings, judged by processor time.
inline Timing best(const Timing& a, const Timing& b) {
    return a.cpu <= b.cpu ? a : b;
}

// Runs a program with its standard output captured (standard error passes through). nullopt
// when it could not be started.
struct ProcessRun {
    int exitCode = 0;
    QByteArray output;
    Timing time;
};
std::optional<ProcessRun> runProgram(const QString& program, const QStringList& arguments);

// Where a program of that name is found on PATH; empty when nowhere.
QString findProgram(const QString& name);

// One line of the report: name, wall and processor seconds, MB/s of each over `bytes`.
void reportLine(const char* name, const Timing& time, std::int64_t bytes, const QString& note = QString());
void reportHeader();

// Parses "--name value" pairs; the value of a missing option is empty.
class Options {
public:
    Options(int argc, char** argv, int first);
    QString value(const QString& name, const QString& fallback = QString()) const;
    int number(const QString& name, int fallback) const;
    bool has(const QString& name) const;

private:
    QStringList m_args;
};

// One child process, waited for with wait4: exit status, times and peak memory.
struct ChildRun {
    bool started = false;
    int exitCode = -1; // -1: killed by a signal
    Timing time;
    long maxRssKiB = 0; // ru_maxrss of the child
};

// This process's environment with TMPDIR set to `tmpdir` and XDG_RUNTIME_DIR taken out, as
// "NAME=VALUE" strings.
std::vector<QByteArray> environmentWithTmpdir(const QString& tmpdir);

// Runs `program` with `arguments`, standard output and standard error into the given files
// (/dev/null when empty), in this process's environment or in `environment` when one is given.
ChildRun runChild(const QString& program, const QStringList& arguments, const QString& outFile, const QString& errFile,
                  const std::vector<QByteArray>* environment = nullptr);

} // namespace talvo::bench
