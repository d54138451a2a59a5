/*
 * Turns the bytes of a bookmark into a MacBookmark and derives paths from its fields. fromData()
 * checks the header, wraps the data area in an Area, and has readTables() follow the chain of
 * tables into one map from key to record offset; Area then turns the records of the wanted keys
 * into texts. The path key is required and the volume keys are optional, but an optional key whose
 * record is refused still fails the whole parse. path(), pathBelowVolume() and
 * volumeNameOrFromPath() work on the filled fields alone.
 */
#include "platform/mac_bookmark.h"

#include "platform/path_bytes.h"

#include <QByteArrayView>
#include <QDir>
#include <QStringDecoder>
#include <QUrl>
#include <QtEndian>

#include <map>
#include <optional>
#include <set>

namespace qy::platform {
namespace {

constexpr QByteArrayView kMagic = "book";
// Stands 4 bytes into a table, where an ordinary record has its type.
constexpr quint32 kTableMagic = 0xfffffffe;
constexpr quint32 kNamedKey = 0x80000000; // the key is a string record, not a number

constexpr quint32 kKeyPath = 0x1004;
constexpr quint32 kKeyVolumePath = 0x2002;
constexpr quint32 kKeyVolumeUrl = 0x2005;
constexpr quint32 kKeyVolumeName = 0x2010;
constexpr quint32 kKeyVolumeUuid = 0x2011;

constexpr quint32 kTypeString = 0x0101;
constexpr quint32 kTypeArray = 0x0601;
constexpr quint32 kTypeUrl = 0x0901;
constexpr quint32 kTypeRelativeUrl = 0x0902;

QString hex(quint64 value)
{
    return QStringLiteral("0x%1").arg(value, 0, 16);
}

// The data area after the header; offsets in the bookmark count from its start.
class Area {
public:
    explicit Area(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }

    quint64 size() const { return quint64(m_bytes.size()); }

    // Empty when fewer than 4 bytes are left at the offset. The offset is compared with the size
    // first, because the unsigned subtraction after it would wrap for an offset past the end.
    std::optional<quint32> word(quint64 offset) const
    {
        if (offset > quint64(m_bytes.size()) || quint64(m_bytes.size()) - offset < 4)
            return std::nullopt;
        return qFromLittleEndian<quint32>(m_bytes.data() + offset);
    }

    // The value is a view into the bookmark's bytes, so it must not outlive them.
    struct Record {
        quint32 type = 0;
        QByteArrayView value;
    };

    Result<Record> record(quint32 offset) const
    {
        const std::optional<quint32> length = word(offset);
        // Widened before adding: in 32 bits an offset near 0xffffffff would wrap round to the
        // start of the area.
        const std::optional<quint32> type = word(quint64(offset) + 4);
        if (!length || !type)
            return Result<Record>::failure(
                QStringLiteral("record at %1 lies outside the data").arg(hex(offset)));
        const quint64 start = quint64(offset) + 8;
        // Both words were read, so start is at most the size and the subtraction cannot wrap. A
        // length of 0 passes and gives an empty value, even at the very end of the area.
        if (quint64(m_bytes.size()) - start < *length)
            return Result<Record>::failure(
                QStringLiteral("record at %1 runs past the end of the data").arg(hex(offset)));
        return Record { *type, m_bytes.sliced(qsizetype(start), qsizetype(*length)) };
    }

    Result<QString> string(quint32 offset) const
    {
        const Result<Record> found = record(offset);
        if (!found)
            return Result<QString>::failure(found.error());
        if (found->type != kTypeString)
            return Result<QString>::failure(
                QStringLiteral("record at %1 is of type %2, not a text").arg(hex(offset), hex(found->type)));
        // Stateless, so that a character cut off at the end of the record counts as an error
        // instead of being held back for a next call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoding runs when the result is converted to QString; hasError() would have nothing
        // to report before that.
        const QString text = decoder.decode(found->value);
        if (decoder.hasError())
            return Result<QString>::failure(QStringLiteral("text at %1 is not UTF-8").arg(hex(offset)));
        return text;
    }

    // An array's elements are offsets of other records; only texts are taken,
    // so an array that lists itself is an error, not a loop.
    Result<QStringList> strings(quint32 offset) const
    {
        // One element that is not a text fails the whole array. An array of length 0 gives an
        // empty list, not an error.
        const Result<Record> found = record(offset);
        if (!found)
            return Result<QStringList>::failure(found.error());
        if (found->type != kTypeArray || found->value.size() % 4 != 0)
            return Result<QStringList>::failure(
                QStringLiteral("record at %1 is not an array").arg(hex(offset)));
        QStringList texts;
        for (qsizetype i = 0; i < found->value.size(); i += 4) {
            const quint32 element = qFromLittleEndian<quint32>(found->value.data() + i);
            const Result<QString> text = string(element);
            if (!text)
                return Result<QStringList>::failure(text.error());
            texts << *text;
        }
        return texts;
    }

    // An absolute URL, or a relative one given as the offsets of a base URL
    // (absolute) and of the relative text.
    Result<QString> url(quint32 offset) const
    {
        const Result<Record> found = record(offset);
        if (!found)
            return Result<QString>::failure(found.error());
        if (found->type == kTypeUrl)
            return QString::fromUtf8(found->value);
        if (found->type != kTypeRelativeUrl || found->value.size() != 8)
            return Result<QString>::failure(QStringLiteral("record at %1 is not a URL").arg(hex(offset)));
        const Result<Record> base = record(qFromLittleEndian<quint32>(found->value.data()));
        const Result<QString> relative = string(qFromLittleEndian<quint32>(found->value.data() + 4));
        if (!base || base->type != kTypeUrl)
            return Result<QString>::failure(
                QStringLiteral("URL at %1 has no absolute base").arg(hex(offset)));
        if (!relative)
            return Result<QString>::failure(relative.error());
        return QUrl(QString::fromUtf8(base->value)).resolved(QUrl(*relative)).toString();
    }

private:
    QByteArrayView m_bytes;
};

// The keys of every table of contents, the first table naming a key winning.
Result<std::map<quint32, quint32>> readTables(const Area& area)
{
    using Tables = Result<std::map<quint32, quint32>>;
    std::map<quint32, quint32> keys;
    std::set<quint32> seen;
    // The area's first word is the offset of the first table; 0 stands for no table, here and as
    // the link that ends the chain.
    std::optional<quint32> table = area.word(0);
    if (!table || *table == 0)
        return Tables::failure(QStringLiteral("no table of contents"));
    while (*table != 0) {
        // Each offset is accepted once, which is what ends the loop when the links form a ring.
        if (!seen.insert(*table).second)
            return Tables::failure(QStringLiteral("the tables of contents refer back to each other"));
        const std::optional<quint32> length = area.word(*table);
        const std::optional<quint32> magic = area.word(quint64(*table) + 4);
        const std::optional<quint32> next = area.word(quint64(*table) + 12);
        const std::optional<quint32> count = area.word(quint64(*table) + 16);
        if (!length || !magic || !next || !count)
            return Tables::failure(
                QStringLiteral("table of contents at %1 lies outside the data").arg(hex(*table)));
        if (*magic != kTableMagic)
            return Tables::failure(QStringLiteral("no table of contents at %1").arg(hex(*table)));
        const quint64 entries = quint64(*table) + 20;
        // The length leaves out the table's first 8 bytes, so it covers 12 more bytes of table
        // header and 12 for each entry: 2 entries need a length of at least 36 and end 44 bytes
        // after the table's start. The sums are in 64 bits, where no 32-bit count can overflow
        // them.
        if (12 + quint64(*count) * 12 > *length || entries + quint64(*count) * 12 > area.size())
            return Tables::failure(
                QStringLiteral("table of contents at %1 runs past its end").arg(hex(*table)));
        for (quint64 i = 0; i < *count; ++i) {
            // Dereferenced unchecked: the test above has shown that all entries lie within the
            // area.
            const quint32 key = *area.word(entries + i * 12);
            const quint32 offset = *area.word(entries + i * 12 + 4);
            if (!(key & kNamedKey))
                keys.emplace(key, offset);
        }
        table = next;
    }
    return keys;
}

// A name as a path component: never empty, ".", "..", or holding "/" or NUL,
// so that a bookmark cannot lead out of the folder it names.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

Result<MacBookmark> MacBookmark::fromData(const QByteArray& data)
{
    using Answer = Result<MacBookmark>;
    if (data.size() < 16 || !data.startsWith(kMagic))
        return Answer::failure(QStringLiteral("not bookmark data"));
    const quint32 total = qFromLittleEndian<quint32>(data.constData() + 4);
    const quint32 header = qFromLittleEndian<quint32>(data.constData() + 12);
    // The data area runs from the header's end to the total size, so it must start past the 16
    // bytes read here and hold at least one byte. With a header of 48 and a total of 700 it is 652
    // bytes long, and its offset 0 is byte 48 of the data. Bytes after the total are ignored.
    if (total > quint32(data.size()) || header < 16 || header >= total)
        return Answer::failure(QStringLiteral("bookmark header gives sizes %1 and %2 for %3 bytes")
                                   .arg(total)
                                   .arg(header)
                                   .arg(data.size()));
    const Area area(QByteArrayView(data).sliced(header, total - header));
    const Result<std::map<quint32, quint32>> keys = readTables(area);
    if (!keys)
        return Answer::failure(keys.error());

    MacBookmark bookmark;
    const auto path = keys->find(kKeyPath);
    if (path == keys->end())
        return Answer::failure(QStringLiteral("bookmark names no path"));
    const Result<QStringList> components = area.strings(path->second);
    if (!components)
        return Answer::failure(QStringLiteral("path: %1").arg(components.error()));
    // path() joins the names with "/" unescaped, so each must be exactly one component.
    for (const QString& name : *components) {
        if (!isPlainName(name))
            return Answer::failure(QStringLiteral("path holds the name \"%1\"").arg(name));
    }
    bookmark.pathComponents = *components;

    // A key that is missing leaves its field empty, which the methods below take as unknown.
    const std::pair<quint32, QString*> texts[] = {
        { kKeyVolumePath, &bookmark.volumePath },
        { kKeyVolumeName, &bookmark.volumeName },
        { kKeyVolumeUuid, &bookmark.volumeUuid },
    };
    for (const auto& [key, target] : texts) {
        const auto found = keys->find(key);
        if (found == keys->end())
            continue;
        const Result<QString> text = area.string(found->second);
        if (!text)
            return Answer::failure(QStringLiteral("key %1: %2").arg(hex(key), text.error()));
        *target = *text;
    }
    if (const auto found = keys->find(kKeyVolumeUrl); found != keys->end()) {
        const Result<QString> url = area.url(found->second);
        if (!url)
            return Answer::failure(QStringLiteral("volume URL: %1").arg(url.error()));
        bookmark.volumeUrl = *url;
    }
    return bookmark;
}

QString MacBookmark::path() const
{
    // No components give "/".
    return QLatin1Char('/') + pathComponents.join(QLatin1Char('/'));
}

QString MacBookmark::pathBelowVolume() const
{
    QString volume = volumePath;
    if (volume.isEmpty() && !volumeUrl.isEmpty()) {
        const QUrl url(volumeUrl);
        // A URL that is not a local file leaves the volume empty, and the "/Volumes" rule below
        // decides.
        if (url.isLocalFile())
            volume = pathFromUrl(url);
    }
    const QString full = path();
    if (volume.startsWith(QLatin1Char('/'))) {
        volume = QDir::cleanPath(volume);
        // The root needs its own case: the prefix tested below would be "//", which no joined path
        // begins with.
        if (volume == QLatin1String("/"))
            return full;
        if (full == volume)
            return QStringLiteral("/");
        // The added slash keeps "/Volumes/Media" from matching "/Volumes/Media2/a.mov". Cutting
        // off only the volume's own length keeps the leading slash: "/Volumes/Media/a.mov" loses
        // 14 characters and becomes "/a.mov".
        if (full.startsWith(volume + QLatin1Char('/')))
            return full.mid(volume.size());
    }
    // Reached when no volume path is known or the target does not lie below it. "/Volumes/Media"
    // alone gives "/", while "/Volumes" with nothing after it is returned whole.
    if (pathComponents.size() >= 2 && pathComponents.first() == QLatin1String("Volumes"))
        return QLatin1Char('/') + pathComponents.mid(2).join(QLatin1Char('/'));
    return full;
}

QString MacBookmark::volumeNameOrFromPath() const
{
    if (!volumeName.isEmpty())
        return volumeName;
    if (pathComponents.size() >= 2 && pathComponents.first() == QLatin1String("Volumes"))
        return pathComponents.at(1);
    // Empty when neither source has a name, as for a target on the start-up volume whose bookmark
    // gives none.
    return {};
}

} // namespace qy::platform
