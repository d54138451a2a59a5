#include "platform/tree_remover.h"

#include "platform/path_bytes.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
            if (errno != ENOENT)
                fail(path, errno);
            return;
        }
        if (expected && FileIdentity::of(st) != *expected) {
            failChanged(path);
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            struct stat parent;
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
        if (fstat(fd, &st) != 0 || FileIdentity::of(st) != FileIdentity::of(examined)) {
            failChanged(path);
            close(fd);
            return false;
        }
        DIR* dir = fdopendir(fd);
        if (!dir) {
            fail(path, errno);
            close(fd);
            return false;
        }
        // Collect names first: removing while reading a directory stream may skip entries.
        std::string names;
        std::vector<std::pair<size_t, unsigned char>> listed; // offset in names, type
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            listed.emplace_back(names.size(), entry->d_type);
            names.append(entry->d_name).push_back('\0');
        }
        for (const auto& [offset, type] : listed) {
            if (m_stop && m_stop->load()) {
                report.stopped = true;
                closedir(dir);
                return false;
            }
            const char* child = names.data() + offset;
            if (type != DT_DIR && type != DT_UNKNOWN && unlinkListedFile(fd, child, path))
                continue;
            removeEntry(fd, child, path + '/' + child, examined.st_dev);
        }
        closedir(dir);
        return true;
    }

    const std::atomic<bool>* m_stop;
};

} // namespace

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
    if (native.isEmpty() || native == "." || native == ".." || native.contains('/')) {
        remover.fail(pathBytes(path), EINVAL);
        return remover.report;
    }
    remover.removeEntry(folderFd, native.constData(), pathBytes(path), std::nullopt, expected);
    return remover.report;
}

} // namespace qy::platform
