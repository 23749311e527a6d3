// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/RegistryObject.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <unistd.h>

namespace talvo {
namespace {

const QStringList& hives() {
    static const QStringList h{QStringLiteral("HKEY_CLASSES_ROOT"), QStringLiteral("HKEY_CURRENT_USER"),
                               QStringLiteral("HKEY_LOCAL_MACHINE"), QStringLiteral("HKEY_USERS"),
                               QStringLiteral("HKEY_CURRENT_CONFIG")};
    return h;
}

// Names of keys and values may hold any character but the separators of the file's paths.
bool validName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char('/'));
}

// The file's text form, close to an exported registry: one section per key that holds values,
// named by the key's full path, then one "Name=Value" line per value.
//
//   [HKEY_LOCAL_MACHINE\Software\Varnholt Group, Inc.\Varnholt TALVO 1.0\TALVO-Options]
//   ScanInterval=600
//
// In names and values a backslash, CR, LF and tab are written as \\, \r, \n and \t; in names also
// '=' as \= and a leading '[', ';' or '#' as \[, \; and \#. Lines starting with ';' or '#' are
// comments. The file is UTF-8.
QString escapeText(const QString& text, bool name) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (name && (c == QLatin1Char('=') ||
                          (i == 0 && (c == QLatin1Char('[') || c == QLatin1Char(';') || c == QLatin1Char('#')))))
            out += QLatin1Char('\\') + c;
        else if (c == QLatin1Char(' ') && (i == 0 || (name && i == text.size() - 1)))
            out += QLatin1String("\\ "); // blanks around '=' are not part of a hand-written line
        else
            out += c;
    }
    return out;
}

QString unescapeText(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar n = text[++i];
            c = n == QLatin1Char('r')   ? QChar(u'\r')
                : n == QLatin1Char('n') ? QChar(u'\n')
                : n == QLatin1Char('t') ? QChar(u'\t')
                                        : n;
        }
        out += c;
    }
    return out;
}

// Index of the first '=' that is not escaped, or -1.
qsizetype nameEnd(QStringView line) {
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == QLatin1Char('\\'))
            ++i;
        else if (line[i] == QLatin1Char('='))
            return i;
    }
    return -1;
}

// Blanks (spaces and tabs) that are not escaped, cut from the start or the end of a line's part.
QStringView trimStart(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    return text.mid(i);
}

QStringView trimEnd(QStringView text) {
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == QLatin1Char(' ') || text[end - 1] == QLatin1Char('\t')))
        --end;
    // A blank after an odd run of backslashes is escaped: it stays.
    qsizetype slashes = 0;
    while (slashes < end && text[end - 1 - slashes] == QLatin1Char('\\'))
        ++slashes;
    if (slashes % 2 == 1 && end < text.size())
        ++end;
    return text.left(end);
}

} // namespace

std::optional<StoreProblem> parseStoreText(const QByteArray& bytes, StoreValues* map) {
    QString prefix;
    int number = 0;
    for (qsizetype start = 0; start <= bytes.size();) {
        qsizetype stop = bytes.indexOf('\n', start);
        if (stop < 0)
            stop = bytes.size();
        const QByteArrayView raw = QByteArrayView(bytes).sliced(start, stop - start);
        start = stop + 1;
        ++number;
        if (raw.contains('\0'))
            return StoreProblem{number, QStringLiteral("a NUL byte: this is not a text file")};
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(raw);
        if (decoder.hasError())
            return StoreProblem{number, QStringLiteral("text that is not UTF-8")};
        QStringView line(text);
        if (number == 1 && line.startsWith(QChar(0xFEFF)))
            line = line.mid(1);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        line = trimStart(line);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const QStringView header = line.trimmed();
            if (!header.endsWith(QLatin1Char(']')) || header.size() < 3)
                return StoreProblem{number, QStringLiteral("a key path needs a closing ']': \"%1\"").arg(header)};
            prefix = header.mid(1).chopped(1).toString();
            prefix.replace(QLatin1Char('\\'), QLatin1Char('/'));
            continue;
        }
        const qsizetype eq = nameEnd(line);
        const QStringView name = eq < 0 ? QStringView() : trimEnd(line.left(eq));
        if (eq < 0 || name.isEmpty())
            return StoreProblem{
                number,
                QStringLiteral("expected \"Name=Value\" or \"[key path]\", not \"%1\"").arg(line.trimmed().left(80))};
        if (map) {
            const QString key = unescapeText(name);
            map->insert(prefix.isEmpty() ? key : prefix + QLatin1Char('/') + key,
                        unescapeText(trimStart(line.mid(eq + 1))));
        }
    }
    return std::nullopt;
}

namespace {

QByteArray storeText(const StoreValues& values) {
    // The map is sorted by key, so the values of one key follow each other.
    QString text;
    QString current;
    bool first = true;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const qsizetype cut = it.key().lastIndexOf(QLatin1Char('/'));
        const QString group = cut < 0 ? QString() : it.key().left(cut);
        const QString name = it.key().mid(cut + 1);
        if (first || group != current) {
            if (!first)
                text += QLatin1Char('\n');
            if (!group.isEmpty())
                text += QLatin1Char('[') + QString(group).replace(QLatin1Char('/'), QLatin1Char('\\')) +
                        QLatin1String("]\n");
            current = group;
            first = false;
        }
        text += escapeText(name, true) + QLatin1Char('=') + escapeText(it.value(), false) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

// What the file holds now: its values, or nothing when it exists but cannot be read or parsed.
std::optional<StoreValues> readValues(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return file.exists() ? std::nullopt : std::optional<StoreValues>(StoreValues());
    StoreValues values;
    if (parseStoreText(file.readAll(), &values) || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return values;
}

} // namespace

// ---- RegistryObject -------------------------------------------------------------------------

RegistryObject::RegistryObject(const QString& iniFile) : m_fileName(iniFile) {
    // The software keys of the machine and of the user exist from the start, as on any system.
    m_addedKeys.insert(QStringLiteral("HKEY_LOCAL_MACHINE/Software"));
    m_addedKeys.insert(QStringLiteral("HKEY_CURRENT_USER/Software"));
}

std::optional<QString> RegistryObject::groupOf(const QString& keyPath) {
    QStringList parts = keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || !hives().contains(parts.first(), Qt::CaseInsensitive))
        return std::nullopt;
    parts.first() = parts.first().toUpper();
    for (const QString& p : parts)
        if (p.contains(QLatin1Char('/')))
            return std::nullopt;
    return parts.join(QLatin1Char('/'));
}

bool RegistryObject::keyExists(const QString& group) const {
    if (!group.contains(QLatin1Char('/')) || m_addedKeys.count(group))
        return true;
    // A key the file knows holds a value somewhere below it.
    const QString prefix = group + QLatin1Char('/');
    const auto it = m_values.lowerBound(prefix);
    return it != m_values.cend() && it.key().startsWith(prefix);
}

void RegistryObject::refresh() {
    m_values = readValues(m_fileName).value_or(StoreValues());
    for (auto it = m_unsaved.cbegin(); it != m_unsaved.cend(); ++it)
        if (!m_values.contains(it.key()))
            m_values.insert(it.key(), it.value());
}

std::optional<StoreProblem> RegistryObject::fileProblem() const {
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parseStoreText(file.readAll(), nullptr);
}

bool RegistryObject::update(const std::function<bool(StoreValues&)>& change) {
    // A file that is there but may not be written is not replaced behind its owner's back.
    const QByteArray name = QFile::encodeName(m_fileName);
    if (QFileInfo::exists(m_fileName) && ::access(name.constData(), W_OK) != 0)
        return false;
    // The same lock file as every earlier version of this program takes around its writes.
    QLockFile lock(m_fileName + QStringLiteral(".lock"));
    if (!lock.lock())
        return false;
    // What the reads see is not touched here: every read reads the file again.
    auto values = readValues(m_fileName);
    if (!values || !change(*values))
        return false;
    QSaveFile out(m_fileName);
    out.setDirectWriteFallback(false);
    const QByteArray text = storeText(*values);
    return out.open(QIODevice::WriteOnly) && out.write(text) == text.size() && out.commit();
}

std::optional<RegistryKey> RegistryObject::openKey(const QString& path) {
    const auto group = groupOf(path);
    if (!group)
        return std::nullopt;
    refresh();
    if (!keyExists(*group))
        return std::nullopt;
    return RegistryKey(*this, *group);
}

// ---- RegistryKey ----------------------------------------------------------------------------

RegistryKey::RegistryKey(RegistryObject& registry, QString path) : m_registry(&registry), m_path(std::move(path)) {}

bool RegistryKey::addSubkey(const QString& name) {
    if (!validName(name))
        return false;
    m_registry->m_addedKeys.insert(m_path + QLatin1Char('/') + name);
    return true;
}

std::optional<RegistryKey> RegistryKey::subkey(const QString& name) const {
    if (!validName(name))
        return std::nullopt;
    const QString group = m_path + QLatin1Char('/') + name;
    m_registry->refresh();
    if (!m_registry->keyExists(group))
        return std::nullopt;
    return RegistryKey(*m_registry, group);
}

QStringList RegistryKey::subkeyNames() const {
    m_registry->refresh();
    const QString prefix = m_path + QLatin1Char('/');
    QStringList names;
    auto addName = [&](const QString& below) {
        const qsizetype cut = below.indexOf(QLatin1Char('/'));
        if (cut > 0 && !names.contains(below.left(cut)))
            names.append(below.left(cut));
    };
    const StoreValues& values = m_registry->m_values;
    for (auto it = values.lowerBound(prefix); it != values.cend() && it.key().startsWith(prefix); ++it)
        addName(it.key().mid(prefix.size()));
    for (const QString& added : m_registry->m_addedKeys)
        if (added.startsWith(prefix))
            addName(added.mid(prefix.size()) + QLatin1Char('/'));
    return names;
}

bool RegistryKey::addValue(const QString& name, const QString& value, qint32 type) {
    if (type != 1 || !validName(name))
        return false;
    const QString key = m_path + QLatin1Char('/') + name;
    bool present = false;
    const bool saved = m_registry->update([&](StoreValues& values) {
        present = values.contains(key);
        if (!present)
            values.insert(key, value);
        return !present;
    });
    if (!saved && !present && !m_registry->m_unsaved.contains(key))
        m_registry->m_unsaved.insert(key, value); // every read refreshes, which brings it in
    return saved;
}

std::optional<QString> RegistryKey::value(const QString& name) const {
    if (!validName(name))
        return std::nullopt;
    m_registry->refresh();
    const auto it = m_registry->m_values.constFind(m_path + QLatin1Char('/') + name);
    if (it == m_registry->m_values.cend())
        return std::nullopt;
    return *it;
}

bool RegistryKey::setValue(const QString& name, const QString& value) {
    if (!validName(name))
        return false;
    const QString key = m_path + QLatin1Char('/') + name;
    return m_registry->update([&](StoreValues& values) {
        values.insert(key, value);
        return true;
    });
}

QStringList RegistryKey::valueNames() const {
    m_registry->refresh();
    const QString prefix = m_path + QLatin1Char('/');
    QStringList names;
    const StoreValues& values = m_registry->m_values;
    for (auto it = values.lowerBound(prefix); it != values.cend() && it.key().startsWith(prefix); ++it)
        if (!it.key().mid(prefix.size()).contains(QLatin1Char('/')))
            names.append(it.key().mid(prefix.size()));
    return names;
}

} // namespace talvo
