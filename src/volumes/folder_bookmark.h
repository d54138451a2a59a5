#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace qy {

// Finds a folder again after it was renamed or moved on its volume, mounted
// or not, without holding it open (an open descriptor would keep the disk
// from being unmounted). It keeps the folder's path below the mount point and
// its inode number; resolving looks at that path, then among the folders
// around it (the old parent's children, then ever wider trees up to the mount
// point) for a folder with that inode, within a bounded number of folders.
// Inode numbers are stable across renames on the usual Linux file systems,
// not on FAT or exFAT nor on some network shares: there a moved folder is
// simply not found.
class FolderBookmark {
public:
    static constexpr int DefaultSearchBudget = 100000; // folders listed at most

    FolderBookmark() = default;
    FolderBookmark(QString pathFromMountPoint, uint64_t inode);
    // The bookmark of the folder at path below mountPoint, or nothing when it
    // is not a folder there.
    static std::optional<FolderBookmark> create(
        const QString& mountPoint, const QString& pathFromMountPoint, QString* error = nullptr);
    // Reads the data written by data(); nothing when it is not such data.
    static std::optional<FolderBookmark> fromData(const QByteArray& data);
    QByteArray data() const;

    const QString& pathFromMountPoint() const { return m_path; }
    uint64_t inode() const { return m_inode; }

    struct Resolution {
        QString path; // absolute
        bool stale = false; // the folder is no longer where the bookmark says
    };
    // Where the folder is now below mountPoint, or nothing when it cannot be
    // found. Stays on the mount's file system.
    std::optional<Resolution> resolve(
        const QString& mountPoint, int searchBudget = DefaultSearchBudget) const;

private:
    QString m_path;
    uint64_t m_inode = 0;
};

} // namespace qy
