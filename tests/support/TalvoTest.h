// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Base fixture for tests of the engine: a fresh temporary home directory installed as the
// program's context, recording dialogs, and the shared variables reset before and after.

#include "common/AppContext.h"
#include "common/modGlobals.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace talvo::test {

class TalvoTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetGlobals();
        ASSERT_TRUE(m_home.isValid());
        m_context.emplace(m_home.path(), &m_dialogs);
    }

    void TearDown() override {
        m_context.reset();
        resetGlobals();
    }

    // The home directory with its trailing '/'.
    QString home() const { return AppDirectory(); }
    QString homePath(const QString& name) const { return AppDirectory() + name; }

    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    static QByteArray readFile(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.readAll();
    }

    RecordingDialogs m_dialogs;
    QTemporaryDir m_home;
    std::optional<ScopedAppContext> m_context;
};

} // namespace talvo::test

// Lets GoogleTest print QStrings in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE
