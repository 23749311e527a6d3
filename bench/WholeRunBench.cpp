// SPDX-License-Identifier: GPL-3.0-or-later
// Whole runs: `talvo --home H --headless /AUTO` draining a copy of the corpus, against ripgrep over
// the same files. One run takes the directory batch after batch until it is empty; should a run
// leave files behind, the driver starts another, up to --max-runs.
//
// The home directory is made afresh: the settings (the copy as InboundEmailDirectory, processed
// files deleted, alerts through the "Local Outbox" profile, no log events) and the word list
// imported with --import-words. Each round copies the corpus into the watched directory (not
// timed), writes it back to disk and reads it once, so that both contenders start from a warm page
// cache; then rg lists the files with a word, and the talvo runs drain the same files; then a
// further copy is deleted file by file, for what the deletion alone costs here. Every talvo
// run is a child of this process, waited for with wait4(2): its wall time, its processor time and
// its peak resident set size come from there. The runs get TMPDIR=WORK/tmp (and no
// XDG_RUNTIME_DIR), so that their scratch folder, where the attachments of each alerted message
// are saved, lies on the file system being measured too.

#include "BenchSupport.h"
#include "outside/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace talvo::bench {
namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Copies one file with copy_file_range (read/write where that is refused). False on failure.
bool copyFile(const QString& from, const QString& to) {
    const FileDescriptor in(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    if (!in.valid())
        return false;
    FileDescriptor out(::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.valid())
        return false;
    for (;;) {
        const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
        if (n == 0)
            return out.close();
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
        break;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n == 0)
            return out.close();
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

// Entries of a directory other than "." and "..".
qsizetype entryCount(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size();
}

// The word list file (one word a line) as rows for --import-words: all in the critical list,
// active, each mailed to the auditor.
QByteArray wordRows(const QString& wordsFile, int* count) {
    QByteArray rows;
    *count = 0;
    for (QByteArray line : readAll(wordsFile).split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        ++*count;
        rows += QByteArray::number(*count) + "\t" + line + "\tAudit\taudit@example.org\tTrue\n";
    }
    return rows;
}

double megabytes(std::int64_t bytes) {
    return static_cast<double>(bytes) / 1e6;
}

// One drain of the watched directory by repeated runs.
struct Drain {
    Timing time; // summed over the runs
    int runs = 0;
    qint64 messages = 0; // as the runs reported them
    long maxRssKiB = 0;
    int maxRssRun = 0;
    bool ok = true;
};

} // namespace

int runWholeRunBench(const Options& options) {
    const QString corpusDir = options.value(QStringLiteral("--corpus"));
    const QString wordsFile = options.value(QStringLiteral("--words"));
    const QString talvo = options.value(QStringLiteral("--talvo"), QStringLiteral(TALVO_BINARY));
    const QString work =
        QDir(options.value(QStringLiteral("--work"), QStringLiteral("/tmp/talvo-whole-run"))).absolutePath();
    if (corpusDir.isEmpty() || wordsFile.isEmpty()) {
        std::fprintf(stderr, "usage: talvo_bench whole-run --corpus DIR --words FILE [--talvo PATH] [--work DIR] "
                             "[--files N] [--repeat N] [--max-runs N] [--target RATIO] [--decoded True|False] [--no-rg] "
                             "[--no-unlink]\n");
        return 2;
    }
    std::optional<Corpus> corpus = listCorpus(corpusDir);
    int wordCount = 0;
    const QByteArray rows = wordRows(wordsFile, &wordCount);
    if (!corpus || corpus->files.isEmpty() || wordCount == 0) {
        std::fprintf(stderr, "no files in %s or no words in %s\n", qPrintable(corpusDir), qPrintable(wordsFile));
        return 2;
    }
    const int limit = options.number(QStringLiteral("--files"), static_cast<int>(corpus->files.size()));
    if (limit < corpus->files.size()) {
        corpus->files = corpus->files.mid(0, limit);
        corpus->sizes.resize(static_cast<std::size_t>(limit));
        corpus->bytes = 0;
        for (const std::int64_t size : corpus->sizes)
            corpus->bytes += size;
    }
    const std::int64_t largest = *std::max_element(corpus->sizes.begin(), corpus->sizes.end());
    const int repeat = std::max(1, options.number(QStringLiteral("--repeat"), 1));
    const int maxRuns = std::max(1, options.number(QStringLiteral("--max-runs"), 100));
    bool targetOk = false;
    const double target = options.value(QStringLiteral("--target"), QStringLiteral("1.5")).toDouble(&targetOk);
    if (!targetOk || target <= 0) {
        std::fprintf(stderr, "--target takes a ratio greater than 0 (talvo's drain over rg's time)\n");
        return 2;
    }
    if (!QFileInfo(talvo).isExecutable()) {
        std::fprintf(stderr, "talvo not found at %s (--talvo PATH)\n", qPrintable(talvo));
        return 2;
    }

    // The work directory is emptied of what an earlier run left; one that this driver did not make
    // is refused rather than cleared.
    const QString marker = work + QStringLiteral("/.talvo-whole-run");
    if (QDir(work).exists() &&
        !QDir(work).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot) &&
        !QFileInfo::exists(marker)) {
        std::fprintf(stderr, "%s is not empty and was not made by talvo_bench whole-run; give another --work\n",
                     qPrintable(work));
        return 2;
    }
    if (!QDir().mkpath(work) || !QFile(marker).open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(work));
        return 2;
    }
    const QString home = work + QStringLiteral("/home");
    const QString watched = work + QStringLiteral("/in");
    const QString logs = work + QStringLiteral("/logs");
    const QString scratch = work + QStringLiteral("/tmp");
    QDir(home).removeRecursively();
    QDir(watched).removeRecursively();
    QDir(logs).removeRecursively();
    QDir(scratch).removeRecursively();
    if (!QDir().mkpath(watched) || !QDir().mkpath(logs) || !QDir().mkpath(scratch)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(work));
        return 2;
    }

    // The home directory: settings, then the word list.
    auto talvoCommand = [&](const QStringList& arguments) {
        const ChildRun r = runChild(talvo, QStringList{QStringLiteral("--home"), home} + arguments, QString(),
                                    logs + QStringLiteral("/setup.err"));
        if (!r.started || r.exitCode != 0) {
            std::fprintf(stderr, "talvo %s failed: %s\n", qPrintable(arguments.join(QLatin1Char(' '))),
                         readAll(logs + QStringLiteral("/setup.err")).constData());
            return false;
        }
        return true;
    };
    QStringList settings = {
        QStringLiteral("InboundEmailDirectory=") + watched + QLatin1Char('/'),
        QStringLiteral("ProcessInDirectory=True"),
        QStringLiteral("Move=False"),
        QStringLiteral("MessageForwardTo=audit@example.org"),
        QStringLiteral("ProfileName=Local Outbox"),
        QStringLiteral("SendLogEvents=0"),
    };
    // --decoded True|False: the decoded search on or off (default: the program's default, on).
    if (options.has(QStringLiteral("--decoded")))
        settings << QStringLiteral("SearchDecodedText=") + options.value(QStringLiteral("--decoded"));
    for (const QString& pair : settings)
        if (!talvoCommand({QStringLiteral("--set"), pair}))
            return 2;
    const QString rowsFile = work + QStringLiteral("/words.tsv");
    {
        QFile f(rowsFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(rows) != rows.size())
            return 2;
    }
    if (!talvoCommand({QStringLiteral("--import-words"), rowsFile}))
        return 2;

    std::printf("Whole run: %lld files, %.1f MB (largest %.2f MB) from %s, %d words; %s\n",
                static_cast<long long>(corpus->files.size()), megabytes(corpus->bytes), megabytes(largest),
                qPrintable(corpusDir), wordCount, qPrintable(talvo));
    std::printf("  settings: %s; ForwardAttachments and the rest at their defaults; TMPDIR=%s\n",
                qPrintable(settings.join(QStringLiteral(", "))), qPrintable(scratch));
    const std::vector<QByteArray> runEnvironment = environmentWithTmpdir(scratch);

    const QString rg = options.has(QStringLiteral("--no-rg")) ? QString() : findProgram(QStringLiteral("rg"));
    if (rg.isEmpty() && !options.has(QStringLiteral("--no-rg")))
        std::printf("  rg: not installed, skipped (apt-get install ripgrep)\n");

    // A fresh copy of the corpus in the watched directory (not timed), written back to disk and
    // read once, so that it sits clean in the page cache.
    auto copyCorpus = [&]() {
        QDir(watched).removeRecursively();
        QDir().mkpath(watched);
        for (const QString& file : corpus->files) {
            if (!copyFile(file, watched + QLatin1Char('/') + QFileInfo(file).fileName())) {
                std::fprintf(stderr, "cannot copy %s into %s\n", qPrintable(file), qPrintable(watched));
                return false;
            }
        }
        ::sync();
        warmCache(*listCorpus(watched));
        return true;
    };

    const QRegularExpression reportPattern(QStringLiteral(" seconds processing (-?\\d+) messages from "));
    Drain bestDrain{{1e300, 1e300}};
    Timing rgTime{1e300, 1e300};
    Timing unlinkTime{1e300, 1e300};
    qsizetype rgListed = 0;
    qsizetype alerts = 0;
    long peakKiB = 0;
    QString peakWhere;
    bool failed = false;

    for (int round = 1; round <= repeat && !failed; ++round) {
        QDir(home + QStringLiteral("/outbox")).removeRecursively();
        const Stopwatch copyWatch;
        if (!copyCorpus())
            return 2;
        std::optional<Corpus> copy = listCorpus(watched);
        std::printf("  round %d: copied and read once in %.1f s (not timed)\n", round, copyWatch.elapsed().wall);

        if (!rg.isEmpty()) {
            const ChildRun r =
                runChild(rg,
                         {QStringLiteral("-a"), QStringLiteral("-j1"), QStringLiteral("-i"), QStringLiteral("-F"),
                          QStringLiteral("-l"), QStringLiteral("-f"), wordsFile, watched},
                         logs + QStringLiteral("/rg.out"), logs + QStringLiteral("/rg.err"));
            if (!r.started || r.exitCode < 0 || r.exitCode > 1) {
                std::printf("  rg: failed to run\n");
            } else {
                rgTime = best(rgTime, r.time);
                rgListed = readAll(logs + QStringLiteral("/rg.out")).count('\n');
                std::printf("  round %d: rg %.3f s wall, %.3f s cpu, %lld files listed\n", round, r.time.wall,
                            r.time.cpu, static_cast<long long>(rgListed));
            }
            warmCache(*copy); // what rg read is still cached; this only makes sure
        }

        std::printf("    run  messages    wall s     cpu s  max RSS MB  left\n");
        Drain drain;
        while (entryCount(watched) > 0) {
            if (drain.runs >= maxRuns) {
                std::printf("  STOPPED: %d runs and the directory is not empty\n", drain.runs);
                drain.ok = false;
                break;
            }
            ++drain.runs;
            const QString out = logs + QStringLiteral("/run%1-%2.out").arg(round).arg(drain.runs);
            const QString err = logs + QStringLiteral("/run%1-%2.err").arg(round).arg(drain.runs);
            const ChildRun r =
                runChild(talvo, {QStringLiteral("--home"), home, QStringLiteral("--headless"), QStringLiteral("/AUTO")},
                         out, err, &runEnvironment);
            drain.time.wall += r.time.wall;
            drain.time.cpu += r.time.cpu;
            if (r.maxRssKiB > drain.maxRssKiB) {
                drain.maxRssKiB = r.maxRssKiB;
                drain.maxRssRun = drain.runs;
            }
            qint64 messages = 0;
            const QRegularExpressionMatch m = reportPattern.match(QString::fromLocal8Bit(readAll(out)));
            if (m.hasMatch())
                messages = m.captured(1).toLongLong();
            drain.messages += messages;
            std::printf("    %3d %9lld %9.3f %9.3f %11.1f %5lld\n", drain.runs, static_cast<long long>(messages),
                        r.time.wall, r.time.cpu, static_cast<double>(r.maxRssKiB) * 1024 / 1e6,
                        static_cast<long long>(entryCount(watched)));
            const QByteArray errText = readAll(err).trimmed();
            if (!errText.isEmpty() && drain.runs == 1)
                std::printf("      stderr: %s\n", errText.left(400).replace('\n', " | ").constData());
            if (!r.started || r.exitCode != 0 || messages <= 0) {
                std::printf("  STOPPED: run %d %s (exit %d, %lld messages); see %s\n", drain.runs,
                            r.started ? "failed" : "did not start", r.exitCode, static_cast<long long>(messages),
                            qPrintable(err));
                drain.ok = false;
                break;
            }
        }
        if (!drain.ok) {
            failed = true;
            break;
        }
        // The file system's own share: deleting the same files, nothing else (a fresh copy).
        if (!options.has(QStringLiteral("--no-unlink"))) {
            if (!copyCorpus())
                return 2;
            const std::optional<Corpus> again = listCorpus(watched);
            const Stopwatch unlinkWatch;
            for (const QString& file : again->files)
                ::unlink(QFile::encodeName(file).constData());
            const Timing t = unlinkWatch.elapsed();
            if (t.wall < unlinkTime.wall) // mostly waiting for the disk: the wall clock decides
                unlinkTime = t;
            std::printf("  round %d: unlink of every file %.3f s wall, %.3f s cpu\n", round, t.wall, t.cpu);
        }
        const qsizetype roundAlerts =
            QDir(home + QStringLiteral("/outbox")).entryList({QStringLiteral("*.eml")}, QDir::Files).size();
        std::printf("  round %d: %d run%s, %lld messages, %.3f s wall, %.3f s cpu, %lld alerts\n", round, drain.runs,
                    drain.runs == 1 ? "" : "s", static_cast<long long>(drain.messages), drain.time.wall, drain.time.cpu,
                    static_cast<long long>(roundAlerts));
        if (drain.maxRssKiB > peakKiB) {
            peakKiB = drain.maxRssKiB;
            peakWhere = QStringLiteral("run %1 of round %2").arg(drain.maxRssRun).arg(round);
        }
        if (drain.time.cpu < bestDrain.time.cpu) {
            bestDrain = drain;
            alerts = roundAlerts;
        }
    }
    if (failed)
        return 1;

    const char* which = repeat > 1 ? "best of the rounds by processor time" : "one round";
    std::printf("Summary (%s; wall and processor time of the child processes)\n", which);
    reportHeader();
    reportLine("talvo --headless /AUTO, drained", bestDrain.time, corpus->bytes,
               QStringLiteral("(%1 run%2, %3 messages)")
                   .arg(bestDrain.runs)
                   .arg(bestDrain.runs == 1 ? QString() : QStringLiteral("s"))
                   .arg(bestDrain.messages));
    const bool haveRg = rgTime.wall < 1e300;
    if (haveRg)
        reportLine("rg -a -j1 -i -F -l -f WORDS", rgTime, corpus->bytes,
                   QStringLiteral("(%1 files listed)").arg(rgListed));
    if (haveRg)
        std::printf("  talvo / rg:  %.2fx wall, %.2fx cpu  (target: at most %.2gx)  %s\n",
                    bestDrain.time.wall / rgTime.wall, bestDrain.time.cpu / rgTime.cpu, target,
                    bestDrain.time.wall / rgTime.wall <= target ? "met" : "MISSED");
    const bool haveUnlink = unlinkTime.wall < 1e300;
    if (haveUnlink)
        reportLine("unlink every file (this process)", unlinkTime, corpus->bytes);
    if (haveRg && haveUnlink)
        std::printf("  talvo / (rg + unlink):  %.2fx wall, %.2fx cpu  (the search and the deletion alone)\n",
                    bestDrain.time.wall / (rgTime.wall + unlinkTime.wall),
                    bestDrain.time.cpu / (rgTime.cpu + unlinkTime.cpu));
    std::printf("  alerts: %lld .eml in %s/outbox, %.1f alerts/s of wall time, %.1f files/s\n",
                static_cast<long long>(alerts), qPrintable(home), static_cast<double>(alerts) / bestDrain.time.wall,
                static_cast<double>(corpus->files.size()) / bestDrain.time.wall);
    const double peak = static_cast<double>(peakKiB) * 1024;
    const double allowed = 100e6 + static_cast<double>(largest);
    std::printf("  peak RSS of one talvo run: %.1f MB (%ld KiB, %s); allowed 100 MB + largest file %.2f MB = "
                "%.1f MB  %s\n",
                peak / 1e6, peakKiB, qPrintable(peakWhere), megabytes(largest), allowed / 1e6,
                peak <= allowed ? "met" : "MISSED");
    return 0;
}

} // namespace talvo::bench
