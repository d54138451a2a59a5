#pragma once

#include "model/folder_and_name.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qy {

// What an event keeps of one optimized file whose original is not inside the
// event: what its scan found ("hqIsInternal", "path", "size") and what the
// classification of its external originals last saw ("hqAccessible",
// "originalPath", "originalState"). A key absent from the archived record is
// absent here; a key of another shape is kept as it was read.
struct OptimizedMediaRecord {
    enum class OriginalState : uint8_t { Online, Offline, Missing };

    std::optional<FolderAndName> path;
    std::optional<FolderAndName> originalPath;
    std::optional<uint64_t> size;
    QVariantMap otherKeys;
    std::optional<bool> hqIsInternal;
    std::optional<bool> hqAccessible;
    std::optional<OriginalState> originalState;
    // Set by the classification: accessible, and no original of its name.
    bool withoutOriginal = false;

    static OptimizedMediaRecord fromArchive(const QVariantMap& archived);
    QVariantMap toArchive() const;
    // The "originalState" text ("online", "offline", "missing"; empty when none).
    QString originalStateText() const;

    bool operator==(const OptimizedMediaRecord& other) const = default;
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
    QVariantMap toArchive() const;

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
