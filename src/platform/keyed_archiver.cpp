#include "platform/keyed_archiver.h"

#include "platform/binary_plist.h"
#include "platform/keyed_unarchiver.h"
#include "platform/large_tables.h"
#include "platform/parallel_parts.h"
#include "platform/plist_node.h"

#include <QUrl>

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <optional>
#include <ranges>
#include <utility>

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

// A QVariantMap's or QVariantHash's keys, in its order, as a range.
template <typename Map> auto keysOf(const Map& map)
{
    return std::ranges::subrange(map.keyBegin(), map.keyEnd());
}

// The value an element of a container holds: a dictionary's entries hold
// theirs beside their keys.
const QVariant& heldValue(const QVariant& element)
{
    return element;
}
const QVariant& heldValue(const std::pair<QString, QVariant>& entry)
{
    return entry.second;
}

// Calls visit on each text of a value, in the order the archive writer
// meets them (see ArchiveWriter::referenceFor(const QVariant&)): a
// dictionary's keys before its values. No deeper than an archive may be.
template <typename Visit> void forEachText(const QVariant& value, const Visit& visit, int depth = 0)
{
    if (depth >= KeyedUnarchiver::kMaxDepth)
        return;
    const auto inEach = [&](const auto& values) {
        for (const QVariant& held : values)
            forEachText(held, visit, depth + 1);
    };
    const auto inDictionary = [&](const auto& keys, const auto& values) {
        for (const QString& key : keys)
            visit(key);
        inEach(values);
    };
    const auto inMap = [&](const auto& map) { inDictionary(keysOf(map), map); };
    switch (value.typeId()) {
    case QMetaType::QString:
        visit(*static_cast<const QString*>(value.constData()));
        return;
    case QMetaType::QStringList:
        for (const QString& text : *static_cast<const QStringList*>(value.constData()))
            visit(text);
        return;
    case QMetaType::QVariantMap:
        inMap(*static_cast<const QVariantMap*>(value.constData()));
        return;
    case QMetaType::QVariantHash:
        inMap(*static_cast<const QVariantHash*>(value.constData()));
        return;
    case QMetaType::QVariantList:
        inEach(*static_cast<const QVariantList*>(value.constData()));
        return;
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<ArchiveSet>()) {
        inEach(static_cast<const ArchiveSet*>(value.constData())->values);
    } else if (value.metaType() == QMetaType::fromType<ArchiveDictionary>()) {
        const auto& entries = static_cast<const ArchiveDictionary*>(value.constData())->entries;
        inDictionary(std::views::keys(entries), std::views::values(entries));
    }
}

// Makes a table of slots with open addressing (a power of two of them, at
// most half used) room for count entries without growing: at once when it
// holds none (no rehash), else by growing.
template <typename Slots, typename Grow>
void reserveSlots(Slots& table, size_t used, size_t count, size_t smallest, const Grow& grow)
{
    if (2 * count <= table.size())
        return;
    if (used == 0) {
        // Its fresh memory faulted in on several threads, then filled.
        const size_t size = std::max(smallest, std::bit_ceil(2 * count));
        Slots fresh;
        fresh.reserve(size);
        const TableRoom room = roomOf(fresh, size);
        faultIn({ &room, 1 });
        fresh.resize(size);
        table = std::move(fresh);
    }
    while (2 * count > table.size())
        grow();
}

// Archive UIDs by the list object they were made for: strings and class
// names are unique objects of the list already. Hashed: they are a few of
// the list's objects, spread over all of them.
class UidsByObject {
public:
    static constexpr quint64 kNone = ~quint64(0);
    quint64 find(quint64 object) const
    {
        const auto it = m_uids.constFind(object);
        return it == m_uids.constEnd() ? kNone : *it;
    }
    void insert(quint64 object, quint64 uid) { m_uids.insert(object, uid); }

private:
    QHash<quint64, quint64> m_uids;
};

// The texts of an archive, each numbered once however many values hold
// it: its list object and, once it is an archive object too, its UID, by
// that number. Open addressing over their hashes, in shards of their own
// locks, so that the snapshot's texts are numbered on several threads at
// once; the memory is kept from one archive to the next. Each slot points
// at its text (the snapshot's, or one the list writer keeps until it is
// laid out), so a copy of the same shared text is found without comparing
// its characters.
class TextTable {
public:
    static constexpr quint32 kNone = ~quint32(0);
    struct Text {
        quint32 object = kNone;
        quint32 uid = kNone;
        quint32 uidObject = kNone; // the UID object of uid
    };
    static quint32 hashOf(QStringView text)
    {
        const size_t hash = qHash(text);
        return quint32(hash ^ (quint64(hash) >> 32));
    }
    // The number of a text, given when it is new; kNone when its shard
    // holds as many texts as numbers can tell apart. Thread-safe.
    quint32 numberOf(QStringView text)
    {
        const quint32 hash = hashOf(text);
        const size_t shardIndex = hash >> (32 - kShardBits);
        Shard& shard = m_shards[shardIndex];
        std::lock_guard lock(shard.mutex);
        Slot& slot = shard.slotFor(hash, text);
        if (slot.number == kNone) {
            if (shard.texts.size() > kLocalMask)
                return kNone;
            slot = { text.data(), hash, quint32(text.size()), quint32(shardIndex << kLocalBits | shard.texts.size()) };
            shard.texts.add();
        }
        return slot.number;
    }
    Text& operator[](quint32 number) { return m_shards[number >> kLocalBits].texts[number & kLocalMask]; }
    // Asks for a text's entry ahead of its use: the texts met one after the
    // other lie far apart.
    void prefetch(quint32 number)
    {
        if (number != kNone)
            __builtin_prefetch(&(*this)[number], 1);
    }
    // Empties the shards that fall to one of threads threads, and makes
    // them room for their share of this many texts (each growth a rehash).
    void prepare(size_t thread, size_t threads, size_t texts)
    {
        const size_t each = texts / kShards + 8;
        for (size_t i = thread; i < kShards; i += threads) {
            Shard& shard = m_shards[i];
            std::fill(shard.places.begin(), shard.places.end(), Slot {});
            shard.texts.clear();
            shard.texts.reserve(each);
            reserveSlots(shard.places, 0, each, 16, [&] { shard.grow(); });
        }
    }
    size_t size() const
    {
        size_t sum = 0;
        for (const Shard& shard : m_shards)
            sum += shard.texts.size();
        return sum;
    }
    // Gives back the texts' entries; the slots are kept. The next archive
    // empties the table first.
    void releaseEntries()
    {
        for (Shard& shard : m_shards)
            shard.texts = {};
    }

private:
    static constexpr int kShardBits = 8;
    static constexpr size_t kShards = size_t(1) << kShardBits;
    static constexpr int kLocalBits = 32 - kShardBits;
    static constexpr quint32 kLocalMask = (quint32(1) << kLocalBits) - 1;
    struct Slot {
        const QChar* text = nullptr;
        quint32 hash = 0;
        quint32 size = 0;
        quint32 number = kNone; // kNone: a free slot
    };
    using Slots = std::vector<Slot, LargeTableAllocator<Slot>>;
    // A shard's entries, in blocks that never move: those of texts already
    // numbered are read (by the archive's pass) while more are added. The
    // first block holds 64, each next one twice as many as the one before.
    class Entries {
    public:
        size_t size() const { return m_size; }
        Text& operator[](size_t i)
        {
            const int block = std::bit_width((i >> kFirstBits) + 1) - 1;
            return m_blocks[size_t(block)][i - (((size_t(1) << block) - 1) << kFirstBits)];
        }
        void add()
        {
            reserve(m_size + 1);
            (*this)[m_size++] = Text {};
        }
        void reserve(size_t count)
        {
            for (; ((size_t(1) << m_made) - 1) << kFirstBits < count; ++m_made)
                m_blocks[m_made] = std::make_unique<Text[]>(size_t(1) << (m_made + kFirstBits));
        }
        void clear() { m_size = 0; }

    private:
        static constexpr int kFirstBits = 6;
        std::array<std::unique_ptr<Text[]>, kLocalBits - kFirstBits + 1> m_blocks;
        size_t m_made = 0; // blocks
        size_t m_size = 0;
    };
    // Apart in memory: each is written by the threads in turn.
    struct alignas(128) Shard {
        std::mutex mutex;
        Slots places; // a power of two
        Entries texts;

        Slot& slotFor(quint32 hash, QStringView text)
        {
            if (2 * (texts.size() + 1) > places.size())
                grow();
            const size_t mask = places.size() - 1;
            for (size_t i = hash & mask;; i = (i + 1) & mask) {
                Slot& slot = places[i];
                if (slot.number == kNone)
                    return slot;
                if (slot.hash == hash && slot.size == quint32(text.size())
                    && (slot.text == text.data() || QStringView(slot.text, text.size()) == text))
                    return slot;
            }
        }
        void grow()
        {
            const Slots previous = std::exchange(places, Slots(std::max<size_t>(16, 2 * places.size())));
            const size_t mask = places.size() - 1;
            for (const Slot& slot : previous) {
                if (slot.number == kNone)
                    continue;
                size_t i = slot.hash & mask;
                while (places[i].number != kNone)
                    i = (i + 1) & mask;
                places[i] = slot;
            }
        }
    };
    std::array<Shard, kShards> m_shards;
};

} // namespace

// An object of the snapshot: 0 is nil, else its record: the part of the
// snapshot holding it (high 32 bits) and its place there plus one.
struct SnapshotObject {
    quint64 id = 0;
};

} // namespace qy::platform

Q_DECLARE_METATYPE(qy::platform::SnapshotObject)

namespace qy::platform {

// A table in blocks of 32 KB: it grows without copying what it holds. Its
// blocks are taken a few at first, then 64 at once (2 MB, in huge pages
// where the kernel allows: a large snapshot fills hundreds of megabytes of
// fresh memory). Cleared, it releases its values and keeps its blocks.
template <typename T> class BlockTable {
public:
    static constexpr size_t kPerBlock = std::bit_floor(std::max<size_t>(1, 32768 / sizeof(T)));
    static constexpr size_t kMostBlocksAtOnce = 64;

    BlockTable() = default;
    BlockTable(const BlockTable&) = delete;
    BlockTable& operator=(const BlockTable&) = delete;
    ~BlockTable()
    {
        for (T* block : m_blocks)
            std::destroy_n(block, kPerBlock);
        for (const auto& [memory, bytes] : m_memory)
            releaseLargeTable(memory, bytes);
    }

    size_t size() const { return m_size; }
    T& operator[](size_t i) { return m_blocks[i / kPerBlock][i % kPerBlock]; }
    const T& operator[](size_t i) const { return m_blocks[i / kPerBlock][i % kPerBlock]; }
    T& emplace_back()
    {
        if (m_size == m_blocks.size() * kPerBlock)
            addBlocks();
        return (*this)[m_size++];
    }
    void push_back(T value) { emplace_back() = std::move(value); }
    void resize(size_t size) // larger only
    {
        while (m_size < size)
            emplace_back() = T();
    }
    void clear()
    {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (size_t i = 0; i < m_size; ++i)
                (*this)[i] = T();
        }
        m_size = 0;
    }

private:
    // As many blocks again as the table holds, up to kMostBlocksAtOnce.
    void addBlocks()
    {
        const size_t blocks = std::clamp<size_t>(m_blocks.size(), 1, kMostBlocksAtOnce);
        const size_t bytes = blocks * kPerBlock * sizeof(T);
        auto* memory = static_cast<T*>(allocateLargeTable(bytes));
        m_memory.emplace_back(memory, bytes);
        std::uninitialized_value_construct_n(memory, blocks * kPerBlock);
        for (size_t i = 0; i < blocks; ++i)
            m_blocks.push_back(memory + i * kPerBlock);
    }

    std::vector<T*> m_blocks;
    std::vector<std::pair<void*, size_t>> m_memory;
    size_t m_size = 0;
};

// The characters of the texts an archive spells in its own memory
// (KeyedArchiver::text()), each text's together, in chunks that never move:
// 32 KB at first, each next one twice as large up to 2 MB (in huge pages
// where the kernel allows). Cleared, it keeps its chunks.
class CharacterChunks {
public:
    CharacterChunks() = default;
    CharacterChunks(const CharacterChunks&) = delete;
    CharacterChunks& operator=(const CharacterChunks&) = delete;
    ~CharacterChunks()
    {
        for (const Chunk& chunk : m_chunks)
            releaseLargeTable(chunk.start, chunk.length * sizeof(QChar));
    }

    QChar* room(size_t length)
    {
        while (m_current < m_chunks.size() && m_used + length > m_chunks[m_current].length) {
            ++m_current;
            m_used = 0;
        }
        if (m_current == m_chunks.size()) {
            const size_t grown = m_chunks.empty() ? kFirst : std::min(kLargest, 2 * m_chunks.back().length);
            const size_t size = std::max(grown, length);
            m_chunks.push_back({ static_cast<QChar*>(allocateLargeTable(size * sizeof(QChar))), size });
        }
        QChar* at = m_chunks[m_current].start + m_used;
        m_used += length;
        return at;
    }
    void clear()
    {
        m_current = 0;
        m_used = 0;
    }

private:
    static constexpr size_t kFirst = 32768 / sizeof(QChar);
    static constexpr size_t kLargest = (size_t(2) << 20) / sizeof(QChar);
    struct Chunk {
        QChar* start;
        size_t length;
    };
    std::vector<Chunk> m_chunks;
    size_t m_current = 0; // the chunk being filled
    size_t m_used = 0; // of its characters
};

// The records of the objects in the order they were first reached, each with
// its fields in the order they were encoded; value trees hold their objects
// as SnapshotObject. Tables, not an allocation per record or field: a
// catalogue holds some 500,000 fields, and the tables are kept between
// snapshots (see ArchiveSnapshotBuffers). A large snapshot is taken in parts
// on several threads, each part with tables of its own.
struct ArchiveSnapshot::Data {
    enum class Kind : quint8 { Integer, Unsigned, Boolean, Real, String, Date, Object, Objects, ObjectMap, Value };
    // A field's key and class names are in its part's keys, each once; its
    // value is inline (a number, an object, the place of a list in
    // objectLists) or the index of the value in strings, dates, values or
    // objectMaps.
    struct Field {
        quint32 key;
        Kind kind;
        union {
            qint64 integer;
            quint64 unsignedInteger;
            bool boolean;
            double real;
            quint32 index;
            quint64 object; // a SnapshotObject's id
            struct {
                quint32 first;
                quint32 count;
            } objects;
        };
    };
    struct Record {
        quint32 className; // in keys
        quint32 firstField;
        quint32 fieldCount;
    };
    // A dictionary of objects by text, in the order of its keys.
    struct ObjectMap {
        quint32 firstKey; // in strings
        quint32 firstObject; // in objectLists
        quint32 count;
    };
    // The records taken on one thread, and what their fields hold.
    struct Part {
        std::vector<QString> keys;
        BlockTable<Record> records;
        BlockTable<Field> fields; // each record's together
        BlockTable<QString> strings;
        CharacterChunks characters; // of the texts spelt here
        BlockTable<QDateTime> dates;
        BlockTable<QVariant> values;
        BlockTable<SnapshotObject> objectLists;
        BlockTable<ObjectMap> objectMaps;

        void clear()
        {
            keys.clear();
            records.clear();
            fields.clear();
            strings.clear();
            characters.clear();
            dates.clear();
            values.clear();
            objectLists.clear();
            objectMaps.clear();
        }
    };
    // Each part in memory of its own, which stays in place as parts are
    // added; parts past those a snapshot used are empty.
    std::vector<std::unique_ptr<Part>> parts;
    QVariant root;

    static SnapshotObject objectOf(quint32 part, size_t record) { return { (quint64(part) << 32) | quint64(record + 1) }; }
    static quint32 partOf(SnapshotObject object) { return quint32(object.id >> 32); }
    static size_t recordOf(SnapshotObject object) { return size_t(quint32(object.id)) - 1; }
    template <typename Table> size_t total(Table Part::*table) const
    {
        size_t sum = 0;
        for (const auto& part : parts)
            sum += ((*part).*table).size();
        return sum;
    }
    // Releases the values, keeping the memory: the parts of a large
    // snapshot on several threads (millions of values, released where the
    // writer let go of the snapshot: the main thread at a quit).
    void clear()
    {
        root = QVariant();
        std::vector<Part*> used;
        for (const auto& part : parts) {
            if (part->records.size() > 0)
                used.push_back(part.get());
        }
        const size_t threads = total(&Part::records) < 100000 ? 1 : std::min<size_t>(used.size(), 8);
        std::atomic<size_t> next = 0;
        const auto clearParts = [&] {
            for (size_t i = next++; i < used.size(); i = next++)
                used[i]->clear();
        };
        inParallel(threads, [&](size_t) { clearParts(); });
        for (const auto& part : parts)
            part->clear(); // the parts without records
    }
};

// The records of the objects reached, by address: open addressing in one
// table, whose memory is kept from one snapshot to the next.
class RecordsByObject {
public:
    SnapshotObject find(const Archivable* object) const
    {
        if (m_slots.empty())
            return {};
        for (size_t i = place(object);; i = (i + 1) & (m_slots.size() - 1)) {
            if (m_slots[i].object == object || !m_slots[i].object)
                return m_slots[i].record;
        }
    }
    void insert(const Archivable* object, SnapshotObject record) // not there yet
    {
        if (2 * (m_count + 1) > m_slots.size())
            grow();
        put({ object, record });
        ++m_count;
    }
    void clear()
    {
        std::fill(m_slots.begin(), m_slots.end(), Slot {});
        m_count = 0;
    }
    // Room for this many objects without growing (each growth a rehash).
    void reserve(size_t objects) { reserveSlots(m_slots, m_count, objects, 1024, [this] { grow(); }); }

private:
    struct Slot {
        const Archivable* object = nullptr;
        SnapshotObject record;
    };
    using Slots = std::vector<Slot, LargeTableAllocator<Slot>>;
    size_t place(const Archivable* object) const
    {
        return size_t((quintptr(object) * 0x9E3779B97F4A7C15ull) >> 20) & (m_slots.size() - 1);
    }
    void put(Slot slot)
    {
        size_t i = place(slot.object);
        while (m_slots[i].object)
            i = (i + 1) & (m_slots.size() - 1);
        m_slots[i] = slot;
    }
    void grow()
    {
        const Slots previous = std::exchange(m_slots, Slots(std::max<size_t>(1024, 2 * m_slots.size())));
        for (const Slot& slot : previous) {
            if (slot.object)
                put(slot);
        }
    }
    Slots m_slots; // a power of two
    size_t m_count = 0;
};

// The records of the objects reached by all the threads taking a snapshot,
// by address: the first thread to reach an object claims its record, the
// others find it. In shards of their own locks, so that the threads seldom
// wait for each other.
class SharedRecordsByObject {
public:
    // The record of object, or (claimed true) the one claim() makes for it.
    template <typename Claim>
    std::pair<SnapshotObject, bool> findOrClaim(const Archivable* object, const Claim& claim)
    {
        Shard& shard = shardOf(object);
        std::lock_guard lock(shard.mutex);
        if (const SnapshotObject known = shard.records.find(object); known.id != 0)
            return { known, false };
        const SnapshotObject claimed = claim();
        shard.records.insert(object, claimed);
        return { claimed, true };
    }
    void clear()
    {
        for (Shard& shard : m_shards)
            shard.records.clear();
    }
    // Room for this many objects without growing, made on up to threads
    // threads: each shard's table is fresh memory (64 MB in all at a
    // thousand libraries) that the kernel clears as it is first written.
    void reserve(size_t objects, size_t threads)
    {
        const size_t each = objects / kShards + objects / (4 * kShards);
        const size_t parts = std::clamp<size_t>(threads, 1, kShards);
        inParallel(parts, [&](size_t part) {
            for (size_t i = part; i < kShards; i += parts)
                m_shards[i].records.reserve(each);
        });
    }

private:
    static constexpr size_t kShards = 64;
    struct Shard {
        std::mutex mutex;
        RecordsByObject records;
    };
    Shard& shardOf(const Archivable* object)
    {
        return m_shards[size_t((quintptr(object) * 0x9E3779B97F4A7C15ull) >> 58) % kShards];
    }
    std::array<Shard, kShards> m_shards;
};

// What is kept between snapshots: the tables of the last one released, and
// the takers' table of the objects reached.
struct ArchiveSnapshotBuffers::Spare {
    using Taking = SharedRecordsByObject;
    std::mutex mutex;
    std::unique_ptr<ArchiveSnapshot::Data> data;
    std::unique_ptr<Taking> taking;
    // The objects of the last snapshot, kept when its memory is not: the
    // next one makes its table of them that large at once.
    std::atomic<size_t> lastObjects = 0;

    template <typename T> std::unique_ptr<T> take(std::unique_ptr<T> Spare::*slot)
    {
        std::lock_guard lock(mutex);
        std::unique_ptr<T> taken = std::move(this->*slot);
        return taken ? std::move(taken) : std::make_unique<T>();
    }
    // Kept when the slot is free; freed (outside the lock) when not.
    template <typename T> void give(std::unique_ptr<T> Spare::*slot, std::unique_ptr<T> given)
    {
        std::lock_guard lock(mutex);
        if (!(this->*slot))
            this->*slot = std::move(given);
    }
};

ArchiveSnapshotBuffers::ArchiveSnapshotBuffers() : m_spare(std::make_shared<Spare>()) { }
ArchiveSnapshotBuffers::~ArchiveSnapshotBuffers() = default;

void ArchiveSnapshotBuffers::release()
{
    std::unique_ptr<ArchiveSnapshot::Data> data;
    std::unique_ptr<Spare::Taking> taking;
    {
        std::lock_guard lock(m_spare->mutex);
        data = std::move(m_spare->data);
        taking = std::move(m_spare->taking);
    }
}

struct ArchiveWriterBuffers::Kept {
    // The sizes of the last archive written, kept when its memory is not:
    // the next one makes its tables that large at once.
    struct Sizes {
        size_t objects = 0;
        size_t references = 0;
        size_t scalarBytes = 0;
        size_t archiveObjects = 0;
        size_t strings = 0;
    };
    Sizes last;
    bplist::Writer writer;
    TextTable texts;
    // The numbers of each part's texts in texts: its strings', and those
    // of its values in the order the writer meets them, each value's from
    // its start on.
    struct PartTexts {
        std::vector<quint32> numbers;
        std::vector<quint32> valueNumbers;
        std::vector<quint32> valueStarts;
    };
    std::vector<PartTexts> partTexts;
    std::vector<quint64, LargeTableAllocator<quint64>> archiveObjects;
    std::vector<std::vector<std::pair<quint64, quint64>>> openFields;
    std::vector<quint64, LargeTableAllocator<quint64>> objectReferences;
    std::vector<quint64> keyObjects;
    QByteArray bytes;
};

ArchiveWriterBuffers::ArchiveWriterBuffers() : m_kept(std::make_unique<Kept>()) { }
ArchiveWriterBuffers::~ArchiveWriterBuffers() = default;

void ArchiveWriterBuffers::release()
{
    const Kept::Sizes last = m_kept->last;
    m_kept = std::make_unique<Kept>();
    m_kept->last = last;
}

namespace {

// Writes a snapshot as an archive. Archive objects ("$objects", addressed by
// UID) are kept apart from the binary list's own objects: each archive
// object is one list object, and records refer to others through UID
// objects. The records are written in the order the snapshot reached them;
// each is set in the list once its fields are written.
class ArchiveWriter {
public:
    using Data = ArchiveSnapshot::Data;

    ArchiveWriter(const Data& data, ArchiveWriterBuffers::Kept& kept, qint64 expectedBytes,
        const std::atomic<bool>* abandoned, size_t threads, TableRoom likelyMemory)
        : m_data(data)
        , m_abandoned(abandoned)
        , m_sharesWork(threads > 1)
        , m_kept(kept)
        , m_writer(kept.writer)
        , m_archiveObjects(kept.archiveObjects)
        , m_openFields(kept.openFields)
        , m_objectReferences(kept.objectReferences)
        , m_keyObjects(kept.keyObjects)
        , m_texts(kept.texts)
    {
        m_writer.clear();
        m_archiveObjects.clear();
        // Room made once for as many objects as the snapshot's fields make
        // likely, or as an archive of the size expected holds (about 25
        // bytes an object: its bytes, its offset and the references to it),
        // or as the last archive held, whichever is more. Room not used is
        // never touched, so costs no memory.
        const size_t fields = data.total(&Data::Part::fields);
        const size_t records = data.total(&Data::Part::records);
        const auto expected = size_t(std::max<qint64>(expectedBytes, 0));
        const auto withMargin = [](size_t last) { return last + last / 8; };
        const ArchiveWriterBuffers::Kept::Sizes& last = kept.last;
        // About a key, a value and a UID object per field, two references
        // per field and the records' own, a few bytes of scalars per field.
        const size_t fieldObjects = 3 * fields + 2 * records;
        const size_t fieldReferences = 2 * fields + 4 * records;
        const size_t fieldArchiveObjects = fields + 2 * records;
        const size_t objects = std::max({ fieldObjects, expected / 20, withMargin(last.objects) });
        const size_t references = std::max({ fieldReferences, expected / 10, withMargin(last.references) });
        const size_t scalarBytes = std::max(expected, withMargin(last.scalarBytes));
        const size_t archiveObjects = std::max({ fieldArchiveObjects, expected / 40, withMargin(last.archiveObjects) });
        m_writer.reserveCapacity(objects, references, scalarBytes);
        m_archiveObjects.reserve(archiveObjects);
        m_objectReferences.clear();
        m_objectReferences.reserve(records);
        // The room the last archive used (else what the snapshot's fields
        // make likely) is faulted in ahead rather than page by page as the
        // pass writes it: on one thread (a save during the session) at once;
        // on several (the quit's save) while the pass goes on, a slice of
        // each table in turn, then the memory the archive is likely to be
        // laid out in. The kernel clears each fresh page as it comes in.
        const auto likely = [](size_t lastUsed, size_t fromFields) { return lastUsed ? lastUsed : fromFields; };
        std::vector<TableRoom> rooms;
        m_writer.addRoom(rooms, likely(last.objects, fieldObjects), likely(last.references, fieldReferences),
            likely(last.scalarBytes, 4 * fields));
        rooms.push_back(roomOf(m_archiveObjects, likely(last.archiveObjects, fieldArchiveObjects)));
        if (threads == 1) {
            rooms.push_back(roomOf(m_objectReferences, records));
            faultIn(rooms);
        }
        numberTexts(threads, std::max(expected / 150, withMargin(last.strings)));
        if (threads > 1)
            m_faultingAhead.emplace(rooms, likelyMemory, threads / 2);
        m_objectReferences.assign(records, UidsByObject::kNone);
        m_keyObjects.assign(data.total(&Data::Part::keys), UidsByObject::kNone);
        // Each part's records and keys in turn in those tables.
        m_partStarts.clear();
        size_t recordsBefore = 0;
        size_t keysBefore = 0;
        for (const auto& part : data.parts) {
            m_partStarts.push_back({ recordsBefore, keysBefore });
            recordsBefore += part->records.size();
            keysBefore += part->keys.size();
        }
        m_archiveObjects.push_back(stringObject(QStringLiteral("$null")));
    }

    // Lays the archive out in the memory memoryFor gives; answers its size.
    Result<quint64> archive(const PropertyListLimits& readableWithin, const KeyedArchiver::Memory& memoryFor);

private:
    using Fields = std::vector<std::pair<quint64, quint64>>;
    // A record being written: its list object and its fields' buffer.
    struct Record {
        quint64 object;
        size_t fields;
    };

    quint64 referenceFor(SnapshotObject object);
    quint64 referenceFor(const QVariant& value);
    quint64 referenceFor(const QDateTime& date); // nil when invalid
    // Numbers the texts of the snapshot's parts (about this many distinct),
    // each part on the next of up to threads threads free: on several, it
    // goes on while the archive is written.
    void numberTexts(size_t threads, size_t texts);
    void numberPart(size_t part);
    // The number of a part's string, once it is numbered.
    quint32 stringNumber(quint32 part, quint32 string)
    {
        std::atomic<size_t>& numbered = m_numbered[part].strings;
        for (size_t done = numbered.load(std::memory_order_acquire); done <= string;
             done = numbered.load(std::memory_order_acquire))
            numbered.wait(done, std::memory_order_acquire);
        return m_kept.partTexts[part].numbers[string];
    }
    // The numbers of a part's texts, once those of its values are.
    const ArchiveWriterBuffers::Kept::PartTexts& valueTexts(quint32 part)
    {
        m_numbered[part].values.wait(false, std::memory_order_acquire);
        return m_kept.partTexts[part];
    }
    // Ends the numbering of parts the pass no longer needs.
    void stopNumbering()
    {
        m_stopNumbering = true;
        m_numbering.clear();
    }
    // The list object of a text, written once.
    TextTable::Text& written(quint32 number, const QString& text)
    {
        TextTable::Text& entry = m_texts[number];
        if (entry.object == TextTable::kNone)
            entry.object = quint32(m_writer.addStringOnce(text)); // kept, so its slot's text lives on
        return entry;
    }
    // A text's archive object, made once.
    quint64 textReference(quint32 number, const QString& text)
    {
        if (number == TextTable::kNone) {
            fail(QStringLiteral("The archive holds too many texts"));
            return 0;
        }
        TextTable::Text& entry = written(number, text);
        if (entry.uid == TextTable::kNone)
            entry.uid = quint32(appendArchiveObject(entry.object));
        return entry.uid;
    }
    // The UID object of a text's archive object: the one addUid() gives,
    // kept with the text rather than looked up again.
    quint64 textUid(quint32 number, const QString& text)
    {
        if (number == TextTable::kNone)
            return uidObject(textReference(number, text));
        TextTable::Text& entry = m_texts[number];
        if (entry.uidObject == TextTable::kNone)
            entry.uidObject = quint32(uidObject(textReference(number, text)));
        return entry.uidObject;
    }
    quint64 stringReference(const QString& text) { return textReference(m_texts.numberOf(text), text); }
    // A text of a record's value: numbered before, in the order it is met.
    quint32 valueTextNumber(const QString& text)
    {
        if (m_valueTexts.next == m_valueTexts.end)
            return m_texts.numberOf(text); // the root value's
        if (m_valueTexts.end - m_valueTexts.next > kTextsAhead)
            m_texts.prefetch(m_valueTexts.next[kTextsAhead]);
        return *m_valueTexts.next++;
    }
    quint64 valueText(const QString& text) { return textReference(valueTextNumber(text), text); }
    static constexpr int kTextsAhead = 8;
    // The list object of a key or class name: the same literals again and
    // again, found by address and checked against the bytes written.
    quint64 stringObject(const QString& text)
    {
        Recent& recent = m_recentStrings[(quintptr(text.constData()) >> 4) % m_recentStrings.size()];
        if (recent.text == text.constData() && m_writer.holds(recent.object, text))
            return recent.object;
        const quint32 number = m_texts.numberOf(text);
        if (number == TextTable::kNone) {
            fail(QStringLiteral("The archive holds too many texts"));
            return 0;
        }
        recent = { text.constData(), written(number, text).object };
        return recent.object;
    }
    quint64 referenceArray(const Data::Part& part, quint32 first, quint32 count); // of objectLists
    quint64 objectMapReference(quint32 partIndex, const Data::ObjectMap& map);
    quint64 fieldValue(quint32 partIndex, const Data::Field& field);
    // The list object of a key of a part of the snapshot, escaped.
    quint64 keyObject(quint32 part, quint32 key)
    {
        quint64& object = m_keyObjects[m_partStarts[part].keys + key];
        if (object == UidsByObject::kNone)
            object = stringObject(escapedKey(m_data.parts[part]->keys[key]));
        return object;
    }
    // A record value: numbers inline, everything else by reference.
    quint64 recordValue(const QVariant& value)
    {
        return isInlineNumber(value) ? numberObject(value) : m_writer.addUid(referenceFor(value));
    }
    // Sets a field of a record; key is written as given (not escaped). A
    // key written twice keeps the last value.
    void setField(Record record, const QString& key, quint64 value)
    {
        setField(record, stringObject(key), value);
    }
    void setField(Record record, quint64 keyObject, quint64 value)
    {
        Fields& fields = m_openFields[record.fields];
        for (auto& field : fields) {
            if (field.first == keyObject) {
                field.second = value;
                return;
            }
        }
        fields.emplace_back(keyObject, value);
    }
    quint64 uidObject(quint64 uid) { return m_writer.addUid(uid); }
    void fail(const QString& error)
    {
        if (m_error.isEmpty())
            m_error = error;
    }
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
    // A new record (dictionary) in "$objects": its UID and the record, whose
    // fields go to a buffer of their own until closeRecord() sets them.
    // Records nest as their values are written, and close in turn.
    std::pair<quint64, Record> newRecord()
    {
        const quint64 object = m_writer.reserve();
        if (m_recordsOpen == m_openFields.size())
            m_openFields.emplace_back();
        m_openFields[m_recordsOpen].clear();
        return { appendArchiveObject(object), Record { object, m_recordsOpen++ } };
    }
    void closeRecord(Record record)
    {
        m_writer.setDictionary(record.object, m_openFields[record.fields]);
        --m_recordsOpen;
    }
    bool tooDeep()
    {
        if (m_depth < KeyedUnarchiver::kMaxDepth)
            return false;
        fail(QStringLiteral("The archived values nest more than %1 levels deep").arg(KeyedUnarchiver::kMaxDepth));
        return true;
    }
    quint64 classReference(const QString& className);
    std::pair<quint64, Record> foundationRecord(const QString& className);
    quint64 containerReference(const QVariant& value);
    // Arrays of references straight from their containers, without a list
    // of QVariants made of them: values, texts (a QStringList, a map's keys).
    template <typename Values> quint64 referenceArray(const Values& values)
    {
        std::vector<quint64> elements;
        elements.reserve(size_t(values.size()));
        for (const QVariant& value : values)
            elements.push_back(uidObject(referenceFor(value)));
        return arrayObject(elements);
    }
    template <typename Iterator> quint64 textArray(Iterator begin, Iterator end)
    {
        std::vector<quint64> elements;
        for (Iterator it = begin; it != end; ++it)
            elements.push_back(m_error.isEmpty() ? textUid(valueTextNumber(*it), *it) : uidObject(0));
        return arrayObject(elements);
    }
    // The "NS.keys" and "NS.objects" of a dictionary.
    template <typename Keys, typename Values> void setDictionaryFields(Record record, const Keys& keys, const Values& values)
    {
        setField(record, QStringLiteral("NS.keys"), textArray(keys.begin(), keys.end()));
        setField(record, QStringLiteral("NS.objects"), referenceArray(values));
    }
    quint64 arrayObject(std::span<const quint64> elements)
    {
        const quint64 array = m_writer.reserve();
        m_writer.setArray(array, elements);
        return array;
    }

    const Data& m_data;
    const std::atomic<bool>* m_abandoned; // checked at each record
    const bool m_sharesWork; // on several threads: the quit's save
    ArchiveWriterBuffers::Kept& m_kept;
    bplist::Writer& m_writer;
    std::vector<quint64, LargeTableAllocator<quint64>>& m_archiveObjects; // "$objects"
    std::vector<Fields>& m_openFields; // by nesting of the records open
    size_t m_recordsOpen = 0;
    std::vector<quint64, LargeTableAllocator<quint64>>& m_objectReferences; // by snapshot record
    std::vector<quint64>& m_keyObjects; // by snapshot key
    // Where each part of the snapshot begins in those two tables.
    struct PartStart {
        size_t records;
        size_t keys;
    };
    std::vector<PartStart> m_partStarts;
    TextTable& m_texts;
    // The numbers of the texts of the value being written, from the next.
    struct TextCursor {
        const quint32* next = nullptr;
        const quint32* end = nullptr;
    };
    TextCursor m_valueTexts;
    struct Recent {
        const QChar* text = nullptr;
        quint64 object = 0;
    };
    std::array<Recent, 512> m_recentStrings {};
    UidsByObject m_classes; // by the object of the class name
    quint64 m_null = 0;
    int m_depth = 0;
    QString m_error;
    // How far each part's texts are numbered; the threads numbering them,
    // last so that they end first.
    struct Numbered {
        std::atomic<bool> values = false;
        std::atomic<size_t> strings = 0;
    };
    std::unique_ptr<Numbered[]> m_numbered;
    std::atomic<size_t> m_nextPart = 0;
    std::atomic<bool> m_stopNumbering = false;
    std::vector<std::jthread> m_numbering;
    // The pass's pages faulted in ahead of it (on several threads).
    std::optional<FaultingAhead> m_faultingAhead;
};

void ArchiveWriter::numberTexts(size_t threads, size_t texts)
{
    const size_t parts = m_data.parts.size();
    if (m_kept.partTexts.size() < parts)
        m_kept.partTexts.resize(parts);
    // The table's shards made ready (emptied, and as large as needed) on
    // all the threads first: that is a few hundred megabytes.
    inParallel(threads, [&](size_t thread) { m_texts.prepare(thread, threads, texts); });
    m_numbered = std::make_unique<Numbered[]>(parts);
    const auto numberParts = [this] {
        for (size_t i = m_nextPart++; i < m_data.parts.size() && !m_stopNumbering; i = m_nextPart++)
            numberPart(i);
    };
    if (threads == 1) {
        numberParts();
        return;
    }
    // The pass begins meanwhile, and waits only for texts it meets before
    // they are numbered: the parts are numbered in about the order it meets
    // them, and several at once.
    for (size_t i = 0; i < std::min(threads, parts); ++i)
        m_numbering.emplace_back(numberParts);
}

void ArchiveWriter::numberPart(size_t partIndex)
{
    const Data::Part& part = *m_data.parts[partIndex];
    ArchiveWriterBuffers::Kept::PartTexts& texts = m_kept.partTexts[partIndex];
    Numbered& numbered = m_numbered[partIndex];
    texts.numbers.resize(part.strings.size());
    texts.valueNumbers.clear();
    texts.valueStarts.clear();
    // The numbers of the texts last met here, by address: most texts met
    // again are copies of one shared text, found without hashing it.
    struct Recent {
        const QChar* text = nullptr;
        qsizetype size = 0;
        quint32 number = TextTable::kNone;
    };
    std::vector<Recent> recent(4096);
    const auto number = [&](const QString& text) {
        Recent& known = recent[(quintptr(text.constData()) >> 4) % recent.size()];
        if (known.text != text.constData() || known.size != text.size() || known.number == TextTable::kNone)
            known = { text.constData(), text.size(), m_texts.numberOf(text) };
        return known.number;
    };
    // The values first, told together; then the strings in the order they
    // were taken (about the order the pass meets them), told as they are
    // numbered, so that the pass can follow close behind in a large part.
    texts.valueStarts.reserve(part.values.size());
    for (size_t i = 0; i < part.values.size(); ++i) {
        texts.valueStarts.push_back(quint32(texts.valueNumbers.size()));
        forEachText(part.values[i], [&](const QString& text) { texts.valueNumbers.push_back(number(text)); });
    }
    numbered.values.store(true, std::memory_order_release);
    numbered.values.notify_all();
    constexpr size_t kTold = 4096;
    for (size_t i = 0; i < part.strings.size(); ++i) {
        texts.numbers[i] = number(part.strings[i]);
        if ((i + 1) % kTold == 0 || i + 1 == part.strings.size()) {
            numbered.strings.store(i + 1, std::memory_order_release);
            numbered.strings.notify_all();
        }
    }
}

// Every class is written as a direct subclass of NSObject.
quint64 ArchiveWriter::classReference(const QString& className)
{
    const quint64 name = stringObject(className);
    if (const quint64 uid = m_classes.find(name); uid != UidsByObject::kNone)
        return uid;
    const quint64 classElements[] = { name, stringObject(QStringLiteral("NSObject")) };
    const quint64 classes = arrayObject(classElements);
    const auto [uid, record] = newRecord();
    m_openFields[record.fields] = { { stringObject(QStringLiteral("$classes")), classes },
                                    { stringObject(QStringLiteral("$classname")), name } };
    closeRecord(record);
    m_classes.insert(name, uid);
    return uid;
}

// A record of a Foundation class, its "$class" set; the caller adds fields
// and closes it.
std::pair<quint64, ArchiveWriter::Record> ArchiveWriter::foundationRecord(const QString& className)
{
    const std::pair<quint64, Record> created = newRecord();
    setField(created.second, QStringLiteral("$class"), uidObject(classReference(className)));
    return created;
}

quint64 ArchiveWriter::referenceFor(SnapshotObject object)
{
    if (object.id == 0 || !m_error.isEmpty())
        return 0;
    const quint32 partIndex = Data::partOf(object);
    const size_t recordIndex = Data::recordOf(object);
    quint64& reference = m_objectReferences[m_partStarts[partIndex].records + recordIndex];
    if (const quint64 known = reference; known != UidsByObject::kNone)
        return known;
    if (tooDeep())
        return 0;
    if (m_abandoned && m_abandoned->load(std::memory_order_relaxed)) {
        fail(QStringLiteral("The archive was abandoned"));
        return 0;
    }
    // Recorded before its fields so that references back to it resolve.
    const auto [uid, record] = newRecord();
    reference = uid;
    const Data::Part& part = *m_data.parts[partIndex];
    const Data::Record& source = part.records[recordIndex];
    for (quint32 i = 0; i < source.fieldCount; ++i) {
        if (const Data::Field& field = part.fields[source.firstField + i]; field.kind == Data::Kind::String)
            m_texts.prefetch(stringNumber(partIndex, field.index));
    }
    ++m_depth;
    for (quint32 i = 0; i < source.fieldCount; ++i) {
        const Data::Field& field = part.fields[source.firstField + i];
        const quint64 value = fieldValue(partIndex, field);
        setField(record, keyObject(partIndex, field.key), value);
    }
    --m_depth;
    const quint64 classUid = uidObject(classReference(part.keys[source.className]));
    m_openFields[record.fields].emplace_back(stringObject(QStringLiteral("$class")), classUid);
    closeRecord(record);
    return uid;
}

quint64 ArchiveWriter::fieldValue(quint32 partIndex, const Data::Field& field)
{
    using Kind = Data::Kind;
    const Data::Part& part = *m_data.parts[partIndex];
    switch (field.kind) {
    case Kind::Integer:
        return m_writer.addInteger(field.integer);
    case Kind::Unsigned:
        return m_writer.addUnsigned(field.unsignedInteger);
    case Kind::Boolean:
        return m_writer.addBoolean(field.boolean);
    case Kind::Real:
        return m_writer.addReal(field.real);
    case Kind::String:
        return textUid(stringNumber(partIndex, field.index), part.strings[field.index]);
    case Kind::Date:
        return uidObject(referenceFor(part.dates[field.index]));
    case Kind::Object:
        return uidObject(referenceFor(SnapshotObject { field.object }));
    case Kind::Objects:
        return uidObject(referenceArray(part, field.objects.first, field.objects.count));
    case Kind::ObjectMap:
        return uidObject(objectMapReference(partIndex, part.objectMaps[field.index]));
    case Kind::Value:
        break;
    }
    // Its texts from where they begin; the value's own records set theirs.
    const ArchiveWriterBuffers::Kept::PartTexts& texts = valueTexts(partIndex);
    const quint32* numbers = texts.valueNumbers.data();
    const quint32* end = field.index + 1 < texts.valueStarts.size() ? numbers + texts.valueStarts[field.index + 1]
                                                                    : numbers + texts.valueNumbers.size();
    const TextCursor outer = std::exchange(m_valueTexts, { numbers + texts.valueStarts[field.index], end });
    for (const quint32* next = m_valueTexts.next; next < std::min(end, m_valueTexts.next + kTextsAhead); ++next)
        m_texts.prefetch(*next);
    const quint64 value = recordValue(part.values[field.index]);
    m_valueTexts = outer;
    return value;
}

// An NSArray of objects, as containerReference() writes a list of them.
quint64 ArchiveWriter::referenceArray(const Data::Part& part, quint32 first, quint32 count)
{
    if (!m_error.isEmpty() || tooDeep())
        return 0;
    ++m_depth;
    const auto [uid, record] = foundationRecord(QStringLiteral("NSArray"));
    std::vector<quint64> elements;
    elements.reserve(count);
    for (quint32 i = 0; i < count; ++i)
        elements.push_back(uidObject(referenceFor(part.objectLists[first + i])));
    setField(record, QStringLiteral("NS.objects"), arrayObject(elements));
    closeRecord(record);
    --m_depth;
    return uid;
}

// An NSDictionary of objects, as containerReference() writes a QVariantMap
// of them.
quint64 ArchiveWriter::objectMapReference(quint32 partIndex, const Data::ObjectMap& map)
{
    const Data::Part& part = *m_data.parts[partIndex];
    if (!m_error.isEmpty() || tooDeep())
        return 0;
    ++m_depth;
    const auto [uid, record] = foundationRecord(QStringLiteral("NSDictionary"));
    std::vector<quint64> elements;
    elements.reserve(map.count);
    for (quint32 i = 0; i < map.count; ++i)
        elements.push_back(m_error.isEmpty() ? textUid(stringNumber(partIndex, map.firstKey + i), part.strings[map.firstKey + i])
                                             : uidObject(0));
    setField(record, QStringLiteral("NS.keys"), arrayObject(elements));
    elements.clear();
    for (quint32 i = 0; i < map.count; ++i)
        elements.push_back(uidObject(referenceFor(part.objectLists[map.firstObject + i])));
    setField(record, QStringLiteral("NS.objects"), arrayObject(elements));
    closeRecord(record);
    --m_depth;
    return uid;
}

quint64 ArchiveWriter::referenceFor(const QDateTime& date)
{
    if (!m_error.isEmpty() || tooDeep() || !date.isValid())
        return 0;
    const auto [uid, record] = foundationRecord(QStringLiteral("NSDate"));
    setField(record, QStringLiteral("NS.time"), m_writer.addReal(plist::referenceSeconds(date)));
    closeRecord(record);
    return uid;
}

quint64 ArchiveWriter::containerReference(const QVariant& value)
{
    ++m_depth;
    const int typeId = value.typeId();
    std::pair<quint64, Record> created;
    if (typeId == QMetaType::QVariantMap || typeId == QMetaType::QVariantHash) {
        created = foundationRecord(QStringLiteral("NSDictionary"));
        if (typeId == QMetaType::QVariantMap) {
            const auto& map = *static_cast<const QVariantMap*>(value.constData());
            setDictionaryFields(created.second, keysOf(map), map);
        } else {
            const auto& hash = *static_cast<const QVariantHash*>(value.constData());
            setDictionaryFields(created.second, keysOf(hash), hash);
        }
    } else if (value.metaType() == QMetaType::fromType<ArchiveDictionary>()) {
        created = foundationRecord(QStringLiteral("NSDictionary"));
        const auto& entries = static_cast<const ArchiveDictionary*>(value.constData())->entries;
        setDictionaryFields(created.second, std::views::keys(entries), std::views::values(entries));
    } else if (value.metaType() == QMetaType::fromType<ArchiveSet>()) {
        created = foundationRecord(QStringLiteral("NSSet"));
        setField(created.second, QStringLiteral("NS.objects"), referenceArray(value.value<ArchiveSet>().values));
    } else {
        created = foundationRecord(QStringLiteral("NSArray"));
        if (typeId == QMetaType::QStringList) {
            const auto& texts = *static_cast<const QStringList*>(value.constData());
            setField(created.second, QStringLiteral("NS.objects"), textArray(texts.begin(), texts.end()));
        } else {
            setField(created.second, QStringLiteral("NS.objects"), referenceArray(value.toList()));
        }
    }
    closeRecord(created.second);
    --m_depth;
    return created.first;
}

quint64 ArchiveWriter::referenceFor(const QVariant& value)
{
    if (!value.isValid() || !m_error.isEmpty())
        return 0;
    const int typeId = value.typeId();
    if (isInlineNumber(value))
        return appendArchiveObject(numberObject(value));
    if (typeId == QMetaType::QString)
        return valueText(*static_cast<const QString*>(value.constData()));
    if (typeId == QMetaType::QByteArray)
        return appendArchiveObject(m_writer.addData(value.toByteArray()));
    if (value.metaType() == QMetaType::fromType<SnapshotObject>())
        return referenceFor(value.value<SnapshotObject>());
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
        closeRecord(record);
        return uid;
    }
    case QMetaType::Nullptr:
        if (m_null == 0) {
            const auto [uid, record] = foundationRecord(QStringLiteral("NSNull"));
            closeRecord(record);
            m_null = uid;
        }
        return m_null;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return containerReference(value);
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<ArchiveSet>()
        || value.metaType() == QMetaType::fromType<ArchiveDictionary>())
        return containerReference(value);
    fail(QStringLiteral("A value of type %1 cannot be archived").arg(QString::fromLatin1(value.metaType().name())));
    return 0;
}

Result<quint64> ArchiveWriter::archive(const PropertyListLimits& readableWithin, const KeyedArchiver::Memory& memoryFor)
{
    const quint64 rootReference = referenceFor(m_data.root);
    stopNumbering();
    m_faultingAhead.reset(); // the layout's threads fault in what is left
    if (!m_error.isEmpty())
        return Result<quint64>::failure(m_error);
    const quint64 objects = arrayObject(m_archiveObjects);
    // The values of the top dictionaries are added before their keys.
    const quint64 top = m_writer.reserve();
    const quint64 rootUid = uidObject(rootReference);
    const std::pair<quint64, quint64> rootField[] = { { stringObject(QStringLiteral("root")), rootUid } };
    m_writer.setDictionary(top, rootField);
    const quint64 archive = m_writer.reserve();
    const quint64 version = m_writer.addInteger(100000);
    const quint64 archiver = stringObject(QStringLiteral("NSKeyedArchiver"));
    const std::pair<quint64, quint64> fields[] = {
        { stringObject(QStringLiteral("$version")), version },
        { stringObject(QStringLiteral("$archiver")), archiver },
        { stringObject(QStringLiteral("$top")), top },
        { stringObject(QStringLiteral("$objects")), objects },
    };
    m_writer.setDictionary(archive, fields);
    m_kept.last = { m_writer.objectCount(), m_writer.referenceCount(), m_writer.scalarBytes(), m_archiveObjects.size(),
        m_texts.size() };
    quint64 size = 0;
    const Status laidOut = m_writer.finish(archive, readableWithin, [&](quint64 bytes) {
        size = bytes;
        return memoryFor(bytes);
    });
    m_writer.clear(); // the texts it holds are the snapshot's
    if (!m_sharesWork) {
        // A save during the session keeps no more at rest than before the
        // texts were numbered ahead: their entries and each part's numbers
        // (tens of megabytes at a thousand libraries) are made again, on
        // the save's own thread, at the next save.
        m_texts.releaseEntries();
        std::vector<ArchiveWriterBuffers::Kept::PartTexts>().swap(m_kept.partTexts);
    }
    if (!laidOut)
        return Result<quint64>::failure(laidOut.error());
    return size;
}

} // namespace

// Takes the snapshot: each object reached is recorded once, its fields as
// its encode() gives them, values copied (Qt's shared values by reference
// count, which is safe across threads) and the objects in value trees
// replaced by their records. Each object's encode() reads it under its own
// lock, so a large snapshot is taken on several threads: a list of many
// objects is cut into runs, each run's objects claimed at once in a part of
// the snapshot of its own and taken (with all they reach that no other
// thread claimed first) by the next thread free, while the thread that met
// the list goes on. The writer follows the records from the root, so the
// archive is the same whichever thread took which record.
class SnapshotTaking {
public:
    using Data = ArchiveSnapshot::Data;
    using Spare = ArchiveSnapshotBuffers::Spare;
    // Lists of fewer objects are taken where they are met.
    static constexpr size_t kSharedAtLeast = 64;
    // A run's objects claimed in its part, and how deep the list was.
    struct Run {
        quint32 part;
        int depth;
        std::vector<std::pair<ArchivableRef, size_t>> objects; // and their records
    };

    SnapshotTaking(ArchiveSnapshotBuffers* buffers, int threads);
    ~SnapshotTaking();
    Result<ArchiveSnapshot> take(const QVariant& root);

    SharedRecordsByObject& objects() { return *m_objects; }
    bool failed() const { return m_failed.load(std::memory_order_relaxed); }
    void fail(const QString& error)
    {
        std::lock_guard lock(m_mutex);
        if (m_error.isEmpty())
            m_error = error;
        m_failed = true;
    }
    bool shares() const { return m_threads > 1; }
    // How many runs a list of this many objects is cut into.
    size_t runsFor(size_t objects) const { return std::clamp<size_t>(objects / 16, 1, 4 * m_threads); }
    // A new part of the snapshot, for the thread that asks only.
    std::pair<quint32, Data::Part*> newPart();
    void share(Run run);
    // Objects kept alive until the snapshot is taken, so that addresses
    // stay unique.
    void retain(std::vector<ArchivableRef>& objects);

private:
    void takeRun(Run& run);
    // Takes runs until there are none left and (when waiting) none taken.
    void takeRuns(bool waitForAll);

    std::shared_ptr<Spare> m_spare; // null: nothing kept
    std::unique_ptr<Data> m_data;
    std::unique_ptr<SharedRecordsByObject> m_objects;
    const size_t m_threads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Run> m_runs;
    size_t m_runsTaken = 0; // being taken now
    bool m_finished = false;
    size_t m_partsUsed = 0;
    std::vector<std::thread> m_helpers;
    std::vector<ArchivableRef> m_retained;
    std::atomic<bool> m_failed = false;
    QString m_error;
};

// Takes records into one part of the snapshot, on one thread. A record's
// fields are staged while its encode() runs (recording the objects it
// reaches meanwhile), then moved to the table together. Each key is kept
// once: an object usually writes the keys of the last one of its class in
// the same order, so each is found by its place.
class KeyedArchiver::Impl {
public:
    using Data = ArchiveSnapshot::Data;

    Impl(SnapshotTaking& taking, std::pair<quint32, Data::Part*> part, int depth)
        : m_taking(taking), m_partIndex(part.first), m_part(*part.second), m_depth(depth)
    {
    }
    ~Impl() { m_taking.retain(m_retained); }

    SnapshotObject object(const ArchivableRef& object);
    // Encodes an object into the record claimed for it in this part.
    void encodeClaimed(const ArchivableRef& object, size_t record);
    // The place in objectLists of the records of these objects.
    Data::Field objects(std::span<const ArchivableRef> objects);
    // The place in objectMaps of this dictionary of objects.
    quint32 objectMap(std::vector<KeyedArchiver::ObjectEntry>& entries);
    // The value with its objects replaced by their records.
    QVariant value(const QVariant& value)
    {
        QVariant replaced;
        return replaceObjects(value, replaced) ? replaced : value;
    }
    // A field of the record being encoded; the caller sets its value.
    Data::Field& add(const QString& key, Data::Kind kind)
    {
        Data::Field& field = m_staged.emplace_back();
        field.key = keyIndex(key);
        field.kind = kind;
        return field;
    }
    QChar* textRoom(size_t length) { return m_part.characters.room(length); }
    template <typename T> quint32 keep(BlockTable<T> Data::Part::*table, const T& value)
    {
        BlockTable<T>& values = m_part.*table;
        values.push_back(value);
        return quint32(values.size() - 1);
    }
    void fail(const QString& error) { m_taking.fail(error); }

private:
    // A record being encoded: its class, and where its fields begin in the
    // staged ones.
    struct Open {
        size_t classIndex;
        size_t firstStaged;
    };
    // The keys of a class by their place in its last record.
    struct ClassKeys {
        quint32 name;
        std::vector<quint32> keys;
    };

    static bool sameKey(const QString& known, const QString& key)
    {
        // The same literal, most of the time.
        return (known.constData() == key.constData() && known.size() == key.size()) || known == key;
    }
    quint32 intern(const QString& key)
    {
        if (const auto it = m_keyIndexes.constFind(key); it != m_keyIndexes.constEnd())
            return *it;
        m_part.keys.push_back(key);
        const quint32 index = quint32(m_part.keys.size() - 1);
        m_keyIndexes.insert(key, index);
        return index;
    }
    size_t classIndex(const QString& className)
    {
        for (size_t i = 0; i < m_classes.size(); ++i) {
            if (sameKey(m_part.keys[m_classes[i].name], className))
                return i;
        }
        m_classes.push_back({ intern(className), {} });
        return m_classes.size() - 1;
    }
    quint32 keyIndex(const QString& key)
    {
        const Open& open = m_open.back();
        std::vector<quint32>& order = m_classes[open.classIndex].keys;
        const size_t place = m_staged.size() - 1 - open.firstStaged;
        if (place < order.size() && sameKey(m_part.keys[order[place]], key))
            return order[place];
        const quint32 index = intern(key);
        if (place < order.size())
            order[place] = index;
        else
            order.push_back(index);
        return index;
    }
    // Only as deep as the archive may be: the writer fails then too.
    bool tooDeep()
    {
        if (m_depth < KeyedUnarchiver::kMaxDepth)
            return false;
        fail(QStringLiteral("The archived values nest more than %1 levels deep").arg(KeyedUnarchiver::kMaxDepth));
        return true;
    }
    // The records of many objects, claimed here and taken on other
    // threads; false when they are taken here, one after the other.
    bool share(std::span<const ArchivableRef> objects, SnapshotObject* records);
    // Whether the value holds objects; if so, replaced is a copy of it with
    // their records in their place.
    bool replaceObjects(const QVariant& value, QVariant& replaced);
    template <typename Container>
    bool replaceObjects(const Container& container, Container& replaced);

    SnapshotTaking& m_taking;
    const quint32 m_partIndex;
    Data::Part& m_part;
    int m_depth;
    std::vector<Open> m_open;
    std::vector<ClassKeys> m_classes;
    QHash<QString, quint32> m_keyIndexes;
    std::vector<Data::Field> m_staged;
    std::vector<ArchivableRef> m_retained;
};

SnapshotTaking::SnapshotTaking(ArchiveSnapshotBuffers* buffers, int threads)
    : m_spare(buffers ? buffers->m_spare : nullptr)
    , m_data(m_spare ? m_spare->take(&Spare::data) : std::make_unique<Data>())
    , m_objects(m_spare ? m_spare->take(&Spare::taking) : std::make_unique<SharedRecordsByObject>())
    , m_threads(threads > 0 ? size_t(threads) : partsForMachine())
{
    if (m_spare)
        m_objects->reserve(m_spare->lastObjects, m_threads);
}

SnapshotTaking::~SnapshotTaking()
{
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_changed.notify_all();
    for (std::thread& helper : m_helpers)
        helper.join();
    m_objects->clear();
    if (!m_spare)
        return;
    m_spare->give(&Spare::taking, std::move(m_objects));
    if (m_data) { // not taken: failed
        m_data->clear();
        m_spare->give(&Spare::data, std::move(m_data));
    }
}

std::pair<quint32, ArchiveSnapshot::Data::Part*> SnapshotTaking::newPart()
{
    std::lock_guard lock(m_mutex);
    if (m_partsUsed == m_data->parts.size())
        m_data->parts.push_back(std::make_unique<Data::Part>());
    const auto index = quint32(m_partsUsed++);
    return { index, m_data->parts[index].get() };
}

void SnapshotTaking::share(Run run)
{
    {
        std::lock_guard lock(m_mutex);
        m_runs.push_back(std::move(run));
        if (m_helpers.empty()) {
            for (size_t i = 1; i < m_threads; ++i)
                m_helpers.emplace_back([this] { takeRuns(false); });
        }
    }
    m_changed.notify_all();
}

void SnapshotTaking::retain(std::vector<ArchivableRef>& objects)
{
    std::lock_guard lock(m_mutex);
    if (m_retained.empty())
        m_retained.swap(objects);
    else
        m_retained.insert(m_retained.end(), std::make_move_iterator(objects.begin()), std::make_move_iterator(objects.end()));
    objects.clear();
}

void SnapshotTaking::takeRun(Run& run)
{
    std::pair<quint32, Data::Part*> part;
    {
        std::lock_guard lock(m_mutex);
        part = { run.part, m_data->parts[run.part].get() };
    }
    KeyedArchiver::Impl taker(*this, part, run.depth);
    for (const auto& [object, record] : run.objects)
        taker.encodeClaimed(object, record);
}

void SnapshotTaking::takeRuns(bool waitForAll)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] {
            return !m_runs.empty() || m_finished || (waitForAll && m_runsTaken == 0);
        });
        if (m_runs.empty())
            return;
        Run run = std::move(m_runs.front());
        m_runs.pop_front();
        ++m_runsTaken;
        lock.unlock();
        takeRun(run);
        run = {};
        lock.lock();
        if (--m_runsTaken == 0 && m_runs.empty())
            m_changed.notify_all();
    }
}

Result<ArchiveSnapshot> SnapshotTaking::take(const QVariant& root)
{
    {
        KeyedArchiver::Impl taker(*this, newPart(), 0);
        m_data->root = taker.value(root);
    }
    takeRuns(true);
    {
        std::lock_guard lock(m_mutex);
        m_retained.clear();
        if (!m_error.isEmpty())
            return Result<ArchiveSnapshot>::failure(m_error);
    }
    if (!m_spare)
        return ArchiveSnapshot(std::move(m_data));
    m_spare->lastObjects = m_data->total(&Data::Part::records);
    // Given back, values released, when its last copy is gone.
    std::shared_ptr<Data> shared(m_data.release(), [spare = m_spare](Data* released) {
        std::unique_ptr<Data> owned(released);
        owned->clear();
        spare->give(&Spare::data, std::move(owned));
    });
    return ArchiveSnapshot(std::move(shared));
}

SnapshotObject KeyedArchiver::Impl::object(const ArchivableRef& object)
{
    if (!object || m_taking.failed())
        return {};
    if (tooDeep())
        return {};
    const auto [reference, claimed] = m_taking.objects().findOrClaim(object.get(), [this] {
        m_part.records.emplace_back();
        return Data::objectOf(m_partIndex, m_part.records.size() - 1);
    });
    if (claimed)
        encodeClaimed(object, Data::recordOf(reference));
    return reference;
}

void KeyedArchiver::Impl::encodeClaimed(const ArchivableRef& object, size_t record)
{
    const size_t classOfObject = classIndex(object->archiveClassName());
    m_part.records[record] = { m_classes[classOfObject].name, 0, 0 };
    m_retained.push_back(object);
    m_open.push_back({ classOfObject, m_staged.size() });
    ++m_depth;
    KeyedArchiver archiver(*this);
    object->encode(archiver);
    --m_depth;
    const auto first = m_staged.begin() + qsizetype(m_open.back().firstStaged);
    m_open.pop_back();
    Data::Record& encoded = m_part.records[record];
    encoded.firstField = quint32(m_part.fields.size());
    encoded.fieldCount = quint32(m_staged.end() - first);
    for (auto field = first; field != m_staged.end(); ++field)
        m_part.fields.push_back(*field);
    m_staged.erase(first, m_staged.end());
}

bool KeyedArchiver::Impl::share(std::span<const ArchivableRef> objects, SnapshotObject* records)
{
    if (objects.size() < SnapshotTaking::kSharedAtLeast || !m_taking.shares())
        return false;
    const size_t runs = m_taking.runsFor(objects.size());
    for (size_t run = 0; run < runs; ++run) {
        const auto [partIndex, part] = m_taking.newPart();
        SnapshotTaking::Run taken { partIndex, m_depth, {} };
        for (size_t i = objects.size() * run / runs; i < objects.size() * (run + 1) / runs; ++i) {
            if (!objects[i]) {
                records[i] = {};
                continue;
            }
            const auto [reference, claimed] = m_taking.objects().findOrClaim(objects[i].get(), [&] {
                part->records.emplace_back();
                return Data::objectOf(partIndex, part->records.size() - 1);
            });
            records[i] = reference;
            if (claimed)
                taken.objects.emplace_back(objects[i], Data::recordOf(reference));
        }
        if (!taken.objects.empty())
            m_taking.share(std::move(taken));
    }
    return true;
}

ArchiveSnapshot::Data::Field KeyedArchiver::Impl::objects(std::span<const ArchivableRef> objects)
{
    Data::Field list {};
    if (m_taking.failed() || tooDeep())
        return list;
    BlockTable<SnapshotObject>& lists = m_part.objectLists;
    list.objects.first = quint32(lists.size());
    list.objects.count = quint32(objects.size());
    // Its room first: the objects reached add their own lists after it.
    lists.resize(lists.size() + objects.size());
    ++m_depth;
    std::vector<SnapshotObject> shared(objects.size() < SnapshotTaking::kSharedAtLeast ? 0 : objects.size());
    if (share(objects, shared.data())) {
        for (size_t i = 0; i < objects.size(); ++i)
            lists[list.objects.first + i] = shared[i];
    } else {
        for (size_t i = 0; i < objects.size(); ++i) {
            const SnapshotObject reference = object(objects[i]);
            lists[list.objects.first + i] = reference;
        }
    }
    --m_depth;
    return list;
}

quint32 KeyedArchiver::Impl::objectMap(std::vector<KeyedArchiver::ObjectEntry>& entries)
{
    // In the order of a QVariantMap: by key, the last of equal keys kept.
    const auto byKey = [](const ObjectEntry& a, const ObjectEntry& b) { return a.key < b.key; };
    if (!std::is_sorted(entries.begin(), entries.end(), byKey))
        std::stable_sort(entries.begin(), entries.end(), byKey);
    const auto sameKey = [](const ObjectEntry& a, const ObjectEntry& b) { return a.key == b.key; };
    if (std::adjacent_find(entries.begin(), entries.end(), sameKey) != entries.end()) {
        std::reverse(entries.begin(), entries.end());
        entries.erase(std::unique(entries.begin(), entries.end(), sameKey), entries.end());
        std::reverse(entries.begin(), entries.end());
    }
    Data::ObjectMap map { quint32(m_part.strings.size()), quint32(m_part.objectLists.size()), quint32(entries.size()) };
    if (!m_taking.failed() && !tooDeep()) {
        for (const ObjectEntry& entry : entries)
            m_part.strings.push_back(entry.key);
        // Its room first: the objects reached add their own lists after it.
        BlockTable<SnapshotObject>& lists = m_part.objectLists;
        lists.resize(lists.size() + entries.size());
        ++m_depth;
        std::vector<ArchivableRef> objects;
        std::vector<SnapshotObject> shared;
        if (entries.size() >= SnapshotTaking::kSharedAtLeast && m_taking.shares()) {
            objects.reserve(entries.size());
            for (const ObjectEntry& entry : entries)
                objects.push_back(entry.object);
            shared.resize(entries.size());
        }
        if (share(objects, shared.data())) {
            for (size_t i = 0; i < entries.size(); ++i)
                lists[map.firstObject + i] = shared[i];
        } else {
            for (size_t i = 0; i < entries.size(); ++i) {
                const SnapshotObject reference = object(entries[i].object);
                lists[map.firstObject + i] = reference;
            }
        }
        --m_depth;
    } else {
        map.count = 0;
    }
    return keep(&Data::Part::objectMaps, map);
}

template <typename Container>
bool KeyedArchiver::Impl::replaceObjects(const Container& container, Container& replaced)
{
    if (tooDeep())
        return false;
    bool any = false;
    ++m_depth;
    // A long list of objects (a volume's libraries) is shared out.
    std::vector<SnapshotObject> shared;
    if constexpr (std::is_same_v<Container, QVariantList>) {
        if (size_t(container.size()) >= SnapshotTaking::kSharedAtLeast && m_taking.shares()) {
            std::vector<ArchivableRef> objects;
            objects.reserve(size_t(container.size()));
            for (const QVariant& element : container) {
                if (element.metaType() == QMetaType::fromType<ArchivableRef>())
                    objects.push_back(element.value<ArchivableRef>());
            }
            if (objects.size() == size_t(container.size())) {
                shared.resize(objects.size());
                share(objects, shared.data());
            }
        }
    }
    qsizetype i = 0;
    for (auto it = container.begin(); it != container.end(); ++it, ++i) {
        QVariant element;
        if (!shared.empty())
            element = QVariant::fromValue(shared[size_t(i)]);
        else if (!replaceObjects(heldValue(*it), element))
            continue;
        // Copied only when it holds objects.
        if (!any)
            replaced = container;
        any = true;
        if constexpr (requires { it.key(); })
            replaced[it.key()] = std::move(element);
        else if constexpr (requires { it->second; })
            replaced[i].second = std::move(element);
        else
            replaced[i] = std::move(element);
    }
    --m_depth;
    return any;
}

bool KeyedArchiver::Impl::replaceObjects(const QVariant& value, QVariant& replaced)
{
    if (m_taking.failed())
        return false;
    if (value.metaType() == QMetaType::fromType<ArchivableRef>()) {
        replaced = QVariant::fromValue(object(value.value<ArchivableRef>()));
        return true;
    }
    const auto replace = [&]<typename Container>(const Container& container) {
        Container copy;
        if (!replaceObjects(container, copy))
            return false;
        replaced = QVariant::fromValue(std::move(copy));
        return true;
    };
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
        return replace(*static_cast<const QVariantMap*>(value.constData()));
    case QMetaType::QVariantHash:
        return replace(*static_cast<const QVariantHash*>(value.constData()));
    case QMetaType::QVariantList:
        return replace(*static_cast<const QVariantList*>(value.constData()));
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<ArchiveSet>()) {
        QVariantList copy;
        if (!replaceObjects(static_cast<const ArchiveSet*>(value.constData())->values, copy))
            return false;
        replaced = QVariant::fromValue(ArchiveSet { std::move(copy) });
        return true;
    }
    if (value.metaType() == QMetaType::fromType<ArchiveDictionary>()) {
        ArchiveDictionary copy;
        if (!replaceObjects(static_cast<const ArchiveDictionary*>(value.constData())->entries, copy.entries))
            return false;
        replaced = QVariant::fromValue(std::move(copy));
        return true;
    }
    return false;
}

Result<QByteArray> KeyedArchiver::archivedData(const ArchivableRef& root)
{
    return archivedData(objectVariant(root));
}

Result<QByteArray> KeyedArchiver::archivedData(const QVariant& root)
{
    const Result<ArchiveSnapshot> taken = snapshot(root);
    if (!taken)
        return Result<QByteArray>::failure(taken.error());
    return archivedData(*taken);
}

Result<ArchiveSnapshot> KeyedArchiver::snapshot(const QVariant& root, ArchiveSnapshotBuffers* buffers, int threads)
{
    SnapshotTaking taking(buffers, threads);
    return taking.take(root);
}

Result<QByteArray> KeyedArchiver::archivedData(const ArchiveSnapshot& snapshot,
    const PropertyListLimits& readableWithin, ArchiveWriterBuffers* buffers, const std::atomic<bool>* abandoned,
    int threads)
{
    std::optional<ArchiveWriterBuffers> own;
    ArchiveWriterBuffers& used = buffers ? *buffers : own.emplace();
    QByteArray& bytes = used.m_kept->bytes;
    const Result<quint64> written = writeArchive(snapshot, readableWithin, &used, abandoned, threads,
        [&bytes](quint64 size) -> Result<char*> { return memoryIn(bytes, size); });
    if (!written)
        return Result<QByteArray>::failure(written.error());
    return bytes;
}

Result<quint64> KeyedArchiver::writeArchive(const ArchiveSnapshot& snapshot, const PropertyListLimits& readableWithin,
    ArchiveWriterBuffers* buffers, const std::atomic<bool>* abandoned, int threads, const Memory& memoryFor,
    std::span<char> likelyMemory)
{
    static const ArchiveSnapshot::Data empty;
    std::optional<ArchiveWriterBuffers> own;
    ArchiveWriterBuffers& used = buffers ? *buffers : own.emplace();
    ArchiveWriter writer(snapshot.data() ? *snapshot.data() : empty, *used.m_kept, used.m_expectedBytes, abandoned,
        threads > 0 ? size_t(threads) : partsForMachine(), { likelyMemory.data(), likelyMemory.size() });
    return writer.archive(readableWithin, memoryFor);
}

using Kind = ArchiveSnapshot::Data::Kind;

void KeyedArchiver::encodeObject(const QString& key, const ArchivableRef& object)
{
    const SnapshotObject reference = m_impl.object(object);
    m_impl.add(key, Kind::Object).object = reference.id;
}

void KeyedArchiver::encodeValue(const QString& key, const QVariant& value)
{
    const QVariant taken = m_impl.value(value);
    const quint32 index = m_impl.keep(&ArchiveSnapshot::Data::Part::values, taken);
    m_impl.add(key, Kind::Value).index = index;
}

void KeyedArchiver::encodeString(const QString& key, const QString& value)
{
    const quint32 index = m_impl.keep(&ArchiveSnapshot::Data::Part::strings, value);
    m_impl.add(key, Kind::String).index = index;
}

void KeyedArchiver::encodeInt64(const QString& key, qint64 value)
{
    m_impl.add(key, Kind::Integer).integer = value;
}

void KeyedArchiver::encodeUInt64(const QString& key, quint64 value)
{
    m_impl.add(key, Kind::Unsigned).unsignedInteger = value;
}

void KeyedArchiver::encodeBool(const QString& key, bool value)
{
    m_impl.add(key, Kind::Boolean).boolean = value;
}

void KeyedArchiver::encodeDouble(const QString& key, double value)
{
    m_impl.add(key, Kind::Real).real = value;
}

void KeyedArchiver::encodeDate(const QString& key, const QDateTime& value)
{
    const quint32 index = m_impl.keep(&ArchiveSnapshot::Data::Part::dates, value);
    m_impl.add(key, Kind::Date).index = index;
}

void KeyedArchiver::encodeObjectList(const QString& key, std::span<const ArchivableRef> objects)
{
    const ArchiveSnapshot::Data::Field list = m_impl.objects(objects);
    m_impl.add(key, Kind::Objects).objects = list.objects;
}

void KeyedArchiver::encodeObjectEntries(const QString& key, std::vector<ObjectEntry>& entries)
{
    const quint32 index = m_impl.objectMap(entries);
    m_impl.add(key, Kind::ObjectMap).index = index;
}

void KeyedArchiver::encodeData(const QString& key, const QByteArray& value)
{
    encodeValue(key, value);
}

QChar* KeyedArchiver::textRoom(qsizetype length)
{
    return m_impl.textRoom(size_t(std::max<qsizetype>(length, 0)));
}

void KeyedArchiver::failWithError(const QString& error)
{
    m_impl.fail(error);
}

} // namespace qy::platform
