/*
 * Reaches folders through open descriptors and examines their entries relative to these, so a path
 * is resolved only once, at the root. openRoot gives the first folder and subfolder walks down
 * from an existing one; each resulting object owns a descriptor of its own and closes it when
 * destroyed. The root's device number is handed down and compared at every step. The stored path
 * strings serve messages and callers, not lookups.
 */
#include "cleaning/contained_folder.h"

#include "platform/path_bytes.h"

#include <QDir>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy {
namespace {

QString errorText(const QString& path, int error)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

// Where the open folder fd really is, or fallback when that cannot be read.
QString realPathOf(int fd, const QString& fallback)
{
    char target[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = readlink(link.constData(), target, sizeof target);
    // readlink adds no terminator and cuts a long target silently, so a completely filled buffer
    // may hold only part of the path and is not used.
    if (length <= 0 || length == sizeof target || target[0] != '/')
        return fallback;
    return platform::pathString(QByteArrayView(target, length));
}

} // namespace

Result<std::shared_ptr<ContainedFolder>> ContainedFolder::openRoot(const QString& path)
{
    using R = Result<std::shared_ptr<ContainedFolder>>;
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return R::failure(QStringLiteral("No absolute folder path given"));
    // Cleaning also removes a trailing slash, which would make the system follow a final symbolic
    // link despite O_NOFOLLOW.
    const QString clean = QDir::cleanPath(path);
    const int fd = open(platform::pathBytes(clean).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return R::failure(errorText(clean, errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        close(fd);
        return R::failure(errorText(clean, error));
    }
    return std::shared_ptr<ContainedFolder>(new ContainedFolder(fd, clean, realPathOf(fd, clean), st.st_dev));
}

ContainedFolder::~ContainedFolder()
{
    close(m_fd);
}

Result<std::shared_ptr<ContainedFolder>> ContainedFolder::subfolder(const QString& relativePath) const
{
    using R = Result<std::shared_ptr<ContainedFolder>>;
    const QStringList components = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The walk closes each descriptor it leaves, so it starts from a duplicate and m_fd stays
    // open. An empty relativePath yields a second object for this same folder.
    int fd = dup(m_fd);
    if (fd < 0)
        return R::failure(errorText(m_path, errno));
    QString path = m_path;
    QString checked = m_checkedPath;
    for (const QString& component : components) {
        // O_NOFOLLOW does not stop "..", which would climb out of the folder.
        if (component == QLatin1String(".") || component == QLatin1String("..")) {
            close(fd);
            return R::failure(QStringLiteral("%1: not a plain path below %2").arg(relativePath, m_path));
        }
        path += QLatin1Char('/') + component;
        checked += QLatin1Char('/') + component;
        // O_NOFOLLOW guards only the last component of a path. Opening "a/b" in one call would
        // follow a link at "a", hence one call per component.
        const int next = openat(fd, platform::pathBytes(component).constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        close(fd);
        if (next < 0) {
            // Absence is a success holding a null pointer, so callers must check the pointer as
            // well as the result.
            if (error == ENOENT)
                return std::shared_ptr<ContainedFolder>();
            if (error == ELOOP)
                return R::failure(QStringLiteral("%1: is a symbolic link").arg(path));
            return R::failure(errorText(path, error));
        }
        struct stat st;
        if (fstat(next, &st) != 0 || st.st_dev != m_device) {
            close(next);
            return R::failure(QStringLiteral("%1: lies on another mount").arg(path));
        }
        fd = next;
    }
    return std::shared_ptr<ContainedFolder>(new ContainedFolder(fd, path, checked, m_device));
}

Result<std::vector<ContainedFolder::Entry>> ContainedFolder::entries() const
{
    using R = Result<std::vector<Entry>>;
    // Opening "." anew gives the listing its own read position and a descriptor that closedir may
    // close; a duplicate of m_fd would share its position.
    const int fd = openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return R::failure(errorText(m_path, errno));
    DIR* dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        close(fd);
        return R::failure(errorText(m_path, error));
    }
    std::vector<Entry> result;
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // must be zero before the call.
    errno = 0;
    while (dirent* item = readdir(dir)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
            continue;
        Entry e;
        if (examine(item->d_name, e))
            result.push_back(std::move(e));
        // A failed examine leaves errno set, which would make a normal end of the listing look
        // like a read error.
        errno = 0;
    }
    const int error = errno;
    closedir(dir);
    if (error != 0)
        return R::failure(errorText(m_path, error));
    return result;
}

bool ContainedFolder::entry(const QString& name, Entry& out) const
{
    if (!examine(platform::pathBytes(name).constData(), out))
        return false;
    // Keeps the caller's own string instead of the one converted back from the path's bytes.
    out.name = name;
    return true;
}

// Leaves out untouched on failure. Type flags and identity come from one fstatat call, so they
// describe the same file; for a link that is the link itself.
bool ContainedFolder::examine(const char* name, Entry& out) const
{
    struct stat st;
    if (fstatat(m_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    out.name = platform::pathString(name);
    out.isLink = S_ISLNK(st.st_mode);
    out.isFolder = S_ISDIR(st.st_mode);
    out.identity = platform::FileIdentity::of(st);
    return true;
}

QString ContainedFolder::filePath(const QString& name) const
{
    return m_path + QLatin1Char('/') + name;
}

} // namespace qy
