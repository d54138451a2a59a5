/*
 * Finds files through a multimap from the hash of the case-folded path. Candidates are compared by
 * the path they hold at that moment, so a file must be removed under its old path before that path
 * changes.
 */
#include "model/physical_files_by_path.h"

#include "model/physical_external_file.h"

namespace qy {

PhysicalFilesByPath::Match PhysicalFilesByPath::find(const QString& path) const
{
    Match match;
    const QString folded = path.toCaseFolded();
    const auto [begin, end] = m_buckets.equal_range(qHash(folded));
    for (auto it = begin; it != end; ++it) {
        const std::shared_ptr<PhysicalExternalFile>& file = it->second;
        if (file->hasPathFromPhysicalGroup(path))
            return { file, nullptr, QString() };
        if (!match.otherCase) {
            const QString other = file->pathFromPhysicalGroup();
            // Different paths can have equal hashes, so the folded texts are compared too:
            // "A/Clip.mov" passes for "a/clip.mov".
            if (other.toCaseFolded() == folded) {
                match.otherCase = file;
                match.otherCasePath = other;
            }
        }
    }
    return match;
}

void PhysicalFilesByPath::add(const QString& path, const std::shared_ptr<PhysicalExternalFile>& file)
{
    m_buckets.emplace(bucketKey(path), file);
}

void PhysicalFilesByPath::remove(const QString& path, const PhysicalExternalFile& file)
{
    const auto [begin, end] = m_buckets.equal_range(bucketKey(path));
    for (auto it = begin; it != end; ++it) {
        if (it->second.get() == &file) {
            // Erasing invalidates the iterator, so the loop must end here.
            m_buckets.erase(it);
            return;
        }
    }
}

} // namespace qy
