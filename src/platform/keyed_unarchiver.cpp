/*
 * Reads a keyed archive, binary or XML, back into plain values and Archivable objects.
 * unarchivedValue() checks the outer dictionary and hands the root's UID to
 * Impl::decodeReference(), which sends scalars straight back and records through classInfo() to a
 * Foundation decoder or a registered factory. A made object's decode() calls the keyed methods,
 * which lead back into decodeReference(), so the object graph is walked by recursion. Tables
 * indexed by UID hold what has been read, and the first error is kept, makes later references read
 * as nil and replaces the result at the end. Factories have to be registered before an archive is
 * opened, because each read works on its own copy of them.
 */
#include "platform/keyed_unarchiver.h"

#include "platform/binary_plist.h"
#include "platform/large_tables.h"
#include "platform/plist_node.h"
#include "platform/property_list.h"

#include <QHash>
#include <QMutex>
#include <QUrl>

#include <cmath>
#include <optional>
#include <unordered_map>

namespace qy::platform {

namespace {

// Factories by archive class name, shared by the whole process; the mutex guards the hash and is
// held while it is copied or changed, not while objects are decoded.
struct Registry {
    QMutex mutex;
    QHash<QString, KeyedUnarchiver::Factory> factories;
};

Registry& registry()
{
    // Built on first use, so that registerClass() can be called from another file's static
    // initializers, whatever order they run in.
    static Registry instance;
    return instance;
}

// Lets QVariant::toList() read a set.
const bool setConverterRegistered = QMetaType::registerConverter<ArchiveSet, QVariantList>(
    [](const ArchiveSet& set) { return set.values; });

// How a record is decoded when one of its class names is a Foundation one; None leaves it to a
// factory or a placeholder.
enum class Foundation { None, Array, Set, Dictionary, Date, Data, String, Null, Url };

// Matches the exact name. A mutable class gives the same kind as its immutable one, so
// NSMutableArray and NSArray both decode to a QVariantList; an unlisted name gives None.
Foundation foundationClass(const QString& name)
{
    // Never destroyed: a scan on another thread may still read it while the
    // process exits and destroys its statics.
    static const auto* const classes = new QHash<QString, Foundation> {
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
    return classes->value(name, Foundation::None);
}

// A key as written: keys that begin with "$" have one more "$". Only those
// are copied.
struct EscapedKey {
    // "$class" becomes "$$class", so a field of that name cannot be taken for the record's own
    // "$class" entry, while "name" is viewed where it is. The view may point into the caller's
    // key, which therefore has to outlive this object.
    explicit EscapedKey(const QString& key)
        : escaped(key.startsWith(QLatin1Char('$')) ? QLatin1Char('$') + key : QString())
        , view(escaped.isNull() ? QStringView(key) : QStringView(escaped))
    {
    }
    // Declared before the view because members are initialized in this order and the view is made
    // from it.
    QString escaped;
    QStringView view;
};

// The type as named in error messages: an object gives its archive class rather than
// ArchivableRef, and both an invalid value and a null object give "nil".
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

using Kind = bplist::Reader::Kind;

// XML has no UID type: XML archives write a reference as {"CF$UID": n}.
QVariant withUids(const QVariant& value)
{
    // Works from the outside in, rebuilding each list and map with its converted items; any other
    // value comes back unchanged.
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant& item : list)
            item = withUids(item);
        return list;
    }
    if (value.typeId() != QMetaType::QVariantMap)
        return value;
    QVariantMap map = value.toMap();
    const QVariant uid = map.value(QStringLiteral("CF$UID"));
    // The entry must be alone and an integer: {"CF$UID": 5} becomes UID 5, while a map that has a
    // second key, or text under this one, stays a map and has its items converted.
    if (map.size() == 1 && (uid.typeId() == QMetaType::LongLong || uid.typeId() == QMetaType::ULongLong))
        return QVariant::fromValue(PlistUid { uid.toULongLong() });
    for (QVariant& item : map)
        item = withUids(item);
    return map;
}

// Kinds that toVariant() turns into a finished value with no reference to follow and no class to
// look up.
bool isScalar(Kind kind)
{
    return kind != Kind::Uid && kind != Kind::Array && kind != Kind::Dictionary;
}

} // namespace

// Works on the binary list in place: "$objects" is one array of the list,
// a UID is an index into it.
class KeyedUnarchiver::Impl {
public:
    // The initializers depend on the order in which the members are declared: the reader comes
    // first, its count of "$objects" next, and the tables are sized from that count.
    Impl(bplist::Reader reader, quint64 objects)
        : m_reader(std::move(reader))
        , m_objects(objects)
        , m_count(m_reader.count(objects))
        , m_values(m_count)
        , m_states(m_count, State::Unread)
        , m_referencesLeft(m_count, 0)
    {
        countReferences();
        QMutexLocker lock(&registry().mutex);
        // Copied so that decoding runs without the lock and a factory may itself register classes.
        // The copy is not changed afterwards, which keeps the factory pointers in ClassInfo valid.
        m_factories = registry().factories;
    }

    QVariant decodeReference(quint64 uid);
    // A field of a record: a reference, or a number, string or data written
    // inline. Missing fields are nil.
    // nextPair: where the search for the next field starts (see
    // bplist::Reader::valueForKey()).
    QVariant field(quint64 record, QStringView key, quint64* nextPair = nullptr)
    {
        return recordValue(m_reader.valueForKey(record, key, nextPair));
    }
    // Tells whether the key is present, without decoding it: a field that refers to nil counts as
    // present.
    bool hasField(quint64 record, QStringView key) const
    {
        return m_reader.valueForKey(record, key) != bplist::Reader::kNone;
    }
    // The raw 64 bits of a field written as an inline integer (0 or 1 for
    // a boolean); nothing for any other field.
    std::optional<quint64> integerField(quint64 record, QStringView key, quint64* nextPair) const
    {
        // Reads the number without making a QVariant. An empty result means either no such field
        // or one of another kind, so callers go on to field(), which follows references and tells
        // the two apart.
        const quint64 node = m_reader.valueForKey(record, key, nextPair);
        if (node == bplist::Reader::kNone)
            return std::nullopt;
        if (m_reader.kind(node) == Kind::Integer)
            return m_reader.integerBits(node);
        if (m_reader.kind(node) == Kind::Boolean)
            return m_reader.boolean(node) ? 1 : 0;
        return std::nullopt;
    }
    void fail(const QString& error)
    {
        // Later errors are mostly consequences of the first and are dropped. An empty text does
        // not register as a failure, since emptiness is the test for one.
        if (m_error.isEmpty())
            m_error = error;
    }
    const QString& error() const { return m_error; }

private:
    // Read: a value kept for the references to it not read yet. Object: an
    // object, kept to the end (m_values holds its place in m_madeObjects).
    enum class State : uchar { Unread, Reading, Read, Object };
    // Saturates: a value referenced this often is kept to the end.
    static constexpr quint16 kManyReferences = 0xFFFF;
    // A class and what decodes its objects: the first of its names (the
    // class, then its superclasses) that is a Foundation class or has a
    // factory.
    struct ClassInfo {
        // The archive's own name for the class, kept for placeholders and messages even when a
        // superclass's factory makes the object; decodedAs is the name that matched.
        QString name;
        QString decodedAs;
        Foundation foundation = Foundation::None;
        const Factory* factory = nullptr;
    };

    QVariant recordValue(quint64 node);
    QVariant decodeRecord(quint64 uid, quint64 record);
    const ClassInfo* classInfo(quint64 record);
    QVariant decodeFoundation(Foundation kind, quint64 uid, quint64 record);
    QVariantList referenceList(quint64 record, QStringView key);
    // A value read for the first time: kept only while other references to
    // it remain unread, so that what the objects decoded from it do not keep
    // (texts they convert, lists they copy) is freed at once, among the
    // objects being made, rather than all at the end with holes between
    // them that the heap cannot give back.
    QVariant finish(quint64 uid, QVariant value)
    {
        // The count includes the read in progress. With three references, the first read stores
        // the value and leaves 2, the next leaves 1, and the last leaves 0 and frees it; with one
        // reference nothing is stored at all.
        if (m_referencesLeft[uid] > 1) {
            m_values[uid] = value;
            m_states[uid] = State::Read;
            if (m_referencesLeft[uid] != kManyReferences)
                --m_referencesLeft[uid];
        } else {
            // Back to Unread rather than left at Reading, so that a read beyond those counted (the
            // root's from "$top", or a key decoded twice) decodes the record again instead of
            // being reported as a cycle.
            m_states[uid] = State::Unread;
        }
        return value;
    }
    // The value of a reference read again.
    QVariant reread(quint64 uid)
    {
        // Copied out before the slot may be cleared, as this can be the last counted reference.
        QVariant value = m_values[uid];
        if (m_referencesLeft[uid] != kManyReferences && --m_referencesLeft[uid] == 0) {
            m_values[uid] = QVariant();
            m_states[uid] = State::Unread;
        }
        return value;
    }
    // An object, recorded before it decodes so that references back to it
    // resolve, and made once however often it is referenced.
    void recordObject(quint64 uid, ArchivableRef object)
    {
        // The index is taken before the object is appended, so it is the place the object is about
        // to get.
        m_values[uid] = QVariant::fromValue(quint64(m_madeObjects.size()));
        m_states[uid] = State::Object;
        m_madeObjects.push_back(std::move(object));
    }
    const ArchivableRef& madeObject(quint64 uid) const { return m_madeObjects[m_values[uid].toULongLong()]; }
    // How often each object of "$objects" is referenced from the others
    // (in their fields and in the lists of collections); room for as many
    // objects as there are records.
    void countReferences();

    bplist::Reader m_reader;
    quint64 m_objects; // the "$objects" array
    quint64 m_count;
    // Tables as long as "$objects", taken from the system and given back
    // whole at the end.
    std::vector<QVariant, LargeTableAllocator<QVariant>> m_values;
    std::vector<State, LargeTableAllocator<State>> m_states;
    std::vector<quint16, LargeTableAllocator<quint16>> m_referencesLeft;
    // Reserved for one object per record in countReferences(). An object's state stays Object once
    // set, so a UID adds one entry at most and the table does not move while references into it
    // are in use.
    std::vector<ArchivableRef, LargeTableAllocator<ArchivableRef>> m_madeObjects;
    // Callers hold pointers to these entries; an unordered_map leaves its elements in place when
    // others are added, which a QHash would not promise.
    std::unordered_map<quint64, ClassInfo> m_classes; // by UID
    QHash<QString, Factory> m_factories;
    // Records being decoded at the moment, one inside the other; bounds the recursion and so the
    // stack.
    int m_depth = 0;
    QString m_error;
};

// The one way from a UID to its value. UID 0 is the archive's nil, and after an error each
// reference reads as nil too, so the decoding still under way winds down without doing more work.
QVariant KeyedUnarchiver::Impl::decodeReference(quint64 uid)
{
    if (uid == 0 || !m_error.isEmpty())
        return {};
    if (uid >= m_count) {
        fail(QStringLiteral("The archive refers to object %1 of %2").arg(uid).arg(m_count));
        return {};
    }
    // Also the way out of cycles between objects: a child that refers back to its parent gets the
    // parent here, possibly with only some of its fields decoded yet.
    if (m_states[uid] == State::Object)
        return objectVariant(madeObject(uid));
    if (m_states[uid] == State::Read)
        return reread(uid);
    // A collection is a value built whole from its elements, so unlike an object it cannot be
    // handed out half made; meeting it again while it is being read has to be an error.
    if (m_states[uid] == State::Reading) {
        fail(QStringLiteral("The archive has a collection that contains itself (object %1)").arg(uid));
        return {};
    }
    const quint64 node = m_reader.element(m_objects, uid);
    const Kind kind = m_reader.kind(node);
    if (isScalar(kind))
        return finish(uid, m_reader.toVariant(node));
    if (kind != Kind::Dictionary) {
        fail(QStringLiteral("Object %1 of the archive is neither a value nor an object").arg(uid));
        return {};
    }
    // Checked for records alone, since scalars have returned above and cannot recurse.
    if (m_depth >= kMaxDepth) {
        fail(QStringLiteral("The archive nests objects more than %1 levels deep").arg(kMaxDepth));
        return {};
    }
    ++m_depth;
    QVariant value = decodeRecord(uid, node);
    --m_depth;
    return value;
}

QVariant KeyedUnarchiver::Impl::recordValue(quint64 node)
{
    if (node == bplist::Reader::kNone)
        return {};
    const Kind kind = m_reader.kind(node);
    if (kind == Kind::Uid)
        return decodeReference(m_reader.uid(node));
    if (isScalar(kind))
        return m_reader.toVariant(node);
    // Lists and maps are records of their own in a keyed archive and are reached by UID, so one
    // written directly in a field is refused.
    fail(QStringLiteral("The archive holds a collection where a value or reference belongs"));
    return {};
}

const KeyedUnarchiver::Impl::ClassInfo* KeyedUnarchiver::Impl::classInfo(quint64 record)
{
    // Records end with their class (ours) or begin with it (Foundation's).
    quint64 lastPair = m_reader.count(record) - 1;
    const quint64 classNode = m_reader.valueForKey(record, u"$class", &lastPair);
    if (classNode == bplist::Reader::kNone || m_reader.kind(classNode) != Kind::Uid) {
        fail(QStringLiteral("The archive has an object without a class"));
        return nullptr;
    }
    const quint64 uid = m_reader.uid(classNode);
    // Each class is described once in the archive and shared by its objects, so the names and
    // factories are looked up for the first object and reused for the rest.
    if (auto it = m_classes.find(uid); it != m_classes.end())
        return &it->second;
    // The UID comes from the archive, so it is checked against the table before it is used as an
    // index.
    const quint64 classRecord = uid < m_count ? m_reader.element(m_objects, uid) : bplist::Reader::kNone;
    const quint64 name = classRecord != bplist::Reader::kNone && m_reader.kind(classRecord) == Kind::Dictionary
        ? m_reader.valueForKey(classRecord, u"$classname")
        : bplist::Reader::kNone;
    if (name == bplist::Reader::kNone || !m_reader.isString(name)) {
        fail(QStringLiteral("The archive has a damaged class description (object %1)").arg(uid));
        return nullptr;
    }
    ClassInfo info;
    info.name = m_reader.string(name);
    // The class's own name goes first, so a match on it wins over a superclass. It usually comes
    // again from "$classes", which does no harm.
    QStringList names { info.name };
    const quint64 classes = m_reader.valueForKey(classRecord, u"$classes");
    if (classes != bplist::Reader::kNone && m_reader.kind(classes) == Kind::Array) {
        for (quint64 i = 0; i < m_reader.count(classes); ++i) {
            if (m_reader.isString(m_reader.element(classes, i)))
                names.append(m_reader.string(m_reader.element(classes, i)));
        }
    }
    // For a class Circle with "$classes" Circle, Shape, NSObject and a factory for Shape alone,
    // Circle finds nothing, Shape matches and decodedAs is Shape while name stays Circle. When no
    // name matches, both fields end up empty and decodeRecord() makes a placeholder.
    for (const QString& candidate : names) {
        info.foundation = foundationClass(candidate);
        auto factory = m_factories.constFind(candidate);
        info.factory = factory != m_factories.constEnd() ? &*factory : nullptr;
        if (info.foundation != Foundation::None || info.factory) {
            info.decodedAs = candidate;
            break;
        }
    }
    return &m_classes.emplace(uid, std::move(info)).first->second;
}

QVariant KeyedUnarchiver::Impl::decodeRecord(quint64 uid, quint64 record)
{
    const ClassInfo* info = classInfo(record);
    if (!info)
        return {};
    // Foundation comes before the factory, so a factory registered under a Foundation name such as
    // NSArray is not used.
    if (info->foundation != Foundation::None)
        return decodeFoundation(info->foundation, uid, record);
    ArchivableRef object = info->factory ? (*info->factory)() : std::make_shared<ArchivedPlaceholder>(info->name);
    if (!object) {
        fail(QStringLiteral("No object was made for class %1").arg(info->decodedAs));
        return {};
    }
    // Has to come before decode(): a reference back to this object from one of its children would
    // otherwise start decoding the record again and make a second object.
    recordObject(uid, object);
    // A placeholder keeps the class name but has none of its fields decoded, so objects that only
    // it refers to are not made.
    if (info->factory) {
        KeyedUnarchiver unarchiver(*this, record, info->name);
        object->decode(unarchiver);
    }
    return objectVariant(std::move(object));
}

void KeyedUnarchiver::Impl::countReferences()
{
    const auto count = [this](quint64 node) {
        if (m_reader.kind(node) != Kind::Uid)
            return;
        const quint64 uid = m_reader.uid(node);
        // UIDs out of range are skipped here and reported by decodeReference() if they are ever
        // followed. A count that reaches kManyReferences stays there, as wrapping to 0 would free
        // a value still in use.
        if (uid < m_count && m_referencesLeft[uid] != kManyReferences)
            ++m_referencesLeft[uid];
    };
    size_t records = 0;
    for (quint64 i = 0; i < m_count; ++i) {
        const quint64 record = m_reader.element(m_objects, i);
        if (m_reader.kind(record) != Kind::Dictionary)
            continue;
        ++records;
        // Counts each field, including ones no decode() asks for; a value with such a reference is
        // kept until the end, which costs memory but does not change the result.
        for (quint64 pair = 0; pair < m_reader.count(record); ++pair) {
            const quint64 value = m_reader.value(record, pair);
            if (m_reader.kind(value) != Kind::Array) {
                count(value);
                continue;
            }
            for (quint64 element = 0; element < m_reader.count(value); ++element)
                count(m_reader.element(value, element));
        }
    }
    m_madeObjects.reserve(records);
}

// Reads an array of UIDs in order. A missing array is an error, an empty one an empty list; after
// an error the list is cut short, so callers must check m_error before relying on its length.
QVariantList KeyedUnarchiver::Impl::referenceList(quint64 record, QStringView key)
{
    QVariantList values;
    const quint64 array = m_reader.valueForKey(record, key);
    if (array == bplist::Reader::kNone || m_reader.kind(array) != Kind::Array) {
        fail(QStringLiteral("The archive has a collection without %1").arg(key));
        return values;
    }
    const quint64 count = m_reader.count(array);
    values.reserve(qsizetype(count));
    for (quint64 i = 0; i < count && m_error.isEmpty(); ++i) {
        const quint64 item = m_reader.element(array, i);
        if (m_reader.kind(item) != Kind::Uid) {
            fail(QStringLiteral("The archive has a collection with an element that is not a reference"));
            break;
        }
        // A nil element is appended as an invalid QVariant, so positions are kept and a
        // dictionary's keys still line up with its values.
        values.append(decodeReference(m_reader.uid(item)));
    }
    return values;
}

QVariant KeyedUnarchiver::Impl::decodeFoundation(Foundation kind, quint64 uid, quint64 record)
{
    const QString damaged = QStringLiteral("The archive has a damaged %1 (object %2)");
    // Marks the record so that a reference to it from its own contents is caught as a cycle;
    // finish() replaces the mark. The failures below return with it in place, which no longer
    // matters because the error already stops further references.
    m_states[uid] = State::Reading;
    switch (kind) {
    case Foundation::Array:
        return finish(uid, referenceList(record, u"NS.objects"));
    case Foundation::Set:
        return finish(uid, QVariant::fromValue(ArchiveSet { referenceList(record, u"NS.objects") }));
    case Foundation::Dictionary: {
        const QVariantList keys = referenceList(record, u"NS.keys");
        const QVariantList values = referenceList(record, u"NS.objects");
        // Past this check the lists are equally long, so values[i] in the loop is within range. If
        // an error came earlier, the lists may differ merely because one was cut short.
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
        const QVariant time = field(record, u"NS.time");
        const int type = time.typeId();
        const bool isNumber = type == QMetaType::Double || type == QMetaType::LongLong || type == QMetaType::ULongLong;
        if (!isNumber || !plist::isReasonableReferenceSeconds(time.toDouble())) {
            fail(damaged.arg(QStringLiteral("date")).arg(uid));
            return {};
        }
        return finish(uid, plist::dateFromReferenceSeconds(time.toDouble()));
    }
    case Foundation::Data: {
        const QVariant data = field(record, u"NS.data");
        if (data.typeId() != QMetaType::QByteArray) {
            fail(damaged.arg(QStringLiteral("data object")).arg(uid));
            return {};
        }
        return finish(uid, data);
    }
    case Foundation::String: {
        QVariant text = field(record, u"NS.string");
        if (!text.isValid()) {
            const QVariant bytes = field(record, u"NS.bytes");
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
        const QVariant base = field(record, u"NS.base");
        const QVariant relative = field(record, u"NS.relative");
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

Result<QVariant> KeyedUnarchiver::unarchivedValue(const QByteArray& data, const PropertyListLimits& limits)
{
    Q_UNUSED(setConverterRegistered);
    const QString notAnArchive = QStringLiteral("The data is not a keyed archive");
    QByteArray binary = data;
    if (!data.startsWith("bplist")) {
        // An XML archive is read through its binary form.
        const Result<QVariant> value = propertyListFromData(data);
        if (!value)
            return Result<QVariant>::failure(value.error());
        Result<QByteArray> converted = bplist::fromVariant(withUids(*value));
        if (!converted)
            return Result<QVariant>::failure(converted.error());
        binary = *converted;
    }
    Result<bplist::Reader> opened = bplist::Reader::open(binary, limits);
    if (!opened)
        return Result<QVariant>::failure(opened.error());
    const bplist::Reader& reader = *opened;
    const quint64 root = reader.top();
    if (reader.kind(root) != Kind::Dictionary)
        return Result<QVariant>::failure(notAnArchive);
    const quint64 archiver = reader.valueForKey(root, u"$archiver");
    const quint64 objects = reader.valueForKey(root, u"$objects");
    const quint64 top = reader.valueForKey(root, u"$top");
    const quint64 none = bplist::Reader::kNone;
    if (archiver == none || !reader.isString(archiver) || reader.string(archiver) != QLatin1String("NSKeyedArchiver")
        || objects == none || reader.kind(objects) != Kind::Array || top == none || reader.kind(top) != Kind::Dictionary)
        return Result<QVariant>::failure(notAnArchive);
    const quint64 rootReference = reader.valueForKey(top, u"root");
    if (rootReference == none || reader.kind(rootReference) != Kind::Uid)
        return Result<QVariant>::failure(QStringLiteral("The keyed archive has no root object"));
    const quint64 rootUid = reader.uid(rootReference);
    Impl impl(std::move(opened).value(), objects);
    QVariant value = impl.decodeReference(rootUid);
    if (!impl.error().isEmpty())
        return Result<QVariant>::failure(impl.error());
    return value;
}

bool KeyedUnarchiver::containsValue(const QString& key) const
{
    return m_impl.hasField(m_record, EscapedKey(key).view);
}

QVariant KeyedUnarchiver::decodeValue(const QString& key)
{
    const EscapedKey escaped(key);
    return m_impl.field(m_record, escaped.view, &m_nextPair);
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
    const EscapedKey escaped(key);
    if (const std::optional<quint64> bits = m_impl.integerField(m_record, escaped.view, &m_nextPair))
        return qint64(*bits);
    const QVariant value = m_impl.field(m_record, escaped.view, &m_nextPair);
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
    const EscapedKey escaped(key);
    if (const std::optional<quint64> bits = m_impl.integerField(m_record, escaped.view, &m_nextPair))
        return *bits;
    const QVariant value = m_impl.field(m_record, escaped.view, &m_nextPair);
    if (value.typeId() == QMetaType::ULongLong)
        return value.toULongLong();
    if (value.isValid() && value.typeId() == QMetaType::Double && value.toDouble() >= 0
        && value.toDouble() < 1.8446744073709552e19)
        return quint64(value.toDouble());
    return quint64(decodeInt64(key, qint64(defaultValue)));
}

bool KeyedUnarchiver::decodeBool(const QString& key, bool defaultValue)
{
    const EscapedKey escaped(key);
    if (const std::optional<quint64> bits = m_impl.integerField(m_record, escaped.view, &m_nextPair))
        return *bits != 0;
    const QVariant value = m_impl.field(m_record, escaped.view, &m_nextPair);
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
