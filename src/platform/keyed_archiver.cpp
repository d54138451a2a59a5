#include "platform/keyed_archiver.h"

#include "platform/binary_plist.h"
#include "platform/keyed_unarchiver.h"
#include "platform/plist_node.h"

#include <QUrl>

namespace qy::platform {

namespace {

// Keys that begin with "$" are escaped with one more "$", as Apple's
// archiver does, so that they never collide with "$class".
QString escapedKey(const QString& key)
{
    return key.startsWith(QLatin1Char('$')) ? QLatin1Char('$') + key : key;
}

bool isInlineNumber(const QVariant& value)
{
    const int typeId = value.typeId();
    return typeId == QMetaType::Bool || typeId == QMetaType::Double || typeId == QMetaType::Float
        || plist::isIntegral(value);
}

// Archive UIDs by the list object they were made for: strings and class
// names are unique objects of the list already.
class UidsByObject {
public:
    static constexpr quint64 kNone = ~quint64(0);
    quint64 find(quint64 object) const { return object < m_uids.size() ? m_uids[object] : kNone; }
    void insert(quint64 object, quint64 uid)
    {
        if (object >= m_uids.size())
            m_uids.resize(std::max<size_t>(object + 1, 2 * m_uids.size()), kNone);
        m_uids[object] = uid;
    }

private:
    std::vector<quint64> m_uids;
};

} // namespace

// Archive objects ("$objects", addressed by UID) are kept apart from the
// binary list's own objects: each archive object is one list object, and
// records refer to others through UID objects.
class KeyedArchiver::Impl {
public:
    Impl() { m_archiveObjects.push_back(m_writer.addString(QStringLiteral("$null"))); }

    quint64 referenceFor(const QVariant& value);
    quint64 referenceFor(const ArchivableRef& object);
    quint64 referenceFor(const QDateTime& date); // nil when invalid
    quint64 stringReference(const QString& text);
    quint64 referenceArray(std::span<const ArchivableRef> objects);
    // A record value: numbers inline, everything else by reference.
    quint64 recordValue(const QVariant& value)
    {
        return isInlineNumber(value) ? numberObject(value) : m_writer.addUid(referenceFor(value));
    }
    // Sets a field of a record; key is written as given (not escaped).
    void setField(quint64 record, const QString& key, quint64 value)
    {
        const quint64 keyObject = m_writer.addString(key);
        for (auto& field : m_records[record].fields) {
            if (field.first == keyObject) {
                field.second = value;
                return;
            }
        }
        m_records[record].fields.emplace_back(keyObject, value);
    }
    quint64 uidObject(quint64 uid) { return m_writer.addUid(uid); }
    bplist::Writer& writer() { return m_writer; }
    void fail(const QString& error)
    {
        if (m_error.isEmpty())
            m_error = error;
    }
    Result<QByteArray> archive(const QVariant& root);

private:
    struct Record {
        quint64 object; // in the binary list
        std::vector<std::pair<quint64, quint64>> fields;
    };

    quint64 numberObject(const QVariant& value)
    {
        switch (value.typeId()) {
        case QMetaType::Bool:
            return m_writer.addBoolean(value.toBool());
        case QMetaType::Double:
        case QMetaType::Float:
            return m_writer.addReal(value.toDouble());
        default:
            return plist::isUnsignedIntegral(value) ? m_writer.addUnsigned(value.toULongLong()) : m_writer.addInteger(value.toLongLong());
        }
    }
    quint64 appendArchiveObject(quint64 object)
    {
        m_archiveObjects.push_back(object);
        return m_archiveObjects.size() - 1;
    }
    // A new record (dictionary) in "$objects": its UID and record index.
    std::pair<quint64, quint64> newRecord()
    {
        m_records.push_back({ m_writer.reserve(), {} });
        return { appendArchiveObject(m_records.back().object), m_records.size() - 1 };
    }
    bool tooDeep()
    {
        if (m_depth < KeyedUnarchiver::kMaxDepth)
            return false;
        fail(QStringLiteral("The archived values nest more than %1 levels deep").arg(KeyedUnarchiver::kMaxDepth));
        return true;
    }
    quint64 classReference(const QString& className);
    std::pair<quint64, quint64> foundationRecord(const QString& className);
    quint64 containerReference(const QVariant& value);
    quint64 referenceArray(const QVariantList& values);
    quint64 arrayObject(const std::vector<quint64>& elements)
    {
        const quint64 array = m_writer.reserve();
        m_writer.setArray(array, elements);
        return array;
    }

    bplist::Writer m_writer;
    std::vector<quint64> m_archiveObjects; // "$objects"
    std::vector<Record> m_records;
    QHash<const Archivable*, quint64> m_objectReferences;
    std::vector<ArchivableRef> m_retained; // keeps addresses unique while archiving
    UidsByObject m_strings;
    UidsByObject m_classes; // by the object of the class name
    quint64 m_null = 0;
    int m_depth = 0;
    QString m_error;
};

quint64 KeyedArchiver::Impl::stringReference(const QString& text)
{
    const quint64 object = m_writer.addString(text);
    if (const quint64 uid = m_strings.find(object); uid != UidsByObject::kNone)
        return uid;
    const quint64 uid = appendArchiveObject(object);
    m_strings.insert(object, uid);
    return uid;
}

// Every class is written as a direct subclass of NSObject.
quint64 KeyedArchiver::Impl::classReference(const QString& className)
{
    const quint64 name = m_writer.addString(className);
    if (const quint64 uid = m_classes.find(name); uid != UidsByObject::kNone)
        return uid;
    const quint64 classes = arrayObject({ name, m_writer.addString(QStringLiteral("NSObject")) });
    const auto [uid, record] = newRecord();
    m_records[record].fields = { { m_writer.addString(QStringLiteral("$classes")), classes },
                                 { m_writer.addString(QStringLiteral("$classname")), name } };
    m_classes.insert(name, uid);
    return uid;
}

// A record of a Foundation class, its "$class" set; the caller adds fields.
std::pair<quint64, quint64> KeyedArchiver::Impl::foundationRecord(const QString& className)
{
    const std::pair<quint64, quint64> created = newRecord();
    setField(created.second, QStringLiteral("$class"), uidObject(classReference(className)));
    return created;
}

quint64 KeyedArchiver::Impl::referenceFor(const ArchivableRef& object)
{
    if (!object || !m_error.isEmpty())
        return 0;
    auto it = m_objectReferences.constFind(object.get());
    if (it != m_objectReferences.constEnd())
        return *it;
    if (tooDeep())
        return 0;
    // Recorded before encoding so that references back to it resolve.
    const auto [uid, record] = newRecord();
    m_objectReferences.insert(object.get(), uid);
    m_retained.push_back(object);
    const QString className = object->archiveClassName();
    ++m_depth;
    KeyedArchiver archiver(*this, record);
    object->encode(archiver);
    --m_depth;
    // classReference() may grow m_records: take its answer first.
    const quint64 classUid = uidObject(classReference(className));
    m_records[record].fields.emplace_back(m_writer.addString(QStringLiteral("$class")), classUid);
    return uid;
}

quint64 KeyedArchiver::Impl::referenceArray(const QVariantList& values)
{
    std::vector<quint64> elements;
    elements.reserve(size_t(values.size()));
    for (const QVariant& value : values)
        elements.push_back(uidObject(referenceFor(value)));
    return arrayObject(elements);
}

// An NSArray of objects, as containerReference() writes a list of them.
quint64 KeyedArchiver::Impl::referenceArray(std::span<const ArchivableRef> objects)
{
    if (!m_error.isEmpty() || tooDeep())
        return 0;
    ++m_depth;
    const auto [uid, record] = foundationRecord(QStringLiteral("NSArray"));
    std::vector<quint64> elements;
    elements.reserve(objects.size());
    for (const ArchivableRef& object : objects)
        elements.push_back(uidObject(referenceFor(object)));
    setField(record, QStringLiteral("NS.objects"), arrayObject(elements));
    --m_depth;
    return uid;
}

quint64 KeyedArchiver::Impl::referenceFor(const QDateTime& date)
{
    if (!m_error.isEmpty() || tooDeep() || !date.isValid())
        return 0;
    const auto [uid, record] = foundationRecord(QStringLiteral("NSDate"));
    setField(record, QStringLiteral("NS.time"), m_writer.addReal(plist::referenceSeconds(date)));
    return uid;
}

quint64 KeyedArchiver::Impl::containerReference(const QVariant& value)
{
    ++m_depth;
    const int typeId = value.typeId();
    std::pair<quint64, quint64> created;
    if (typeId == QMetaType::QVariantMap || typeId == QMetaType::QVariantHash) {
        created = foundationRecord(QStringLiteral("NSDictionary"));
        QVariantList keys;
        QVariantList objects;
        if (typeId == QMetaType::QVariantMap) {
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                keys.append(it.key());
                objects.append(it.value());
            }
        } else {
            const QVariantHash hash = value.toHash();
            for (auto it = hash.begin(); it != hash.end(); ++it) {
                keys.append(it.key());
                objects.append(it.value());
            }
        }
        setField(created.second, QStringLiteral("NS.keys"), referenceArray(keys));
        setField(created.second, QStringLiteral("NS.objects"), referenceArray(objects));
    } else if (value.metaType() == QMetaType::fromType<ArchiveSet>()) {
        created = foundationRecord(QStringLiteral("NSSet"));
        setField(created.second, QStringLiteral("NS.objects"), referenceArray(value.value<ArchiveSet>().values));
    } else {
        created = foundationRecord(QStringLiteral("NSArray"));
        setField(created.second, QStringLiteral("NS.objects"), referenceArray(value.toList()));
    }
    --m_depth;
    return created.first;
}

quint64 KeyedArchiver::Impl::referenceFor(const QVariant& value)
{
    if (!value.isValid() || !m_error.isEmpty())
        return 0;
    const int typeId = value.typeId();
    if (isInlineNumber(value))
        return appendArchiveObject(numberObject(value));
    if (typeId == QMetaType::QString)
        return stringReference(value.toString());
    if (typeId == QMetaType::QByteArray)
        return appendArchiveObject(m_writer.addData(value.toByteArray()));
    if (value.metaType() == QMetaType::fromType<ArchivableRef>())
        return referenceFor(value.value<ArchivableRef>());
    if (typeId == QMetaType::QDateTime)
        return referenceFor(value.toDateTime());
    // Everything else becomes a record, which the unarchiver reads only up
    // to its nesting limit.
    if (tooDeep())
        return 0;
    switch (typeId) {
    case QMetaType::QUrl: {
        const quint64 relative = stringReference(value.toUrl().toString(QUrl::FullyEncoded));
        const auto [uid, record] = foundationRecord(QStringLiteral("NSURL"));
        setField(record, QStringLiteral("NS.base"), uidObject(0));
        setField(record, QStringLiteral("NS.relative"), uidObject(relative));
        return uid;
    }
    case QMetaType::Nullptr:
        if (m_null == 0)
            m_null = foundationRecord(QStringLiteral("NSNull")).first;
        return m_null;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return containerReference(value);
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<ArchiveSet>())
        return containerReference(value);
    fail(QStringLiteral("A value of type %1 cannot be archived").arg(QString::fromLatin1(value.metaType().name())));
    return 0;
}

Result<QByteArray> KeyedArchiver::Impl::archive(const QVariant& root)
{
    const quint64 rootReference = referenceFor(root);
    if (!m_error.isEmpty())
        return Result<QByteArray>::failure(m_error);
    for (const Record& record : m_records)
        m_writer.setDictionary(record.object, record.fields);
    const quint64 objects = arrayObject(m_archiveObjects);
    // The values of the top dictionaries are added before their keys.
    const quint64 top = m_writer.reserve();
    const quint64 rootUid = uidObject(rootReference);
    const std::pair<quint64, quint64> rootField[] = { { m_writer.addString(QStringLiteral("root")), rootUid } };
    m_writer.setDictionary(top, rootField);
    const quint64 archive = m_writer.reserve();
    const quint64 version = m_writer.addInteger(100000);
    const quint64 archiver = m_writer.addString(QStringLiteral("NSKeyedArchiver"));
    const std::pair<quint64, quint64> fields[] = {
        { m_writer.addString(QStringLiteral("$version")), version },
        { m_writer.addString(QStringLiteral("$archiver")), archiver },
        { m_writer.addString(QStringLiteral("$top")), top },
        { m_writer.addString(QStringLiteral("$objects")), objects },
    };
    m_writer.setDictionary(archive, fields);
    return m_writer.finish(archive);
}

Result<QByteArray> KeyedArchiver::archivedData(const ArchivableRef& root)
{
    return archivedData(objectVariant(root));
}

Result<QByteArray> KeyedArchiver::archivedData(const QVariant& root)
{
    Impl impl;
    return impl.archive(root);
}

void KeyedArchiver::encodeObject(const QString& key, const ArchivableRef& object)
{
    m_impl.setField(m_record, escapedKey(key), m_impl.uidObject(m_impl.referenceFor(object)));
}

void KeyedArchiver::encodeValue(const QString& key, const QVariant& value)
{
    m_impl.setField(m_record, escapedKey(key), m_impl.recordValue(value));
}

void KeyedArchiver::encodeString(const QString& key, const QString& value)
{
    m_impl.setField(m_record, escapedKey(key), m_impl.uidObject(m_impl.stringReference(value)));
}

void KeyedArchiver::encodeInt64(const QString& key, qint64 value)
{
    m_impl.setField(m_record, escapedKey(key), m_impl.writer().addInteger(value));
}

void KeyedArchiver::encodeUInt64(const QString& key, quint64 value)
{
    m_impl.setField(m_record, escapedKey(key), m_impl.writer().addUnsigned(value));
}

void KeyedArchiver::encodeBool(const QString& key, bool value)
{
    m_impl.setField(m_record, escapedKey(key), m_impl.writer().addBoolean(value));
}

void KeyedArchiver::encodeDouble(const QString& key, double value)
{
    m_impl.setField(m_record, escapedKey(key), m_impl.writer().addReal(value));
}

void KeyedArchiver::encodeDate(const QString& key, const QDateTime& value)
{
    m_impl.setField(m_record, escapedKey(key), m_impl.uidObject(m_impl.referenceFor(value)));
}

void KeyedArchiver::encodeObjectList(const QString& key, std::span<const ArchivableRef> objects)
{
    m_impl.setField(m_record, escapedKey(key), m_impl.uidObject(m_impl.referenceArray(objects)));
}

void KeyedArchiver::encodeData(const QString& key, const QByteArray& value)
{
    encodeValue(key, value);
}

void KeyedArchiver::failWithError(const QString& error)
{
    m_impl.fail(error);
}

} // namespace qy::platform
