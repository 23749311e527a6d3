// SPDX-License-Identifier: GPL-3.0-or-later
// store_writer HOME values PREFIX COUNT   writes COUNT values PREFIX0.. into section "Stress"
// store_writer HOME totals COUNT          adds 1 message and 2 words to the totals COUNT times
#include "common/AppContext.h"
#include "common/modGlobals.h"
#include "config/modRegistry.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4)
        return 2;
    talvo::RecordingDialogs dialogs;
    talvo::installAppContext(args[1], &dialogs);
    if (args[2] == QLatin1String("values") && args.size() == 5) {
        const int count = args[4].toInt();
        for (int i = 0; i < count; ++i)
            if (!talvo::WriteSetting(QStringLiteral("Stress"), args[3] + QString::number(i), QString::number(i)))
                return 1;
        return 0;
    }
    if (args[2] == QLatin1String("totals")) {
        const int count = args[3].toInt();
        for (int i = 0; i < count; ++i) {
            talvo::gMessageCount = 1;
            talvo::gWordsFound = 2;
            if (!talvo::AddPassToTotals().ok)
                return 1;
        }
        return 0;
    }
    return 2;
}
