/*
 * Reads a file into memory, or only checks it, once the open descriptor has proved to be a regular
 * file. Both functions open through RegularFile, which closes the descriptor when it goes out of
 * scope, and the read uses that same descriptor, so a path replaced after the check cannot
 * redirect it. The size from fstat serves to refuse early and to size the first buffer; the limit
 * is applied again to the bytes that arrive.
 */
#include "platform/safe_read.h"

#include "platform/path_bytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy::platform {
namespace {

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

// An open descriptor of path once it is known to be a regular file.
class RegularFile {
public:
    ~RegularFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Status open(const QString& path)
    {
        // With O_NOFOLLOW a link as the last component fails with ELOOP, though links in the
        // folders above are followed. O_NONBLOCK lets a FIFO open at once instead of waiting for a
        // writer, so fstat can reject it.
        fd = ::open(pathBytes(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            // Saved at once, as building the message may change errno.
            const int error = errno;
            if (error == ELOOP)
                return Status::failure(QStringLiteral("Cannot read %1: it is a symbolic link").arg(path));
            if (error == ENXIO)
                return Status::failure(QStringLiteral("Cannot read %1: it is a socket or a device").arg(path));
            return Status::failure(QStringLiteral("Cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
        }
        if (::fstat(fd, &st) != 0)
            return Status::failure(QStringLiteral("Cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        if (!S_ISREG(st.st_mode))
            return Status::failure(QStringLiteral("Cannot read %1: it is %2").arg(path, kindOf(st.st_mode)));
        return {};
    }
    int fd = -1;
    struct stat st {};
};

} // namespace

Result<QByteArray> readRegularFile(const QString& path, qint64 maxBytes)
{
    using R = Result<QByteArray>;
    RegularFile file;
    if (Status opened = file.open(path); !opened)
        return R::failure(opened.error());
    const QString tooLarge = QStringLiteral("Cannot read %1: it is larger than %2 bytes").arg(path).arg(maxBytes);
    if (file.st.st_size > maxBytes)
        return R::failure(tooLarge);
    // Read one byte past the limit so that a file growing meanwhile is caught too.
    QByteArray data(qsizetype(file.st.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        // With maxBytes 10, a 4-byte file gets a 5-byte buffer, and the read that returns 0 ends
        // the loop. If it grows and fills those 5 bytes, the buffer becomes min(11, 4096) = 11;
        // filling that too proves the file too large.
        if (filled == data.size()) {
            if (filled > maxBytes)
                return R::failure(tooLarge);
            data.resize(qMin<qint64>(maxBytes + 1, qMax<qint64>(filled * 2, 4096)));
        }
        const ssize_t n = ::read(file.fd, data.data() + filled, size_t(data.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return R::failure(QStringLiteral("Cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        if (n == 0)
            break;
        filled += n;
    }
    if (filled > maxBytes)
        return R::failure(tooLarge);
    data.truncate(filled);
    return data;
}

Status checkRegularFile(const QString& path)
{
    RegularFile file;
    return file.open(path);
}

} // namespace qy::platform
