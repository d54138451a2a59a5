#pragma once

#include "platform/archivable.h"
#include "platform/property_list.h"
#include "platform/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace qy::platform {

// The values of an archive as plain data, taken from its objects by
// KeyedArchiver::snapshot(): it holds no object and shares nothing that
// another thread mutates, so it can be written out on any thread while the
// objects change.
class ArchiveSnapshot {
public:
    struct Data;
    ArchiveSnapshot() = default;
    explicit ArchiveSnapshot(std::shared_ptr<const Data> data) : m_data(std::move(data)) { }
    const Data* data() const { return m_data.get(); }

private:
    std::shared_ptr<const Data> m_data;
};

// Memory for snapshots, kept from one to the next. A snapshot taken in it
// gives its memory back when its last copy is gone (its values released on
// that thread), and the next one is made in that memory, already faulted in
// and sized, instead of in megabytes of fresh pages that the thread taking
// it (the main thread) would wait for. It keeps the memory of one snapshot:
// one taken while another is still held gets memory of its own. Thread-safe.
class ArchiveSnapshotBuffers {
public:
    ArchiveSnapshotBuffers();
    ~ArchiveSnapshotBuffers();
    // Frees the memory kept (a snapshot still held keeps its own).
    void release();

private:
    friend class KeyedArchiver;
    friend class SnapshotTaking;
    struct Spare;
    std::shared_ptr<Spare> m_spare;
};

// Memory for writing archives, kept from one to the next: the writer's
// tables and the archive's bytes, so that a large archive written again and
// again (the catalogue's saves) is made in memory already faulted in. The
// bytes of the last archive are shared with it and reused once no other
// copy of them is left. One archive at a time.
class ArchiveWriterBuffers {
public:
    ArchiveWriterBuffers();
    ~ArchiveWriterBuffers();
    ArchiveWriterBuffers(const ArchiveWriterBuffers&) = delete;
    ArchiveWriterBuffers& operator=(const ArchiveWriterBuffers&) = delete;
    // Frees the memory kept (the bytes of an archive still held stay with it).
    void release();
    // The size of the next archive, about (the last one read or written):
    // the writer's tables are made that large at once rather than grown to
    // it, each growth a copy of all they hold.
    void expectArchiveOf(qint64 bytes) { m_expectedBytes = bytes; }
    qint64 expectedArchiveBytes() const { return m_expectedBytes; }
    struct Kept; // the writer's own

private:
    friend class KeyedArchiver;
    std::unique_ptr<Kept> m_kept;
    qint64 m_expectedBytes = 0;
};

// Writes Apple's keyed-archive format (NSKeyedArchiver, "$version" 100000) as
// a binary property list. Each object is written once; every further
// reference to the same object (a shared child, a parent back-reference)
// points at that one record.
//
// Values: QString, integers, bool, double and QByteArray are written inline;
// QDateTime as NSDate, QUrl as NSURL, QVariantList as NSArray, QVariantMap and
// ArchiveDictionary as NSDictionary, ArchiveSet as NSSet, QVariant(nullptr) as
// NSNull, an invalid QVariant as nil, and an ArchivableRef as that object.
class KeyedArchiver {
public:
    // The archive of one root object or value tree. Fails when a value has
    // no archive form or encode() reported an error.
    static Result<QByteArray> archivedData(const ArchivableRef& root);
    static Result<QByteArray> archivedData(const QVariant& root);
    // The same in two steps: the values taken where the objects may be read
    // (their encode() calls), in buffers when given, then the archive made
    // from them, anywhere (in its own buffers when given); it fails with the
    // reader's error when the reader would refuse it within those limits.
    // An archive whose abandoned flag is set while it is made stops there
    // and fails.
    // A large snapshot is taken on up to threads threads (0: as many as the
    // machine has, up to 8): its objects' encode() calls run at once, each
    // object read under its own lock. An archive's texts are told apart on
    // up to threads threads likewise, its bytes the same however many.
    static Result<ArchiveSnapshot> snapshot(
        const QVariant& root, ArchiveSnapshotBuffers* buffers = nullptr, int threads = 0);
    static Result<QByteArray> archivedData(const ArchiveSnapshot& snapshot,
        const PropertyListLimits& readableWithin = kNoPropertyListLimits, ArchiveWriterBuffers* buffers = nullptr,
        const std::atomic<bool>* abandoned = nullptr, int threads = 1);
    // The same, laid out in the memory memoryFor gives for the archive's
    // size (a file's pages, see MappedFileOutput) rather than in a
    // QByteArray; answers that size. The memory it will likely give, when
    // known (the pages of a file mapped for the size expected), is faulted
    // in ahead on several threads while the archive is made.
    using Memory = std::function<Result<char*>(quint64 bytes)>;
    static Result<quint64> writeArchive(const ArchiveSnapshot& snapshot, const PropertyListLimits& readableWithin,
        ArchiveWriterBuffers* buffers, const std::atomic<bool>* abandoned, int threads, const Memory& memoryFor,
        std::span<char> likelyMemory = {});

    // Keyed calls for Archivable::encode(). A key written twice keeps the
    // last value.
    void encodeObject(const QString& key, const ArchivableRef& object); // null writes nil
    void encodeValue(const QString& key, const QVariant& value);
    void encodeString(const QString& key, const QString& value);
    void encodeInt64(const QString& key, qint64 value);
    void encodeUInt64(const QString& key, quint64 value);
    void encodeBool(const QString& key, bool value);
    void encodeDouble(const QString& key, double value);
    void encodeDate(const QString& key, const QDateTime& value); // invalid writes nil
    void encodeData(const QString& key, const QByteArray& value);

    // An NSArray of objects, in order.
    template <typename T>
    void encodeObjects(const QString& key, const std::vector<std::shared_ptr<T>>& objects)
    {
        if constexpr (std::is_same_v<T, Archivable>) {
            encodeObjectList(key, objects);
        } else {
            const std::vector<ArchivableRef> list(objects.begin(), objects.end());
            encodeObjectList(key, list);
        }
    }

    // An NSDictionary of objects by string key (QMap, QHash, std::map,
    // std::unordered_map), written as a QVariantMap of them would be (in
    // the order of their keys) without making one.
    template <typename Map>
    void encodeObjectMap(const QString& key, const Map& objects)
    {
        std::vector<ObjectEntry> entries;
        entries.reserve(size_t(objects.size()));
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            if constexpr (requires { it.key(); })
                entries.push_back({ it.key(), it.value() });
            else
                entries.push_back({ it->first, it->second });
        }
        encodeObjectEntries(key, entries);
    }

    // A text spelt in the archive's own memory rather than in a string of
    // its own: spell(QChar*) writes its length characters there. A large
    // archive spells millions of texts (identifiers, paths, names), each
    // otherwise one more allocation on the heap of the thread taking it.
    // The text lives as long as the archive: it is for this archive's
    // encode calls only.
    template <typename Spell> QString text(qsizetype length, const Spell& spell)
    {
        QChar* room = textRoom(length);
        spell(room);
        return QString::fromRawData(room, length);
    }

    // Makes the whole archive fail with this error (the first one is kept).
    void failWithError(const QString& error);

    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    struct ObjectEntry {
        QString key;
        ArchivableRef object;
    };

private:
    friend class SnapshotTaking;
    class Impl;
    void encodeObjectList(const QString& key, std::span<const ArchivableRef> objects);
    void encodeObjectEntries(const QString& key, std::vector<ObjectEntry>& entries);
    QChar* textRoom(qsizetype length);
    explicit KeyedArchiver(Impl& impl) : m_impl(impl) { }
    Impl& m_impl; // its fields go to the record last opened
};

} // namespace qy::platform
