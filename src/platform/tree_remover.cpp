/*
 * Deletes an entry, or a folder with all it holds, by descriptor and name, and can foretell what
 * would block that. removeTree and removeTreeAt hand a parent descriptor to Remover::removeEntry,
 * which examines the entry and, for a folder, calls removeContents; that comes back to removeEntry
 * for the children, so a folder goes after its contents. Errors gather in one report while the
 * walk goes on. removalRefusal takes a similar walk with RemovalCheck but changes nothing and ends
 * at the first obstacle, so its answer holds only for that moment.
 */
#include "platform/tree_remover.h"

#include "platform/path_bytes.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace qy::platform {
namespace {

class Remover {
public:
    explicit Remover(const std::atomic<bool>* stop = nullptr) : m_stop(stop) { }

    RemovalReport report;

    // Counts every failure but keeps only the first text. A child that stays makes the removal of
    // its folder fail too: for a file in a/b that cannot go, the file, b and a each add one to
    // failedEntries, while the message still names the file.
    void fail(const QByteArray& path, int error)
    {
        ++report.failedEntries;
        if (report.firstError.isEmpty())
            report.firstError = QStringLiteral("%1: %2").arg(pathString(path), QString::fromLocal8Bit(std::strerror(error)));
    }

    void failChanged(const QByteArray& path)
    {
        ++report.failedEntries;
        if (report.firstError.isEmpty())
            report.firstError = QStringLiteral("%1: changed while it was removed").arg(pathString(path));
    }

    // Removes `name` inside the open folder `parentFd`; `path` is for
    // messages only. Without device, that of the parent is read when needed.
    void removeEntry(int parentFd, const char* name, const QByteArray& path, std::optional<dev_t> device,
                     std::optional<FileIdentity> expected = std::nullopt)
    {
        struct stat st;
        if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry already gone is what the caller wanted, so ENOENT counts as neither removed
            // nor failed.
            if (errno != ENOENT)
                fail(path, errno);
            return;
        }
        // Compared before anything is touched, and only for the top entry: the recursion passes no
        // identity for children.
        if (expected && FileIdentity::of(st) != *expected) {
            failChanged(path);
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            struct stat parent;
            // If the parent's device cannot be read, device stays empty, compares unequal to
            // st_dev, and the folder is refused rather than entered.
            if (!device && fstat(parentFd, &parent) == 0)
                device = parent.st_dev;
            if (st.st_dev != device) {
                fail(path, EXDEV);
                return;
            }
            if (!removeContents(parentFd, name, path, st))
                return;
            if (unlinkat(parentFd, name, AT_REMOVEDIR) != 0) {
                if (errno != ENOENT)
                    fail(path, errno);
                return;
            }
        } else if (unlinkat(parentFd, name, 0) != 0) {
            if (errno != ENOENT)
                fail(path, errno);
            return;
        }
        ++report.removedEntries;
    }

private:
    // A file the listing named goes at once, as with rm: unlinkat never
    // follows a link and refuses a folder (one swapped in meanwhile), which
    // then takes the examined way. True when the entry is dealt with.
    bool unlinkListedFile(int folderFd, const char* name, const QByteArray& folderPath)
    {
        if (unlinkat(folderFd, name, 0) == 0) {
            ++report.removedEntries;
            return true;
        }
        // Linux answers EISDIR for a folder, POSIX allows EPERM. EPERM can also mean a protected
        // file, which removeEntry then tries once more and reports.
        if (errno == EISDIR || errno == EPERM)
            return false;
        if (errno != ENOENT)
            fail(folderPath + '/' + name, errno);
        return true;
    }

    // False when the folder could not be entered as the one examined.
    bool removeContents(int parentFd, const char* name, const QByteArray& path, const struct stat& examined)
    {
        const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            fail(path, errno);
            return false;
        }
        struct stat st;
        // The name may lead to another folder between the examination and openat, so the opened
        // descriptor itself is compared before any child is touched.
        if (fstat(fd, &st) != 0 || FileIdentity::of(st) != FileIdentity::of(examined)) {
            failChanged(path);
            close(fd);
            return false;
        }
        // From here the stream owns fd and closedir closes it too; only when fdopendir fails must
        // it be closed by hand.
        DIR* dir = fdopendir(fd);
        if (!dir) {
            fail(path, errno);
            close(fd);
            return false;
        }
        // Collect names first: removing while reading a directory stream may skip entries.
        std::string names;
        // Offsets, not pointers, because names may move in memory as it grows. Entries "a" and
        // "bc" are stored as a, NUL, b, c, NUL, with offsets 0 and 2.
        std::vector<std::pair<size_t, unsigned char>> listed; // offset in names, type
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            listed.emplace_back(names.size(), entry->d_type);
            names.append(entry->d_name).push_back('\0');
        }
        for (const auto& [offset, type] : listed) {
            // Read before each listed entry, so a removal already begun is finished first. The
            // false return makes removeEntry keep this folder, whose remaining entries are still
            // inside.
            if (m_stop && m_stop->load()) {
                report.stopped = true;
                closedir(dir);
                return false;
            }
            const char* child = names.data() + offset;
            // Some file systems give no type in the listing (DT_UNKNOWN); such entries, like
            // folders, must be examined by removeEntry first.
            if (type != DT_DIR && type != DT_UNKNOWN && unlinkListedFile(fd, child, path))
                continue;
            removeEntry(fd, child, path + '/' + child, examined.st_dev);
        }
        closedir(dir);
        return true;
    }

    const std::atomic<bool>* m_stop;
};

// Looks through a tree as the remover would go through it, removing nothing.
class RemovalCheck {
public:
    QString why;

    // Whether the entry name of the open folder folderFd, and all inside it, can go.
    bool entryCanGo(int folderFd, const struct statx& folder, const char* name, const QByteArray& path, dev_t device)
    {
        struct statx entry;
        if (statx(folderFd, name, AT_SYMLINK_NOFOLLOW, StatxWanted, &entry) != 0)
            return errno == ENOENT || fail(path, errno);
        if (flaggedToStay(entry))
            return fail(path, EPERM);
        // In a sticky folder only the owner of the entry or of the folder removes it (and root).
        const uid_t self = geteuid();
        if ((folder.stx_mode & S_ISVTX) && self != 0 && entry.stx_uid != self && folder.stx_uid != self)
            return fail(path, EPERM);
        if (!S_ISDIR(entry.stx_mode))
            return true;
        if (makedev(entry.stx_dev_major, entry.stx_dev_minor) != device)
            return fail(path, EXDEV);
        return contentsCanGo(folderFd, name, entry, path, device);
    }

    static constexpr unsigned StatxWanted = STATX_TYPE | STATX_MODE | STATX_UID;

    // The immutable and append-only flags keep an entry, and a folder's entries, in place.
    static bool flaggedToStay(const struct statx& entry)
    {
        // The mask tells which attributes the file system supports, so a flag counts only where
        // both bits are set.
        return (entry.stx_attributes & entry.stx_attributes_mask & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
    }

    bool fail(const QByteArray& path, int error)
    {
        why = QStringLiteral("%1: %2").arg(pathString(path), QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }

private:
    bool contentsCanGo(int parentFd, const char* name, const struct statx& folder, const QByteArray& path, dev_t device)
    {
        const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return fail(path, errno);
        DIR* dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            return fail(path, errno);
        }
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        // Removing an empty folder needs no rights on the folder itself, so write and search
        // rights are asked for only when it holds names. AT_EACCESS tests the effective ids, not
        // the real ones.
        bool canGo = names.empty() || faccessat(parentFd, name, W_OK | X_OK, AT_EACCESS) == 0 || fail(path, errno);
        for (size_t i = 0; canGo && i < names.size(); ++i)
            canGo = entryCanGo(dirfd(dir), folder, names[i].c_str(), path + '/' + names[i].c_str(), device);
        closedir(dir);
        return canGo;
    }
};

} // namespace

QString removalRefusal(const QString& path)
{
    RemovalCheck check;
    const QByteArray native = pathBytes(QFileInfo(path).absoluteFilePath());
    // Split at the last slash: "/home/u/x" gives parent "/home/u" and name "x", while "/x" has its
    // slash at 0 and gets "/" as parent.
    const int slash = native.lastIndexOf('/');
    const QByteArray parent = slash > 0 ? native.left(slash) : QByteArray("/");
    const QByteArray name = native.mid(slash + 1);
    if (name.isEmpty()) {
        check.fail(native, EINVAL);
        return check.why;
    }
    const int parentFd = open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        check.fail(parent, errno);
        return check.why;
    }
    struct statx folder;
    struct statx entry;
    // The parent is tested first, since its flags or missing rights would keep the entry in place
    // whatever the entry is. An entry that does not exist leaves why empty, hence no refusal.
    if (statx(parentFd, "", AT_EMPTY_PATH, RemovalCheck::StatxWanted, &folder) != 0)
        check.fail(parent, errno);
    else if (RemovalCheck::flaggedToStay(folder))
        check.fail(parent, EPERM);
    else if (faccessat(parentFd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        check.fail(parent, errno);
    else if (statx(parentFd, name.constData(), AT_SYMLINK_NOFOLLOW, RemovalCheck::StatxWanted, &entry) == 0)
        check.entryCanGo(parentFd, folder, name.constData(), native,
                         makedev(entry.stx_dev_major, entry.stx_dev_minor));
    else if (errno != ENOENT)
        check.fail(native, errno);
    close(parentFd);
    return check.why;
}

RemovalReport removeTree(const QString& path)
{
    Remover remover;
    const QByteArray native = pathBytes(QFileInfo(path).absoluteFilePath());
    const int slash = native.lastIndexOf('/');
    const QByteArray parent = slash > 0 ? native.left(slash) : QByteArray("/");
    const QByteArray name = native.mid(slash + 1);
    if (name.isEmpty()) {
        remover.fail(native, EINVAL);
        return remover.report;
    }
    const int parentFd = open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        remover.fail(parent, errno);
        return remover.report;
    }
    struct stat st;
    if (fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            remover.fail(native, errno);
    } else {
        remover.removeEntry(parentFd, name.constData(), native, st.st_dev);
    }
    close(parentFd);
    return remover.report;
}

RemovalReport removeTreeAt(int folderFd, const QString& name, const QString& path, std::optional<FileIdentity> expected,
                           const std::atomic<bool>* stop)
{
    Remover remover(stop);
    const QByteArray native = pathBytes(name);
    // The name must be a single component: a slash would let the calls reach beyond folderFd, and
    // ".." would name its parent.
    if (native.isEmpty() || native == "." || native == ".." || native.contains('/')) {
        remover.fail(pathBytes(path), EINVAL);
        return remover.report;
    }
    // No device is given, so that of folderFd is the limit and an entry that is itself a folder on
    // another device is refused. removeTree passes the entry's own device instead, which refuses
    // only such folders below it.
    remover.removeEntry(folderFd, native.constData(), pathBytes(path), std::nullopt, expected);
    return remover.report;
}

} // namespace qy::platform
