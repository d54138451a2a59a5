#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <unordered_map>

namespace qy {

class PhysicalExternalFile;

// A group's files by their paths below the group, found in constant time.
// Paths that differ only in case share one bucket, so that a spelling that
// differs only in case is found as quickly as the same spelling. A bucket is
// keyed by the hash of the case-folded path and holds only the files: their
// paths are read from them, so that no second text of each path is kept.
//
// Not thread safe: the group's lock guards it.
class PhysicalFilesByPath {
public:
    struct Match {
        std::shared_ptr<PhysicalExternalFile> sameSpelling;
        // Set only without a file of the same spelling: the first file whose
        // path differs only in case, and that path.
        std::shared_ptr<PhysicalExternalFile> otherCase;
        QString otherCasePath;
    };

    Match find(const QString& path) const;
    // The file's path is path from now until it is removed under that path.
    void add(const QString& path, const std::shared_ptr<PhysicalExternalFile>& file);
    // Forgets the file under that path (nothing when it is not there).
    void remove(const QString& path, const PhysicalExternalFile& file);
    void clear() { m_buckets.clear(); }

private:
    static size_t bucketKey(const QString& path) { return qHash(path.toCaseFolded()); }

    std::unordered_multimap<size_t, std::shared_ptr<PhysicalExternalFile>> m_buckets;
};

} // namespace qy
