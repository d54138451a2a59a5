/*
 * Copies one file, link or folder tree by working through directory descriptors, so that each step
 * opens or creates a single name under an already open parent. copy() resets the state, opens both
 * parent folders and hands the root to copyEntry(), which picks a method by file type;
 * copyFolder() calls copyEntry() again for its children. Failures travel back as a Status, while a
 * cancel travels back as a successful Status with m_cancelled set, so callers check both. Back at
 * the top, copy() removes the new tree if the root was created and turns a cancel into a failure.
 */
#include "platform/file_copier.h"

#include "platform/path_bytes.h"
#include "platform/tree_remover.h"

#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qy::platform {
namespace {

// The most that one copyChunk() call moves, and so the most that is copied between two progress
// reports, which are also the points where a cancel is noticed.
constexpr size_t ChunkSize = 4 * 1024 * 1024;

Status describeError(const QByteArray& path, int error)
{
    return Status::failure(QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(error))));
}

// Owns a descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice; -1 means nothing is owned.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) { }
    ~Fd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Extended attributes are copied best-effort: the target may not support them.
void copyXattrs(int from, int to)
{
    // A call with size 0 only asks how much room the list needs; the second call fills the buffer.
    const ssize_t listSize = flistxattr(from, nullptr, 0);
    if (listSize <= 0)
        return;
    QByteArray names(listSize, '\0');
    const ssize_t got = flistxattr(from, names.data(), size_t(names.size()));
    if (got <= 0)
        return;
    // The list holds names that each end in a null byte: "user.a\0user.b\0" splits into "user.a",
    // "user.b" and an empty part, which is skipped.
    for (const QByteArray& name : names.left(got).split('\0')) {
        if (name.isEmpty())
            continue;
        const ssize_t valueSize = fgetxattr(from, name.constData(), nullptr, 0);
        if (valueSize < 0)
            continue;
        QByteArray value(valueSize, '\0');
        const ssize_t read = fgetxattr(from, name.constData(), value.data(), size_t(value.size()));
        if (read >= 0)
            fsetxattr(to, name.constData(), value.constData(), size_t(read), 0);
    }
}

// The order matters: attributes go first, while the new entry still has its private, writable
// mode, because a read-only mode such as 0444 can block setting them. The owner comes before the
// mode because changing the owner can clear the set-user-ID and set-group-ID bits. Failures are
// ignored, as an ordinary user may not give files away.
void copyMetadata(int from, int to, const struct stat& st)
{
    copyXattrs(from, to);
    [[maybe_unused]] const int owned = fchown(to, st.st_uid, st.st_gid);
    fchmod(to, st.st_mode & 07777);
    const timespec times[2] = { st.st_atim, st.st_mtim };
    futimens(to, times);
}

// Errors that only the side written to can give.
bool isWriteError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS;
}

// copy_file_range cannot cross some file systems; plain read/write then
// takes over. On failure, writing tells whether the destination failed.
ssize_t copyChunk(int from, int to, size_t length, bool& writing)
{
    // Null offsets make the call use and advance both descriptors' own positions, so the plain
    // read below carries on from the right place.
    const ssize_t n = copy_file_range(from, nullptr, to, nullptr, length, 0);
    if (n >= 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)) {
        writing = n < 0 && isWriteError(errno);
        return n;
    }
    // The fallback moves at most 1 MiB per call, so progress is reported in smaller steps than
    // with copy_file_range.
    QByteArray buffer(qsizetype(std::min<size_t>(length, 1 << 20)), '\0');
    const ssize_t r = read(from, buffer.data(), size_t(buffer.size()));
    writing = false;
    if (r <= 0)
        return r;
    ssize_t written = 0;
    // write() may take only part of the data: of 1000 bytes it may accept 600, and the next turn
    // sends the other 400. All must go out here, because the read position has already moved past
    // them.
    while (written < r) {
        const ssize_t w = write(to, buffer.constData() + written, size_t(r - written));
        if (w < 0) {
            writing = true;
            return -1;
        }
        written += w;
    }
    return r;
}

} // namespace

FileCopier::FileCopier(ProgressCallback progress) : m_callback(std::move(progress)) { }

// Keeps the error number beside the message, so that errorNumber() and the returned Status
// describe the same failure.
Status FileCopier::errorStatus(const QByteArray& path, int error)
{
    m_errorNumber = error;
    return describeError(path, error);
}

// Returns whether to go on. A cancel sticks for the rest of this copy, even if the callback later
// returns true.
bool FileCopier::report()
{
    if (m_callback && !m_callback(m_progress))
        m_cancelled = true;
    return !m_cancelled;
}

Status FileCopier::copy(const QString& from, const QString& to)
{
    m_progress = {};
    m_cancelled = false;
    m_errorNumber = 0;
    const QFileInfo fromInfo(from);
    const QFileInfo toInfo(to);
    const QByteArray fromPath = platform::pathBytes(fromInfo.absoluteFilePath());
    const QByteArray toPath = platform::pathBytes(toInfo.absoluteFilePath());
    // The added slash limits the match to whole names: copying /a to /a/b is refused, while /a to
    // /ab is allowed.
    if (toPath == fromPath || toPath.startsWith(fromPath + '/')) {
        m_errorNumber = EINVAL;
        return Status::failure(QStringLiteral("%1: cannot copy a folder into itself").arg(to));
    }

    const QByteArray fromFolder = platform::pathBytes(fromInfo.absolutePath());
    const QByteArray toFolder = platform::pathBytes(toInfo.absolutePath());
    Fd fromParent(open(fromFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fromParent.valid())
        return errorStatus(fromFolder, errno);
    Fd toParent(open(toFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!toParent.valid())
        return errorStatus(toFolder, errno);

    // toParent stays open until copy() returns, so no folder opened deeper in the tree can get the
    // same descriptor number. noteCreated() relies on that.
    m_rootParent = toParent.get();
    m_rootCreated = false;
    const Status status = copyEntry(fromParent.get(), platform::pathBytes(fromInfo.fileName()), toParent.get(),
                                    platform::pathBytes(toInfo.fileName()), { fromPath, toPath });
    if (status.ok() && !m_cancelled)
        return status;
    // Only what this copy created is removed: never a destination that was there before.
    if (m_rootCreated)
        removeTree(toInfo.absoluteFilePath());
    return status.ok() ? Status::failure(QStringLiteral("%1: copy cancelled").arg(from)) : status;
}

// Called right after an entry is created. Only the root has m_rootParent as its parent; nested
// entries need no note, since removing the root takes them along.
void FileCopier::noteCreated(int toParent)
{
    if (toParent == m_rootParent)
        m_rootCreated = true;
}

Status FileCopier::copyEntry(int fromParent, const QByteArray& fromName, int toParent, const QByteArray& toName,
                             const Paths& paths)
{
    struct stat st;
    // Looks at the link itself, not its target, so a link to a folder goes to copyLink() and is
    // not descended into.
    if (fstatat(fromParent, fromName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errorStatus(paths.from, errno);
    if (S_ISDIR(st.st_mode))
        return copyFolder(fromParent, fromName, toParent, toName, st, paths);
    if (S_ISLNK(st.st_mode))
        return copyLink(fromParent, fromName, toParent, toName, st, paths);
    if (S_ISREG(st.st_mode))
        return copyFile(fromParent, fromName, toParent, toName, st, paths);
    // Sockets, pipes and device nodes have no content worth copying.
    return {};
}

Status FileCopier::copyFile(int fromParent, const QByteArray& fromName, int toParent, const QByteArray& toName,
                            const struct stat& st, const Paths& paths)
{
    Fd from(openat(fromParent, fromName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!from.valid())
        return errorStatus(paths.from, errno);
    // O_EXCL makes an existing destination fail here, before noteCreated(), so the cleanup leaves
    // it alone. Mode 0600 keeps the content private until copyMetadata() sets the real mode.
    Fd to(openat(toParent, toName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to.valid())
        return errorStatus(paths.to, errno);
    noteCreated(toParent);
    m_progress.currentFileBytes = 0;
    for (;;) {
        bool writing = false;
        const ssize_t n = copyChunk(from.get(), to.get(), ChunkSize, writing);
        if (n < 0)
            return errorStatus(writing ? paths.to : paths.from, errno);
        if (n == 0)
            break;
        m_progress.currentFileBytes += n;
        if (!report())
            return {};
    }
    // Done after the last write, which would otherwise replace the copied modification time.
    copyMetadata(from.get(), to.get(), st);
    // The bytes move from one counter to the other, so totalBytes() stays level: 100 finished and
    // 50 current become 150 and 0.
    m_progress.finishedBytes += m_progress.currentFileBytes;
    m_progress.currentFileBytes = 0;
    ++m_progress.finishedFiles;
    // The answer can be ignored here: a cancel stays in m_cancelled, which copyFolder() and copy()
    // check.
    report();
    return {};
}

Status FileCopier::copyFolder(int fromParent, const QByteArray& fromName, int toParent, const QByteArray& toName,
                              const struct stat& st, const Paths& paths)
{
    Fd from(openat(fromParent, fromName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from.valid())
        return errorStatus(paths.from, errno);
    // An existing folder is an error, not merged into. Mode 0700 lets the children be created even
    // when the source folder is read-only, say 0555; its own mode follows at the end.
    if (mkdirat(toParent, toName.constData(), 0700) != 0)
        return errorStatus(paths.to, errno);
    noteCreated(toParent);
    Fd to(openat(toParent, toName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!to.valid())
        return errorStatus(paths.to, errno);

    // closedir() closes the descriptor it was given, so it gets a duplicate; from is still needed
    // to open the children.
    DIR* dir = fdopendir(dup(from.get()));
    if (!dir)
        return errorStatus(paths.from, errno);
    // Names are collected first so that the directory stream is closed before descending, which
    // leaves two open descriptors per level.
    QList<QByteArray> names;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    closedir(dir);

    for (const QByteArray& name : names) {
        const Status status
            = copyEntry(from.get(), name, to.get(), name, { paths.from + '/' + name, paths.to + '/' + name });
        if (!status.ok() || m_cancelled)
            return status;
    }
    // Times last, since filling the folder changes them.
    copyMetadata(from.get(), to.get(), st);
    return {};
}

Status FileCopier::copyLink(int fromParent, const QByteArray& fromName, int toParent, const QByteArray& toName,
                            const struct stat& st, const Paths& paths)
{
    // Some links, such as those in /proc, report size 0, hence the PATH_MAX case. Otherwise a
    // target "abc" gets 4 bytes, readlinkat returns 3, and truncating to 3 gives the terminated
    // string symlinkat needs.
    QByteArray target(qsizetype(st.st_size > 0 ? st.st_size + 1 : PATH_MAX), '\0');
    const ssize_t length = readlinkat(fromParent, fromName.constData(), target.data(), size_t(target.size()));
    if (length < 0)
        return errorStatus(paths.from, errno);
    target.truncate(length);
    if (symlinkat(target.constData(), toParent, toName.constData()) != 0)
        return errorStatus(paths.to, errno);
    noteCreated(toParent);
    // Without AT_SYMLINK_NOFOLLOW this call and utimensat would change the file the link points
    // to.
    [[maybe_unused]] const int owned = fchownat(toParent, toName.constData(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    const timespec times[2] = { st.st_atim, st.st_mtim };
    utimensat(toParent, toName.constData(), times, AT_SYMLINK_NOFOLLOW);
    ++m_progress.finishedFiles;
    return {};
}

} // namespace qy::platform
