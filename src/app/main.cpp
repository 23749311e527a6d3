// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"
#include "app/WindowedStart.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

void nameTheApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("talvo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TALVO_VERSION));
}

} // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // A scan pass allocates and frees buffers of a whole message again and again (its text, the
    // parsed parts, the alert). By default glibc hands each large one back to the system on free
    // and takes fresh zeroed pages for the next; kept in the heap, they are reused instead. Freed
    // memory above 32 MiB is still returned.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
    // The front end is chosen before any application object exists: a QApplication without a
    // display would abort the program with Qt's own message.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const talvo::CommandLineParse parsed = talvo::parseCommandLine(arguments);
    if (parsed.options && talvo::opensWindows(*parsed.options)) {
        if (!talvo::displayReachable(QProcessEnvironment::systemEnvironment())) {
            std::fputs(talvo::noDisplayMessage().toLocal8Bit().constData(), stderr);
            return 2;
        }
        QApplication app(argc, argv);
        nameTheApplication();
        return talvo::talvoMain(arguments, &talvo::runWindowed);
    }
    QCoreApplication app(argc, argv);
    nameTheApplication();
    return talvo::talvoMain(arguments);
}
