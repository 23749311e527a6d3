// SPDX-License-Identifier: GPL-3.0-or-later
// The word search of one directory, three ways over the same warm corpus:
//  - the reference: per file, one DxFileSearch per active word and one more for the signature
//    after each hit, as the scan did before the one-sweep matcher;
//  - WordMatcher::scanFile, one sweep a file (the matcher built once, its build time included);
//  - ripgrep as an outside yardstick: rg -a -j1 -i -F -l -f WORDS (one thread, like the scan).
// The matcher's answers are checked against the reference's, word by word and file by file.

#include "BenchSupport.h"
#include "common/modGlobals.h"
#include "outside/Stamina.h"
#include "scan/WordMatcher.h"

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace talvo::bench {
namespace {

QStringList readWords(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList words;
    for (QByteArray line : f.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty()) // an empty line would match every file in rg
            words << QString::fromUtf8(line);
    }
    return words;
}

struct FileAnswer {
    std::vector<bool> found;
    bool ownMessage = false; // the signature occurs (asked only after a hit)
    bool anyWord() const { return std::find(found.begin(), found.end(), true) != found.end(); }
};

} // namespace

int runMatcherBench(const Options& options) {
    const QString directory = options.value(QStringLiteral("--corpus"));
    const QString wordsFile = options.value(QStringLiteral("--words"));
    if (directory.isEmpty() || wordsFile.isEmpty()) {
        std::fprintf(stderr, "usage: talvo_bench matcher --corpus DIR --words FILE [--files N] [--repeat N] "
                             "[--no-reference] [--no-rg]\n");
        return 2;
    }
    const QStringList words = readWords(wordsFile);
    std::optional<Corpus> corpus = listCorpus(directory);
    if (!corpus || corpus->files.isEmpty() || words.isEmpty()) {
        std::fprintf(stderr, "no files in %s or no words in %s\n", qPrintable(directory), qPrintable(wordsFile));
        return 2;
    }
    const int limit = options.number(QStringLiteral("--files"), static_cast<int>(corpus->files.size()));
    const bool wholeDirectory = limit >= corpus->files.size();
    if (!wholeDirectory) {
        corpus->files = corpus->files.mid(0, limit);
        corpus->sizes.resize(static_cast<std::size_t>(limit));
        corpus->bytes = 0;
        for (const std::int64_t size : corpus->sizes)
            corpus->bytes += size;
    }
    const int repeat = std::max(1, options.number(QStringLiteral("--repeat"), 3));
    const QString signature = QString::fromLatin1(kSignatureLine);

    warmCache(*corpus);
    std::printf("Word search: %lld files, %.1f MB, %lld words (+ signature); best of %d runs except the reference\n",
                static_cast<long long>(corpus->files.size()), static_cast<double>(corpus->bytes) / 1e6,
                static_cast<long long>(words.size()), repeat);

    // Reference: one file search per active word, one more for the signature after each hit.
    reportHeader();
    std::vector<FileAnswer> reference;
    Timing referenceTime;
    if (!options.has(QStringLiteral("--no-reference"))) {
        reference.reserve(static_cast<std::size_t>(corpus->files.size()));
        const Stopwatch watch;
        for (const QString& file : corpus->files) {
            FileAnswer answer;
            answer.found.reserve(static_cast<std::size_t>(words.size()));
            for (const QString& word : words) {
                const bool hit = DxFileSearch(file, word, 1, 0) > 0;
                answer.found.push_back(hit);
                if (hit && DxFileSearch(file, signature, 1, 0) != 0)
                    answer.ownMessage = true;
            }
            reference.push_back(std::move(answer));
        }
        referenceTime = watch.elapsed();
        reportLine("reference (DxFileSearch per word)", referenceTime, corpus->bytes);
    }

    // The matcher: built once for the directory, one sweep a file.
    std::vector<FileAnswer> swept(static_cast<std::size_t>(corpus->files.size()));
    Timing matcherTime{1e300, 1e300};
    double buildSeconds = 0;
    int unreadable = 0;
    for (int run = 0; run < repeat; ++run) {
        const Stopwatch watch;
        const WordMatcher matcher(words);
        buildSeconds = watch.elapsed().wall;
        unreadable = 0;
        for (qsizetype i = 0; i < corpus->files.size(); ++i) {
            WordMatcher::Result r = matcher.scanFile(corpus->files[i]);
            unreadable += r.ok() ? 0 : 1;
            FileAnswer& answer = swept[static_cast<std::size_t>(i)];
            answer.found = std::move(r.found);
            answer.ownMessage = r.signature && answer.anyWord();
        }
        matcherTime = best(matcherTime, watch.elapsed());
    }
    reportLine("WordMatcher::scanFile", matcherTime, corpus->bytes,
               QStringLiteral("(build %1 ms)").arg(buildSeconds * 1e3, 0, 'f', 3));

    const auto hitFiles = std::count_if(swept.begin(), swept.end(), [](const FileAnswer& a) { return a.anyWord(); });
    const auto ownFiles = std::count_if(swept.begin(), swept.end(), [](const FileAnswer& a) { return a.ownMessage; });
    std::printf("  files with a word: %lld (of which own messages: %lld); unreadable: %d\n",
                static_cast<long long>(hitFiles), static_cast<long long>(ownFiles), unreadable);

    int disagreements = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        if (reference[i].found != swept[i].found || reference[i].ownMessage != swept[i].ownMessage) {
            if (++disagreements <= 10)
                std::printf("  DISAGREEMENT with the reference: %s\n",
                            qPrintable(corpus->files[static_cast<qsizetype>(i)]));
        }
    }
    if (!reference.empty())
        std::printf("  matcher and reference agree on %s\n",
                    disagreements == 0 ? "every file and word" : "NOT every file and word");

    // ripgrep, as a process: one thread, binary files searched as text, ASCII and Unicode case
    // folding (it folds non-ASCII letters too and reads no Windows-1252, so its count may differ).
    Timing rgTime;
    const QString rg = findProgram(QStringLiteral("rg"));
    if (options.has(QStringLiteral("--no-rg"))) {
    } else if (rg.isEmpty()) {
        std::printf("  rg: not installed, skipped (apt-get install ripgrep)\n");
    } else {
        QStringList arguments = {QStringLiteral("-a"),
                                 QStringLiteral("-j1"),
                                 QStringLiteral("-i"),
                                 QStringLiteral("-F"),
                                 QStringLiteral("-l"),
                                 QStringLiteral("-f"),
                                 wordsFile};
        if (wholeDirectory)
            arguments << directory;
        else
            arguments << corpus->files;
        rgTime = {1e300, 1e300};
        qsizetype listed = 0;
        for (int run = 0; run < repeat; ++run) {
            const std::optional<ProcessRun> r = runProgram(rg, arguments);
            if (!r || r->exitCode > 1) {
                std::printf("  rg: failed to run\n");
                rgTime = {};
                break;
            }
            rgTime = best(rgTime, r->time);
            listed = r->output.count('\n');
        }
        if (rgTime.wall > 0)
            reportLine("rg -a -j1 -i -F -l -f WORDS", rgTime, corpus->bytes,
                       QStringLiteral("(%1 files listed)").arg(listed));
    }

    if (referenceTime.wall > 0)
        std::printf("  matcher vs reference: %.1fx wall, %.1fx cpu\n", referenceTime.wall / matcherTime.wall,
                    referenceTime.cpu / matcherTime.cpu);
    if (rgTime.wall > 0)
        std::printf("  matcher vs rg -j1:    %.2fx wall, %.2fx cpu\n", rgTime.wall / matcherTime.wall,
                    rgTime.cpu / matcherTime.cpu);
    return disagreements == 0 ? 0 : 1;
}

} // namespace talvo::bench
