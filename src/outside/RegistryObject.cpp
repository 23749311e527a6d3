// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/RegistryObject.h"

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

} // namespace

// ---- RegistryObject -------------------------------------------------------------------------

RegistryObject::RegistryObject(const QString& iniFile)
    : m_fileName(iniFile), m_settings(iniFile, QSettings::IniFormat) {
    m_settings.setFallbacksEnabled(false);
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

bool RegistryObject::keyExists(const QString& group) {
    if (!group.contains(QLatin1Char('/')) || m_addedKeys.count(group))
        return true;
    const int cut = static_cast<int>(group.lastIndexOf(QLatin1Char('/')));
    m_settings.beginGroup(group.left(cut));
    const bool found = m_settings.childGroups().contains(group.mid(cut + 1));
    m_settings.endGroup();
    return found;
}

void RegistryObject::refresh() { m_settings.sync(); }

bool RegistryObject::save() {
    m_settings.sync();
    return m_settings.status() == QSettings::NoError;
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
    QSettings& s = m_registry->m_settings;
    s.beginGroup(m_path);
    QStringList names = s.childGroups();
    s.endGroup();
    const QString prefix = m_path + QLatin1Char('/');
    for (const QString& added : m_registry->m_addedKeys) {
        if (added.startsWith(prefix)) {
            const QString name = added.mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
            if (!names.contains(name))
                names.append(name);
        }
    }
    return names;
}

bool RegistryKey::addValue(const QString& name, const QString& value, qint32 type) {
    if (type != 1 || !validName(name))
        return false;
    m_registry->refresh();
    QSettings& s = m_registry->m_settings;
    const QString key = m_path + QLatin1Char('/') + name;
    if (s.contains(key))
        return false;
    s.setValue(key, value);
    return m_registry->save();
}

std::optional<QString> RegistryKey::value(const QString& name) const {
    if (!validName(name))
        return std::nullopt;
    m_registry->refresh();
    const QVariant v = m_registry->m_settings.value(m_path + QLatin1Char('/') + name);
    if (!v.isValid())
        return std::nullopt;
    // A hand-edited line with unquoted commas reads back as a list: keep it as the text it was.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", "));
    return v.toString();
}

bool RegistryKey::setValue(const QString& name, const QString& value) {
    if (!validName(name))
        return false;
    m_registry->m_settings.setValue(m_path + QLatin1Char('/') + name, value);
    return m_registry->save();
}

QStringList RegistryKey::valueNames() const {
    m_registry->refresh();
    QSettings& s = m_registry->m_settings;
    s.beginGroup(m_path);
    QStringList names = s.childKeys();
    s.endGroup();
    return names;
}

} // namespace talvo
