#include "volumes/external_media_grouping.h"

#include <algorithm>
#include <unordered_set>

namespace qy {

ExternalMediaGrouping::ExternalMediaGrouping(bool grouping)
    : m_grouping(grouping)
{
}

bool ExternalMediaGrouping::belongs(const Key& key, const Reference& reference) const
{
    return m_grouping ? reference.libraryUuid == key.libraryUuid : !reference.libraryUuid.isEmpty();
}

std::vector<ExternalMediaGrouping::Key> ExternalMediaGrouping::keysOf(const File& file) const
{
    std::vector<Key> keys;
    for (const Reference& reference : file.references) {
        if (reference.libraryUuid.isEmpty())
            continue;
        Key key { m_grouping ? reference.libraryUuid : QString(), file.missing };
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(std::move(key));
    }
    return keys;
}

void ExternalMediaGrouping::setFile(const void* file, File contents)
{
    removeFile(file);
    const std::vector<Key> keys = keysOf(contents);
    const Held& held = *m_files.emplace(file, std::move(contents)).first;
    for (const Key& key : keys) {
        m_groups[key].insert(&held);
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
    m_files.erase(found);
}

std::vector<ExternalMediaGrouping::Key> ExternalMediaGrouping::keys() const
{
    std::vector<std::pair<const Held*, Key>> firsts;
    firsts.reserve(m_groups.size());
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
        const File& file = held->second;
        group.totalSize += file.size;
        for (const Reference& reference : file.references) {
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
