/*
 * Puts data at a path in one step: it is written and flushed to a randomly named file in the
 * target's own folder, then renamed over the target or hard-linked to it. Both public functions
 * share the helper that opens the temporary file and the one that writes, flushes and closes it.
 * System errors travel as errno values and become a message where a function returns.
 */
#include "platform/atomic_file.h"

#include "platform/path_bytes.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy::platform {

namespace {

QString failure(const QString& path, int error)
{
    return QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

// Writes and flushes data to fd, then closes it; the error, or 0.
int writeAndClose(int fd, const QByteArray& data)
{
    int error = 0;
    // A write may take part of the data, so the loop goes on from where it stopped, and an
    // interrupted call is repeated. Empty data skips the loop but is still flushed.
    for (qsizetype written = 0; written < data.size() && !error;) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n > 0)
            written += n;
        else if (n == 0 || errno != EINTR)
            error = n == 0 ? ENOSPC : errno;
    }
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    return error;
}

// A new hidden file beside target, opened for writing; its name in temporary.
int openTemporaryBeside(const QByteArray& target, QByteArray* temporary)
{
    // Rename and link cannot cross file systems, hence the same folder: "/a/b.txt" gives "/a/".
    // Without a slash lastIndexOf is -1, and the folder is empty, meaning the current one.
    const QByteArray folder = target.left(target.lastIndexOf('/') + 1);
    for (;;) {
        *temporary = folder + ".quillory-" + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".tmp";
        const int fd = ::open(temporary->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
}

} // namespace

Status writeFileAtomically(const QString& path, const QByteArray& data)
{
    const QByteArray target = pathBytes(path);
    QByteArray temporary;
    const int fd = openTemporaryBeside(target, &temporary);
    if (fd < 0)
        return Status::failure(failure(path, errno));
    struct stat old;
    // The umask narrowed the 0666 given at creation; fchmod sets the old mode bits exactly.
    if (::stat(target.constData(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    int error = writeAndClose(fd, data);
    if (!error && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporary.constData());
        return Status::failure(failure(path, error));
    }
    return {};
}

Result<FileCreation> createFileExclusively(const QString& path, const QByteArray& data)
{
    const QByteArray target = pathBytes(path);
    QByteArray temporary;
    const int fd = openTemporaryBeside(target, &temporary);
    if (fd < 0)
        return Result<FileCreation>::failure(failure(path, errno));
    int error = writeAndClose(fd, data);
    if (!error && ::link(temporary.constData(), target.constData()) != 0)
        error = errno;
    ::unlink(temporary.constData());
    if (error == EEXIST)
        return FileCreation::AlreadyThere;
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) {
        // No hard links here (FAT, exFAT, some shares).
        const int direct = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (direct < 0)
            return errno == EEXIST ? Result<FileCreation>(FileCreation::AlreadyThere)
                                   : Result<FileCreation>::failure(failure(path, errno));
        // O_EXCL means this call made the file, so a failed write removes its own partial file.
        error = writeAndClose(direct, data);
        if (error)
            ::unlink(target.constData());
    }
    if (error)
        return Result<FileCreation>::failure(failure(path, error));
    return FileCreation::Made;
}

} // namespace qy::platform
