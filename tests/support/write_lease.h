#pragma once

#include <QFile>
#include <QString>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace qy {

// Holds a write lease on a file: whoever opens it waits until the lease is
// released, as a copy waits on a disk that stopped answering.
class WriteLease {
public:
    explicit WriteLease(const QString& path)
    {
        m_previous = std::signal(SIGIO, SIG_IGN); // the kernel's notice of a waiting opener
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        m_held = m_fd >= 0 && ::fcntl(m_fd, F_SETLEASE, F_WRLCK) == 0;
    }
    ~WriteLease()
    {
        release();
        std::signal(SIGIO, m_previous);
    }
    WriteLease(const WriteLease&) = delete;
    WriteLease& operator=(const WriteLease&) = delete;

    bool held() const { return m_held; }
    // Someone is waiting to open the file: the kernel asks the lease to go.
    bool someoneWaits() const { return m_fd >= 0 && ::fcntl(m_fd, F_GETLEASE) != F_WRLCK; }
    void release()
    {
        if (m_fd >= 0) {
            ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
            ::close(m_fd);
        }
        m_fd = -1;
    }

private:
    int m_fd = -1;
    bool m_held = false;
    void (*m_previous)(int) = SIG_DFL;
};

} // namespace qy
