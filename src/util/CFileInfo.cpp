// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/CFileInfo.h"

#include "outside/FileAttributes.h"
#include "outside/Stamina.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <dirent.h>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace talvo {
namespace {

bool entryExists(const QByteArray& nativePath) {
    struct stat st {};
    return lstat(nativePath.constData(), &st) == 0;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// The name of an entry of `nativeDir` that equals `wanted` without regard to letter case, the
// first in byte order when there are several. Names that do not survive decoding and re-encoding
// are passed over: a path built from them would name another file.
std::optional<QByteArray> findIgnoringCase(const QByteArray& nativeDir, const QString& wanted) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(nativeDir.constData()));
    if (!dir)
        return std::nullopt;
    std::optional<QByteArray> best;
    while (const dirent* entry = readdir(dir.get())) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        const QString decoded = QFile::decodeName(raw);
        if (QFile::encodeName(decoded) != raw)
            continue;
        if (decoded.compare(wanted, Qt::CaseInsensitive) != 0)
            continue;
        if (!best || raw < *best)
            best = raw;
    }
    return best;
}

// The path of the entry that `absolutePath` names, with every component in the letter case stored
// on disk; nothing when there is no such entry. The exact path is tried first, so the directory is
// read only when a name was given in another case.
std::optional<QString> locateOnDisk(const QString& absolutePath) {
    if (entryExists(QFile::encodeName(absolutePath)))
        return absolutePath;

    QByteArray current; // native bytes, without a trailing '/'
    const QStringList components = absolutePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& component : components) {
        const QByteArray exact = current + '/' + QFile::encodeName(component);
        if (entryExists(exact)) {
            current = exact;
            continue;
        }
        const std::optional<QByteArray> stored =
            findIgnoringCase(current.isEmpty() ? QByteArray("/") : current, component);
        if (!stored)
            return std::nullopt;
        current += '/' + *stored;
    }
    return current.isEmpty() ? QStringLiteral("/") : QFile::decodeName(current);
}

} // namespace

void CFileInfo::setFullPathName(const QString& name) {
    if (name.isEmpty())
        return;
    const QString resolved = QDir::cleanPath(QDir::current().absoluteFilePath(name));
    if (resolved.isEmpty() || QFile::encodeName(resolved).size() > kMaxPathBytes)
        return;
    m_fullPath = resolved;
    Refresh();
}

void CFileInfo::Refresh() {
    const std::optional<QString> found = m_fullPath.isEmpty() ? std::nullopt : locateOnDisk(m_fullPath);
    if (!found) {
        m_exists = false;
        return;
    }
    const std::optional<quint32> attributes = readFileAttributes(*found);
    if (!attributes) { // gone between the lookup and the read
        m_exists = false;
        return;
    }
    const qint32 slash = LastCharPosition(1, *found, '/');
    m_folder = LeftText(*found, 1, slash);
    m_name = found->mid(slash);
    m_fullPath = m_folder + m_name;
    m_attributes = *attributes;
    m_exists = true;
}

void CFileInfo::setAttributes(quint32 value) {
    if (value == m_attributes || !m_exists)
        return;
    if (writeFileAttributes(m_fullPath, value))
        Refresh();
}

} // namespace talvo
