#include "platform/atomic_file.h"

#include "platform/path_bytes.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy::platform {

Status writeFileAtomically(const QString& path, const QByteArray& data)
{
    const auto failed = [&path](int error) {
        return Status::failure(
            QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
    };
    const QByteArray target = pathBytes(path);
    const QByteArray folder = target.left(target.lastIndexOf('/') + 1);
    QByteArray temporary;
    int fd = -1;
    while (fd < 0) {
        temporary = folder + ".quillory-" + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".tmp";
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return failed(errno);
    }
    struct stat old;
    if (::stat(target.constData(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    int error = 0;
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
    if (!error && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporary.constData());
        return failed(error);
    }
    return {};
}

} // namespace qy::platform
