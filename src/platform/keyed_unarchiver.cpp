#include "platform/keyed_unarchiver.h"

#include "platform/plist_node.h"

#include <QHash>
#include <QMutex>
#include <QUrl>

#include <plist/plist.h>

#include <cmath>
#include <limits>

namespace qy::platform {

namespace {

struct Registry {
    QMutex mutex;
    QHash<QString, KeyedUnarchiver::Factory> factories;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// Lets QVariant::toList() read a set.
const bool setConverterRegistered = QMetaType::registerConverter<ArchiveSet, QVariantList>(
    [](const ArchiveSet& set) { return set.values; });

enum class Foundation { None, Array, Set, Dictionary, Date, Data, String, Null, Url };

Foundation foundationClass(const QString& name)
{
    static const QHash<QString, Foundation> classes = {
        { QStringLiteral("NSArray"), Foundation::Array },
        { QStringLiteral("NSMutableArray"), Foundation::Array },
        { QStringLiteral("NSSet"), Foundation::Set },
        { QStringLiteral("NSMutableSet"), Foundation::Set },
        { QStringLiteral("NSDictionary"), Foundation::Dictionary },
        { QStringLiteral("NSMutableDictionary"), Foundation::Dictionary },
        { QStringLiteral("NSDate"), Foundation::Date },
        { QStringLiteral("NSData"), Foundation::Data },
        { QStringLiteral("NSMutableData"), Foundation::Data },
        { QStringLiteral("NSString"), Foundation::String },
        { QStringLiteral("NSMutableString"), Foundation::String },
        { QStringLiteral("NSNull"), Foundation::Null },
        { QStringLiteral("NSURL"), Foundation::Url },
    };
    return classes.value(name, Foundation::None);
}

QByteArray escapedKey(const QString& key)
{
    return key.startsWith(QLatin1Char('$')) ? QByteArray("$") + key.toUtf8() : key.toUtf8();
}

bool isUid(plist_t node)
{
    return node && plist_get_node_type(node) == PLIST_UID;
}

quint64 uidValue(plist_t node)
{
    uint64_t value = 0;
    plist_get_uid_val(node, &value);
    return value;
}

QString typeName(const QVariant& value)
{
    if (!value.isValid())
        return QStringLiteral("nil");
    if (value.metaType() == QMetaType::fromType<ArchivableRef>()) {
        const ArchivableRef object = value.value<ArchivableRef>();
        return object ? object->archiveClassName() : QStringLiteral("nil");
    }
    return QString::fromLatin1(value.metaType().name());
}

} // namespace

class KeyedUnarchiver::Impl {
public:
    Impl(plist::Parsed parsed, plist_t objects)
        : m_parsed(std::move(parsed))
        , m_objects(objects)
        , m_count(plist_array_get_size(objects))
        , m_values(m_count)
        , m_states(m_count, State::Unread)
    {
        QMutexLocker lock(&registry().mutex);
        m_factories = registry().factories;
    }

    QVariant decodeReference(quint64 uid);
    // A value stored in a record: a reference, or a number, string or data
    // written inline.
    QVariant recordValue(plist_t node);
    void fail(const QString& error)
    {
        if (m_error.isEmpty())
            m_error = error;
    }
    const QString& error() const { return m_error; }

private:
    enum class State : uchar { Unread, Reading, Read };
    struct ClassInfo {
        QString name;
        QStringList names; // the class, then its superclasses
    };

    QVariant decodeRecord(quint64 uid, plist_t record);
    const ClassInfo* classInfo(plist_t record);
    QVariant decodeFoundation(Foundation kind, quint64 uid, plist_t record);
    QVariantList referenceList(plist_t array, const char* what);
    QVariant finish(quint64 uid, QVariant value)
    {
        m_values[uid] = value;
        m_states[uid] = State::Read;
        return value;
    }

    plist::Parsed m_parsed;
    plist_t m_objects;
    quint64 m_count;
    std::vector<QVariant> m_values;
    std::vector<State> m_states;
    QHash<quint64, ClassInfo> m_classes;
    QHash<QString, Factory> m_factories;
    int m_depth = 0;
    QString m_error;
};

QVariant KeyedUnarchiver::Impl::decodeReference(quint64 uid)
{
    if (uid == 0 || !m_error.isEmpty())
        return {};
    if (uid >= m_count) {
        fail(QStringLiteral("The archive refers to object %1 of %2").arg(uid).arg(m_count));
        return {};
    }
    if (m_states[uid] == State::Read)
        return m_values[uid];
    if (m_states[uid] == State::Reading) {
        fail(QStringLiteral("The archive has a collection that contains itself (object %1)").arg(uid));
        return {};
    }
    const plist_t node = plist_array_get_item(m_objects, uint32_t(uid));
    switch (plist_get_node_type(node)) {
    case PLIST_STRING:
    case PLIST_UINT:
    case PLIST_REAL:
    case PLIST_BOOLEAN:
    case PLIST_DATA:
    case PLIST_DATE:
        return finish(uid, plist::toVariant(node, m_parsed.largeUnsigned));
    case PLIST_DICT: {
        if (m_depth >= kMaxDepth) {
            fail(QStringLiteral("The archive nests objects more than %1 levels deep").arg(kMaxDepth));
            return {};
        }
        ++m_depth;
        QVariant value = decodeRecord(uid, node);
        --m_depth;
        return value;
    }
    default:
        fail(QStringLiteral("Object %1 of the archive is neither a value nor an object").arg(uid));
        return {};
    }
}

QVariant KeyedUnarchiver::Impl::recordValue(plist_t node)
{
    if (!node)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_UID:
        return decodeReference(uidValue(node));
    case PLIST_STRING:
    case PLIST_UINT:
    case PLIST_REAL:
    case PLIST_BOOLEAN:
    case PLIST_DATA:
    case PLIST_DATE:
        return plist::toVariant(node, m_parsed.largeUnsigned);
    default:
        fail(QStringLiteral("The archive holds a collection where a value or reference belongs"));
        return {};
    }
}

const KeyedUnarchiver::Impl::ClassInfo* KeyedUnarchiver::Impl::classInfo(plist_t record)
{
    const plist_t classNode = plist_dict_get_item(record, "$class");
    if (!isUid(classNode)) {
        fail(QStringLiteral("The archive has an object without a class"));
        return nullptr;
    }
    const quint64 uid = uidValue(classNode);
    auto it = m_classes.constFind(uid);
    if (it != m_classes.constEnd())
        return &*it;
    const plist_t classRecord = uid < m_count ? plist_array_get_item(m_objects, uint32_t(uid)) : nullptr;
    const plist_t nameNode = classRecord && plist_get_node_type(classRecord) == PLIST_DICT
        ? plist_dict_get_item(classRecord, "$classname")
        : nullptr;
    if (!nameNode || plist_get_node_type(nameNode) != PLIST_STRING) {
        fail(QStringLiteral("The archive has a damaged class description (object %1)").arg(uid));
        return nullptr;
    }
    ClassInfo info;
    info.name = plist::toVariant(nameNode, {}).toString();
    info.names.append(info.name);
    const plist_t classes = plist_dict_get_item(classRecord, "$classes");
    if (classes && plist_get_node_type(classes) == PLIST_ARRAY) {
        const uint32_t count = plist_array_get_size(classes);
        for (uint32_t i = 0; i < count; ++i) {
            const plist_t name = plist_array_get_item(classes, i);
            if (plist_get_node_type(name) == PLIST_STRING)
                info.names.append(plist::toVariant(name, {}).toString());
        }
    }
    return &*m_classes.insert(uid, info);
}

QVariant KeyedUnarchiver::Impl::decodeRecord(quint64 uid, plist_t record)
{
    const ClassInfo* found = classInfo(record);
    if (!found)
        return {};
    const ClassInfo info = *found; // decoding may grow m_classes
    for (const QString& name : info.names) {
        if (const Foundation kind = foundationClass(name); kind != Foundation::None)
            return decodeFoundation(kind, uid, record);
        auto factory = m_factories.constFind(name);
        if (factory == m_factories.constEnd())
            continue;
        ArchivableRef object = (*factory)();
        if (!object) {
            fail(QStringLiteral("No object was made for class %1").arg(name));
            return {};
        }
        // Recorded before decoding so that references back to it resolve.
        finish(uid, objectVariant(object));
        KeyedUnarchiver unarchiver(*this, record, info.name);
        object->decode(unarchiver);
        return m_values[uid];
    }
    return finish(uid, objectVariant(std::make_shared<ArchivedPlaceholder>(info.name)));
}

QVariantList KeyedUnarchiver::Impl::referenceList(plist_t array, const char* what)
{
    QVariantList values;
    if (!array || plist_get_node_type(array) != PLIST_ARRAY) {
        fail(QStringLiteral("The archive has a collection without %1").arg(QLatin1String(what)));
        return values;
    }
    const uint32_t count = plist_array_get_size(array);
    values.reserve(qsizetype(count));
    for (uint32_t i = 0; i < count && m_error.isEmpty(); ++i) {
        const plist_t item = plist_array_get_item(array, i);
        if (!isUid(item)) {
            fail(QStringLiteral("The archive has a collection with an element that is not a reference"));
            break;
        }
        values.append(decodeReference(uidValue(item)));
    }
    return values;
}

QVariant KeyedUnarchiver::Impl::decodeFoundation(Foundation kind, quint64 uid, plist_t record)
{
    const QString damaged = QStringLiteral("The archive has a damaged %1 (object %2)");
    m_states[uid] = State::Reading;
    switch (kind) {
    case Foundation::Array:
        return finish(uid, referenceList(plist_dict_get_item(record, "NS.objects"), "NS.objects"));
    case Foundation::Set:
        return finish(uid, QVariant::fromValue(ArchiveSet { referenceList(plist_dict_get_item(record, "NS.objects"), "NS.objects") }));
    case Foundation::Dictionary: {
        const QVariantList keys = referenceList(plist_dict_get_item(record, "NS.keys"), "NS.keys");
        const QVariantList values = referenceList(plist_dict_get_item(record, "NS.objects"), "NS.objects");
        if (m_error.isEmpty() && keys.size() != values.size())
            fail(damaged.arg(QStringLiteral("dictionary")).arg(uid));
        QVariantMap map;
        for (qsizetype i = 0; i < keys.size() && m_error.isEmpty(); ++i) {
            if (keys[i].typeId() != QMetaType::QString)
                fail(QStringLiteral("The archive has a dictionary key of type %1").arg(typeName(keys[i])));
            else
                map.insert(keys[i].toString(), values[i]);
        }
        return finish(uid, map);
    }
    case Foundation::Date: {
        const QVariant time = recordValue(plist_dict_get_item(record, "NS.time"));
        bool ok = false;
        const double seconds = time.toDouble(&ok);
        if (!ok || time.typeId() == QMetaType::QString || !plist::isReasonableReferenceSeconds(seconds)) {
            fail(damaged.arg(QStringLiteral("date")).arg(uid));
            return {};
        }
        return finish(uid, plist::dateFromReferenceSeconds(seconds));
    }
    case Foundation::Data: {
        const QVariant data = recordValue(plist_dict_get_item(record, "NS.data"));
        if (data.typeId() != QMetaType::QByteArray) {
            fail(damaged.arg(QStringLiteral("data object")).arg(uid));
            return {};
        }
        return finish(uid, data);
    }
    case Foundation::String: {
        QVariant text = recordValue(plist_dict_get_item(record, "NS.string"));
        if (!text.isValid()) {
            const QVariant bytes = recordValue(plist_dict_get_item(record, "NS.bytes"));
            if (bytes.typeId() == QMetaType::QByteArray)
                text = QString::fromUtf8(bytes.toByteArray());
        }
        if (text.typeId() != QMetaType::QString) {
            fail(damaged.arg(QStringLiteral("string")).arg(uid));
            return {};
        }
        return finish(uid, text);
    }
    case Foundation::Null:
        return finish(uid, QVariant::fromValue(nullptr));
    case Foundation::Url: {
        const QVariant base = recordValue(plist_dict_get_item(record, "NS.base"));
        const QVariant relative = recordValue(plist_dict_get_item(record, "NS.relative"));
        if (relative.typeId() != QMetaType::QString || (base.isValid() && base.typeId() != QMetaType::QUrl)) {
            fail(damaged.arg(QStringLiteral("URL")).arg(uid));
            return {};
        }
        const QUrl url(relative.toString());
        return finish(uid, base.isValid() ? base.toUrl().resolved(url) : url);
    }
    case Foundation::None:
        break;
    }
    return {};
}

void KeyedUnarchiver::registerClass(const QString& className, Factory factory)
{
    QMutexLocker lock(&registry().mutex);
    registry().factories.insert(className, std::move(factory));
}

Result<QVariant> KeyedUnarchiver::unarchivedValue(const QByteArray& data)
{
    Q_UNUSED(setConverterRegistered);
    const QString notAnArchive = QStringLiteral("The data is not a keyed archive");
    Result<plist::Parsed> parsed = plist::parse(data);
    if (!parsed)
        return Result<QVariant>::failure(parsed.error());
    const plist_t root = static_cast<plist_t>(parsed->root.get());
    if (plist_get_node_type(root) != PLIST_DICT)
        return Result<QVariant>::failure(notAnArchive);
    const plist_t archiver = plist_dict_get_item(root, "$archiver");
    const plist_t objects = plist_dict_get_item(root, "$objects");
    const plist_t top = plist_dict_get_item(root, "$top");
    if (!archiver || plist_get_node_type(archiver) != PLIST_STRING
        || plist::toVariant(archiver, {}).toString() != QLatin1String("NSKeyedArchiver") || !objects
        || plist_get_node_type(objects) != PLIST_ARRAY || !top || plist_get_node_type(top) != PLIST_DICT)
        return Result<QVariant>::failure(notAnArchive);
    const plist_t rootReference = plist_dict_get_item(top, "root");
    if (!isUid(rootReference))
        return Result<QVariant>::failure(QStringLiteral("The keyed archive has no root object"));
    Impl impl(std::move(parsed).value(), objects);
    QVariant value = impl.decodeReference(uidValue(rootReference));
    if (!impl.error().isEmpty())
        return Result<QVariant>::failure(impl.error());
    return value;
}

bool KeyedUnarchiver::containsValue(const QString& key) const
{
    return plist_dict_get_item(m_record, escapedKey(key).constData()) != nullptr;
}

QVariant KeyedUnarchiver::decodeValue(const QString& key)
{
    return m_impl.recordValue(plist_dict_get_item(m_record, escapedKey(key).constData()));
}

ArchivableRef KeyedUnarchiver::decodeObject(const QString& key)
{
    const QVariant value = decodeValue(key);
    if (!value.isValid())
        return nullptr;
    if (value.metaType() != QMetaType::fromType<ArchivableRef>()) {
        failWithWrongType(key, value);
        return nullptr;
    }
    return value.value<ArchivableRef>();
}

QString KeyedUnarchiver::decodeString(const QString& key, const QString& defaultValue)
{
    const QVariant value = decodeValue(key);
    if (!value.isValid())
        return defaultValue;
    if (value.typeId() != QMetaType::QString) {
        failWithWrongType(key, value);
        return defaultValue;
    }
    return value.toString();
}

namespace {

// NSNumber's conversions among integers, reals and booleans.
bool isNumber(const QVariant& value)
{
    const int typeId = value.typeId();
    return typeId == QMetaType::LongLong || typeId == QMetaType::ULongLong || typeId == QMetaType::Double
        || typeId == QMetaType::Bool;
}

bool doubleFitsInt64(double value)
{
    return std::isfinite(value) && value >= -9.2233720368547758e18 && value < 9.2233720368547758e18;
}

} // namespace

qint64 KeyedUnarchiver::decodeInt64(const QString& key, qint64 defaultValue)
{
    const QVariant value = decodeValue(key);
    if (!value.isValid())
        return defaultValue;
    if (!isNumber(value) || (value.typeId() == QMetaType::Double && !doubleFitsInt64(value.toDouble()))) {
        failWithWrongType(key, value);
        return defaultValue;
    }
    if (value.typeId() == QMetaType::ULongLong)
        return qint64(value.toULongLong());
    return value.typeId() == QMetaType::Double ? qint64(value.toDouble()) : value.toLongLong();
}

quint64 KeyedUnarchiver::decodeUInt64(const QString& key, quint64 defaultValue)
{
    const QVariant value = decodeValue(key);
    if (value.typeId() == QMetaType::ULongLong)
        return value.toULongLong();
    if (value.isValid() && value.typeId() == QMetaType::Double && value.toDouble() >= 0
        && value.toDouble() < 1.8446744073709552e19)
        return quint64(value.toDouble());
    return quint64(decodeInt64(key, qint64(defaultValue)));
}

bool KeyedUnarchiver::decodeBool(const QString& key, bool defaultValue)
{
    const QVariant value = decodeValue(key);
    if (!value.isValid())
        return defaultValue;
    if (!isNumber(value)) {
        failWithWrongType(key, value);
        return defaultValue;
    }
    return value.typeId() == QMetaType::Double ? value.toDouble() != 0 : value.toLongLong() != 0;
}

double KeyedUnarchiver::decodeDouble(const QString& key, double defaultValue)
{
    const QVariant value = decodeValue(key);
    if (!value.isValid())
        return defaultValue;
    if (!isNumber(value)) {
        failWithWrongType(key, value);
        return defaultValue;
    }
    return value.toDouble();
}

QDateTime KeyedUnarchiver::decodeDate(const QString& key)
{
    const QVariant value = decodeValue(key);
    if (value.isValid() && value.typeId() != QMetaType::QDateTime) {
        failWithWrongType(key, value);
        return {};
    }
    return value.toDateTime();
}

QByteArray KeyedUnarchiver::decodeData(const QString& key)
{
    const QVariant value = decodeValue(key);
    if (value.isValid() && value.typeId() != QMetaType::QByteArray) {
        failWithWrongType(key, value);
        return {};
    }
    return value.toByteArray();
}

QVariantList KeyedUnarchiver::decodeList(const QString& key)
{
    const QVariant value = decodeValue(key);
    if (!value.isValid())
        return {};
    if (value.metaType() == QMetaType::fromType<ArchiveSet>())
        return value.value<ArchiveSet>().values;
    if (value.typeId() != QMetaType::QVariantList) {
        failWithWrongType(key, value);
        return {};
    }
    return value.toList();
}

QVariantMap KeyedUnarchiver::decodeMap(const QString& key)
{
    const QVariant value = decodeValue(key);
    if (value.isValid() && value.typeId() != QMetaType::QVariantMap) {
        failWithWrongType(key, value);
        return {};
    }
    return value.toMap();
}

QString KeyedUnarchiver::className() const
{
    return m_className;
}

void KeyedUnarchiver::failWithError(const QString& error)
{
    m_impl.fail(error);
}

void KeyedUnarchiver::failWithWrongType(const QString& key, const QVariant& found)
{
    m_impl.fail(QStringLiteral("The archive's %1 has a %2 for \"%3\", not the expected type")
                    .arg(m_className, typeName(found), key));
}

} // namespace qy::platform
