// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reads mail files with a standard MIME parser, Python's email package (policy=default), in a
// real /usr/bin/python3 process (tests/support/mime_check.py), and reports every defect it finds
// in any part. A message/* part's attached message is written beside the file as
// <file>.part<index>.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace talvo::test {

// One part as the parser saw it.
struct MimePartSeen {
    int index = 0;
    QString type;     // "text/plain"
    QString encoding; // the Content-Transfer-Encoding header, "-" when absent
    QString defects;  // "ok", or the defects' names
};

struct MimeCheckResult {
    bool ran = false;
    bool clean = false; // no defect in any part
    QString output;     // what the parser printed, for failure messages
    std::vector<MimePartSeen> parts;
};

inline MimeCheckResult checkMime(const QString& file) {
    MimeCheckResult result;
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(TALVO_TEST_DATA "/../support/mime_check.py"), file});
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit)
        return result;
    result.ran = true;
    result.clean = python.exitCode() == 0;
    result.output = QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError());
    for (const QString& line : result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // "<file> <index> <type> <encoding> <defects>"; the file name holds no blank here.
        const QStringList f = line.mid(file.size() + 1).split(QLatin1Char(' '));
        if (!line.startsWith(file + QLatin1Char(' ')) || f.size() != 4)
            continue;
        result.parts.push_back({f[0].toInt(), f[1], f[2], f[3]});
    }
    return result;
}

// A gtest check: the file parses with no defect in any part.
inline ::testing::AssertionResult parsesWithoutDefects(const QString& file) {
    const MimeCheckResult r = checkMime(file);
    if (!r.ran)
        return ::testing::AssertionFailure() << "the MIME check could not run on " << file.toStdString();
    if (!r.clean || r.parts.empty())
        return ::testing::AssertionFailure() << "defects in " << file.toStdString() << ":\n" << r.output.toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace talvo::test
