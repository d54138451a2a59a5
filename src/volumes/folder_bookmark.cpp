/*
 * Records a folder as a path below the mount point plus its inode number, writes that as bytes and
 * finds the folder again. resolve goes from cheap to costly: the recorded path, then the children
 * of the nearest folder that still exists, then walks of that folder's tree and of each parent's
 * up to the mount point. The walks may run their visitor on several threads, so they share an
 * atomic budget and a result guarded by a mutex.
 */
#include "volumes/folder_bookmark.h"

#include "model/mount_path.h"
#include "platform/path_bytes.h"
#include "volumes/folder_scanner.h"
#include "volumes/folder_walk.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <sys/stat.h>

namespace qy {

namespace {

const QByteArray kMagic = QByteArrayLiteral("QYFolderBookmark1");

// lstat does not follow a link in the last part of the path, so a symbolic link to the folder is
// no match.
bool isFolderWithInode(const QString& path, uint64_t inode)
{
    struct stat st { };
    return ::lstat(platform::pathBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && uint64_t(st.st_ino) == inode;
}

bool isFolder(const QString& path)
{
    struct stat st { };
    return ::lstat(platform::pathBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

FolderBookmark::FolderBookmark(QString pathFromMountPoint, uint64_t inode)
    : m_path(std::move(pathFromMountPoint))
    , m_inode(inode)
{
}

std::optional<FolderBookmark> FolderBookmark::create(
    const QString& mountPoint, const QString& pathFromMountPoint, QString* error)
{
    const QString path = MountPath::join(mountPoint, pathFromMountPoint);
    struct stat st { };
    int failure = 0;
    if (path.isEmpty())
        failure = ENOENT;
    else if (::lstat(platform::pathBytes(path).constData(), &st) != 0)
        failure = errno;
    else if (!S_ISDIR(st.st_mode))
        failure = ENOTDIR;
    if (failure != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(failure));
        return std::nullopt;
    }
    return FolderBookmark(pathFromMountPoint, uint64_t(st.st_ino));
}

std::optional<FolderBookmark> FolderBookmark::fromData(const QByteArray& data)
{
    // The path comes last and may hold any character.
    const qsizetype first = data.indexOf('\n');
    // The first two line breaks split the data into magic, inode in decimal and path; later ones
    // belong to the path.
    const qsizetype second = first < 0 ? -1 : data.indexOf('\n', first + 1);
    if (second < 0 || data.left(first) != kMagic)
        return std::nullopt;
    bool ok = false;
    const uint64_t inode = data.mid(first + 1, second - first - 1).toULongLong(&ok);
    // An inode of 0 marks an empty bookmark, which resolve refuses.
    if (!ok || inode == 0)
        return std::nullopt;
    return FolderBookmark(QString::fromUtf8(data.mid(second + 1)), inode);
}

QByteArray FolderBookmark::data() const
{
    return kMagic + '\n' + QByteArray::number(qulonglong(m_inode)) + '\n' + m_path.toUtf8();
}

std::optional<FolderBookmark::Resolution> FolderBookmark::resolve(
    const QString& mountPoint, int searchBudget) const
{
    const QString recorded = MountPath::join(mountPoint, m_path);
    if (recorded.isEmpty() || m_inode == 0)
        return std::nullopt;
    if (isFolderWithInode(recorded, m_inode))
        return Resolution { recorded, false };

    // The nearest folder that still exists around the recorded place.
    QString start = QFileInfo(recorded).path();
    // For a recorded /m/a/b/c where a/b is gone too, start goes from /m/a/b up to /m/a.
    while (!isFolder(start) && MountPath::relativeToMountPoint(start, mountPoint) && start != mountPoint)
        start = QFileInfo(start).path();
    if (!MountPath::relativeToMountPoint(start, mountPoint) || !isFolder(start))
        return std::nullopt;

    // A rename in place is the usual case: look at the siblings first.
    const Result<QStringList> siblings = platform::folderEntries(start);
    // These lookups take nothing from the budget, and a failed listing counts as no siblings.
    for (const QString& name : siblings ? *siblings : QStringList()) {
        const QString candidate = start + QLatin1Char('/') + name;
        if (isFolderWithInode(candidate, m_inode))
            return Resolution { candidate, true };
    }

    std::atomic<int> budget = searchBudget;
    std::mutex mutex;
    QString found;
    QString searched; // the subtree already walked, left out of wider walks
    // With start /m/a/b the walks cover /m/a/b, then /m/a without b, then /m without a.
    for (QString root = start;; root = QFileInfo(root).path()) {
        const QByteArray skip = platform::pathBytes(searched);
        FolderWalk::Options options;
        FolderWalk::walk(
            root,
            [&](const FolderWalk::Entry& entry) {
                if (!entry.isFolder())
                    return FolderWalk::Verdict::Skip;
                // The inode from the listing is compared first, so lstat runs only for a
                // candidate. This comes before the bundle test, so that a bundle itself can be
                // found.
                if (entry.inode == m_inode && isFolderWithInode(entry.filePath(), m_inode)) {
                    std::lock_guard lock(mutex);
                    found = entry.filePath();
                    return FolderWalk::Verdict::Stop;
                }
                // One budget serves the walks of all roots, counted in folders seen: with 3, the
                // third that does not match ends the search.
                if (--budget <= 0)
                    return FolderWalk::Verdict::Stop;
                if (FolderScanner::isBundleName(entry.name) || (!skip.isEmpty() && entry.path() == skip))
                    return FolderWalk::Verdict::Skip;
                return FolderWalk::Verdict::Enter;
            },
            options);
        {
            std::lock_guard lock(mutex);
            if (!found.isEmpty())
                return Resolution { found, true };
        }
        if (budget <= 0 || root == mountPoint || QFileInfo(root).path() == root)
            return std::nullopt;
        searched = root;
    }
}

} // namespace qy
