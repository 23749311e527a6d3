// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The registry access object: a hierarchical store of keys, subkeys and string values, kept in
// one INI file. A key is named by a path such as "\HKEY_LOCAL_MACHINE\Software\Vendor\Product";
// each key path is a section of the file. Every write takes the file's lock, reads the file as it
// is now, changes it and replaces it whole (a new file renamed over the old one), so several
// processes sharing the file lose no value and a reader never sees half a file. Every read reads
// the file again: a value another process saved is seen at once.
//
// A key exists when it holds a value somewhere below it, when it was added through this object,
// when it is a hive root or the "Software" key of HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER. Empty keys are not kept in
// the file.

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <set>

namespace talvo {

class RegistryObject;

// Why the text of a store file cannot be read: the line (from 1) and what is wrong there.
struct StoreProblem {
    int line = 0;
    QString what;
};

// The values of a store: "key/path/Name" (the key path's components joined with '/') to value.
using StoreValues = QMap<QString, QString>;

// Reads the text of a store file into `map` (when given): "[key path]" lines open a key,
// "Name=Value" lines (blanks around '=' allowed) give its values; blank lines and lines starting
// with ';' or '#' are skipped. Any other line, text that is not UTF-8 or a NUL byte makes the
// whole file unreadable: the first such problem is returned and `map` is then incomplete.
std::optional<StoreProblem> parseStoreText(const QByteArray& bytes, StoreValues* map);

// A key of the store. Cheap to copy; the RegistryObject must outlive it.
class RegistryKey {
public:
    RegistryKey(RegistryObject& registry, QString path);

    const QString& path() const { return m_path; }

    // Subkeys: adding one that exists leaves it unchanged and succeeds.
    bool addSubkey(const QString& name);
    std::optional<RegistryKey> subkey(const QString& name) const;
    QStringList subkeyNames() const;

    // Values (all of type 1, a string). Adding one that exists leaves it unchanged and fails; one
    // that cannot be saved fails too but is kept in memory and read where the file has none.
    bool addValue(const QString& name, const QString& value, qint32 type = 1);
    std::optional<QString> value(const QString& name) const;
    bool setValue(const QString& name, const QString& value);
    QStringList valueNames() const;

private:
    RegistryObject* m_registry;
    QString m_path;
};

class RegistryObject {
public:
    // The store kept in `iniFile` (created on the first write).
    explicit RegistryObject(const QString& iniFile);
    RegistryObject(const RegistryObject&) = delete;
    RegistryObject& operator=(const RegistryObject&) = delete;

    const QString& fileName() const { return m_fileName; }

    // Opens a key by its path ("\HKEY_LOCAL_MACHINE\Software\..."); nothing when it does not
    // exist or the path is not under a known hive.
    std::optional<RegistryKey> openKey(const QString& path);

    // What makes the file unreadable, read from it now; nothing when it reads well or does not
    // exist. While the file has a problem no write reaches it: a hand-edited store that cannot
    // be read is never replaced by what could be made of it.
    std::optional<StoreProblem> fileProblem() const;

private:
    friend class RegistryKey;

    // Group path of a key path: the path's components joined with '/', or nothing when the
    // path is not a key path.
    static std::optional<QString> groupOf(const QString& keyPath);
    bool keyExists(const QString& group) const;
    // Reads the file again into m_values; a file that is missing, unreadable or cannot be parsed
    // holds no values.
    void refresh();
    // Under the file's lock: reads the file as it is now, lets `change` change its values and,
    // when `change` returns true, saves them. False when the file cannot be read, parsed, locked
    // or written, or when `change` returned false; the file is then left as it was.
    bool update(const std::function<bool(StoreValues&)>& change);

    QString m_fileName;
    StoreValues m_values;
    // Values added while the file could not be saved: a read still finds them where the file
    // has none, so a store that cannot be written reads as its defaults.
    StoreValues m_unsaved;
    std::set<QString> m_addedKeys;
};

} // namespace talvo
