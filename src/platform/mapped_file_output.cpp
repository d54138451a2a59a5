/*
 * Writes a whole file whose bytes the caller lays out in memory, then flushes it to the disk. The
 * order of calls is expect(), which may be left out, then memory(), then finish(). The first two
 * try to map the file itself; where that cannot be done, memory() hands out a buffer that finish()
 * writes. An output dropped before finish() has its mapping and descriptor released, and the file
 * stays at its path.
 */
#include "platform/mapped_file_output.h"

#include "platform/large_tables.h"
#include "platform/path_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace qy::platform {

namespace {

// File systems whose room taken ahead (fallocate) is all that writing a
// mapped page of it needs.
bool takesRoomAhead(int fd)
{
    struct statfs system {};
    if (::fstatfs(fd, &system) != 0)
        return false;
    switch (system.f_type) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

MappedFileOutput::MappedFileOutput(QString path) : m_path(std::move(path)) { }

MappedFileOutput::~MappedFileOutput()
{
    close();
}

void MappedFileOutput::close()
{
    if (m_mapped)
        ::munmap(m_mapped, m_mappedSize);
    m_mapped = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Status MappedFileOutput::failure(const char* what, int error) const
{
    return Status::failure(
        QStringLiteral("%1 %2: %3").arg(QLatin1String(what), m_path, QString::fromLocal8Bit(std::strerror(error))));
}

bool MappedFileOutput::open()
{
    // A shared writable mapping needs a descriptor open for reading too. expect() and memory()
    // both come here; the later call keeps the descriptor, so the file is not truncated again.
    if (m_fd < 0)
        m_fd = ::open(pathBytes(m_path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return m_fd >= 0;
}

// A false return with error 0 sends memory() to its own buffer; with an error set, such as ENOSPC,
// memory() fails.
bool MappedFileOutput::map(quint64 size, int& error)
{
    error = 0;
    if (!takesRoomAhead(m_fd))
        return false;
    int result = 0;
    // Besides taking the blocks, this makes the file size bytes long: touching a mapped page
    // beyond the end of a file raises SIGBUS.
    do
        result = ::fallocate(m_fd, 0, 0, off_t(size));
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        error = errno == EOPNOTSUPP ? 0 : errno;
        return false;
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (mapped == MAP_FAILED)
        return false;
    m_mapped = static_cast<char*>(mapped);
    m_mappedSize = size;
    return true;
}

std::span<char> MappedFileOutput::expect(quint64 size)
{
    int error = 0;
    if (size == 0 || m_mapped || !open() || !map(size, error))
        return {};
    return { m_mapped, size_t(size) };
}

Result<char*> MappedFileOutput::memory(quint64 size)
{
    if (!open())
        return Result<char*>::failure(failure("Cannot create", errno).error());
    m_size = size;
    if (m_mapped && size <= m_mappedSize)
        return m_mapped; // the room beyond is cut off when finished
    // After expect() with 300 MB, a request for 280 MB reuses the mapping, while 320 MB comes
    // here. The span from expect() dies with the munmap, so no thread may still be touching it.
    if (m_mapped) {
        // Larger than expected: the pages made ready stay in the file.
        ::munmap(m_mapped, m_mappedSize);
        m_mapped = nullptr;
    }
    int error = 0;
    // fallocate and mmap refuse a length of 0, so an empty file takes the buffer path, where
    // finish() has nothing to write.
    if (size > 0 && map(size, error))
        return m_mapped;
    if (error != 0)
        return Result<char*>::failure(failure("Cannot write", error).error());
    return memoryIn(m_own, size_t(size));
}

Status MappedFileOutput::finish()
{
    if (m_fd < 0)
        return failure("Cannot write", EBADF);
    if (m_mapped) {
        ::munmap(m_mapped, m_mappedSize);
        m_mapped = nullptr;
        if (m_mappedSize > m_size && ::ftruncate(m_fd, off_t(m_size)) != 0)
            return failure("Cannot write", errno);
    } else {
        // In parts, each sent on to the disk as soon as it is written, so
        // that the disk writes the first parts while the next ones are
        // copied and the flush at the end waits for the last part only.
        constexpr qsizetype kPart = qsizetype(16) << 20;
        qsizetype written = 0;
        qsizetype sent = 0;
        while (written < m_own.size()) {
            const ssize_t n = ::write(m_fd, m_own.constData() + written, size_t(std::min(kPart, m_own.size() - written)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return failure("Cannot write", n < 0 ? errno : ENOSPC);
            written += n;
            // A buffer of 40 MiB goes out as 16, 16 and 8. After a short write of 10, the range
            // waits until the next write makes it 26.
            if (written - sent >= kPart || written == m_own.size()) {
                ::sync_file_range(m_fd, sent, written - sent, SYNC_FILE_RANGE_WRITE);
                sent = written;
            }
        }
        m_own = {};
    }
    if (::fsync(m_fd) != 0)
        return failure("Cannot flush", errno);
    // Given up before close(), which on Linux frees the descriptor even when it fails: the
    // destructor must not close that number again, as another thread may have it by then.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        return failure("Cannot close", errno);
    return {};
}

Status writeFileDurably(const QString& path, const QByteArray& data)
{
    MappedFileOutput output(path);
    const Result<char*> memory = output.memory(quint64(data.size()));
    if (!memory)
        return Status::failure(memory.error());
    if (!data.isEmpty())
        std::memcpy(*memory, data.constData(), size_t(data.size()));
    return output.finish();
}

} // namespace qy::platform
