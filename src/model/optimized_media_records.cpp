/*
 * Keeps records of optimized media in a compact form and converts them from and to archive
 * dictionaries. A record packs its flags and original state into one word of bits, and moves the
 * original path and unrecognised entries to a separate allocation made on first need. The
 * collection is a vector sorted by key, which lookups search by halves. After it is filled, one
 * pass lets records in the same folder share the folder's string.
 */
#include "model/optimized_media_records.h"

#include <algorithm>

namespace qy {

namespace {

const QString kHQIsInternal = QStringLiteral("hqIsInternal");
const QString kPath = QStringLiteral("path");
const QString kSize = QStringLiteral("size");
const QString kHQAccessible = QStringLiteral("hqAccessible");
const QString kOriginalPath = QStringLiteral("originalPath");
const QString kOriginalState = QStringLiteral("originalState");

const QString kOnline = QStringLiteral("online");
const QString kOffline = QStringLiteral("offline");
const QString kMissing = QStringLiteral("missing");

// An unknown word gives nothing, which makes fromArchive keep that entry among the other keys.
std::optional<OptimizedMediaRecord::OriginalState> stateNamed(const QString& text)
{
    using S = OptimizedMediaRecord::OriginalState;
    if (text == kOnline)
        return S::Online;
    if (text == kOffline)
        return S::Offline;
    if (text == kMissing)
        return S::Missing;
    return std::nullopt;
}

// A size as the scan stores it: a whole number that is not negative.
std::optional<uint64_t> sizeOf(const QVariant& value)
{
    // Goes by the stored type, not by what QVariant could convert: the string "12" and the double
    // 12.0 are both turned down.
    switch (value.typeId()) {
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return value.toULongLong();
    case QMetaType::LongLong:
    case QMetaType::Int:
        if (value.toLongLong() >= 0)
            return uint64_t(value.toLongLong());
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

// The rare part has a single owner, so a copy needs a clone of its own.
OptimizedMediaRecord::OptimizedMediaRecord(const OptimizedMediaRecord& other)
    : m_path(other.m_path)
    , m_size(other.m_size)
    , m_rare(other.m_rare ? std::make_unique<Rare>(*other.m_rare) : nullptr)
    , m_bits(other.m_bits)
{
}

OptimizedMediaRecord& OptimizedMediaRecord::operator=(const OptimizedMediaRecord& other)
{
    // The temporary is an rvalue, so this line calls the move assignment, not this operator again.
    // The copy is complete before the record changes.
    if (this != &other)
        *this = OptimizedMediaRecord(other);
    return *this;
}

OptimizedMediaRecord::~OptimizedMediaRecord() = default;

// A known key is taken only with a value of the expected type. Anything else, such as a size of
// -1, goes unchanged into otherKeys, from where toArchive writes it back.
OptimizedMediaRecord OptimizedMediaRecord::fromArchive(const QVariantMap& archived)
{
    OptimizedMediaRecord record;
    for (auto it = archived.cbegin(); it != archived.cend(); ++it) {
        const QString& key = it.key();
        const QVariant& value = it.value();
        const bool isString = value.typeId() == QMetaType::QString;
        const bool isBool = value.typeId() == QMetaType::Bool;
        if (key == kPath && isString)
            record.setPath(value.toString());
        else if (key == kOriginalPath && isString)
            record.setOriginalPath(value.toString());
        else if (key == kSize && sizeOf(value))
            record.setSize(*sizeOf(value));
        else if (key == kHQIsInternal && isBool)
            record.setHQIsInternal(value.toBool());
        else if (key == kHQAccessible && isBool)
            record.setHQAccessible(value.toBool());
        else if (key == kOriginalState && isString && stateNamed(value.toString()))
            record.setOriginalState(stateNamed(value.toString()));
        else
            record.rare().otherKeys.insert(key, value);
    }
    return record;
}

// Without an archiver paths are written as plain text; with one, pathIn decides their form. The
// blocks below must stay in the alphabetical order of their keys, because order() runs only for
// records with other keys.
platform::ArchiveDictionary OptimizedMediaRecord::toArchive(platform::KeyedArchiver* archiver) const
{
    const auto spelt = [archiver](const FolderAndName& path) { return archiver ? path.pathIn(*archiver) : path.path(); };
    // The keys in order, so that only a record with other keys is sorted.
    platform::ArchiveDictionary archived;
    auto& entries = archived.entries;
    entries.reserve(6 + (m_rare ? m_rare->otherKeys.size() : 0));
    if (const auto accessible = hqAccessible())
        entries.emplace_back(kHQAccessible, *accessible);
    if (const auto internal = hqIsInternal())
        entries.emplace_back(kHQIsInternal, *internal);
    if (const FolderAndName* p = originalPath())
        entries.emplace_back(kOriginalPath, spelt(*p));
    if (has(HasOriginalState))
        entries.emplace_back(kOriginalState, originalStateText());
    if (const FolderAndName* p = path())
        entries.emplace_back(kPath, spelt(*p));
    if (const auto s = size())
        entries.emplace_back(kSize, QVariant::fromValue<quint64>(*s));
    // A size read as -1 sits in otherKeys; after setSize(5) the list holds two size entries at
    // this point, the one with 5 first.
    if (m_rare && !m_rare->otherKeys.isEmpty()) {
        // Of a key read in another shape and set since, the value set wins.
        for (auto it = m_rare->otherKeys.cbegin(); it != m_rare->otherKeys.cend(); ++it)
            entries.emplace_back(it.key(), it.value());
        archived.order();
    }
    return archived;
}

// The flag tells a record with an empty path from one that has none.
void OptimizedMediaRecord::setPath(const QString& path)
{
    m_path = FolderAndName(path);
    setFlag(HasPath, true);
}

// The pointer leads into the rare part, so it must not be used after the original path is cleared
// or the record is overwritten.
const FolderAndName* OptimizedMediaRecord::originalPath() const
{
    return m_rare && m_rare->originalPath ? &*m_rare->originalPath : nullptr;
}

void OptimizedMediaRecord::setOriginalPath(const QString& path)
{
    rare().originalPath = FolderAndName(path);
}

// Also frees the rare part once it holds no other keys, so the record does not keep an empty
// allocation.
void OptimizedMediaRecord::clearOriginalPath()
{
    if (!m_rare)
        return;
    m_rare->originalPath.reset();
    dropEmptyRare();
}

void OptimizedMediaRecord::setSize(uint64_t size)
{
    m_size = size;
    setFlag(HasSize, true);
}

// The flag is tested first because cleared state bits alone could not be told from a state
// numbered 0.
std::optional<OptimizedMediaRecord::OriginalState> OptimizedMediaRecord::originalState() const
{
    if (!has(HasOriginalState))
        return std::nullopt;
    return OriginalState((m_bits & StateBits) >> StateShift);
}

// The old state is cleared first, since or-ing 1 onto a stored 2 would give 3. Without a state
// both flag and bits stay zero, which matters to operator== as it compares the bits whole.
void OptimizedMediaRecord::setOriginalState(std::optional<OriginalState> state)
{
    m_bits = uint16_t(m_bits & ~(HasOriginalState | StateBits));
    if (state)
        m_bits = uint16_t(m_bits | HasOriginalState | (uint16_t(*state) << StateShift));
}

QString OptimizedMediaRecord::originalStateText() const
{
    const auto state = originalState();
    if (!state)
        return QString();
    switch (*state) {
    case OriginalState::Online:
        return kOnline;
    case OriginalState::Offline:
        return kOffline;
    case OriginalState::Missing:
        return kMissing;
    }
    return QString();
}

// Two records that both lack a path count as having the same one.
bool OptimizedMediaRecord::hasTheSamePathAs(const OptimizedMediaRecord& other) const
{
    return has(HasPath) == other.has(HasPath) && (!has(HasPath) || m_path == other.m_path);
}

// Takes over the classification bits and the original path, leaving path, size and other keys
// alone. The result is true only when the original path changed; a change in the bits alone still
// returns false.
bool OptimizedMediaRecord::takeClassification(const OptimizedMediaRecord& other)
{
    m_bits = uint16_t((m_bits & ~Classification) | (other.m_bits & Classification));
    const FolderAndName* theirs = other.originalPath();
    const FolderAndName* ours = originalPath();
    if (theirs ? ours && *ours == *theirs : !ours)
        return false;
    if (theirs)
        rare().originalPath = *theirs;
    else
        clearOriginalPath();
    return true;
}

// The first path to bring a folder adds its string to the set, and later paths with an equal
// folder are handed that string. The caller passes the same set for all records that are to share.
void OptimizedMediaRecord::shareFolders(QSet<QString>& folders)
{
    for (FolderAndName* path : { has(HasPath) ? &m_path : nullptr,
             m_rare && m_rare->originalPath ? &*m_rare->originalPath : nullptr }) {
        if (!path)
            continue;
        const auto known = folders.constFind(path->folder());
        if (known != folders.constEnd())
            path->shareFolder(*known);
        else
            folders.insert(path->folder());
    }
}

// Equal bits settle that both sides have the same fields, so path and size are compared only where
// present. A missing rare part equals an empty one, for which the static object stands in.
bool OptimizedMediaRecord::operator==(const OptimizedMediaRecord& other) const
{
    static const Rare none;
    return m_bits == other.m_bits && (!has(HasPath) || m_path == other.m_path)
        && (!has(HasSize) || m_size == other.m_size)
        && (m_rare ? *m_rare : none) == (other.m_rare ? *other.m_rare : none);
}

// Allocates on first use, so code that only reads tests m_rare instead.
OptimizedMediaRecord::Rare& OptimizedMediaRecord::rare()
{
    if (!m_rare)
        m_rare = std::make_unique<Rare>();
    return *m_rare;
}

void OptimizedMediaRecord::dropEmptyRare()
{
    if (m_rare && !m_rare->originalPath && m_rare->otherKeys.isEmpty())
        m_rare.reset();
}

// QMap iterates in ascending key order, which gives the vector the order that find depends on.
OptimizedMediaRecords::OptimizedMediaRecords(const QMap<QString, OptimizedMediaRecord>& records)
{
    m_entries.reserve(size_t(records.size()));
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        m_entries.emplace_back(it.key(), it.value());
    shareFolders();
}

// Entries whose value is not a map are dropped here, unlike odd entries inside a record, which are
// kept.
OptimizedMediaRecords OptimizedMediaRecords::fromArchive(const QVariantMap& archived)
{
    OptimizedMediaRecords records;
    records.m_entries.reserve(size_t(archived.size()));
    for (auto it = archived.cbegin(); it != archived.cend(); ++it) {
        if (it.value().typeId() == QMetaType::QVariantMap)
            records.m_entries.emplace_back(it.key(), OptimizedMediaRecord::fromArchive(it.value().toMap()));
    }
    records.shareFolders();
    return records;
}

platform::ArchiveDictionary OptimizedMediaRecords::toArchive(platform::KeyedArchiver* archiver) const
{
    platform::ArchiveDictionary archived; // in key order already
    archived.entries.reserve(qsizetype(m_entries.size()));
    for (const auto& [key, record] : m_entries)
        archived.entries.emplace_back(key, QVariant::fromValue(record.toArchive(archiver)));
    return archived;
}

const OptimizedMediaRecord* OptimizedMediaRecords::find(const QString& key) const
{
    // The bound is the first key not less than the one sought: among "a" and "c", a search for "b"
    // lands on "c". Hence the second comparison, after the check for the end.
    const auto it = std::ranges::lower_bound(m_entries, key, {}, &Entry::first);
    return it != m_entries.end() && it->first == key ? &it->second : nullptr;
}

OptimizedMediaRecord* OptimizedMediaRecords::find(const QString& key)
{
    // Casting const away is allowed because this overload runs on a non-const collection.
    return const_cast<OptimizedMediaRecord*>(std::as_const(*this).find(key));
}

QStringList OptimizedMediaRecords::keys() const
{
    QStringList keys;
    keys.reserve(qsizetype(m_entries.size()));
    for (const auto& entry : m_entries)
        keys.append(entry.first);
    return keys;
}

// A matching record without a path adds an empty string, so the list has one element for each
// match, in key order.
QStringList OptimizedMediaRecords::pathsWithoutOriginal() const
{
    QStringList paths;
    for (const auto& [key, record] : m_entries) {
        if (record.withoutOriginal())
            paths.append(record.path() ? record.path()->path() : QString());
    }
    return paths;
}

// The set lasts for this pass only, so strings are matched within one collection and not across
// several.
void OptimizedMediaRecords::shareFolders()
{
    QSet<QString> folders;
    for (auto& entry : m_entries)
        entry.second.shareFolders(folders);
}

} // namespace qy
