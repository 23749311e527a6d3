// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the window tests share: one QApplication for the whole test program, and a way to act on
// the modal dialog that a call is about to open (the call blocks in the dialog's own loop).

#include <QApplication>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace talvo::test {

// The QApplication of the test program, made before the first test and gone before the program's
// static objects are destroyed.
class ApplicationEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        // As in the program: the main window's programEnded() ends it, not its last window closing.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

inline ::testing::Environment* const kApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// Runs `act` on the modal widget once it is up (polling the event loop that runs it). `act` must
// close the dialog.
inline void whenModalOpens(std::function<void(QWidget*)> act) {
    auto* poll = new QTimer(QApplication::instance());
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act = std::move(act)] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            act(modal);
        }
    });
    poll->start();
}

} // namespace talvo::test
