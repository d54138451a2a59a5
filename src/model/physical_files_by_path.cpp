#include "model/physical_files_by_path.h"

#include <algorithm>

namespace qy {

PhysicalFilesByPath::Match PhysicalFilesByPath::find(const QString& path) const
{
    Match match;
    const QString folded = path.toCaseFolded();
    const auto bucket = m_buckets.constFind(bucketKey(folded));
    if (bucket == m_buckets.cend())
        return match;
    for (const Entry& entry : *bucket) {
        if (entry.path == path)
            return { entry.file, nullptr, QString() };
        if (!match.otherCase && entry.path.toCaseFolded() == folded) {
            match.otherCase = entry.file;
            match.otherCasePath = entry.path;
        }
    }
    return match;
}

void PhysicalFilesByPath::add(const QString& path, const std::shared_ptr<PhysicalExternalFile>& file)
{
    m_buckets[bucketKey(path.toCaseFolded())].push_back({ path, file });
}

void PhysicalFilesByPath::remove(const QString& path, const PhysicalExternalFile& file)
{
    const auto bucket = m_buckets.find(bucketKey(path.toCaseFolded()));
    if (bucket == m_buckets.end())
        return;
    std::erase_if(*bucket, [&](const Entry& entry) { return entry.file.get() == &file && entry.path == path; });
    if (bucket->empty())
        m_buckets.erase(bucket);
}

} // namespace qy
