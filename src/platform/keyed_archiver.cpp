#include "platform/keyed_archiver.h"

#include "platform/keyed_unarchiver.h"
#include "platform/plist_node.h"

#include <QUrl>

#include <plist/plist.h>

namespace qy::platform {

namespace {

// Keys that begin with "$" are escaped with one more "$", as Apple's
// archiver does, so that they never collide with "$class".
QByteArray escapedKey(const QString& key)
{
    return key.startsWith(QLatin1Char('$')) ? QByteArray("$") + key.toUtf8() : key.toUtf8();
}

bool isInlineNumber(const QVariant& value)
{
    const int typeId = value.typeId();
    return typeId == QMetaType::Bool || typeId == QMetaType::Double || typeId == QMetaType::Float
        || plist::isIntegral(value);
}

plist_t numberNode(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    default:
        return static_cast<plist_t>(plist::newInteger(value));
    }
}

} // namespace

class KeyedArchiver::Impl {
public:
    Impl() : m_objects(plist_new_array())
    {
        append(plist_new_string("$null"));
    }

    quint64 referenceFor(const QVariant& value);
    quint64 referenceFor(const ArchivableRef& object);
    // A record value: numbers inline, everything else by reference.
    plist_t recordNode(const QVariant& value)
    {
        return isInlineNumber(value) ? numberNode(value) : plist_new_uid(referenceFor(value));
    }
    void fail(const QString& error)
    {
        if (m_error.isEmpty())
            m_error = error;
    }
    bool tooDeep()
    {
        if (m_depth < KeyedUnarchiver::kMaxDepth)
            return false;
        fail(QStringLiteral("The archived values nest more than %1 levels deep").arg(KeyedUnarchiver::kMaxDepth));
        return true;
    }
    Result<QByteArray> archive(const QVariant& root);

private:
    quint64 append(plist_t node)
    {
        plist_array_append_item(m_objects.get(), node);
        return m_count++;
    }
    quint64 stringReference(const QString& text);
    quint64 classReference(const QString& className, const QStringList& classes);
    // Starts the record of a Foundation object of that class (with its
    // superclasses); the caller fills it.
    std::pair<quint64, plist_t> foundationRecord(const QString& className, const QStringList& superclasses)
    {
        plist_t record = plist_new_dict();
        const quint64 uid = append(record);
        plist_dict_set_item(record, "$class", plist_new_uid(classReference(className, QStringList(className) + superclasses)));
        return { uid, record };
    }
    plist_t referenceArray(const QVariantList& values)
    {
        plist_t array = plist_new_array();
        for (const QVariant& value : values)
            plist_array_append_item(array, plist_new_uid(referenceFor(value)));
        return array;
    }
    quint64 containerReference(const QVariant& value);

    plist::Node m_objects; // "$objects"
    quint64 m_count = 0;
    QHash<const Archivable*, quint64> m_objectReferences;
    std::vector<ArchivableRef> m_retained; // keeps addresses unique while archiving
    QHash<QString, quint64> m_strings;
    QHash<QString, quint64> m_classes;
    quint64 m_null = 0;
    int m_depth = 0;
    QString m_error;
};

quint64 KeyedArchiver::Impl::stringReference(const QString& text)
{
    auto it = m_strings.constFind(text);
    if (it != m_strings.constEnd())
        return *it;
    if (text.contains(QChar(0))) {
        fail(QStringLiteral("A string holding a NUL character cannot be archived"));
        return 0;
    }
    const quint64 uid = append(plist_new_string(text.toUtf8().constData()));
    m_strings.insert(text, uid);
    return uid;
}

quint64 KeyedArchiver::Impl::classReference(const QString& className, const QStringList& classes)
{
    auto it = m_classes.constFind(className);
    if (it != m_classes.constEnd())
        return *it;
    plist_t record = plist_new_dict();
    plist_t names = plist_new_array();
    for (const QString& name : classes)
        plist_array_append_item(names, plist_new_string(name.toUtf8().constData()));
    plist_dict_set_item(record, "$classes", names);
    plist_dict_set_item(record, "$classname", plist_new_string(className.toUtf8().constData()));
    const quint64 uid = append(record);
    m_classes.insert(className, uid);
    return uid;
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
    plist_t record = plist_new_dict();
    const quint64 uid = append(record);
    m_objectReferences.insert(object.get(), uid);
    m_retained.push_back(object);
    const QString className = object->archiveClassName();
    ++m_depth;
    KeyedArchiver archiver(*this, record);
    object->encode(archiver);
    --m_depth;
    plist_dict_set_item(record, "$class", plist_new_uid(classReference(className, { className, QStringLiteral("NSObject") })));
    return uid;
}

quint64 KeyedArchiver::Impl::containerReference(const QVariant& value)
{
    ++m_depth;
    const int typeId = value.typeId();
    quint64 uid = 0;
    if (typeId == QMetaType::QVariantMap || typeId == QMetaType::QVariantHash) {
        auto [reference, record] = foundationRecord(QStringLiteral("NSDictionary"), { QStringLiteral("NSObject") });
        uid = reference;
        plist_t keys = plist_new_array();
        plist_t objects = plist_new_array();
        auto add = [&](const QString& key, const QVariant& item) {
            plist_array_append_item(keys, plist_new_uid(stringReference(key)));
            plist_array_append_item(objects, plist_new_uid(referenceFor(item)));
        };
        if (typeId == QMetaType::QVariantMap) {
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it)
                add(it.key(), it.value());
        } else {
            const QVariantHash hash = value.toHash();
            for (auto it = hash.begin(); it != hash.end(); ++it)
                add(it.key(), it.value());
        }
        plist_dict_set_item(record, "NS.keys", keys);
        plist_dict_set_item(record, "NS.objects", objects);
    } else if (value.metaType() == QMetaType::fromType<ArchiveSet>()) {
        auto [reference, record] = foundationRecord(QStringLiteral("NSSet"), { QStringLiteral("NSObject") });
        uid = reference;
        plist_dict_set_item(record, "NS.objects", referenceArray(value.value<ArchiveSet>().values));
    } else {
        auto [reference, record] = foundationRecord(QStringLiteral("NSArray"), { QStringLiteral("NSObject") });
        uid = reference;
        plist_dict_set_item(record, "NS.objects", referenceArray(value.toList()));
    }
    --m_depth;
    return uid;
}

quint64 KeyedArchiver::Impl::referenceFor(const QVariant& value)
{
    if (!value.isValid() || !m_error.isEmpty())
        return 0;
    const int typeId = value.typeId();
    if (isInlineNumber(value))
        return append(numberNode(value));
    if (typeId == QMetaType::QString)
        return stringReference(value.toString());
    if (typeId == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        return append(plist_new_data(bytes.constData(), uint64_t(bytes.size())));
    }
    if (value.metaType() == QMetaType::fromType<ArchivableRef>())
        return referenceFor(value.value<ArchivableRef>());
    // Everything else becomes a record, which the unarchiver reads only up
    // to its nesting limit.
    if (tooDeep())
        return 0;
    switch (typeId) {
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return 0;
        auto [uid, record] = foundationRecord(QStringLiteral("NSDate"), { QStringLiteral("NSObject") });
        plist_dict_set_item(record, "NS.time", plist_new_real(plist::referenceSeconds(date)));
        return uid;
    }
    case QMetaType::QUrl: {
        const QString text = value.toUrl().toString(QUrl::FullyEncoded);
        const quint64 relative = stringReference(text);
        auto [uid, record] = foundationRecord(QStringLiteral("NSURL"), { QStringLiteral("NSObject") });
        plist_dict_set_item(record, "NS.base", plist_new_uid(0));
        plist_dict_set_item(record, "NS.relative", plist_new_uid(relative));
        return uid;
    }
    case QMetaType::Nullptr:
        if (m_null == 0)
            m_null = foundationRecord(QStringLiteral("NSNull"), { QStringLiteral("NSObject") }).first;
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
    plist::Node archive(plist_new_dict());
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(rootReference));
    plist_dict_set_item(archive.get(), "$version", plist_new_uint(100000));
    plist_dict_set_item(archive.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(archive.get(), "$top", top);
    plist_dict_set_item(archive.get(), "$objects", m_objects.release());
    return plist::serialize(archive.get(), true);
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
    plist_dict_set_item(m_record, escapedKey(key).constData(), plist_new_uid(m_impl.referenceFor(object)));
}

void KeyedArchiver::encodeValue(const QString& key, const QVariant& value)
{
    plist_dict_set_item(m_record, escapedKey(key).constData(), m_impl.recordNode(value));
}

void KeyedArchiver::encodeString(const QString& key, const QString& value)
{
    encodeValue(key, value);
}

void KeyedArchiver::encodeInt64(const QString& key, qint64 value)
{
    encodeValue(key, QVariant::fromValue(value));
}

void KeyedArchiver::encodeUInt64(const QString& key, quint64 value)
{
    encodeValue(key, QVariant::fromValue(value));
}

void KeyedArchiver::encodeBool(const QString& key, bool value)
{
    encodeValue(key, value);
}

void KeyedArchiver::encodeDouble(const QString& key, double value)
{
    encodeValue(key, value);
}

void KeyedArchiver::encodeDate(const QString& key, const QDateTime& value)
{
    encodeValue(key, value);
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
