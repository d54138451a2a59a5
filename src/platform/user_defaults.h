#pragma once

#include "platform/notification_center.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QSettings;

namespace qy::platform {

// The user's preferences, kept in an INI file (~/.config/Quillory/Quillory.conf,
// following XDG_CONFIG_HOME), with registered defaults answered for keys that
// were never set. Registered defaults live in memory only and are never
// written. Usable from any thread.
class UserDefaults {
public:
    UserDefaults();
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    static UserDefaults& standard();

    // Adds (or replaces) the defaults answered for keys that have no stored value.
    void registerDefaults(const QVariantMap& defaults);

    // The stored value, else the registered default, else an invalid QVariant.
    // Values read back from the file may come as strings: prefer the typed getters.
    QVariant value(const QString& key) const;
    bool boolValue(const QString& key) const;
    qint64 integerValue(const QString& key) const;
    double doubleValue(const QString& key) const;
    QString stringValue(const QString& key) const;
    QVariantList arrayValue(const QString& key) const;
    QVariantMap dictionaryValue(const QString& key) const;

    // Stores the value (an invalid QVariant removes it) and writes the file.
    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Calls fn with the key's new value (after defaults) on the context's
    // thread after each set() or remove() of that key: synchronously when the
    // change is made on that thread, queued otherwise. Stops when the context
    // is destroyed or the token is removed.
    ObserverToken observe(const QString& key, QObject* context, std::function<void(const QVariant&)> fn);
    void removeObserver(ObserverToken token);

    // Points these defaults at another INI file and forgets the registered
    // defaults. For tests.
    void useFile(const QString& iniPath);

private:
    void changed(const QString& key);

    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
    NotificationCenter m_observers;
};

} // namespace qy::platform
