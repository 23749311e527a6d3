// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/Stamina.h"

#include <QDir>
#include <QFileInfo>

namespace talvo {

// TODO(outside): listing, search, deletion, move and the scratch folder.
qint32 DxReadDirectory(const QString&, std::span<DxDirEntry>, qint32) { return -1; }
qint64 DxFileSearch(const QString&, const QString&, qint32, qint32) { return -1; }
qint32 DxKillFiles(const QString&, qint32) { return -1; }
DxMoveResult DxMoveFile(const QString&, const QString&, qint32) { return {}; }
QString SpecialFolder(qint32) { return {}; }

QString AddTrailingSeparator(const QString& text) {
    return text.endsWith(QLatin1Char('/')) ? text : text + QLatin1Char('/');
}

QString TrimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool PathExists(const QString& path) {
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool MakeDirectory(const QString& path) {
    return !path.isEmpty() && QDir().mkpath(path);
}

qint32 LastCharPosition(qint32 start, const QString& text, qint32 charCode) {
    const qsizetype from = start <= 1 ? 0 : start - 1;
    const qsizetype at = text.lastIndexOf(QChar(charCode));
    return at >= from ? static_cast<qint32>(at + 1) : 0;
}

QString LeftText(const QString& text, qint32 start, qint32 count) {
    return count <= 0 ? QString() : text.mid(start <= 1 ? 0 : start - 1, count);
}

qint64 DxByteSearch(qint64 start, const QByteArray& data, const QByteArray& pattern) {
    if (pattern.isEmpty())
        return 0;
    const qsizetype at = data.indexOf(pattern, start <= 1 ? 0 : start - 1);
    return at < 0 ? 0 : at + 1;
}

QByteArray DxByteExtract(const QByteArray& data, qint64 start, qint64 length) {
    if (start < 0 || start >= data.size() || length <= 0)
        return {};
    return data.mid(start, length);
}

qint32 PlatformCode() { return 6; }

} // namespace talvo
