#include "volumes/external_media_grouping.h"

#include <QHash>

#include <unordered_set>
#include <utility>

namespace qy {

std::vector<ExternalMediaGrouping::Group> ExternalMediaGrouping::groups(const std::vector<Reference>& references,
                                                                         bool grouping)
{
    // Present groups first, then missing ones; within each, in the order met.
    std::vector<Group> byState[2];
    QHash<QString, size_t> index[2];
    std::vector<std::unordered_set<const void*>> files[2];
    std::vector<std::unordered_set<const void*>> members[2];
    for (const Reference& ref : references) {
        if (ref.libraryUuid.isEmpty())
            continue;
        const int state = ref.missing ? 1 : 0;
        const QString key = grouping ? ref.libraryUuid : QString();
        auto found = index[state].constFind(key);
        if (found == index[state].constEnd()) {
            found = index[state].insert(key, byState[state].size());
            byState[state].push_back(Group { key, ref.missing, {}, 0 });
            files[state].emplace_back();
            members[state].emplace_back();
        }
        Group& group = byState[state][*found];
        if (!members[state][*found].insert(ref.reference).second)
            continue;
        group.references.push_back(ref.reference);
        if (files[state][*found].insert(ref.physicalFile).second)
            group.totalSize += ref.fileSize;
    }
    std::vector<Group> all = std::move(byState[0]);
    all.insert(all.end(), std::make_move_iterator(byState[1].begin()), std::make_move_iterator(byState[1].end()));
    return all;
}

} // namespace qy
