/*
 * Converts between XML property lists, libplist trees and QVariant trees. Parsing first scans the
 * text with Qt's XML reader, which refuses malformed or too deep input and collects the large
 * unsigned integers, and only then lets libplist build nodes. That set has to go with the root
 * into the conversion to QVariant, because the nodes alone do not tell such a number from a
 * negative one. In the other direction a recursive builder checks depth and text on the way down
 * and hands each finished child to its container, which owns it from then on.
 */
#include "platform/plist_node.h"

#include "platform/property_list.h"

#include <QStringList>
#include <QXmlStreamReader>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace qy::platform::plist {

// plist_free releases a node with everything below it, so a Node may hold a root but not a child
// that a container already owns.
void NodeDeleter::operator()(void* node) const
{
    if (node)
        plist_free(static_cast<plist_t>(node));
}

namespace {

// From 1970-01-01 to 2001-01-01 UTC there are 11323 days of 86400 seconds.
constexpr double kUnixSecondsAtReferenceDate = 978307200.0;

QString tooDeep()
{
    return QStringLiteral("The property list nests values more than %1 levels deep").arg(kMaxPropertyListDepth);
}

// Checks well-formedness and depth before libplist parses the XML, and
// notes the integers written above INT64_MAX.
QString checkXml(const QByteArray& data, QSet<quint64>& largeUnsigned)
{
    QXmlStreamReader xml(data);
    int depth = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::StartElement) {
            // With a limit of 512, elements may nest 513 deep, and the 514th level is refused.
            if (++depth > kMaxPropertyListDepth + 1) // the <plist> element holds the outermost value
                return tooDeep();
            if (xml.name() == QLatin1String("integer")) {
                const QString text = xml.readElementText().trimmed();
                // readElementText has already consumed the closing tag, so the loop will not see
                // that EndElement and the level is taken back here.
                --depth;
                bool ok = false;
                // Base 0 also reads numbers written with 0x. A negative number or one past 64 bits
                // fails to convert and is not noted.
                const quint64 value = text.toULongLong(&ok, 0);
                if (ok && value > quint64(std::numeric_limits<qint64>::max()))
                    largeUnsigned.insert(value);
            }
        }
    }
    // An error also makes atEnd() true, so the loop stops on malformed input and the cause is
    // picked up here.
    if (xml.hasError())
        return QStringLiteral("The XML property list is malformed (line %1: %2)").arg(xml.lineNumber()).arg(xml.errorString());
    return {};
}

// The map sorts by key, so the order in the list is not kept, and a repeated key keeps its last
// value.
QVariant dictionaryValue(plist_t node, const QSet<quint64>& largeUnsigned)
{
    QVariantMap map;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        // The key is a copy that has to be freed here, while the value still belongs to the
        // dictionary and must not be. A null value marks the end.
        plist_dict_next_item(node, iter, &key, &value);
        if (!value) {
            std::free(key);
            break;
        }
        map.insert(QString::fromUtf8(key), toVariant(value, largeUnsigned));
        std::free(key);
    }
    std::free(iter);
    return map;
}

QVariant arrayValue(plist_t node, const QSet<quint64>& largeUnsigned)
{
    QVariantList list;
    const uint32_t count = plist_array_get_size(node);
    list.reserve(qsizetype(count));
    for (uint32_t i = 0; i < count; ++i)
        list.append(toVariant(plist_array_get_item(node, i), largeUnsigned));
    return list;
}

// libplist writes strings as they are; characters that XML 1.0 cannot hold
// would make a file no XML reader accepts.
bool isXmlText(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        // A high surrogate passes only together with the low one after it. A lone low surrogate is
        // refused, and that is the form pathString gives a byte that is not UTF-8, so a path
        // holding one cannot be written as a string.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

// Quotes at most the first 40 UTF-16 units, to keep the message short.
QString xmlTextError(const QString& text)
{
    return QStringLiteral("The text \"%1\" holds characters that an XML property list cannot hold").arg(text.left(40));
}

// Declared ahead because this function and containerFromVariant call each other, one round for
// each level of nesting.
Result<Node> fromVariantAt(const QVariant& value, int depth);

// Takes the map, hash and list types that fromVariantAt sends here. What is not a map or hash
// becomes an array, and toList() turns a QStringList into a list of string values.
Result<Node> containerFromVariant(const QVariant& value, int depth)
{
    const int typeId = value.typeId();
    if (typeId == QMetaType::QVariantMap || typeId == QMetaType::QVariantHash) {
        Node dict(plist_new_dict());
        // One of the two stays empty, so only one of the loops below adds anything.
        const QVariantMap map = typeId == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
        const QVariantHash hash = typeId == QMetaType::QVariantHash ? value.toHash() : QVariantHash();
        // Returns an empty string on success. After an error the early return drops dict, which
        // frees the children added so far.
        auto add = [&](const QString& key, const QVariant& item) -> QString {
            if (!isXmlText(key))
                return xmlTextError(key);
            Result<Node> node = fromVariantAt(item, depth + 1);
            if (!node)
                return node.error();
            // release() gives the child up to the dictionary; without it both would free the same
            // node.
            plist_dict_set_item(dict.get(), key.toUtf8().constData(), std::move(node).value().release());
            return {};
        };
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (QString error = add(it.key(), it.value()); !error.isEmpty())
                return Result<Node>::failure(error);
        }
        for (auto it = hash.begin(); it != hash.end(); ++it) {
            if (QString error = add(it.key(), it.value()); !error.isEmpty())
                return Result<Node>::failure(error);
        }
        return dict;
    }
    Node array(plist_new_array());
    const QVariantList list = value.toList();
    for (const QVariant& item : list) {
        Result<Node> node = fromVariantAt(item, depth + 1);
        if (!node)
            return node;
        plist_array_append_item(array.get(), std::move(node).value().release());
    }
    return array;
}

Result<Node> fromVariantAt(const QVariant& value, int depth)
{
    // The outermost value has depth 0, so depths 0 to 511 pass: 512 levels, as many as checkXml
    // lets in.
    if (depth >= kMaxPropertyListDepth)
        return Result<Node>::failure(tooDeep());
    const int typeId = value.typeId();
    if (isIntegral(value))
        return Node(newInteger(value));
    switch (typeId) {
    case QMetaType::Bool:
        return Node(plist_new_bool(value.toBool() ? 1 : 0));
    case QMetaType::Double:
    case QMetaType::Float:
        return Node(plist_new_real(value.toDouble()));
    case QMetaType::QString: {
        const QString text = value.toString();
        if (!isXmlText(text))
            return Result<Node>::failure(xmlTextError(text));
        return Node(plist_new_string(text.toUtf8().constData()));
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return Node(plist_new_data(bytes.constData(), uint64_t(bytes.size())));
    }
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        const double seconds = date.isValid() ? referenceSeconds(date) : std::nan("");
        // Rounding down keeps the fraction from being negative: -1.25 becomes second -2 and 750000
        // microseconds.
        const double whole = std::floor(seconds);
        // The range test is negated so that the NaN of an invalid date is refused too. It also
        // keeps the cast to 32 bits within range.
        if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max()))
            return Result<Node>::failure(QStringLiteral("The date %1 cannot be written to a property list").arg(date.toString(Qt::ISODate)));
        return Node(plist_new_date(int32_t(whole), int32_t(std::lround((seconds - whole) * 1e6))));
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return containerFromVariant(value, depth);
    default:
        break;
    }
    // The id of PlistUid is not a constant known to the compiler, so it cannot be a case label
    // above.
    if (value.metaType() == QMetaType::fromType<PlistUid>())
        return Node(plist_new_uid(value.value<PlistUid>().value));
    return Result<Node>::failure(QStringLiteral("A value of type %1 cannot be written to a property list")
                                     .arg(value.isValid() ? QString::fromLatin1(value.metaType().name()) : QStringLiteral("invalid")));
}

} // namespace

Result<Parsed> parseXml(const QByteArray& data)
{
    if (data.isEmpty())
        return Result<Parsed>::failure(QStringLiteral("The property list is empty"));
    // The limit also ensures that the size fits the 32-bit length handed to libplist below.
    if (data.size() > kMaxPropertyListBytes)
        return Result<Parsed>::failure(QStringLiteral("The property list is larger than %1 bytes").arg(kMaxPropertyListBytes));
    Parsed parsed;
    if (QString error = checkXml(data, parsed.largeUnsigned); !error.isEmpty())
        return Result<Parsed>::failure(error);
    plist_t root = nullptr;
    plist_from_xml(data.constData(), uint32_t(data.size()), &root);
    // Well-formed XML need not be a property list; a null root tells that libplist built nothing
    // from it.
    if (!root)
        return Result<Parsed>::failure(QStringLiteral("The data is not a property list"));
    parsed.root.reset(root);
    return parsed;
}

QVariant integerValue(void* node, const QSet<quint64>& largeUnsigned)
{
    uint64_t value = 0;
    plist_get_uint_val(static_cast<plist_t>(node), &value);
    // The same 64 bits stand for -1 and for 18446744073709551615. Only a value that checkXml noted
    // is returned as unsigned; otherwise it is read as negative.
    if (value > quint64(std::numeric_limits<qint64>::max()) && largeUnsigned.contains(value))
        return QVariant::fromValue(quint64(value));
    return QVariant::fromValue(qint64(value));
}

// The node is only borrowed. Text and data are copied out, so the tree may be freed once this
// returns. A node of another type gives an invalid QVariant.
QVariant toVariant(void* opaque, const QSet<quint64>& largeUnsigned)
{
    const plist_t node = static_cast<plist_t>(opaque);
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT:
        return integerValue(node, largeUnsigned);
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return text ? QString::fromUtf8(text, qsizetype(length)) : QString();
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return bytes ? QByteArray(bytes, qsizetype(length)) : QByteArray();
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // libplist answers the fraction's magnitude, whatever the sign.
        const double fraction = microseconds / 1e6;
        // Second -1 with 250000 microseconds gives -1.25, and second 1 with the same gives 1.25.
        return dateFromReferenceSeconds(seconds < 0 ? seconds - fraction : seconds + fraction);
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return QVariant::fromValue(PlistUid { value });
    }
    case PLIST_ARRAY:
        return arrayValue(node, largeUnsigned);
    case PLIST_DICT:
        return dictionaryValue(node, largeUnsigned);
    default:
        return {};
    }
}

// Goes by the stored type, not by whether the value could convert: the string "5" and the double
// 5.0 are not integral. Bool is left out, so true is written as a boolean and not as 1.
bool isIntegral(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Char:
        return true;
    default:
        return false;
    }
}

bool isUnsignedIntegral(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// The caller owns the returned node; fromVariantAt wraps it in a Node at once.
void* newInteger(const QVariant& value)
{
    // Negative numbers keep their bit pattern, so -1 becomes 64 set bits, which integerValue turns
    // back into -1.
    const quint64 bits = isUnsignedIntegral(value) ? value.toULongLong() : quint64(value.toLongLong());
    if (isUnsignedIntegral(value) && bits > quint64(std::numeric_limits<qint64>::max())) {
        // libplist 2.2 can only make a 16-byte (unsigned) integer by parsing one.
        const QByteArray xml = "<plist><integer>" + QByteArray::number(bits) + "</integer></plist>";
        plist_t node = nullptr;
        plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
        if (node)
            return node;
    }
    return plist_new_uint(bits);
}

Result<Node> fromVariant(const QVariant& value)
{
    return fromVariantAt(value, 0);
}

// Rounds to the nearest millisecond. The number has to be finite and of moderate size, as
// isReasonableReferenceSeconds tests, because llround has no defined result beyond 64 bits. The
// 32-bit seconds from libplist are well within that.
QDateTime dateFromReferenceSeconds(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(std::llround((seconds + kUnixSecondsAtReferenceDate) * 1000.0), Qt::UTC);
}

// Dates before 2001 come out negative, and milliseconds stay as the fraction.
double referenceSeconds(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0 - kUnixSecondsAtReferenceDate;
}

bool isReasonableReferenceSeconds(double seconds)
{
    // 1e11 seconds is about 3169 years to either side of 2001, and 1e14 in milliseconds, far
    // inside 64 bits.
    return std::isfinite(seconds) && std::fabs(seconds) < 1e11;
}

Result<QByteArray> serializeXml(void* root)
{
    char* buffer = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(root), &buffer, &length);
    if (!buffer)
        return Result<QByteArray>::failure(QStringLiteral("The property list could not be serialized"));
    // The text is copied so that libplist's buffer can go back to its own release function. The
    // root still belongs to the caller.
    QByteArray bytes(buffer, qsizetype(length));
    plist_to_xml_free(buffer);
    return bytes;
}

} // namespace qy::platform::plist
