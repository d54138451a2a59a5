#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>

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

} // namespace qy::platform

Q_DECLARE_METATYPE(qy::platform::ArchivableRef)
Q_DECLARE_METATYPE(qy::platform::ArchiveSet)

namespace qy::platform {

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
