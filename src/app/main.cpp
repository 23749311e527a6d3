// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("talvo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TALVO_VERSION));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return talvo::talvoMain(arguments);
}
