/*
 * Stores where a library bundle was as compact JSON and turns that record back into a present
 * path. data() and fromData() mirror each other; resolve() accepts the recorded path only if the
 * inode there still matches, and otherwise lets findInode walk the search folders through open
 * descriptors.
 */
#include "model/library_bookmark.h"

#include "model/bundle_layout.h"
#include "model/mount_path.h"
#include "platform/path_bytes.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy {

namespace {

const QString kVersionKey = QStringLiteral("quilloryBookmark");
constexpr int kVersion = 1;
// Bundles lie a few folders below a source folder; a deeper search would
// cost a walk of the whole disk.
constexpr int kSearchDepth = 6;

bool isBundleName(const char* name)
{
    const QString text = platform::pathString(name);
    return text.endsWith(QLatin1Char('.') + BundleLayout::LibraryExtension);
}

// Takes over fd and closes it on every path: closedir does it after fdopendir succeeded, close
// when it failed.
std::optional<QString> findInode(int fd, const QString& folder, dev_t device, ino_t inode, int depth)
{
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return std::nullopt;
    }
    std::optional<QString> found;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // Some file systems report DT_UNKNOWN; fstatat below settles those entries.
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        struct stat st {};
        // Inode numbers are unique within one device only, so a folder on another one is skipped,
        // which also keeps the walk from crossing mounts.
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != device)
            continue;
        const QString path = folder + QLatin1Char('/') + platform::pathString(name);
        // The name is tested too, as a freed inode number can be given to an unrelated folder.
        if (st.st_ino == inode && isBundleName(name)) {
            found = path;
            break;
        }
        // Depth starts at 0, so the last folders listed have depth 5 and a bundle is found up to
        // six levels below the search folder.
        if (depth + 1 >= kSearchDepth || isBundleName(name))
            continue; // never search inside bundles
        const int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0 && (found = findInode(child, path, device, inode, depth + 1)))
            break;
    }
    closedir(dir);
    return found;
}

} // namespace

QByteArray LibraryBookmark::data() const
{
    QJsonObject object;
    object.insert(kVersionKey, kVersion);
    object.insert(QStringLiteral("volume"), volumeName);
    object.insert(QStringLiteral("path"), pathFromMountPoint);
    // Kept as text: a JSON number read as a double is exact only up to 2^53, and larger inodes
    // would change.
    object.insert(QStringLiteral("inode"), QString::number(inode));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<LibraryBookmark> LibraryBookmark::fromData(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // A missing key reads as 0, so foreign JSON fails here as well.
    if (object.value(kVersionKey).toInt() != kVersion)
        return std::nullopt;
    LibraryBookmark bookmark;
    bookmark.volumeName = object.value(QStringLiteral("volume")).toString();
    bookmark.pathFromMountPoint = object.value(QStringLiteral("path")).toString();
    bool ok = false;
    bookmark.inode = object.value(QStringLiteral("inode")).toString().toULongLong(&ok);
    if (!ok || bookmark.pathFromMountPoint.isEmpty())
        return std::nullopt;
    return bookmark;
}

std::optional<QString> LibraryBookmark::resolve(const QString& mountPoint, const QStringList& searchFolders) const
{
    const QString recorded = MountPath::join(mountPoint, pathFromMountPoint);
    struct stat st {};
    // lstat does not follow links, so a link left at the old place is not taken for the bundle.
    if (!recorded.isEmpty() && lstat(platform::pathBytes(recorded).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_ino == inode)
        return recorded;
    struct stat mount {};
    // Inode 0 stands for none recorded; the mount point supplies the device to search on.
    if (inode == 0 || lstat(platform::pathBytes(mountPoint).constData(), &mount) != 0)
        return std::nullopt;
    for (const QString& folder : searchFolders) {
        const int fd = open(platform::pathBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        QString start = folder;
        // "/Volumes/Media/" loses its slash, and "/" becomes empty, so that appending "/name"
        // gives no double slash.
        while (start.size() > 1 && start.endsWith(QLatin1Char('/')))
            start.chop(1);
        if (const std::optional<QString> found = findInode(fd, start == QLatin1String("/") ? QString() : start,
                                                           mount.st_dev, ino_t(inode), 0))
            return found;
    }
    return std::nullopt;
}

} // namespace qy
