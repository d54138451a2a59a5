/*
 * Answers preference reads from a QSettings store first and from an in-memory map of registered
 * defaults second. The typed getters go through value(), which holds the mutex for the lookup, and
 * then convert their own copy. set() and remove() change and sync the store under that mutex,
 * release it, and post the key to the observers, which read the value again through value().
 * useFile() swaps the store behind the same object.
 */
#include "platform/user_defaults.h"

#include <QSettings>

namespace qy::platform {

namespace {

const QString kName = QStringLiteral("Quillory");

} // namespace

UserDefaults::UserDefaults()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kName, kName))
{
}

UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::standard()
{
    static UserDefaults defaults;
    return defaults;
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    std::lock_guard lock(m_mutex);
    // Merges into the map already held, a repeated key taking the newer value. Observers are not
    // told of a changed default.
    m_registered.insert(defaults);
}

QVariant UserDefaults::value(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    // Presence is asked first, so a stored value wins even when it is false, 0 or an empty string.
    if (m_settings->contains(key))
        return m_settings->value(key);
    return m_registered.value(key);
}

bool UserDefaults::boolValue(const QString& key) const
{
    return value(key).toBool();
}

qint64 UserDefaults::integerValue(const QString& key) const
{
    // Reals are cut towards zero, not rounded; the file gives values back as
    // strings ("12", "2.5", "true").
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return qint64(v.toDouble());
    case QMetaType::QString: {
        const QString text = v.toString();
        bool ok = false;
        const qint64 integer = text.toLongLong(&ok);
        if (ok)
            return integer;
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return 1;
        // Text that is no whole number goes through a double: "2.5" gives 2 and "-2.5" gives -2,
        // while "false" does not parse and gives 0.
        return qint64(text.toDouble());
    }
    default:
        return v.toLongLong();
    }
}

double UserDefaults::doubleValue(const QString& key) const
{
    return value(key).toDouble();
}

QString UserDefaults::stringValue(const QString& key) const
{
    return value(key).toString();
}

QVariantList UserDefaults::arrayValue(const QString& key) const
{
    const QVariant v = value(key);
    // The INI format writes a one-element string list as a plain string.
    if (v.typeId() == QMetaType::QString)
        return { v };
    return v.toList();
}

QVariantMap UserDefaults::dictionaryValue(const QString& key) const
{
    return value(key).toMap();
}

void UserDefaults::set(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        remove(key);
        return;
    }
    {
        // The lock ends with this block, before changed(): an observer on this thread runs at once
        // and calls value(), which would deadlock on the non-recursive mutex if it were still
        // held.
        std::lock_guard lock(m_mutex);
        m_settings->setValue(key, value);
        m_settings->sync();
    }
    changed(key);
}

void UserDefaults::remove(const QString& key)
{
    {
        std::lock_guard lock(m_mutex);
        m_settings->remove(key);
        m_settings->sync();
    }
    changed(key);
}

ObserverToken UserDefaults::observe(const QString& key, QObject* context, std::function<void(const QVariant&)> fn)
{
    // The value is read when the observer runs, so the last call sees the
    // final value even when changes on several threads cross.
    return m_observers.addObserver(key, nullptr, context,
                                   [this, key, fn = std::move(fn)](const Notification&) { fn(value(key)); });
}

void UserDefaults::removeObserver(ObserverToken token)
{
    m_observers.removeObserver(token);
}

void UserDefaults::useFile(const QString& iniPath)
{
    std::lock_guard lock(m_mutex);
    m_settings->sync();
    // Observers stay registered across the swap and are not called for it.
    m_settings = std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
    m_registered.clear();
}

void UserDefaults::changed(const QString& key)
{
    m_observers.post(key);
}

} // namespace qy::platform
