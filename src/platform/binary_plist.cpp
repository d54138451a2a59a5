#include "platform/binary_plist.h"

#include "platform/plist_node.h"
#include "platform/property_list.h"

#include <QDateTime>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace qy::platform::bplist {

namespace {

constexpr quint64 kHeaderSize = 8;
constexpr quint64 kTrailerSize = 32;
// Binary lists can share one container among many parents; the tree they
// expand to is bounded so that a small file cannot become a huge value.
constexpr quint64 kMaxExpandedValues = 8'000'000;

QString tooDeep()
{
    return QStringLiteral("The property list nests values more than %1 levels deep").arg(kMaxPropertyListDepth);
}

int bytesFor(quint64 value)
{
    return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFFull ? 4 : 8;
}

void appendBigEndian(QByteArray& bytes, quint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}

} // namespace

quint64 Reader::readBigEndian(quint64 position, int bytes) const
{
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | m_bytes[position + quint64(i)];
    return value;
}

class Reader::Checker {
public:
    explicit Checker(Reader& reader) : r(reader) { }
    QString check();

private:
    QString checkObject(quint64 index);
    QString walk();

    Reader& r;
    quint64 m_count = 0;
    quint64 m_tableOffset = 0;
    int m_offsetSize = 0;
};

QString Reader::Checker::check()
{
    const QString damaged = QStringLiteral("The binary property list is truncated or damaged");
    const quint64 size = quint64(r.m_data.size());
    if (size < kHeaderSize + 1 + kTrailerSize)
        return damaged;
    const quint64 trailer = size - kTrailerSize;
    m_offsetSize = r.m_bytes[trailer + 6];
    r.m_referenceSize = r.m_bytes[trailer + 7];
    m_count = r.readBigEndian(trailer + 8, 8);
    r.m_top = r.readBigEndian(trailer + 16, 8);
    m_tableOffset = r.readBigEndian(trailer + 24, 8);
    if (m_offsetSize < 1 || m_offsetSize > 8 || r.m_referenceSize < 1 || r.m_referenceSize > 8 || m_count == 0
        || r.m_top >= m_count || m_tableOffset < kHeaderSize + 1 || m_tableOffset > trailer
        || m_count > (trailer - m_tableOffset) / quint64(m_offsetSize))
        return damaged;
    r.m_objects.resize(m_count);
    return walk();
}

QString Reader::Checker::checkObject(quint64 index)
{
    const QString damaged = QStringLiteral("The binary property list has a damaged object");
    Object& object = r.m_objects[index];
    const quint64 offset = r.readBigEndian(m_tableOffset + index * quint64(m_offsetSize), m_offsetSize);
    const quint64 end = m_tableOffset; // objects lie between the header and the offset table
    if (offset < kHeaderSize || offset >= end)
        return damaged;
    const uchar marker = r.m_bytes[offset];
    const int info = marker & 0x0F;
    quint64 pos = offset + 1;
    auto fits = [&](quint64 bytes) { return bytes <= end - pos; };
    auto readLength = [&](quint64& length) {
        if (info != 0x0F) {
            length = quint64(info);
            return true;
        }
        if (pos >= end)
            return false;
        const uchar lengthMarker = r.m_bytes[pos++];
        if ((lengthMarker >> 4) != 0x1 || (lengthMarker & 0x0F) > 3 || !fits(quint64(1) << (lengthMarker & 0x0F)))
            return false;
        const int bytes = 1 << (lengthMarker & 0x0F);
        length = r.readBigEndian(pos, bytes);
        pos += quint64(bytes);
        return true;
    };
    object.info = uchar(info);
    quint64 length = 0;
    bool ok = false;
    switch (marker >> 4) {
    case 0x0: // booleans (no null or fill objects: Apple's writer makes none)
        object.kind = Kind::Boolean;
        ok = info == 0x8 || info == 0x9;
        break;
    case 0x1:
        object.kind = Kind::Integer;
        length = quint64(1) << (info & 0x7);
        ok = info <= 4 && fits(length);
        break;
    case 0x2:
        object.kind = Kind::Real;
        length = quint64(1) << (info & 0x7);
        ok = (info == 2 || info == 3) && fits(length);
        break;
    case 0x3: {
        object.kind = Kind::Date;
        length = 8;
        ok = info == 3 && fits(length);
        double seconds = 0;
        const quint64 bits = ok ? r.readBigEndian(pos, 8) : 0;
        std::memcpy(&seconds, &bits, sizeof seconds);
        ok = ok && plist::isReasonableReferenceSeconds(seconds);
        break;
    }
    case 0x4:
        object.kind = Kind::Data;
        ok = readLength(length) && fits(length);
        break;
    case 0x5:
        object.kind = Kind::AsciiString;
        ok = readLength(length) && fits(length);
        break;
    case 0x6:
        object.kind = Kind::Utf16String;
        ok = readLength(length) && length <= (end - pos) / 2;
        break;
    case 0x8:
        object.kind = Kind::Uid;
        length = quint64(info) + 1;
        ok = length <= 8 && fits(length);
        break;
    case 0xA:
    case 0xD: {
        object.kind = (marker >> 4) == 0xA ? Kind::Array : Kind::Dictionary;
        const quint64 perEntry = quint64(r.m_referenceSize) * (object.kind == Kind::Dictionary ? 2 : 1);
        ok = readLength(length) && length <= (end - pos) / perEntry;
        break;
    }
    default:
        return QStringLiteral("The binary property list holds an object of an unsupported type");
    }
    if (!ok)
        return damaged;
    object.position = pos;
    object.length = length;
    return {};
}

// Depth-first walk without recursion: checks each reachable object once,
// finds cycles, and measures depth and the size of the expanded tree.
QString Reader::Checker::walk()
{
    enum State : uchar { Unvisited, Open, Closed };
    std::vector<State> state(m_count, Unvisited);
    std::vector<quint64> expanded(m_count, 0);
    struct Frame {
        quint64 index;
        quint64 next;
        quint64 children;
    };
    std::vector<Frame> stack;
    auto open = [&](quint64 index) -> QString {
        if (stack.size() >= size_t(kMaxPropertyListDepth))
            return tooDeep();
        if (QString error = checkObject(index); !error.isEmpty())
            return error;
        const Object& object = r.m_objects[index];
        const quint64 children = object.kind == Kind::Array ? object.length
            : object.kind == Kind::Dictionary                ? object.length * 2
                                                             : 0;
        state[index] = Open;
        stack.push_back({ index, 0, children });
        return {};
    };
    if (QString error = open(r.m_top); !error.isEmpty())
        return error;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.children) {
            const quint64 parent = frame.index;
            const quint64 i = frame.next++;
            const quint64 child = r.reference(parent, i);
            const bool isKey = r.m_objects[parent].kind == Kind::Dictionary && i < frame.children / 2;
            if (child >= m_count)
                return QStringLiteral("The binary property list refers to a missing object");
            if (state[child] == Open)
                return QStringLiteral("The binary property list contains itself");
            if (state[child] == Unvisited) {
                if (QString error = open(child); !error.isEmpty()) // invalidates frame
                    return error;
            }
            if (isKey && !r.isString(child))
                return QStringLiteral("The binary property list has a dictionary key that is not a string");
            continue;
        }
        quint64 total = 1;
        for (quint64 i = 0; i < frame.children; ++i)
            total = std::min(kMaxExpandedValues + 1, total + expanded[r.reference(frame.index, i)]);
        if (total > kMaxExpandedValues)
            return QStringLiteral("The binary property list expands to too many values");
        expanded[frame.index] = total;
        state[frame.index] = Closed;
        stack.pop_back();
    }
    return {};
}

Result<Reader> Reader::open(const QByteArray& data)
{
    if (data.size() > kMaxPropertyListBytes)
        return Result<Reader>::failure(QStringLiteral("The property list is larger than %1 bytes").arg(kMaxPropertyListBytes));
    if (!data.startsWith("bplist00"))
        return Result<Reader>::failure(QStringLiteral("The data is not a binary property list of a known version"));
    Reader reader;
    reader.m_data = data;
    reader.m_bytes = reinterpret_cast<const uchar*>(reader.m_data.constData());
    Checker checker(reader);
    if (QString error = checker.check(); !error.isEmpty())
        return Result<Reader>::failure(error);
    return reader;
}

QVariant Reader::integer(quint64 index) const
{
    const Object& object = m_objects[index];
    // 1, 2 and 4-byte integers are unsigned, 8-byte ones signed, 16-byte
    // ones (written for values above INT64_MAX) unsigned.
    const int width = int(object.length);
    const quint64 value = readBigEndian(object.position + quint64(width > 8 ? width - 8 : 0), std::min(width, 8));
    if (width == 16 && value > quint64(std::numeric_limits<qint64>::max()))
        return QVariant::fromValue(value);
    return QVariant::fromValue(qint64(value));
}

double Reader::real(quint64 index) const
{
    const Object& object = m_objects[index];
    if (object.length == 4) {
        const quint32 bits = quint32(readBigEndian(object.position, 4));
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    const quint64 bits = readBigEndian(object.position, 8);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

QString Reader::string(quint64 index) const
{
    const Object& object = m_objects[index];
    const char* start = reinterpret_cast<const char*>(m_bytes + object.position);
    if (object.kind == Kind::AsciiString) // some writers put UTF-8 here
        return QString::fromUtf8(start, qsizetype(object.length));
    QString text(qsizetype(object.length), Qt::Uninitialized);
    for (quint64 i = 0; i < object.length; ++i)
        text[qsizetype(i)] = QChar(qFromBigEndian<quint16>(m_bytes + object.position + 2 * i));
    return text;
}

quint64 Reader::uid(quint64 index) const
{
    return readBigEndian(m_objects[index].position, int(m_objects[index].length));
}

quint64 Reader::valueForKey(quint64 dictionary, const QByteArray& keyBytes) const
{
    const quint64 pairs = count(dictionary);
    for (quint64 i = 0; i < pairs; ++i) {
        const quint64 k = key(dictionary, i);
        const Object& object = m_objects[k];
        const bool equal = object.kind == Kind::AsciiString
            ? object.length == quint64(keyBytes.size()) && std::memcmp(m_bytes + object.position, keyBytes.constData(), size_t(object.length)) == 0
            : string(k) == QString::fromUtf8(keyBytes);
        if (equal)
            return value(dictionary, i);
    }
    return kNone;
}

QVariant Reader::toVariant(quint64 index) const
{
    const Object& object = m_objects[index];
    switch (object.kind) {
    case Kind::Boolean:
        return object.info == 0x9;
    case Kind::Integer:
        return integer(index);
    case Kind::Real:
        return real(index);
    case Kind::Date:
        return plist::dateFromReferenceSeconds(real(index));
    case Kind::Data:
        return QByteArray(reinterpret_cast<const char*>(m_bytes + object.position), qsizetype(object.length));
    case Kind::AsciiString:
    case Kind::Utf16String:
        return string(index);
    case Kind::Uid:
        return QVariant::fromValue(PlistUid { uid(index) });
    case Kind::Array: {
        QVariantList list;
        list.reserve(qsizetype(object.length));
        for (quint64 i = 0; i < object.length; ++i)
            list.append(toVariant(element(index, i)));
        return list;
    }
    case Kind::Dictionary: {
        QVariantMap map;
        for (quint64 i = 0; i < object.length; ++i)
            map.insert(string(key(index, i)), toVariant(value(index, i)));
        return map;
    }
    }
    return {};
}

quint64 Writer::addScalar(const QByteArray& bytes)
{
    Object object;
    object.start = quint64(m_scalars.size());
    object.length = quint64(bytes.size());
    m_scalars += bytes;
    m_objects.push_back(std::move(object));
    return m_objects.size() - 1;
}

void Writer::appendLength(QByteArray& bytes, uchar marker, quint64 length) const
{
    if (length < 15) {
        bytes.append(char(marker | length));
        return;
    }
    bytes.append(char(marker | 0x0F));
    const int width = bytesFor(length);
    bytes.append(char(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
    appendBigEndian(bytes, length, width);
}

quint64 Writer::addBoolean(bool value)
{
    return addScalar(QByteArray(1, char(value ? 0x09 : 0x08)));
}

quint64 Writer::addInteger(qint64 value)
{
    if (value < 0) {
        QByteArray bytes(1, char(0x13));
        appendBigEndian(bytes, quint64(value), 8);
        return addScalar(bytes);
    }
    return addUnsigned(quint64(value));
}

quint64 Writer::addUnsigned(quint64 value)
{
    QByteArray bytes;
    if (value > quint64(std::numeric_limits<qint64>::max())) {
        bytes.append(char(0x14)); // 16 bytes: the unsigned form
        appendBigEndian(bytes, 0, 8);
        appendBigEndian(bytes, value, 8);
    } else {
        // 1, 2 and 4 bytes read as unsigned; 8 bytes as signed.
        const int width = value > 0xFFFFFFFFull ? 8 : bytesFor(value);
        bytes.append(char(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
        appendBigEndian(bytes, value, width);
    }
    return addScalar(bytes);
}

quint64 Writer::addReal(double value)
{
    QByteArray bytes(1, char(0x23));
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    appendBigEndian(bytes, bits, 8);
    return addScalar(bytes);
}

quint64 Writer::addDate(double referenceSeconds)
{
    const quint64 object = addReal(referenceSeconds);
    m_scalars[qsizetype(m_objects[object].start)] = char(0x33);
    return object;
}

quint64 Writer::addData(const QByteArray& value)
{
    QByteArray bytes;
    appendLength(bytes, 0x40, quint64(value.size()));
    return addScalar(bytes + value);
}

quint64 Writer::addString(const QString& value)
{
    auto it = m_strings.constFind(value);
    if (it != m_strings.constEnd())
        return *it;
    bool ascii = true;
    for (QChar c : value)
        ascii = ascii && c.unicode() < 0x80;
    QByteArray bytes;
    if (ascii) {
        appendLength(bytes, 0x50, quint64(value.size()));
        bytes += value.toLatin1();
    } else {
        appendLength(bytes, 0x60, quint64(value.size()));
        for (QChar c : value)
            appendBigEndian(bytes, c.unicode(), 2);
    }
    const quint64 object = addScalar(bytes);
    m_strings.insert(value, object);
    return object;
}

quint64 Writer::addUid(quint64 value)
{
    auto it = m_uids.constFind(value);
    if (it != m_uids.constEnd())
        return *it;
    const int width = bytesFor(value);
    QByteArray bytes(1, char(0x80 | (width - 1)));
    appendBigEndian(bytes, value, width);
    const quint64 object = addScalar(bytes);
    m_uids.insert(value, object);
    return object;
}

quint64 Writer::reserve()
{
    m_objects.emplace_back();
    m_objects.back().containerMarker = 0xA0;
    return m_objects.size() - 1;
}

void Writer::setArray(quint64 object, std::vector<quint64> elements)
{
    m_objects[object].containerMarker = 0xA0;
    m_objects[object].references = std::move(elements);
}

void Writer::setDictionary(quint64 object, std::vector<quint64> keys, const std::vector<quint64>& values)
{
    keys.insert(keys.end(), values.begin(), values.end());
    m_objects[object].containerMarker = 0xD0;
    m_objects[object].references = std::move(keys);
}

QByteArray Writer::finish(quint64 top) const
{
    const int referenceSize = bytesFor(m_objects.size());
    QByteArray out("bplist00");
    out.reserve(m_scalars.size() + qsizetype(m_objects.size()) * (4 + referenceSize) + 64);
    std::vector<quint64> offsets;
    offsets.reserve(m_objects.size());
    for (const Object& object : m_objects) {
        offsets.push_back(quint64(out.size()));
        if (object.containerMarker == 0) {
            out.append(m_scalars.constData() + object.start, qsizetype(object.length));
            continue;
        }
        const quint64 entries = object.containerMarker == 0xD0 ? object.references.size() / 2 : object.references.size();
        appendLength(out, object.containerMarker, entries);
        for (quint64 reference : object.references)
            appendBigEndian(out, reference, referenceSize);
    }
    const quint64 tableOffset = quint64(out.size());
    const int offsetSize = bytesFor(tableOffset);
    for (quint64 offset : offsets)
        appendBigEndian(out, offset, offsetSize);
    out.append(QByteArray(6, '\0'));
    out.append(char(offsetSize));
    out.append(char(referenceSize));
    appendBigEndian(out, m_objects.size(), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
}

namespace {

Result<quint64> addVariant(Writer& writer, const QVariant& value, int depth)
{
    using R = Result<quint64>;
    if (depth >= kMaxPropertyListDepth)
        return R::failure(tooDeep());
    const int typeId = value.typeId();
    if (plist::isIntegral(value)) {
        return plist::isUnsignedIntegral(value) ? writer.addUnsigned(value.toULongLong()) : writer.addInteger(value.toLongLong());
    }
    switch (typeId) {
    case QMetaType::Bool:
        return writer.addBoolean(value.toBool());
    case QMetaType::Double:
    case QMetaType::Float:
        return writer.addReal(value.toDouble());
    case QMetaType::QString:
        return writer.addString(value.toString());
    case QMetaType::QByteArray:
        return writer.addData(value.toByteArray());
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return R::failure(QStringLiteral("An invalid date cannot be written to a property list"));
        return writer.addDate(plist::referenceSeconds(date));
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        const quint64 object = writer.reserve();
        std::vector<quint64> keys;
        std::vector<quint64> values;
        auto add = [&](const QString& key, const QVariant& item) -> QString {
            Result<quint64> child = addVariant(writer, item, depth + 1);
            if (!child)
                return child.error();
            keys.push_back(writer.addString(key));
            values.push_back(*child);
            return {};
        };
        QString error;
        if (typeId == QMetaType::QVariantMap) {
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end() && error.isEmpty(); ++it)
                error = add(it.key(), it.value());
        } else {
            const QVariantHash hash = value.toHash();
            for (auto it = hash.begin(); it != hash.end() && error.isEmpty(); ++it)
                error = add(it.key(), it.value());
        }
        if (!error.isEmpty())
            return R::failure(error);
        writer.setDictionary(object, std::move(keys), values);
        return object;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const quint64 object = writer.reserve();
        std::vector<quint64> elements;
        const QVariantList list = value.toList();
        for (const QVariant& item : list) {
            Result<quint64> child = addVariant(writer, item, depth + 1);
            if (!child)
                return child;
            elements.push_back(*child);
        }
        writer.setArray(object, std::move(elements));
        return object;
    }
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<PlistUid>())
        return writer.addUid(value.value<PlistUid>().value);
    return R::failure(QStringLiteral("A value of type %1 cannot be written to a property list")
                          .arg(value.isValid() ? QString::fromLatin1(value.metaType().name()) : QStringLiteral("invalid")));
}

} // namespace

Result<QByteArray> fromVariant(const QVariant& value)
{
    Writer writer;
    Result<quint64> top = addVariant(writer, value, 0);
    if (!top)
        return Result<QByteArray>::failure(top.error());
    return writer.finish(*top);
}

} // namespace qy::platform::bplist
