// SPDX-License-Identifier: GPL-3.0-or-later
// Another copy of the program at a watched directory, for the flag file tests.
//
// flag_holder hold DIR NAME
//     Takes DIR's flag file with NAME as the flag text and prints "taken" or "busy". After
//     "taken" it reads commands from stdin: "release" lets go of the flag and prints "released";
//     end of input ends the process without letting go (the kernel drops the lock, the file
//     stays behind as after a crash).
// flag_holder contend DIR TAKES
//     Takes DIR's flag file again and again until it has held it TAKES times; each time it
//     creates DIR/holder.mark exclusively, removes it again and lets go. Creating the mark fails
//     only when another process holds the flag at the same time: then it prints "overlap" and
//     exits with 3. Otherwise it prints "takes N" and exits with 0 (also when it gave up after
//     a great many failed attempts).
#include "outside/Stamina.h"
#include "scan/FlagFile.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int hold(QString directory, QString name) {
    if (!talvo::CreateFlagFile(name, directory)) {
        say("busy");
        return 0;
    }
    say("taken");
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "release") {
            talvo::ReleaseFlagFile(directory);
            say("released");
            return 0;
        }
    }
    return 0; // end of input: leave without letting go
}

int contend(QString directory, int wanted) {
    const QByteArray mark = QFile::encodeName(talvo::AddTrailingSeparator(directory) + QStringLiteral("holder.mark"));
    QString name = QStringLiteral("contender-%1").arg(::getpid());
    int takes = 0;
    for (long attempt = 0; takes < wanted && attempt < 1000L * wanted; ++attempt) {
        if (!talvo::CreateFlagFile(name, directory)) {
            sched_yield();
            continue;
        }
        const int fd = ::open(mark.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            say(errno == EEXIST ? "overlap" : "mark failed");
            return 3;
        }
        ::close(fd);
        ++takes;
        sched_yield();
        ::unlink(mark.constData());
        talvo::ReleaseFlagFile(directory);
    }
    std::printf("takes %d\n", takes);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "hold")
        return hold(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "contend")
        return contend(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    std::fprintf(stderr, "usage: flag_holder hold DIR NAME | contend DIR TAKES\n");
    return 2;
}
