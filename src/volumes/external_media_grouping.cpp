/*
 * Gathers files into groups by library and missing state, and updates them one file at a time.
 * setFile takes back the file's old contribution through removeFile, stores the new one in m_files
 * and puts a pointer to it in the group of each key from keysOf. Removal computes the same keys
 * again from the stored file, so a stored file must not change while groups point to it. Touched
 * keys gather in m_changed until takeChangedGroups empties it.
 */
#include "volumes/external_media_grouping.h"

#include <algorithm>
#include <unordered_set>

namespace qy {

ExternalMediaGrouping::ExternalMediaGrouping(bool grouping)
    : m_grouping(grouping)
{
}

uint32_t ExternalMediaGrouping::libraryIndex(const QString& libraryUuid)
{
    // Index 0 is the empty text m_libraries starts with, so the first real library gets 1 and the
    // second 2.
    if (libraryUuid.isEmpty())
        return 0;
    const auto found = m_libraryIndices.constFind(libraryUuid);
    if (found != m_libraryIndices.constEnd())
        return *found;
    const auto index = uint32_t(m_libraries.size());
    m_libraries.push_back(libraryUuid);
    m_libraryIndices.insert(libraryUuid, index);
    return index;
}

bool ExternalMediaGrouping::belongs(const Key& key, const HeldReference& reference) const
{
    return m_grouping ? m_libraries[reference.library] == key.libraryUuid : reference.library != 0;
}

std::vector<ExternalMediaGrouping::Key> ExternalMediaGrouping::keysOf(const HeldFile& file) const
{
    std::vector<Key> keys;
    for (const HeldReference& reference : file.references) {
        if (reference.library == 0)
            continue;
        // Without grouping the key's library stays empty, so references to libraries A and B give
        // one key; with grouping they give two.
        Key key { m_grouping ? m_libraries[reference.library] : QString(), file.missing };
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(std::move(key));
    }
    return keys;
}

void ExternalMediaGrouping::setFile(const void* file, File contents)
{
    removeFile(file);
    HeldFile held { std::move(contents.uuid), contents.size, contents.missing, {} };
    held.references.reserve(contents.references.size());
    for (Reference& reference : contents.references)
        held.references.push_back({ std::move(reference.reference), libraryIndex(reference.libraryUuid) });
    const std::vector<Key> keys = keysOf(held);
    // An unordered_map keeps its elements in place when it rehashes, so this address stays good
    // for the groups until the file is erased.
    const Held& placed = *m_files.emplace(file, std::move(held)).first;
    for (const Key& key : keys) {
        m_groups[key].insert(&placed);
        m_changed.insert(key);
    }
}

void ExternalMediaGrouping::removeFile(const void* file)
{
    const auto found = m_files.find(file);
    if (found == m_files.end())
        return;
    for (const Key& key : keysOf(found->second)) {
        const auto group = m_groups.find(key);
        group->second.erase(&*found);
        if (group->second.empty())
            m_groups.erase(group);
        m_changed.insert(key);
    }
    // Erased last: the keys, and the sets' ordering by uuid, are read from this element in the
    // loop above.
    m_files.erase(found);
}

std::vector<ExternalMediaGrouping::Key> ExternalMediaGrouping::keys() const
{
    std::vector<std::pair<const Held*, Key>> firsts;
    firsts.reserve(m_groups.size());
    // removeFile drops a group with its last file, so each set here has a first file to read.
    for (const auto& [key, files] : m_groups)
        firsts.emplace_back(*files.begin(), key);
    std::sort(firsts.begin(), firsts.end(), [](const auto& a, const auto& b) {
        if (a.second.missing != b.second.missing)
            return !a.second.missing;
        if (a.first != b.first)
            return ByIdentifier()(a.first, b.first);
        return a.second < b.second;
    });
    std::vector<Key> keys;
    keys.reserve(firsts.size());
    for (auto& first : firsts)
        keys.push_back(std::move(first.second));
    return keys;
}

ExternalMediaGrouping::Group ExternalMediaGrouping::group(const Key& key) const
{
    Group group { key.libraryUuid, key.missing, {}, 0 };
    const auto found = m_groups.find(key);
    if (found == m_groups.end())
        return group;
    std::unordered_set<const void*> met;
    for (const Held* held : found->second) {
        const HeldFile& file = held->second;
        group.totalSize += file.size;
        for (const HeldReference& reference : file.references) {
            // met spans the whole group, so a reference object brought by two files is listed once
            // while both sizes count.
            if (belongs(key, reference) && met.insert(reference.reference.get()).second)
                group.references.push_back(reference.reference);
        }
    }
    return group;
}

std::set<ExternalMediaGrouping::Key> ExternalMediaGrouping::takeChangedGroups()
{
    return std::exchange(m_changed, {});
}

} // namespace qy
