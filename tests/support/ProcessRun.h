// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>

namespace talvo::test {

// What a started program left behind: its exit code (-1 when it did not finish in time or
// crashed) and its two output streams as UTF-8 text.
struct ProcessRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Waits up to `milliseconds` for `p` to end and collects what it left.
inline ProcessRun finishProcess(QProcess& p, int milliseconds = 60000) {
    ProcessRun r;
    if (!p.waitForFinished(milliseconds))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace talvo::test
