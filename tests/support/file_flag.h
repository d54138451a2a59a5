#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qy::test {

// A file or folder given the immutable or append-only flag (as chattr +i or
// +a does) for the life of the object; taken away again when destroyed.
// Needs root and a file system that keeps the flags (ext4).
class FileFlag {
public:
    static constexpr int Immutable = FS_IMMUTABLE_FL;
    static constexpr int AppendOnly = FS_APPEND_FL;

    FileFlag(const QString& path, int flag)
        : m_path(path)
        , m_flag(flag)
    {
        m_set = change(true);
    }
    ~FileFlag()
    {
        if (m_set)
            change(false);
    }
    FileFlag(const FileFlag&) = delete;
    FileFlag& operator=(const FileFlag&) = delete;

    bool set() const { return m_set; }

private:
    bool change(bool on) const
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool changed = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | m_flag : flags & ~m_flag;
        changed = changed && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return changed;
    }

    QString m_path;
    int m_flag;
    bool m_set = false;
};

} // namespace qy::test
