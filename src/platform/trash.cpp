/*
 * Moves entries to the desktop trash by renaming them, and answers whether a path has a trash or
 * lies in one. A move first picks the home trash or one at the top of the entry's volume, then
 * writes the info record, renames the entry and checks that the expected file arrived. The record
 * comes before the rename because creating it claims the name, and a failed rename removes it
 * again. The rename works relative to open folder descriptors, so replacing a folder's path
 * meanwhile does not redirect it. Queries pass create as false, and then no folder is made.
 */
#include "platform/trash.h"

#include "platform/mount_table.h"
#include "platform/path_bytes.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qy::platform
{
namespace
{

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray encoded(const QString& path)
{
    return pathBytes(path);
}

bool lstatPath(const QString& path, struct stat& st)
{
    return ::lstat(encoded(path).constData(), &st) == 0;
}

QString dataHome()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG base-directory rules ignore relative values.
    if (xdg.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(xdg);
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.local/share"));
}

QString homeTrash()
{
    return dataHome() + QStringLiteral("/Trash");
}

// The test for a trailing slash matters for the root: "/" and ".Trash" give "/.Trash", not
// "//.Trash".
QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The absolute path with the folders above it resolved; the last component
// is kept as it is (a link stays a link). Missing trailing components are
// kept lexically.
QString resolvedPath(const QString& path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (existing == QLatin1String("/"))
        return existing;
    const QString name = QFileInfo(existing).fileName();
    QString parent = QFileInfo(existing).path();
    QString rest;
    // Climbs to the nearest folder that exists and collects the missing names in rest. With
    // "/mnt/link" leading to "/data", the path "/mnt/link/new/a.txt" leaves rest as "/new" and
    // parent as "/mnt/link", so the result is "/data/new/a.txt". The mid(1) below drops the
    // leading slash that joined adds itself.
    while (parent != QLatin1String("/") && !pathExists(parent)) {
        rest = QLatin1Char('/') + QFileInfo(parent).fileName() + rest;
        parent = QFileInfo(parent).path();
    }
    const QString canonical = canonicalPath(parent);
    return joined(canonical.isEmpty() ? parent : canonical, (rest + QLatin1Char('/') + name).mid(1));
}

// The device of path, or of its nearest existing folder.
bool deviceOf(const QString& path, dev_t& device)
{
    QString current = path;
    struct stat st;
    // lstat reports the device a link lies on, not that of its target, since the link itself is
    // what would be moved. Only a missing entry makes the search climb; any other error, or
    // reaching "/", ends it.
    while (!lstatPath(current, st)) {
        if (errno != ENOENT || current == QLatin1String("/"))
            return false;
        current = QFileInfo(current).path();
    }
    device = st.st_dev;
    return true;
}

// Expects the result of lstat, so a link to a folder does not pass as a folder.
bool isRealFolderOwnedByUs(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

bool makeFolder(const QString& path, mode_t mode)
{
    // An existing entry of any kind counts as success here; opening it with O_DIRECTORY later
    // rejects one that leads to no folder.
    return ::mkdir(encoded(path).constData(), mode) == 0 || errno == EEXIST;
}

// The per-user folder in "$topdir/.Trash" when that folder is usable.
QString sharedTopdirTrash(const QString& topdir, bool create)
{
    const QString shared = joined(topdir, QStringLiteral(".Trash"));
    struct stat st;
    // The shared folder must be a real folder, not a link, and have the sticky bit, which stops
    // users from renaming or deleting each other's folders inside it. The empty result makes
    // topdirTrash turn to ".Trash-<uid>" instead.
    if (!lstatPath(shared, st) || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX))
        return {};
    const QString mine = joined(shared, QString::number(getuid()));
    if (lstatPath(mine, st))
        return isRealFolderOwnedByUs(st) ? mine : QString();
    if (create)
        return ::mkdir(encoded(mine).constData(), 0700) == 0 ? mine : QString();
    // Without create this is a forecast: the folder that would be made, provided that the shared
    // one grants write and search permission.
    return ::access(encoded(shared).constData(), W_OK | X_OK) == 0 ? mine : QString();
}

Result<QString> topdirTrash(const QString& topdir, bool create)
{
    const QString shared = sharedTopdirTrash(topdir, create);
    if (!shared.isEmpty())
        return shared;
    const QString mine = joined(topdir, QStringLiteral(".Trash-%1").arg(getuid()));
    struct stat st;
    // For user 1000 on "/mnt/usb" this is "/mnt/usb/.Trash-1000". If a link, a plain file or
    // another user's folder has that name, the answer is an error, as no further place is tried.
    if (lstatPath(mine, st)) {
        if (!isRealFolderOwnedByUs(st))
            return Result<QString>::failure(QStringLiteral("%1 is not a folder of this user").arg(mine));
        return mine;
    }
    if (create) {
        if (::mkdir(encoded(mine).constData(), 0700) != 0 && errno != EEXIST)
            return Result<QString>::failure(
                QStringLiteral("Cannot create %1: %2").arg(mine, errorText(errno)));
        return mine;
    }
    if (::access(encoded(topdir).constData(), W_OK | X_OK) != 0)
        return Result<QString>::failure(
            QStringLiteral("%1 cannot take a trash folder: %2").arg(topdir, errorText(errno)));
    return mine;
}

// topdir also decides how the original path is recorded: absolute when it is empty, relative to it
// otherwise.
struct TrashLocation {
    QString directory;
    QString topdir; // empty for the home trash
};

// The trash for resolved, an entry on device.
Result<TrashLocation> locate(const QString& resolved, dev_t device, bool create, const MountTable& table)
{
    using R = Result<TrashLocation>;
    const MountEntry* entry = table.entryForPath(resolved);
    if (!entry)
        return R::failure(QStringLiteral("No mount holds %1").arg(resolved));
    if (entry->network)
        return R::failure(QStringLiteral("%1 is on a network volume (%2), which has no trash")
                              .arg(resolved, entry->fsType));
    struct statvfs fs;
    // Either source is enough to refuse: the flag in the table or the live answer of statvfs. When
    // statvfs fails, the table alone decides.
    if (entry->readOnly
        || (::statvfs(encoded(entry->mountPoint).constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY)))
        return R::failure(QStringLiteral("%1 is on a read-only volume").arg(resolved));

    // The home trash takes what a rename can reach: the same device seen
    // through the same mount (a bind mount of the home's disk elsewhere gets
    // a trash of its own).
    dev_t homeDevice = 0;
    // The data home may not exist yet, so its mount is looked up by its resolved path and its
    // device by the nearest existing folder. Equal devices are not enough: Linux refuses a rename
    // between two mounts of one file system with EXDEV, hence the comparison of mount ids.
    const MountEntry* homeEntry = table.entryForPath(resolvedPath(dataHome()));
    if (deviceOf(dataHome(), homeDevice) && homeDevice == device && homeEntry
        && homeEntry->mountId == entry->mountId) {
        const QString trash = homeTrash();
        if (create && (!QDir().mkpath(dataHome()) || !makeFolder(trash, 0700)))
            return R::failure(QStringLiteral("Cannot create %1: %2").arg(trash, errorText(errno)));
        return TrashLocation { trash, {} };
    }

    const QString topdir = entry->mountPoint;
    struct stat st;
    // The trash will be made in this folder, so it must be on the entry's own device. They can
    // differ, for instance for a Btrfs subvolume, which has a device number of its own without
    // being a mount; a rename out of it would fail.
    if (!lstatPath(topdir, st) || st.st_dev != device)
        return R::failure(QStringLiteral("Cannot find the top folder of the volume of %1").arg(resolved));
    Result<QString> trash = topdirTrash(topdir, create);
    if (!trash)
        return R::failure(trash.error());
    return TrashLocation { *trash, topdir };
}

// "name 2.ext", "name 3.ext"... kept short enough for "<name>.trashinfo".
QString candidateName(const QString& name, int attempt)
{
    const QString suffix = QStringLiteral(".trashinfo");
    QString stem = name;
    QString extension;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only a dot after the first character starts an extension: "notes.txt" becomes "notes 2.txt",
    // but ".bashrc" becomes ".bashrc 2". With several dots the last one counts, so "a.tar.gz"
    // becomes "a.tar 2.gz".
    if (dot > 0) {
        stem = name.left(dot);
        extension = name.mid(dot);
    }
    const QString number = attempt > 1 ? QStringLiteral(" %1").arg(attempt) : QString();
    // The limit counts encoded bytes, not characters. With a NAME_MAX of 255, ".trashinfo" takes
    // 10 and leaves 245 for the rest. The stem alone is shortened, so the number and the extension
    // survive.
    while (!stem.isEmpty() && encoded(stem + number + extension + suffix).size() > NAME_MAX)
        stem.chop(1);
    return stem + number + extension;
}

QByteArray trashInfo(const QString& originalPath)
{
    QByteArray info("[Trash Info]\nPath=");
    // The raw bytes of the path are escaped and only slashes are kept beside the unreserved
    // characters: "docs/a b.txt" becomes "docs/a%20b.txt". A line break in a name becomes %0A and
    // so cannot start a new line in the record.
    info += encoded(originalPath).toPercentEncoding("/");
    info += "\nDeletionDate=";
    info += QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
    info += '\n';
    return info;
}

bool writeAll(int fd, const QByteArray& data)
{
    qsizetype written = 0;
    // write may take only part of the data, so each round goes on from where the last one stopped.
    // A call interrupted by a signal before writing anything is repeated.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// A folder of the trash, made when missing and opened without following a
// link; -1 with errno set on failure.
int openTrashFolder(int trashFd, const char* name)
{
    // An existing name is accepted here and judged by openat, which fails when it is a link or no
    // folder.
    if (::mkdirat(trashFd, name, 0700) != 0 && errno != EEXIST)
        return -1;
    return ::openat(trashFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The trash's "files" and "info" folders, held open while an entry moves in.
class OpenTrash {
public:
    ~OpenTrash()
    {
        for (int fd : { files, info })
            if (fd >= 0)
                ::close(fd);
    }
    Status open(const QString& directory)
    {
        const int trashFd = ::open(encoded(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (trashFd < 0)
            return Status::failure(QStringLiteral("Cannot open %1: %2").arg(directory, errorText(errno)));
        files = openTrashFolder(trashFd, "files");
        // Each errno is saved at once because the next calls overwrite it. When just one of the
        // two folders opens, the destructor closes that one.
        const int filesError = errno;
        info = openTrashFolder(trashFd, "info");
        const int infoError = errno;
        ::close(trashFd);
        if (files < 0)
            return Status::failure(QStringLiteral("Cannot open %1/files: %2").arg(directory, errorText(filesError)));
        if (info < 0)
            return Status::failure(QStringLiteral("Cannot open %1/info: %2").arg(directory, errorText(infoError)));
        return {};
    }
    int files = -1;
    int info = -1;
};

// 0 or the error number; never replaces an existing target.
int renameNoReplace(int fromFd, const char* from, int toFd, const char* to)
{
    // The flag makes the check and the rename one step in the kernel, so no other process can take
    // the target name in between.
    if (::renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A file system without RENAME_NOREPLACE: check, then rename.
    struct stat st;
    // The link itself is examined, so even a link whose target is missing counts as a taken name.
    if (::fstatat(toFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(fromFd, from, toFd, to) == 0 ? 0 : errno;
}

bool sameEntry(int folderFd, const char* name, FileIdentity expected, struct stat& st)
{
    return ::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && FileIdentity::of(st) == expected;
}

// Moves the entry name of folderFd to files/<name> after its info record
// exists. The entry must still be the file that was checked, before the
// move and after it: whatever else took its name meanwhile is put back.
Result<QString> moveInto(int folderFd, const QString& name, const QString& resolved, FileIdentity expected,
                         const TrashLocation& location)
{
    using R = Result<QString>;
    OpenTrash trash;
    if (Status opened = trash.open(location.directory); !opened)
        return R::failure(opened.error());
    const QByteArray from = encoded(name);
    // For "/mnt/usb/docs/a.txt" on a volume mounted at "/mnt/usb" the record says "docs/a.txt",
    // which stays right when the volume is mounted elsewhere. The home trash records the absolute
    // path.
    const QString originalPath
        = location.topdir.isEmpty() ? resolved : QDir(location.topdir).relativeFilePath(resolved);
    const QByteArray info = trashInfo(originalPath);
    const QString changed = QStringLiteral("Cannot move %1 to the trash: it changed since it was checked").arg(resolved);
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const QString candidate = candidateName(name, attempt);
        const QByteArray infoName = encoded(candidate + QStringLiteral(".trashinfo"));
        const QByteArray target = encoded(candidate);
        const QString infoPath = joined(joined(location.directory, QStringLiteral("info")), candidate + QStringLiteral(".trashinfo"));
        struct stat st;
        // Repeated for each candidate name, since the entry may be replaced between attempts.
        if (!sameEntry(folderFd, from.constData(), expected, st))
            return R::failure(changed);
        // O_EXCL makes creating the record the claim on the name: of two processes trashing an
        // "a.txt", one gets it and the other sees EEXIST and goes on to "a 2.txt".
        const int fd = ::openat(trash.info, infoName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return R::failure(QStringLiteral("Cannot write %1: %2").arg(infoPath, errorText(errno)));
        }
        const bool written = writeAll(fd, info);
        // Saved before close, which may change errno.
        const int writeError = errno;
        ::close(fd);
        auto dropInfo = [&] { ::unlinkat(trash.info, infoName.constData(), 0); };
        if (!written) {
            dropInfo();
            return R::failure(QStringLiteral("Cannot write %1: %2").arg(infoPath, errorText(writeError)));
        }
        const int renameError = renameNoReplace(folderFd, from.constData(), trash.files, target.constData());
        if (renameError == 0) {
            // A rename acts on a name, not on an open file, so what arrived is compared once more.
            // If a foreign entry cannot be put back, it stays in files and its record is kept with
            // it.
            if (sameEntry(trash.files, target.constData(), expected, st))
                return joined(joined(location.directory, QStringLiteral("files")), candidate);
            // Swapped in between the check and the move: it goes back.
            if (renameNoReplace(trash.files, target.constData(), folderFd, from.constData()) == 0)
                dropInfo();
            return R::failure(changed);
        }
        // The claim is given up before the next attempt or the error, so no record is left without
        // an entry. EEXIST here means that files held this name although info had no record of it.
        dropInfo();
        if (renameError == EEXIST)
            continue;
        if (renameError == EXDEV)
            return R::failure(QStringLiteral("Cannot move %1 to the trash %2: it is on another device")
                                  .arg(resolved, location.directory));
        return R::failure(
            QStringLiteral("Cannot move %1 to the trash: %2").arg(resolved, errorText(renameError)));
    }
    return R::failure(QStringLiteral("No free name for %1 in the trash %2").arg(name, location.directory));
}

Result<QString> moveEntryToTrash(int folderFd, const QString& name, const QString& resolved, FileIdentity expected)
{
    using R = Result<QString>;
    // name is looked up relative to folderFd, so it must be one plain component; a slash or ".."
    // would reach outside that folder.
    if (resolved == QLatin1String("/") || name.isEmpty() || name == QLatin1String("..")
        || name == QLatin1String(".") || name.contains(QLatin1Char('/')))
        return R::failure(QStringLiteral("Cannot move %1 to the trash").arg(resolved));
    Result<MountTable> table = MountTable::read();
    if (!table)
        return R::failure(table.error());
    Result<TrashLocation> location = locate(resolved, expected.device, true, *table);
    if (!location)
        return R::failure(location.error());
    // Both directions matter: a folder that holds the trash cannot be renamed into itself, and an
    // entry already in the trash would only be trashed again.
    if (MountTable::pathIsInside(location->directory, resolved)
        || MountTable::pathIsInside(resolved, location->directory))
        return R::failure(
            QStringLiteral("Cannot move %1 to the trash: it holds or lies in the trash").arg(resolved));
    return moveInto(folderFd, name, resolved, expected, *location);
}

bool isTrashFolderName(const QString& component)
{
    // ".Trash-1000" matches while ".Trash-old" does not. Being static, the expression is built
    // once.
    static const QRegularExpression perUser(QStringLiteral("^\\.Trash-[0-9]+$"));
    return component == QLatin1String(".Trash") || component == QLatin1String(".Trashes")
        || perUser.match(component).hasMatch();
}

} // namespace

Result<QString> trashDirectoryFor(const QString& path, bool create, const MountTable& table)
{
    if (path.isEmpty())
        return Result<QString>::failure(QStringLiteral("No path given"));
    const QString resolved = resolvedPath(path);
    dev_t device = 0;
    // The path itself need not exist; the nearest existing folder above it supplies the device.
    if (!deviceOf(resolved, device))
        return Result<QString>::failure(QStringLiteral("Cannot read %1: %2").arg(resolved, errorText(errno)));
    Result<TrashLocation> location = locate(resolved, device, create, table);
    if (!location)
        return Result<QString>::failure(location.error());
    return location->directory;
}

Result<QString> trashDirectoryFor(const QString& path, bool create)
{
    return trashDirectoryFor(path, create, *MountTable::current());
}

bool hasUsableTrash(const QString& path, const MountTable& table)
{
    return trashDirectoryFor(path, false, table).ok();
}

bool hasUsableTrash(const QString& path)
{
    return trashDirectoryFor(path, false).ok();
}

Result<QString> moveToTrash(const QString& path)
{
    using R = Result<QString>;
    if (path.isEmpty())
        return R::failure(QStringLiteral("No path given"));
    const QString resolved = resolvedPath(path);
    const QString name = QFileInfo(resolved).fileName();
    const int folderFd = ::open(encoded(QFileInfo(resolved).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return R::failure(QStringLiteral("Cannot move %1 to the trash: %2").arg(path, errorText(errno)));
    struct stat st;
    // The identity taken here is what moveInto compares against before and after the rename. The
    // lookup goes through the same descriptor as the rename, so both see the same folder.
    Result<QString> moved = ::fstatat(folderFd, encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        ? moveEntryToTrash(folderFd, name, resolved, FileIdentity::of(st))
        : R::failure(QStringLiteral("Cannot move %1 to the trash: %2").arg(path, errorText(errno)));
    ::close(folderFd);
    return moved;
}

Result<QString> moveToTrashAt(int folderFd, const QString& name, const QString& checkedPath, FileIdentity expected)
{
    // folderFd stays the caller's and is not closed here. checkedPath is cleaned but its links are
    // not resolved; it serves to choose the trash, for the record and in messages, while the entry
    // itself is reached through folderFd and name.
    if (!checkedPath.startsWith(QLatin1Char('/')))
        return Result<QString>::failure(QStringLiteral("Cannot move %1 to the trash: no absolute path").arg(checkedPath));
    return moveEntryToTrash(folderFd, name, QDir::cleanPath(checkedPath), expected);
}

bool isInTrash(const QString& path, const MountTable& table)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    const QString clean = QDir::cleanPath(path);
    const QString home = homeTrash();
    // The home trash may be reached through links, so the path is compared with both its plain and
    // its resolved form.
    const QString canonicalHome = canonicalPath(home);
    if (MountTable::pathIsInside(clean, home)
        || (!canonicalHome.isEmpty() && MountTable::pathIsInside(clean, canonicalHome)))
        return true;
    const QStringList components = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder = QStringLiteral("/");
    // folder is the part before component. For "/mnt/usb/.Trash-1000/files/a.txt" it has grown to
    // "/mnt/usb" when ".Trash-1000" is reached, so the answer is true if that is a mount point.
    // The same name deeper in a volume is an ordinary folder, and the walk goes on.
    for (const QString& component : components) {
        if (isTrashFolderName(component) && table.isMounted(folder))
            return true;
        folder = joined(folder, component);
    }
    return false;
}

bool isInTrash(const QString& path)
{
    return isInTrash(path, *MountTable::current());
}

} // namespace qy::platform
