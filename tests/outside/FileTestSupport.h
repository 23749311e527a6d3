// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers for the tests of the file routines: a scratch directory with real files in it, and
// direct access to the extended attribute so that tests can set up a Hidden mark without going
// through the code under test.

#include "outside/FileAttributes.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace talvo::test {

inline QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

inline std::string str(const QString& s) {
    return s.toStdString();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Stores a raw value in the attribute of `path` (not following a link).
inline bool setStoredAttribute(const QString& path, const QByteArray& value) {
    return lsetxattr(native(path).constData(), kAttributesXattr, value.constData(), static_cast<size_t>(value.size()),
                     0) == 0;
}

// The raw stored value, empty when there is none.
inline QByteArray storedAttribute(const QString& path) {
    char buffer[64];
    const ssize_t n = lgetxattr(native(path).constData(), kAttributesXattr, buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, static_cast<qsizetype>(n)) : QByteArray();
}

inline bool markHidden(const QString& path) {
    return setStoredAttribute(path, "2");
}

// Whether the file system holding `directory` keeps user extended attributes.
inline bool userXattrsSupported(const QString& directory) {
    const QString probe = directory + QStringLiteral("/.xattr-probe");
    if (!writeBytes(probe, "p"))
        return false;
    const bool ok = setStoredAttribute(probe, "2");
    QFile::remove(probe);
    return ok;
}

// A fresh directory with helpers to fill it.
class ScratchDir {
public:
    ScratchDir() { EXPECT_TRUE(m_dir.isValid()); }

    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

    QString write(const QString& name, const QByteArray& bytes = "x") const {
        const QString p = file(name);
        EXPECT_TRUE(writeBytes(p, bytes)) << str(p);
        return p;
    }
    QString mkdir(const QString& name) const {
        const QString p = file(name);
        EXPECT_TRUE(QDir().mkpath(p)) << str(p);
        return p;
    }

    // The names in the directory, dot files included, sorted.
    QStringList names(const QString& sub = QString()) const {
        QDir d(sub.isEmpty() ? path() : file(sub));
        QStringList list = d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        list.sort();
        return list;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace talvo::test

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << '"' << b.toHex(' ').toStdString() << '"';
}
QT_END_NAMESPACE
