// SPDX-License-Identifier: GPL-3.0-or-later
// The program started with its windows, as a real process: on a real X display (Xvfb) with
// "/AUTO", and with no display at all.
#include "support/HeadlessHomeTest.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

namespace talvo::test {
namespace {

class WindowedStartTest : public HeadlessHomeTest {
protected:
    // The environment of a copy started from a desktop session's terminal, less its display.
    QProcessEnvironment withoutDisplay() const {
        // Starts from this process's environment, drops the variables that point to a display or
        // pick a platform, and gives the copy the fixture's runtime directory.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        return env;
    }
};

TEST_F(WindowedStartTest, WithoutADisplayOneLineSuggestsHeadless) {
    struct Case {
        const char* name;
        const char* variable; // set to an empty value
        QStringList arguments;
    };
    const Case cases[] = {
        {"no display", nullptr, {}},
        {"no display, /AUTO", nullptr, {QStringLiteral("/AUTO")}},
        {"an empty DISPLAY", "DISPLAY", {QStringLiteral("/auto")}},
        {"an empty WAYLAND_DISPLAY", "WAYLAND_DISPLAY", {}},
    };
    // This directory is never made; checking that it is still absent at the end shows the refusal
    // came before the home was set up.
    const QString freshHome = homePath(QStringLiteral("never-made"));
    for (const Case& c : cases) {
        QProcessEnvironment env = withoutDisplay();
        if (c.variable)
            env.insert(QString::fromLatin1(c.variable), QString());
        QProcess p;
        p.setProcessEnvironment(env);
        // Started directly, not through the fixture's start(), so that exactly this environment
        // and this home are used.
        p.start(QStringLiteral(TALVO_BINARY), QStringList{QStringLiteral("--home"), freshHome} + c.arguments);
        ASSERT_TRUE(p.waitForFinished(60000)) << c.name;
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.name << ": ended by a signal (a Qt abort?)";
        EXPECT_NE(p.exitCode(), 0) << c.name;
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty()) << c.name;
        // Exactly one newline, and that one at the end, means a single line of error output.
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << c.name << ": " << err.toStdString();
        EXPECT_TRUE(err.endsWith(QLatin1Char('\n'))) << c.name;
        EXPECT_TRUE(err.contains(QStringLiteral("display"))) << c.name << ": " << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("--headless"))) << c.name << ": " << err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(freshHome)) << c.name << ": refused before the start-up touched anything";
    }
}

TEST_F(WindowedStartTest, AutoOnARealDisplayRunsOncePassAndEnds) {
    // Looks for xvfb-run on PATH; an empty result means the test is skipped.
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (Debian package xvfb): no X display to start the windows on";

    // Only this message holds "merger"; the second one should be moved to held without an alert.
    writeFile(homePath(QStringLiteral("archive/1.msg")),
              "\x01\x02gateway" + QByteArray("EwLs") +
                  "From: a@example.org\r\nTo: b@example.org\r\nSubject: plans\r\nMessage-ID: <1@example.org>\r\n\r\n"
                  "about the merger\r\n");
    writeFile(homePath(QStringLiteral("archive/2.msg")),
              "\x01\x02gateway" + QByteArray("EwLs") +
                  "From: a@example.org\r\nTo: b@example.org\r\nSubject: lunch\r\nMessage-ID: <2@example.org>\r\n\r\n"
                  "nothing to see\r\n");

    QProcessEnvironment env = withoutDisplay();
    // Selects the X11 platform plugin, so the windows open on the display that xvfb-run provides.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    // "-a" lets xvfb-run pick a free server number; the copy runs "/AUTO" against the fixture's
    // home.
    p.start(xvfbRun, {QStringLiteral("-a"), QStringLiteral("--server-args=-screen 0 1280x1024x24"),
                      QStringLiteral(TALVO_BINARY), QStringLiteral("--home"), home(), QStringLiteral("/AUTO")});
    ASSERT_TRUE(p.waitForFinished(120000)) << "the program did not end after its run";
    // The time covers the whole run, starting the X server included, so only a lower bound is
    // checked.
    const qint64 took = clock.elapsed();
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());

    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("could not connect to display"))) << err.toStdString();
    EXPECT_GE(took, 2000) << "the splash stays up two seconds before the main window";

    EXPECT_EQ(outbox().size(), 1) << "one alert, for the message with the word";
    const QStringList left = QDir(homePath(QStringLiteral("archive"))).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(QDir(homePath(QStringLiteral("held"))).entryList(QDir::Files | QDir::Hidden).size(), 2);
    // Looks for any directory left under TALVO in the runtime directory after the program ends.
    const QStringList workDirs =
        QDir(runtime() + QStringLiteral("/TALVO")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_TRUE(workDirs.isEmpty()) << "the end of the program removes its working directory: "
                                    << workDirs.join(QLatin1Char(' ')).toStdString();
}

} // namespace
} // namespace talvo::test
