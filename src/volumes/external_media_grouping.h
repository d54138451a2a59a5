#pragma once

#include "model/compact_uuid.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qy {

// How a volume's external original files are gathered into the
// external-media group rows of the outline: per library, present and missing
// files apart (grouping), or one group of every present file and one of every
// missing file of the volume. A group's size counts each physical file once,
// however many references of the group share it.
//
// It keeps what each file brings, so that a change to a few files (a
// reference added or dropped, a file gone missing) changes only the groups
// those files are in: the outline's rebuilds read again only the files that
// changed, not the tens of thousands of references of an editor's disk.
class ExternalMediaGrouping {
public:
    // One reference of an event to the file.
    struct Reference {
        std::shared_ptr<void> reference; // the reference object, handed back in its group
        QString libraryUuid; // the library of the reference's event; empty when it has none
    };
    // What one physical file brings to the groups.
    struct File {
        CompactUuid uuid; // orders the files in a group, as the volume lists them
        uint64_t size = 0;
        bool missing = false; // the file was not found on its online volume
        std::vector<Reference> references;
    };
    struct Key {
        QString libraryUuid; // empty for the volume-wide groups
        bool missing = false;
        bool operator==(const Key& other) const = default;
        bool operator<(const Key& other) const
        {
            return std::tie(libraryUuid, missing) < std::tie(other.libraryUuid, other.missing);
        }
    };
    struct Group {
        QString libraryUuid;
        bool missing = false;
        std::vector<std::shared_ptr<void>> references; // by file, each once
        uint64_t totalSize = 0;
    };

    explicit ExternalMediaGrouping(bool grouping);
    bool grouping() const { return m_grouping; }

    // Sets what the file (by its address) brings, replacing what it brought.
    void setFile(const void* file, File contents);
    void removeFile(const void* file);

    // The groups in outline order: with grouping, the present-file groups of
    // the libraries then their missing-file groups; without, the present
    // group then the missing one; each part in the order of its first file.
    // References whose event has no library are in no group.
    std::vector<Key> keys() const;
    // The group of that key; empty when it has no file.
    Group group(const Key& key) const;
    // The groups that gained, lost or changed files since the last call
    // (those emptied too).
    std::set<Key> takeChangedGroups();

private:
    // A reference as kept: its library's identifier as an index in
    // m_libraries (0: none), tens of thousands of them sharing a few texts.
    struct HeldReference {
        std::shared_ptr<void> reference;
        uint32_t library;
    };
    struct HeldFile {
        CompactUuid uuid;
        uint64_t size;
        bool missing;
        std::vector<HeldReference> references;
    };

    uint32_t libraryIndex(const QString& libraryUuid);
    std::vector<Key> keysOf(const HeldFile& file) const;
    bool belongs(const Key& key, const HeldReference& reference) const;

    using Held = std::pair<const void* const, HeldFile>;
    // Files by identifier, then address.
    struct ByIdentifier {
        bool operator()(const Held* a, const Held* b) const
        {
            return a->second.uuid < b->second.uuid || (a->second.uuid == b->second.uuid && a->first < b->first);
        }
    };

    bool m_grouping;
    std::vector<QString> m_libraries { QString() };
    QHash<QString, uint32_t> m_libraryIndices;
    std::unordered_map<const void*, HeldFile> m_files;
    std::map<Key, std::set<const Held*, ByIdentifier>> m_groups; // pointing into m_files
    std::set<Key> m_changed;
};

} // namespace qy
