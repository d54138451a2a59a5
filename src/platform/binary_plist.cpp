/*
 * Reads and writes property lists in the "bplist00" binary format. On the reading side, open has
 * the Checker walk everything reachable from the top object first, so the accessors can index the
 * bytes without bounds checks of their own. On the writing side, the add calls collect scalars,
 * texts and references in flat tables and return object numbers; a container is reserved, then set
 * once its children are in. The writer keeps its first fault until finish, which sizes the
 * objects, asks for memory and lays them out. fromVariant and toVariant connect both sides to Qt
 * values.
 */
#include "platform/binary_plist.h"

#include "platform/parallel_parts.h"
#include "platform/plist_node.h"
#include "platform/property_list.h"

#include <QDateTime>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qy::platform::bplist {

namespace {

constexpr quint64 kHeaderSize = 8;
// The trailer as read and written here: six bytes that go unread, the offset size, the reference
// size, then the object count, the top object and the table offset in eight bytes each.
constexpr quint64 kTrailerSize = 32;

QString tooDeep()
{
    return QStringLiteral("The property list nests values more than %1 levels deep").arg(kMaxPropertyListDepth);
}

// The smallest of the widths 1, 2, 4 and 8 that holds value: 255 takes 1, 256 takes 2 and 65536
// takes 4.
int bytesFor(quint64 value)
{
    return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFFull ? 4 : 8;
}

} // namespace

// Fills the Reader's object table as it checks. The count, the table's place and the offset size
// are needed just for the check, so they live here and not in the Reader.
class Reader::Checker {
public:
    Checker(Reader& reader, quint64 maxExpandedValues) : r(reader), m_maxExpandedValues(maxExpandedValues) { }
    QString check();

private:
    QString checkObject(quint64 index);
    QString walk();

    Reader& r;
    // Counts values as a full expansion would: an object referred to twice counts twice, so a
    // small file can stand for a very large tree.
    const quint64 m_maxExpandedValues;
    quint64 m_count = 0;
    quint64 m_tableOffset = 0;
    int m_offsetSize = 0;
};

QString Reader::Checker::check()
{
    const QString damaged = QStringLiteral("The binary property list is truncated or damaged");
    const quint64 size = quint64(r.m_data.size());
    // The least a list can be: the header, one marker byte and the trailer. It also makes the
    // subtraction and the trailer reads below stay inside the data.
    if (size < kHeaderSize + 1 + kTrailerSize)
        return damaged;
    const quint64 trailer = size - kTrailerSize;
    m_offsetSize = r.m_bytes[trailer + 6];
    r.m_referenceSize = r.m_bytes[trailer + 7];
    m_count = r.readBigEndian(trailer + 8, 8);
    r.m_top = r.readBigEndian(trailer + 16, 8);
    m_tableOffset = r.readBigEndian(trailer + 24, 8);
    // The order matters: the offset size is known to be nonzero before the division, and the table
    // to start no later than the trailer before the subtraction. Dividing avoids the overflow that
    // count times size could have. In 100 bytes with the table at 60 and one-byte offsets, the
    // trailer starts at 68, so at most 8 objects pass.
    if (m_offsetSize < 1 || m_offsetSize > 8 || r.m_referenceSize < 1 || r.m_referenceSize > 8 || m_count == 0
        || r.m_top >= m_count || m_tableOffset < kHeaderSize + 1 || m_tableOffset > trailer
        || m_count > (trailer - m_tableOffset) / quint64(m_offsetSize))
        return damaged;
    // The count is bounded by the file's size by now, since each object has at least one byte in
    // the offset table. Entries are filled as the walk reaches them; an object that nothing refers
    // to keeps its initial values.
    r.m_objects.resize(m_count);
    return walk();
}

// Decodes the marker of one object and records its kind, payload position and length. The payload
// has to end before the offset table; what a container refers to is left to walk.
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
    // pos never passes end, so the subtraction cannot wrap, whereas pos + bytes could for a huge
    // length.
    auto fits = [&](quint64 bytes) { return bytes <= end - pos; };
    // A low nibble below 15 is the length itself; 15 says that an integer object with the length
    // follows. The bytes 5F 10 14 announce 20 bytes of text, which start three bytes after the
    // object's offset. On success pos stands at the payload.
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
        // The low nibble is the power of two of the width, so 0 to 4 stand for 1, 2, 4, 8 and 16
        // bytes.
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
        // The eight bytes are read just when they fit; otherwise zero stands in, and ok stays
        // false. The range is tested here so that toVariant can convert the date without a way to
        // fail.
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
        // The length counts UTF-16 units of two bytes, so it is held against half the room left.
        // Doubling the length instead could overflow.
        ok = readLength(length) && length <= (end - pos) / 2;
        break;
    case 0x8:
        object.kind = Kind::Uid;
        // The low nibble is the width less one: 0x81 is a UID of two bytes.
        length = quint64(info) + 1;
        ok = length <= 8 && fits(length);
        break;
    case 0xA:
    case 0xD: {
        object.kind = (marker >> 4) == 0xA ? Kind::Array : Kind::Dictionary;
        // A dictionary's length counts pairs, and each pair takes two references. With two-byte
        // references that is 4 bytes a pair, against 2 for each array element.
        const quint64 perEntry = quint64(r.m_referenceSize) * (object.kind == Kind::Dictionary ? 2 : 1);
        ok = readLength(length) && length <= (end - pos) / perEntry;
        break;
    }
    default:
        return QStringLiteral("The binary property list holds an object of an unsupported type");
    }
    if (!ok)
        return damaged;
    // Points past the marker and any separate length. The length is in bytes for scalars and ASCII
    // strings, in units for UTF-16, in elements for arrays and in pairs for dictionaries; the
    // accessors depend on this.
    object.position = pos;
    object.length = length;
    return {};
}

// Depth-first walk without recursion: checks each reachable object once,
// finds cycles, and measures depth and the size of the expanded tree. Only
// containers take a place on the stack.
QString Reader::Checker::walk()
{
    // Open marks a container that is on the stack now. Meeting an Open child therefore means a
    // cycle, while a Closed one is merely shared, and its known size is added again without a
    // second walk.
    enum State : uchar { Unvisited, Open, Closed };
    std::vector<State> state(m_count, Unvisited);
    std::vector<quint64> expanded(m_count, 0);
    struct Frame {
        quint64 index;
        quint64 next;
        quint64 children;
        quint64 total; // the expanded size so far
    };
    std::vector<Frame> stack;
    const quint64 limit = m_maxExpandedValues;
    // Caps the sum at one past the limit, which is enough to show that the limit was passed: with
    // a limit of 10, 8 and 7 give 11.
    auto add = [limit](quint64 total, quint64 more) { return std::min(limit + 1, total + more); };
    // Checks an object the walk meets for the first time, and pushes it if it has children. The
    // stack's size is the number of levels above the object, so a scalar inside the deepest
    // container counts as a level too. An empty container closes at once with size 1, like a
    // scalar.
    auto open = [&](quint64 index) -> QString {
        if (stack.size() >= size_t(kMaxPropertyListDepth))
            return tooDeep();
        if (QString error = checkObject(index); !error.isEmpty())
            return error;
        const Object& object = r.m_objects[index];
        const quint64 children = object.kind == Kind::Array ? object.length
            : object.kind == Kind::Dictionary                ? object.length * 2
                                                             : 0;
        if (children == 0) {
            state[index] = Closed;
            expanded[index] = 1;
            return {};
        }
        state[index] = Open;
        // The total starts at 1 for the container itself.
        stack.push_back({ index, 0, children, 1 });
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
            // A dictionary stores its key references first and then its values: with 3 pairs,
            // children 0 to 2 are keys and 3 to 5 are values.
            const bool isKey = r.m_objects[parent].kind == Kind::Dictionary && i < frame.children / 2;
            if (child >= m_count)
                return QStringLiteral("The binary property list refers to a missing object");
            // This has to come before the child is opened below, because a container opened there
            // becomes Open itself without being a cycle.
            if (state[child] == Open)
                return QStringLiteral("The binary property list contains itself");
            if (state[child] == Unvisited) {
                if (QString error = open(child); !error.isEmpty()) // invalidates frame
                    return error;
            }
            // Asked after the child was opened, since checkObject is what records its kind.
            if (isKey && !r.isString(child))
                return QStringLiteral("The binary property list has a dictionary key that is not a string");
            // A container just opened adds its size when it closes.
            if (state[child] == Closed)
                stack.back().total = add(stack.back().total, expanded[child]);
            // A container just pushed is now on top, so it is walked to its end before this one's
            // next child.
            continue;
        }
        const quint64 total = frame.total;
        if (total > limit)
            return QStringLiteral("The binary property list expands to too many values");
        expanded[frame.index] = total;
        state[frame.index] = Closed;
        stack.pop_back();
        // The finished size goes to the parent. For the array [a, [b, c]] the inner array closes
        // with 3, and the outer one comes to 1 + 1 + 3 = 5.
        if (!stack.empty())
            stack.back().total = add(stack.back().total, total);
    }
    return {};
}

Result<Reader> Reader::open(const QByteArray& data, const PropertyListLimits& limits)
{
    if (data.size() > limits.maxBytes)
        return Result<Reader>::failure(QStringLiteral("The property list is larger than %1 bytes").arg(limits.maxBytes));
    if (!data.startsWith("bplist00"))
        return Result<Reader>::failure(QStringLiteral("The data is not a binary property list of a known version"));
    Reader reader;
    // m_data shares the caller's buffer and keeps it alive. m_bytes points into that buffer and
    // stays valid as the Reader is returned, because copying or moving a QByteArray leaves the
    // buffer in place.
    reader.m_data = data;
    reader.m_bytes = reinterpret_cast<const uchar*>(reader.m_data.constData());
    Checker checker(reader, limits.maxExpandedValues);
    if (QString error = checker.check(); !error.isEmpty())
        return Result<Reader>::failure(error);
    return reader;
}

// Of a 16-byte integer the low eight bytes are read, at position + 8, and the high eight are
// dropped. Narrower ones are read whole.
quint64 Reader::integerBits(quint64 index) const
{
    const Object& object = m_objects[index];
    const int width = int(object.length);
    return readBigEndian(object.position + quint64(width > 8 ? width - 8 : 0), std::min(width, 8));
}

QVariant Reader::integer(quint64 index) const
{
    // 1, 2 and 4-byte integers are unsigned, 8-byte ones signed, 16-byte
    // ones (written for values above INT64_MAX) unsigned.
    const quint64 value = integerBits(index);
    // An eight-byte integer with its top bit set becomes negative below, while the same bits in 16
    // bytes stay unsigned. One byte FF gives 255, and eight bytes FF give -1.
    if (m_objects[index].length == 16 && value > quint64(std::numeric_limits<qint64>::max()))
        return QVariant::fromValue(value);
    return QVariant::fromValue(qint64(value));
}

// Serves dates as well: their length is 8, so they take the eight-byte path. The bits are copied
// with memcpy because reading them through a pointer of another type is undefined.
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
    // Units are copied one by one, which turns the byte order and needs no alignment. Surrogate
    // pairs pass through as two units.
    for (quint64 i = 0; i < object.length; ++i)
        text[qsizetype(i)] = QChar(qFromBigEndian<quint16>(m_bytes + object.position + 2 * i));
    return text;
}

quint64 Reader::uid(quint64 index) const
{
    return readBigEndian(m_objects[index].position, int(m_objects[index].length));
}

namespace {

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

// textIsAscii comes from the caller so that a search through many keys tests the text once. It
// must be true just for text below 0x80, since it selects the byte comparison at the end.
bool Reader::equals(quint64 index, QStringView text, bool textIsAscii) const
{
    const Object& object = m_objects[index];
    const uchar* bytes = m_bytes + object.position;
    if (object.kind == Kind::Utf16String) {
        if (object.length != quint64(text.size()))
            return false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (qFromBigEndian<quint16>(bytes + 2 * i) != text[i].unicode())
                return false;
        }
        return true;
    }
    // Some writers put UTF-8 in ASCII strings: compared as text beyond ASCII.
    if (!textIsAscii)
        return string(index) == text;
    // The length is compared first, so the view does not run past the object. A byte of 0x80 or
    // more reads as a Latin-1 character beyond ASCII and cannot match ASCII text, so UTF-8 needs
    // no decoding here.
    return object.length == quint64(text.size())
        && QLatin1StringView(reinterpret_cast<const char*>(bytes), text.size()) == text;
}

// Searches from the pair that nextPair suggests, wrapping round to the start, so looking up keys
// in their stored order finds each one at the first try. With 5 pairs and a hint of 3 the order is
// 3, 4, 0, 1, 2. A hit moves the hint past its pair; a miss leaves it alone and returns kNone. A
// null nextPair starts at 0.
quint64 Reader::valueForKey(quint64 dictionary, QStringView key, quint64* nextPair) const
{
    const bool ascii = isAscii(key);
    const quint64 pairs = count(dictionary);
    const quint64 first = nextPair && *nextPair < pairs ? *nextPair : 0;
    for (quint64 n = 0; n < pairs; ++n) {
        const quint64 i = first + n < pairs ? first + n : first + n - pairs;
        const quint64 k = this->key(dictionary, i);
        // Strings of another length differ (UTF-8 in ASCII strings aside).
        if (ascii && m_objects[k].length != quint64(key.size()))
            continue;
        if (equals(k, key, ascii)) {
            if (nextPair)
                *nextPair = i + 1;
            return value(dictionary, i);
        }
    }
    return kNone;
}

// Recursion goes no deeper than kMaxPropertyListDepth, which the walk has enforced. A shared
// object is converted again for each reference to it, which is what the limit on expanded values
// bounds.
QVariant Reader::toVariant(quint64 index) const
{
    const Object& object = m_objects[index];
    switch (object.kind) {
    case Kind::Boolean:
        return boolean(index);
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
        // If a key occurs twice, insert replaces the earlier value, so the last pair counts.
        // valueForKey without a hint returns the first.
        for (quint64 i = 0; i < object.length; ++i)
            map.insert(string(key(index, i)), toVariant(value(index, i)));
        return map;
    }
    }
    return {};
}

namespace {

// Writes value as width (1, 2, 4 or 8) big-endian bytes.
char* putBigEndian(char* out, quint64 value, int width)
{
    switch (width) {
    case 1:
        *out = char(value);
        break;
    case 2:
        qToBigEndian(quint16(value), out);
        break;
    case 4:
        qToBigEndian(quint32(value), out);
        break;
    default:
        qToBigEndian(value, out);
        break;
    }
    return out + width;
}

// The low nibble of an integer's marker: log2 of its width.
char widthCode(int width)
{
    return char(width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3);
}

// A marker with a length: in its low nibble below 15, else as an integer
// that follows.
char* putLength(char* out, uchar marker, quint64 length)
{
    // With marker 0x50, a length of 3 gives the byte 53, and a length of 300 gives 5F 11 01 2C.
    if (length < 15) {
        *out = char(marker | length);
        return out + 1;
    }
    *out++ = char(marker | 0x0F);
    const int width = bytesFor(length);
    *out++ = char(0x10 | widthCode(width));
    return putBigEndian(out, length, width);
}

// The number of bytes putLength writes: 1 for a length of 14, 3 for 15 and 4 for 300. The two must
// agree, because finish places objects by this count before it writes them.
quint64 lengthBytes(quint64 length)
{
    return length < 15 ? 1 : 2 + quint64(bytesFor(length));
}

// A string object's bytes.
char* putText(char* out, const QString& text, bool ascii)
{
    const auto* chars = reinterpret_cast<const char16_t*>(text.constData());
    const auto length = size_t(text.size());
    // What is written from here on must come to exactly the size addStringOnce recorded, or the
    // objects after this one would not be where finish reckoned.
    out = putLength(out, ascii ? 0x50 : 0x60, length);
    if (ascii) {
        for (size_t i = 0; i < length; ++i)
            out[i] = char(chars[i]);
        return out + length;
    }
    for (size_t i = 0; i < length; ++i)
        qToBigEndian(quint16(chars[i]), out + 2 * i);
    return out + 2 * length;
}

} // namespace

// Keeps the scalar in its final form, marker included, so finish can copy it as it is. The number
// returned is the object's index, which is also what references to it hold.
quint64 Writer::addScalar(const char* bytes, size_t size)
{
    m_objects.push_back({ quint64(m_scalars.size()), quint32(size) });
    m_scalars.insert(m_scalars.end(), bytes, bytes + size);
    return m_objects.size() - 1;
}

quint64 Writer::addNumber(uchar marker, quint64 value, int width)
{
    // One marker byte and at most eight value bytes.
    char bytes[9] = { char(marker) };
    return addScalar(bytes, size_t(putBigEndian(bytes + 1, value, width) - bytes));
}

quint64 Writer::addBoolean(bool value)
{
    const char marker = char(value ? 0x09 : 0x08);
    return addScalar(&marker, 1);
}

quint64 Writer::addInteger(qint64 value)
{
    // Negative numbers take eight bytes whatever their size, since narrower integers are read as
    // unsigned: -1 in one byte would come back as 255.
    return value < 0 ? addNumber(0x13, quint64(value), 8) : addUnsigned(quint64(value));
}

quint64 Writer::addUnsigned(quint64 value)
{
    if (value > quint64(std::numeric_limits<qint64>::max())) {
        // 16 bytes: the unsigned form.
        char bytes[17] = { char(0x14) };
        // The value goes into the low eight bytes, after the marker and eight bytes that the
        // initializer left zero.
        putBigEndian(bytes + 9, value, 8);
        return addScalar(bytes, sizeof bytes);
    }
    // 1, 2 and 4 bytes read as unsigned; 8 bytes as signed.
    const int width = value > 0xFFFFFFFFull ? 8 : bytesFor(value);
    return addNumber(uchar(0x10 | widthCode(width)), value, width);
}

quint64 Writer::addReal(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return addNumber(0x23, bits, 8);
}

quint64 Writer::addDate(double referenceSeconds)
{
    // The object is added even after a fault, so the number returned is valid and the caller can
    // go on; finish then refuses to write the list.
    if (!plist::isReasonableReferenceSeconds(referenceSeconds))
        fault(QStringLiteral("The binary property list has a damaged object"));
    quint64 bits = 0;
    std::memcpy(&bits, &referenceSeconds, sizeof bits);
    return addNumber(0x33, bits, 8);
}

quint64 Writer::addData(const QByteArray& value)
{
    char header[10];
    // The header is added as a scalar and the data appended right behind it, so the two form one
    // run of bytes. The object's length, the header's size at first, grows below to cover both.
    // The header takes at most 10 bytes: two markers and an eight-byte length.
    const quint64 object = addScalar(header, size_t(putLength(header, 0x40, quint64(value.size())) - header));
    m_scalars.insert(m_scalars.end(), value.constData(), value.constData() + value.size());
    // The size is narrowed to 32 bits below. A larger one is recorded as a fault here, so finish
    // never lays out the shortened length.
    if (quint64(value.size()) > kMaxLength)
        fault(QStringLiteral("The property list holds a value too large to write"));
    m_objects[object].length += quint32(value.size());
    return object;
}

// Whether a string object holds this text.
bool Writer::holds(quint64 index, QStringView text) const
{
    const Object& object = m_objects[index];
    return (object.state == State::AsciiText || object.state == State::Utf16Text)
        && QStringView(m_texts[object.start]) == text;
}

quint64 Writer::addString(const QString& value)
{
    // A small cache keyed by the address of the text's buffer, which saves hashing a string passed
    // again. An address can be reused for another text, so holds compares the contents before the
    // slot is believed.
    Recent& recent = m_recentStrings[(quintptr(value.constData()) >> 4) % m_recentStrings.size()];
    if (recent.text == value.constData() && holds(recent.object, value))
        return recent.object;
    auto it = m_strings.constFind(value);
    if (it != m_strings.constEnd()) {
        recent = { value.constData(), *it };
        return *it;
    }
    const quint64 object = addStringOnce(value);
    m_strings.insert(value, object);
    recent = { value.constData(), object };
    return object;
}

// Adds the text without looking for an equal one, so adding the same text twice makes two objects.
// addString comes here for texts it has not met.
quint64 Writer::addStringOnce(const QString& value)
{
    const auto* chars = reinterpret_cast<const char16_t*>(value.constData());
    const size_t length = size_t(value.size());
    // The two-byte form is assumed, as it is not known yet whether the text is ASCII.
    if (2 * quint64(length) > kMaxLength)
        fault(QStringLiteral("The property list holds a value too large to write"));
    bool ascii = true;
    for (size_t i = 0; i < length && ascii; ++i)
        ascii = chars[i] < 0x80;
    // Its bytes are made as the list is laid out, from the text kept.
    const quint64 bytes = lengthBytes(length) + (ascii ? length : 2 * length);
    m_objects.push_back({ quint64(m_texts.size()), quint32(bytes), ascii ? State::AsciiText : State::Utf16Text });
    m_texts.push_back(value);
    return m_objects.size() - 1;
}

// Writes each UID value once and returns the same object for it afterwards. Small values are
// looked up in a table indexed by the value, the others in a hash.
quint64 Writer::addUid(quint64 value)
{
    constexpr quint64 kUnwritten = ~quint64(0);
    if (value < m_uidTable.size() && m_uidTable[value] != kUnwritten)
        return m_uidTable[value];
    // A value put in the hash while the list was short stays there, even if the table later grows
    // past it; its table entry is then kUnwritten, and the search goes on here.
    if (!m_otherUids.isEmpty()) {
        if (auto it = m_otherUids.constFind(value); it != m_otherUids.constEnd())
            return *it;
    }
    const int width = bytesFor(value);
    // The marker's low nibble holds the width less one, as checkObject reads it: 300 is written as
    // 81 01 2C.
    const quint64 object = addNumber(uchar(0x80 | (width - 1)), value, width);
    // The table stays within a few entries per object.
    if (value < 2 * quint64(m_objects.size()) + 64) {
        if (value >= m_uidTable.size()) {
            // Doubled, but within the room reserved where it fits there.
            size_t size = 2 * m_uidTable.size();
            if (value < m_uidTable.capacity())
                size = std::min(size, m_uidTable.capacity());
            m_uidTable.resize(std::max<size_t>(value + 1, size), kUnwritten);
        }
        m_uidTable[value] = object;
    } else {
        m_otherUids.insert(value, object);
    }
    return object;
}

quint64 Writer::reserve()
{
    // Takes the container's number before its contents are known. The 0xA0 is provisional;
    // setContainer stores the real marker with the start and length.
    m_objects.push_back({ 0, 0, State::Reserved, 0xA0 });
    const size_t object = m_objects.size() - 1;
    if (object / 64 >= m_containers.size())
        m_containers.resize(object / 64 + 1);
    // One bit per object: object 130 is bit 2 of word 2.
    m_containers[object / 64] |= quint64(1) << (object % 64);
    return object;
}

void Writer::reserveCapacity(size_t objects, size_t references, size_t scalarBytes)
{
    m_objects.reserve(objects);
    m_references.reserve(references);
    m_scalars.reserve(scalarBytes);
    m_uidTable.reserve(objects / 2); // UIDs count archive objects, about half the list's
    m_texts.reserve(objects / 4);
}

// Uses the same five tables and the same shares of objects as reserveCapacity; a change to one
// belongs in the other.
void Writer::addRoom(std::vector<TableRoom>& rooms, size_t objects, size_t references, size_t scalarBytes)
{
    rooms.push_back(roomOf(m_objects, objects));
    rooms.push_back(roomOf(m_references, references));
    rooms.push_back(roomOf(m_scalars, scalarBytes));
    rooms.push_back(roomOf(m_uidTable, objects / 2));
    rooms.push_back(roomOf(m_texts, objects / 4));
}

void Writer::fault(const QString& what)
{
    // The first fault is kept, as later ones may just follow from it.
    if (m_fault.isEmpty())
        m_fault = what;
}

bool Writer::settable(quint64 object)
{
    // setContainer changes the state from Reserved, so a second call for the same object ends up
    // in the fault below.
    if (object < m_objects.size() && m_objects[object].state == State::Reserved)
        return true;
    fault(QStringLiteral("A container of the property list was set twice or never reserved"));
    return false;
}

// Containers are set after what they hold, so the counts of each object held
// are final: the tree is counted without walking it again, and a container
// that holds itself (or one not set yet) cannot go unnoticed.
void Writer::countHeld(quint64 child, TreeCounts& counts)
{
    if (!addHeld(child, counts))
        fault(QStringLiteral("A container of the property list holds one not set before it"));
}

bool Writer::addHeld(quint64 child, TreeCounts& counts) const
{
    if (child < m_objects.size() && !isContainer(child)) {
        // A scalar: a value of one level.
        counts.expanded = counts.expanded == ~quint64(0) ? counts.expanded : counts.expanded + 1;
        // Two levels: the container being counted and the scalar in it.
        counts.height = std::max<quint16>(counts.height, 2);
        return true;
    }
    if (child >= m_objects.size() || m_objects[child].state == State::Reserved)
        return false;
    // A container already set brings its whole subtree's counts, one level further down.
    add(counts, treeCounts(m_objects[child]), 1);
    return true;
}

// Adds the counts of what a container holds, from levels below it.
void Writer::add(TreeCounts& counts, TreeCounts held, quint16 levels)
{
    // The sum stops at the largest number instead of wrapping. Sharing makes this reachable with
    // few objects: where each array holds the one before it twice, the count doubles at each
    // level, and a wrapped sum could look small enough to pass.
    counts.expanded = held.expanded > ~quint64(0) - counts.expanded ? ~quint64(0) : counts.expanded + held.expanded;
    // A held tree of height 3 one level down gives a height of at least 4. Joining the parts of
    // one array adds 0 levels, as they lie side by side.
    counts.height = std::max<quint16>(counts.height, held.height > 0xFFFF - levels ? 0xFFFF : quint16(held.height + levels));
}

Writer::TreeCounts Writer::treeCounts(const Object& object) const
{
    if (object.state != State::Container)
        return {};
    // The counts lie just before the first reference: the expanded size in two words, high half
    // first, then the height.
    const quint32* words = m_references.data() + object.start - kCountWords;
    return { quint64(words[0]) << 32 | words[1], quint16(words[2]) };
}

// The counts first, then the references from start on (the caller adds them).
void Writer::setContainer(quint64 object, uchar marker, quint32 length, TreeCounts counts)
{
    const quint32 words[kCountWords] = { quint32(counts.expanded >> 32), quint32(counts.expanded), counts.height };
    m_references.insert(m_references.end(), std::begin(words), std::end(words));
    // The start is taken after the counts went in, so it is the index of the first reference. The
    // caller must append exactly length references next, with nothing in between.
    m_objects[object] = { quint64(m_references.size()), length, State::Container, marker };
}

bool Writer::isString(quint64 object) const
{
    return object < m_objects.size()
        && (m_objects[object].state == State::AsciiText || m_objects[object].state == State::Utf16Text);
}

void Writer::setArray(quint64 object, std::span<const quint64> elements)
{
    if (!settable(object))
        return;
    TreeCounts counts;
    if (elements.size() < 65536) {
        for (quint64 element : elements)
            countHeld(element, counts);
    } else {
        // A large array (an archive's objects) counted in parts on several
        // threads, each part's counts then added.
        const size_t parts = partsForMachine();
        // Each part starts from zero and sums just what it holds; the container itself is in
        // counts, to which the parts are added.
        std::vector<TreeCounts> partCounts(parts, TreeCounts { 0, 0 });
        // Of char, not bool: a vector of bool packs its elements into shared words, and threads
        // writing neighbouring ones would race.
        std::vector<char> partsSet(parts, true);
        inParallel(parts, [&](size_t part) {
            TreeCounts held { 0, 0 };
            bool set = true;
            // The end of one part is the start of the next by the same formula, so rounding leaves
            // no gap: 10 elements in 4 parts split at 2, 5 and 7.
            for (size_t i = elements.size() * part / parts; i < elements.size() * (part + 1) / parts; ++i)
                set = addHeld(elements[i], held) && set;
            partCounts[part] = held;
            partsSet[part] = set;
        });
        // Faults are recorded after the threads are done, because fault writes the shared m_fault.
        // For that reason the threads call addHeld, which is const, and not countHeld.
        for (size_t part = 0; part < parts; ++part) {
            if (!partsSet[part])
                fault(QStringLiteral("A container of the property list holds one not set before it"));
            add(counts, partCounts[part], 0);
        }
    }
    setContainer(object, 0xA0, quint32(elements.size()), counts);
    m_references.insert(m_references.end(), elements.begin(), elements.end());
}

void Writer::setDictionary(quint64 object, std::span<const std::pair<quint64, quint64>> pairs)
{
    if (!settable(object))
        return;
    TreeCounts counts;
    for (const auto& pair : pairs) {
        if (!isString(pair.first))
            fault(QStringLiteral("The binary property list has a dictionary key that is not a string"));
        countHeld(pair.first, counts);
        countHeld(pair.second, counts);
    }
    // For a dictionary the length counts references, two for each pair; finish halves it again for
    // the marker. The keys go in first and then the values, the order in which the reader takes
    // them.
    setContainer(object, 0xD0, quint32(2 * pairs.size()), counts);
    for (const auto& pair : pairs)
        m_references.push_back(quint32(pair.first));
    for (const auto& pair : pairs)
        m_references.push_back(quint32(pair.second));
}

void Writer::clear()
{
    m_objects.clear();
    m_scalars.clear();
    m_texts.clear();
    m_references.clear();
    // A hash keeps no memory when cleared: room made once for as many.
    const qsizetype strings = m_strings.size();
    m_strings.clear();
    m_strings.reserve(strings);
    // The slots hold object numbers of the list being dropped, which holds would look up in the
    // emptied table.
    m_recentStrings.fill({});
    m_uidTable.clear();
    m_otherUids.clear();
    m_containers.clear();
    m_fault.clear();
}

Result<QByteArray> Writer::finish(quint64 top, const PropertyListLimits& readableWithin) const
{
    QByteArray out;
    if (Status laidOut = finish(top, readableWithin, out); !laidOut)
        return Result<QByteArray>::failure(laidOut.error());
    return out;
}

Status Writer::finish(quint64 top, const PropertyListLimits& readableWithin, QByteArray& out) const
{
    return finish(top, readableWithin, [&out](quint64 size) -> Result<char*> { return memoryIn(out, size); });
}

// Faults, depth, expanded size and byte size are checked before memoryFor is called, once and with
// the exact total, so a list refused by those checks asks for no memory.
Status Writer::finish(quint64 top, const PropertyListLimits& readableWithin, const Memory& memoryFor) const
{
    using R = Status;
    if (!m_fault.isEmpty())
        return R::failure(m_fault);
    if (m_objects.size() > kMaxLength)
        return R::failure(QStringLiteral("The property list holds too many objects to write"));
    if (top >= m_objects.size() || m_objects[top].state == State::Reserved)
        return R::failure(QStringLiteral("The property list has no top object"));
    // As the reader counts them: every value, the top one included, and the
    // levels from the top one to the deepest value.
    const TreeCounts topCounts = treeCounts(m_objects[top]);
    if (topCounts.height > kMaxPropertyListDepth)
        return R::failure(tooDeep());
    if (topCounts.expanded > readableWithin.maxExpandedValues)
        return R::failure(QStringLiteral("The binary property list expands to too many values"));
    auto entries = [](const Object& object) {
        return object.containerMarker == 0xD0 ? object.length / 2 : object.length;
    };
    // Sized by the count of objects, so 256 objects already take two-byte references.
    const int referenceSize = bytesFor(m_objects.size());
    // The recorded length covers a whole scalar or string. A container is reckoned from its
    // references: an array of 20 with two-byte references takes 3 + 40 = 43 bytes.
    auto objectBytes = [&](const Object& object) {
        return object.containerMarker == 0 ? quint64(object.length)
                                           : lengthBytes(entries(object)) + object.length * quint64(referenceSize);
    };
    // Laid out in parts on several threads: each part's size first, then
    // each part where the parts before it end.
    const size_t objects = m_objects.size();
    const size_t parts = objects < 65536 ? 1 : partsForMachine();
    const auto partStart = [&](size_t part) { return objects * part / parts; };
    // Slot part + 1 first takes the part's size; the running sum below turns the sizes into
    // starts. Parts of 100 and 50 bytes give 8, 108 and 158, the last being where the offset table
    // begins.
    std::vector<quint64> partOffsets(parts + 1, 0);
    inParallel(parts, [&](size_t part) {
        quint64 bytes = 0;
        for (size_t i = partStart(part); i < partStart(part + 1); ++i)
            bytes += objectBytes(m_objects[i]);
        partOffsets[part + 1] = bytes;
    });
    partOffsets[0] = kHeaderSize;
    for (size_t part = 0; part < parts; ++part)
        partOffsets[part + 1] += partOffsets[part];
    const quint64 tableOffset = partOffsets[parts];
    // Each object starts before the table, so a width that holds the table's offset holds the
    // objects' offsets too.
    const int offsetSize = bytesFor(tableOffset);
    const quint64 size = tableOffset + objects * quint64(offsetSize) + kTrailerSize;
    if (size > quint64(readableWithin.maxBytes))
        return R::failure(QStringLiteral("The property list is larger than %1 bytes").arg(readableWithin.maxBytes));
    const Result<char*> memory = memoryFor(size);
    if (!memory)
        return R::failure(memory.error());
    char* const begin = *memory;
    std::memcpy(begin, "bplist00", kHeaderSize);
    // Each thread writes its own run of objects and its own run of table entries. They do not
    // overlap as long as each object takes exactly the bytes counted for it above.
    inParallel(parts, [&](size_t part) {
        char* at = begin + partOffsets[part];
        char* table = begin + tableOffset + partStart(part) * quint64(offsetSize);
        for (size_t i = partStart(part); i < partStart(part + 1); ++i) {
            const Object& object = m_objects[i];
            // The offset is noted before the object is written, while at still stands on its
            // marker.
            table = putBigEndian(table, quint64(at - begin), offsetSize);
            // Tested before the scalars, since a string has no container marker either, but its
            // start is an index into m_texts and not into m_scalars.
            if (object.state == State::AsciiText || object.state == State::Utf16Text) {
                at = putText(at, m_texts[object.start], object.state == State::AsciiText);
                continue;
            }
            if (object.containerMarker == 0) {
                std::memcpy(at, m_scalars.data() + object.start, object.length);
                at += object.length;
                continue;
            }
            at = putLength(at, object.containerMarker, entries(object));
            const quint32* references = m_references.data() + object.start;
            // Gives the same bytes as the general loop below, without choosing the width again for
            // each reference.
            if (referenceSize == 4) {
                for (quint32 j = 0; j < object.length; ++j, at += 4)
                    qToBigEndian(references[j], at);
            } else {
                for (quint32 j = 0; j < object.length; ++j)
                    at = putBigEndian(at, references[j], referenceSize);
            }
        }
    });
    // The trailer, each field at the place where Checker::check reads it.
    char* table = begin + tableOffset + objects * quint64(offsetSize);
    std::memset(table, 0, 6);
    table[6] = char(offsetSize);
    table[7] = char(referenceSize);
    putBigEndian(table + 8, m_objects.size(), 8);
    putBigEndian(table + 16, top, 8);
    putBigEndian(table + 24, tableOffset, 8);
    return {};
}

namespace {

Result<quint64> addVariant(Writer& writer, const QVariant& value, int depth)
{
    using R = Result<quint64>;
    // The top value has depth 0, so exactly kMaxPropertyListDepth levels pass, the same bound that
    // finish and the reader apply.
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
        // Reserved before the children are added and set after them, as the counting in the writer
        // requires. If a child fails, the container stays reserved, and fromVariant gives up the
        // whole writer.
        const quint64 object = writer.reserve();
        std::vector<std::pair<quint64, quint64>> pairs;
        // Adds the value and then its key, and returns the error, empty on success; the loops
        // below stop at the first error.
        auto add = [&](const QString& key, const QVariant& item) -> QString {
            Result<quint64> child = addVariant(writer, item, depth + 1);
            if (!child)
                return child.error();
            pairs.emplace_back(writer.addString(key), *child);
            return {};
        };
        QString error;
        if (typeId == QMetaType::QVariantMap) {
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end() && error.isEmpty(); ++it)
                error = add(it.key(), it.value());
        } else {
            // A hash is walked in no fixed order, so equal hashes may give different bytes, while
            // a map is walked by sorted key.
            const QVariantHash hash = value.toHash();
            for (auto it = hash.begin(); it != hash.end() && error.isEmpty(); ++it)
                error = add(it.key(), it.value());
        }
        if (!error.isEmpty())
            return R::failure(error);
        writer.setDictionary(object, pairs);
        return object;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const quint64 object = writer.reserve();
        std::vector<quint64> elements;
        // A string list is turned into a list of variants here, so both types share the loop.
        const QVariantList list = value.toList();
        for (const QVariant& item : list) {
            Result<quint64> child = addVariant(writer, item, depth + 1);
            if (!child)
                return child;
            elements.push_back(*child);
        }
        writer.setArray(object, elements);
        return object;
    }
    default:
        break;
    }
    // The id of a custom type is assigned at run time and cannot be a case label, so it is
    // compared after the switch.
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
    // Faults the writer recorded along the way, such as a date out of range, come out here as the
    // failure. The depth limit holds even without the other limits.
    return writer.finish(*top, kNoPropertyListLimits);
}

} // namespace qy::platform::bplist
