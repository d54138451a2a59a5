#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <memory>
#include <utility>

namespace qy::platform {

class KeyedArchiver;
class KeyedUnarchiver;

// An object that a keyed archive can hold. The unarchiver makes it with the
// factory registered for its class name (KeyedUnarchiver::registerClass),
// records it, and only then calls decode(): references back to it from
// inside decode() (children pointing at their parent) resolve to this very
// object. An object reached twice is archived once and decoded once.
class Archivable {
public:
    virtual ~Archivable() = default;
    // The "$classname" written for this object, e.g. "QYLibraryInstance".
    virtual QString archiveClassName() const = 0;
    virtual void encode(KeyedArchiver& archiver) const = 0;
    virtual void decode(KeyedUnarchiver& unarchiver) = 0;
};

using ArchivableRef = std::shared_ptr<Archivable>;

// What an object of a class with no registered factory decodes as: an empty
// placeholder that keeps the class name. Archiving it again writes an empty
// object of that class.
class ArchivedPlaceholder final : public Archivable {
public:
    explicit ArchivedPlaceholder(QString className) : m_className(std::move(className)) { }
    QString archiveClassName() const override { return m_className; }
    void encode(KeyedArchiver&) const override { }
    void decode(KeyedUnarchiver&) override { }

private:
    QString m_className;
};

// An unordered collection of values (NSSet). A QVariant holding it also
// converts with toList().
struct ArchiveSet {
    QVariantList values;
    friend bool operator==(const ArchiveSet& a, const ArchiveSet& b) { return a.values == b.values; }
};

// A dictionary (NSDictionary) as its entries in one block, in the order a
// QVariantMap of them holds them (by key, each key once): written as that
// QVariantMap would be, without a tree node per entry. For dictionaries
// made only to be archived, thousands at a save.
struct ArchiveDictionary {
    QList<std::pair<QString, QVariant>> entries; // shared, as a QVariantMap: values copy it freely
    // Puts the entries in key order; of equal keys, the first is kept.
    void order()
    {
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const auto repeated = std::unique(
            entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first == b.first; });
        entries.erase(repeated, entries.end());
    }
    // The same dictionary as a QVariantMap, dictionaries held included (as
    // it reads back).
    QVariantMap toMap() const;
    friend bool operator==(const ArchiveDictionary& a, const ArchiveDictionary& b) { return a.entries == b.entries; }
};

} // namespace qy::platform

Q_DECLARE_METATYPE(qy::platform::ArchivableRef)
Q_DECLARE_METATYPE(qy::platform::ArchiveSet)
Q_DECLARE_METATYPE(qy::platform::ArchiveDictionary)

namespace qy::platform {

inline QVariantMap ArchiveDictionary::toMap() const
{
    QVariantMap map;
    for (const auto& [key, value] : entries) {
        if (value.metaType() == QMetaType::fromType<ArchiveDictionary>())
            map.insert(key, static_cast<const ArchiveDictionary*>(value.constData())->toMap());
        else
            map.insert(key, value);
    }
    return map;
}

// Value trees (KeyedArchiver::encodeValue, KeyedUnarchiver::decodeValue) hold
// objects as a QVariant of ArchivableRef.
inline QVariant objectVariant(ArchivableRef object) { return QVariant::fromValue(std::move(object)); }

template <typename T>
std::shared_ptr<T> objectFromVariant(const QVariant& value)
{
    if (value.metaType() != QMetaType::fromType<ArchivableRef>())
        return nullptr;
    return std::dynamic_pointer_cast<T>(value.value<ArchivableRef>());
}

} // namespace qy::platform
