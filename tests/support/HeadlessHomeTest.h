// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Base fixture for tests that run the program as real processes on one home directory: an
// inbound watched directory "archive/" with its holding directory "held/", the built-in "Local
// Outbox" profile, the critical word "merger", and a private runtime folder for the copies'
// scratch files ("runtime/" in the home directory).

#include "support/TalvoTest.h"

#include <QDir>
#include <QProcess>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace talvo::test {

class HeadlessHomeTest : public TalvoTest {
protected:
    void SetUp() override {
        TalvoTest::SetUp();
        for (const char* d : {"archive", "held", "runtime"})
            ASSERT_TRUE(QDir().mkpath(homePath(QString::fromLatin1(d))));
        ::chmod(QFile::encodeName(runtime()).constData(), 0700);
        set(QStringLiteral("InboundEmailDirectory=") + homePath(QStringLiteral("archive/")));
        set(QStringLiteral("MoveToDirectoryIn=") + homePath(QStringLiteral("held/")));
        set(QStringLiteral("ProcessInDirectory=True"));
        set(QStringLiteral("MessageForwardTo=audit@example.org"));
        set(QStringLiteral("ProfileName=Local Outbox"));
        set(QStringLiteral("SendLogEvents=0"));
        writeFile(homePath(QStringLiteral("words.txt")), "0\tmerger\tLegal\tlegal@example.org\tTrue\n");
        QProcess p;
        start(p, {QStringLiteral("--import-words"), homePath(QStringLiteral("words.txt"))});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0);
    }

    // The folder the copies get as XDG_RUNTIME_DIR.
    QString runtime() const { return homePath(QStringLiteral("runtime")); }

    // Starts the program on the home directory; `asUser` runs it as that user (setpriv).
    void start(QProcess& p, const QStringList& args, std::optional<uid_t> asUser = std::nullopt) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        p.setProcessEnvironment(env);
        const QStringList talvo = QStringList{QStringLiteral(TALVO_BINARY), QStringLiteral("--home"), home()} + args;
        if (asUser) {
            const QString id = QString::number(*asUser);
            p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                                                           QStringLiteral("--clear-groups"), QStringLiteral("--")} +
                                                   talvo);
        } else {
            p.start(talvo.first(), talvo.mid(1));
        }
    }

    void set(const QString& pair) {
        QProcess p;
        start(p, {QStringLiteral("--set"), pair});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    }

    QStringList outbox() const {
        return QDir(homePath(QStringLiteral("outbox"))).entryList({QStringLiteral("*.eml")}, QDir::Files);
    }
};

} // namespace talvo::test
