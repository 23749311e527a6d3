// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include <QCoreApplication>

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // A scan pass allocates and frees buffers of a whole message again and again (its text, the
    // parsed parts, the alert). By default glibc hands each large one back to the system on free
    // and takes fresh zeroed pages for the next; kept in the heap, they are reused instead. Freed
    // memory above 32 MiB is still returned.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("talvo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TALVO_VERSION));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return talvo::talvoMain(arguments);
}
