/*
 * Feeds arbitrary bytes to the property list, keyed archive and Mac bookmark readers. Each run
 * function returns quietly when its reader refuses the input and goes on only with a value that
 * was read. Property lists and archives are then written and read a second time, while bookmarks
 * have their paths checked. A broken rule ends in an abort, which a fuzzer records as a crash.
 */
#pragma once

#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/mac_bookmark.h"
#include "platform/mac_bookmark_resolver.h"
#include "platform/mount_table.h"
#include "platform/property_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What the fuzz targets run on each input; the test suite replays the seed
// corpus through the same functions. Bad input must give an error; whatever
// was read must be written again and read back.
namespace qy::fuzz {

// Copies the input with its explicit size, so zero bytes inside it are kept and the result does
// not depend on the fuzzer's buffer.
inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Aborts instead of returning an error, so that a broken rule stands apart from input that was
// merely refused.
[[noreturn]] inline void fail(const char* what, const QString& error)
{
    std::fprintf(stderr, "Cannot read %s: %s\n", what, qPrintable(error));
    std::abort();
}

// A value that the format cannot hold may be refused by the writer. Once bytes were written,
// though, they must read again; the two values are not compared.
inline void checkRoundTrip(const QVariant& value, platform::PlistFormat format)
{
    const Result<QByteArray> written = platform::propertyListData(value, format);
    if (!written)
        return;
    const Result<QVariant> reread = platform::propertyListFromData(*written);
    if (!reread)
        fail("a property list we wrote", reread.error());
}

inline void runPropertyList(const uint8_t* data, size_t size)
{
    const Result<QVariant> value = platform::propertyListFromData(bytes(data, size));
    if (!value)
        return;
    // Both writers run whatever format the input had, so one input covers both.
    checkRoundTrip(*value, platform::PlistFormat::Binary);
    checkRoundTrip(*value, platform::PlistFormat::Xml);
}

// A class that reads every kind of value, so that inputs reach each
// decoding path, including references among objects.
class FuzzNode final : public platform::Archivable {
public:
    // Must stay the name registered in runKeyedUnarchiver, by which archives refer to this class.
    QString archiveClassName() const override { return QStringLiteral("FuzzNode"); }
    void encode(platform::KeyedArchiver& archiver) const override
    {
        archiver.encodeString(QStringLiteral("name"), m_name);
        archiver.encodeInt64(QStringLiteral("count"), m_count);
        archiver.encodeUInt64(QStringLiteral("size"), m_size);
        archiver.encodeBool(QStringLiteral("flag"), m_flag);
        archiver.encodeDouble(QStringLiteral("ratio"), m_ratio);
        archiver.encodeDate(QStringLiteral("date"), m_date);
        archiver.encodeData(QStringLiteral("data"), m_data);
        // lock() gives null when there is no parent or it is already gone.
        archiver.encodeObject(QStringLiteral("parent"), m_parent.lock());
        archiver.encodeObjects(QStringLiteral("children"), m_children);
        archiver.encodeObjectMap(QStringLiteral("named"), m_named);
        archiver.encodeValue(QStringLiteral("value"), m_value);
    }
    // Reads each member under the key and type that encode() writes. A key changed on one side
    // only would drop that value from the round trip.
    void decode(platform::KeyedUnarchiver& unarchiver) override
    {
        m_name = unarchiver.decodeString(QStringLiteral("name"));
        m_count = unarchiver.decodeInt64(QStringLiteral("count"));
        m_size = unarchiver.decodeUInt64(QStringLiteral("size"));
        m_flag = unarchiver.decodeBool(QStringLiteral("flag"));
        m_ratio = unarchiver.decodeDouble(QStringLiteral("ratio"));
        m_date = unarchiver.decodeDate(QStringLiteral("date"));
        m_data = unarchiver.decodeData(QStringLiteral("data"));
        m_parent = unarchiver.decodeObject<FuzzNode>(QStringLiteral("parent"));
        m_children = unarchiver.decodeObjects<FuzzNode>(QStringLiteral("children"));
        m_named = unarchiver.decodeObjectMap<FuzzNode>(QStringLiteral("named"));
        m_value = unarchiver.decodeValue(QStringLiteral("value"));
    }

private:
    QString m_name;
    qint64 m_count = 0;
    quint64 m_size = 0;
    bool m_flag = false;
    double m_ratio = 0;
    QDateTime m_date;
    QByteArray m_data;
    // Weak, so that a parent that holds this node among its children does not form an owning cycle
    // with it.
    std::weak_ptr<FuzzNode> m_parent;
    std::vector<std::shared_ptr<FuzzNode>> m_children;
    QMap<QString, std::shared_ptr<FuzzNode>> m_named;
    QVariant m_value;
};

inline void runKeyedUnarchiver(const uint8_t* data, size_t size)
{
    // Registered before reading and on each call, so the fuzz target needs no set-up of its own.
    platform::KeyedUnarchiver::registerClass<FuzzNode>(QStringLiteral("FuzzNode"));
    const Result<QVariant> value = platform::KeyedUnarchiver::unarchivedValue(bytes(data, size));
    if (!value)
        return;
    const Result<QByteArray> written = platform::KeyedArchiver::archivedData(*value);
    if (!written)
        return;
    const Result<QVariant> reread = platform::KeyedUnarchiver::unarchivedValue(*written);
    if (!reread)
        fail("an archive we wrote", reread.error());
}

// A bookmark that reads must name only plain folders below the root, so that
// no path made from it can climb out of the volume it is mapped onto.
inline void runMacBookmark(const uint8_t* data, size_t size)
{
    const Result<platform::MacBookmark> bookmark = platform::MacBookmark::fromData(bytes(data, size));
    if (!bookmark)
        return;
    const QString below = bookmark->pathBelowVolume();
    // Both paths must be absolute, without empty or ".." components: "/a/../b", "/a/.." and
    // "/a//b" fail, while "/a/..b" passes because the dots are only part of a name.
    for (const QString& path : { bookmark->path(), below }) {
        if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1String("//")) || path.contains(QLatin1String("/../"))
            || path.endsWith(QLatin1String("/..")))
            fail("a bookmark path", path);
    }
    // The results are dropped; the calls are made to run this code on whatever fields the bookmark
    // holds.
    platform::MacBookmarkResolver::sameVolume(*bookmark, bookmark->volumeUuid, bookmark->volumeNameOrFromPath());
    platform::MacBookmarkResolver::resolve(*bookmark, QString(), platform::MountTable());
}

} // namespace qy::fuzz
