#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

namespace qy {

class PhysicalExternalFile;

// A group's files by their paths below the group, found in constant time.
// Paths that differ only in case share one bucket, so that a spelling that
// differs only in case is found as quickly as the same spelling. A bucket is
// keyed by the hash of the case-folded path, so that no second text of each
// path is kept; paths of other foldings that meet in a bucket are told apart.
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
    void add(const QString& path, const std::shared_ptr<PhysicalExternalFile>& file);
    // Forgets the file under that path (nothing when it is not there).
    void remove(const QString& path, const PhysicalExternalFile& file);
    void clear() { m_buckets.clear(); }

private:
    struct Entry {
        QString path;
        std::shared_ptr<PhysicalExternalFile> file;
    };
    static size_t bucketKey(const QString& folded) { return qHash(folded); }

    QHash<size_t, std::vector<Entry>> m_buckets;
};

} // namespace qy
