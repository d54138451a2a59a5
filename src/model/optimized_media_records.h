#pragma once

#include "model/folder_and_name.h"
#include "platform/archivable.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qy {

// What an event keeps of one optimized file whose original is not inside the
// event: what its scan found ("hqIsInternal", "path", "size") and what the
// classification of its external originals last saw ("hqAccessible",
// "originalPath", "originalState"). A key absent from the archived record is
// absent here; a key of another shape is kept as it was read.
//
// An event keeps one for each such file, hundreds of thousands on a large
// disk: the flags and which fields are present share one byte, and what only
// some records have (the original's path, keys of another shape) lives apart.
class OptimizedMediaRecord {
public:
    enum class OriginalState : uint8_t { Online, Offline, Missing };

    OptimizedMediaRecord() = default;
    OptimizedMediaRecord(const OptimizedMediaRecord& other);
    OptimizedMediaRecord& operator=(const OptimizedMediaRecord& other);
    OptimizedMediaRecord(OptimizedMediaRecord&&) noexcept = default;
    OptimizedMediaRecord& operator=(OptimizedMediaRecord&&) noexcept = default;
    ~OptimizedMediaRecord();

    static OptimizedMediaRecord fromArchive(const QVariantMap& archived);
    // Its paths spelt in archiver's memory when given (see
    // KeyedArchiver::text()).
    platform::ArchiveDictionary toArchive(platform::KeyedArchiver* archiver = nullptr) const;

    // The optimized file's path; null when the record has none.
    const FolderAndName* path() const { return has(HasPath) ? &m_path : nullptr; }
    void setPath(const QString& path);
    // The path of the original the classification found; null when none.
    const FolderAndName* originalPath() const;
    void setOriginalPath(const QString& path);
    void clearOriginalPath();
    std::optional<uint64_t> size() const { return has(HasSize) ? std::optional(m_size) : std::nullopt; }
    void setSize(uint64_t size);
    std::optional<bool> hqIsInternal() const { return flag(HasHQIsInternal, HQIsInternal); }
    void setHQIsInternal(bool internal) { setFlag(HasHQIsInternal, HQIsInternal, internal); }
    std::optional<bool> hqAccessible() const { return flag(HasHQAccessible, HQAccessible); }
    void setHQAccessible(bool accessible) { setFlag(HasHQAccessible, HQAccessible, accessible); }
    std::optional<OriginalState> originalState() const;
    void setOriginalState(std::optional<OriginalState> state);
    // The "originalState" text ("online", "offline", "missing"; empty when none).
    QString originalStateText() const;
    // Set by the classification: accessible, and no original of its name.
    bool withoutOriginal() const { return has(WithoutOriginal); }
    void setWithoutOriginal(bool without) { setFlag(WithoutOriginal, without); }

    // Whether both have the same optimized file's path, or both none.
    bool hasTheSamePathAs(const OptimizedMediaRecord& other) const;
    // Takes what the classification saw from other ("hqAccessible",
    // "originalPath", "originalState", withoutOriginal); answers whether the
    // original's path changed.
    bool takeClassification(const OptimizedMediaRecord& other);

    // Gives its paths the text of an equal folder already in folders, or
    // adds theirs there.
    void shareFolders(QSet<QString>& folders);

    bool operator==(const OptimizedMediaRecord& other) const;

private:
    enum Bit : uint16_t {
        HasPath = 1 << 0,
        HasSize = 1 << 1,
        HasHQIsInternal = 1 << 2,
        HQIsInternal = 1 << 3,
        HasHQAccessible = 1 << 4,
        HQAccessible = 1 << 5,
        HasOriginalState = 1 << 6,
        WithoutOriginal = 1 << 7,
        // The original state's value, in two bits.
        StateShift = 8,
        StateBits = 3 << StateShift,
        Classification = HasHQAccessible | HQAccessible | WithoutOriginal | HasOriginalState | StateBits,
    };
    // What few records have.
    struct Rare {
        std::optional<FolderAndName> originalPath;
        QVariantMap otherKeys;
        bool operator==(const Rare& other) const = default;
    };

    bool has(uint16_t bit) const { return (m_bits & bit) != 0; }
    void setFlag(uint16_t bit, bool on) { m_bits = on ? uint16_t(m_bits | bit) : uint16_t(m_bits & ~bit); }
    std::optional<bool> flag(uint16_t present, uint16_t value) const
    {
        return has(present) ? std::optional(has(value)) : std::nullopt;
    }
    void setFlag(uint16_t present, uint16_t value, bool on)
    {
        setFlag(present, true);
        setFlag(value, on);
    }
    Rare& rare();
    // Drops the rare part once it holds nothing.
    void dropEmptyRare();

    FolderAndName m_path;
    uint64_t m_size = 0;
    std::unique_ptr<Rare> m_rare;
    uint16_t m_bits = 0;
};

// An event's optimized-media records by key (the file's name without its
// extension, or its whole name where two files share that), in key order,
// in one block, with the folders of their paths shared.
class OptimizedMediaRecords {
public:
    using Entry = std::pair<QString, OptimizedMediaRecord>;

    OptimizedMediaRecords() = default;
    explicit OptimizedMediaRecords(const QMap<QString, OptimizedMediaRecord>& records);
    // The archived dictionary of records; values that are no dictionaries are left out.
    static OptimizedMediaRecords fromArchive(const QVariantMap& archived);
    platform::ArchiveDictionary toArchive(platform::KeyedArchiver* archiver = nullptr) const;

    const OptimizedMediaRecord* find(const QString& key) const;
    OptimizedMediaRecord* find(const QString& key);
    QStringList keys() const;
    // The paths of the records the classification found without an original, in key order.
    QStringList pathsWithoutOriginal() const;

    bool isEmpty() const { return m_entries.empty(); }
    size_t size() const { return m_entries.size(); }
    std::vector<Entry>::const_iterator begin() const { return m_entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return m_entries.end(); }
    std::vector<Entry>::iterator begin() { return m_entries.begin(); }
    std::vector<Entry>::iterator end() { return m_entries.end(); }

    // Gives the paths of one folder the same text of it.
    void shareFolders();

    bool operator==(const OptimizedMediaRecords& other) const = default;

private:

    std::vector<Entry> m_entries;
};

} // namespace qy
