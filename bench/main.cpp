// SPDX-License-Identifier: GPL-3.0-or-later
// talvo_bench: the benchmarks, one subcommand each. See README.md for the corpus and the runs.
//
//   talvo_bench matcher --corpus DIR --words FILE [--files N] [--repeat N] [--no-reference] [--no-rg]
//   talvo_bench whole-run --corpus DIR --words FILE [--talvo PATH] [--work DIR] [--files N] [--repeat N]
//                         [--max-runs N] [--target RATIO] [--no-rg] [--no-unlink]
//   talvo_bench memory [--talvo PATH] [--work DIR] [--size-mb N] [--passes N]

#include "BenchSupport.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>

namespace talvo::bench {
int runMatcherBench(const Options& options);
int runWholeRunBench(const Options& options);
int runMemoryBench(const Options& options);
} // namespace talvo::bench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // report lines show as they come, also into a file
    struct Command {
        const char* name;
        const char* what;
        int (*run)(const talvo::bench::Options&);
    };
    const Command commands[] = {
        {"matcher", "the word search of a directory: reference, WordMatcher, ripgrep", &talvo::bench::runMatcherBench},
        {"whole-run", "headless runs draining a directory, against ripgrep; peak memory",
         &talvo::bench::runWholeRunBench},
        {"memory", "peak memory of a run over one large message; memory over many passes",
         &talvo::bench::runMemoryBench},
    };
    if (argc >= 2) {
        for (const Command& c : commands) {
            if (std::strcmp(argv[1], c.name) == 0)
                return c.run(talvo::bench::Options(argc, argv, 2));
        }
    }
    std::fprintf(stderr, "usage: talvo_bench COMMAND [options]\n");
    for (const Command& c : commands)
        std::fprintf(stderr, "  %-10s %s\n", c.name, c.what);
    return 2;
}
