#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qy::test {

// A mounted disk that stops answering and later answers again: its file
// system is frozen, so that every write to it (a rename among them) waits in
// the kernel until it is thawed, while what is cached still reads. Needs
// root and a file system that can be frozen (ext4). Thawed when destroyed,
// and by itself once the limit has passed, so that a test whose main thread
// waits on the disk fails instead of hanging.
class FrozenDisk {
public:
    explicit FrozenDisk(const QString& mountPoint, std::chrono::seconds limit = std::chrono::seconds(90))
    {
        m_fd = ::open(QFile::encodeName(mountPoint).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0 || ::ioctl(m_fd, FIFREEZE, 0) != 0)
            return;
        m_frozen = true;
        m_watchdog = std::thread([this, limit] {
            std::unique_lock lock(m_mutex);
            if (!m_answered.wait_for(lock, limit, [this] { return !m_frozen; }))
                thawLocked();
        });
    }
    ~FrozenDisk()
    {
        answerAgain();
        if (m_watchdog.joinable())
            m_watchdog.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FrozenDisk(const FrozenDisk&) = delete;
    FrozenDisk& operator=(const FrozenDisk&) = delete;

    bool frozen() const
    {
        std::lock_guard lock(m_mutex);
        return m_frozen;
    }

    // The writes waiting on the disk go on.
    void answerAgain()
    {
        std::lock_guard lock(m_mutex);
        thawLocked();
        m_answered.notify_all();
    }

    // How many threads of this process wait for a frozen disk.
    static int waiting()
    {
        int threads = 0;
        const QString tasks = QStringLiteral("/proc/self/task");
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile channel(tasks + QLatin1Char('/') + task + QStringLiteral("/wchan"));
            if (channel.open(QIODevice::ReadOnly) && channel.readAll().startsWith("percpu_rwsem"))
                ++threads;
        }
        return threads;
    }

private:
    void thawLocked()
    {
        if (m_frozen)
            ::ioctl(m_fd, FITHAW, 0);
        m_frozen = false;
    }

    int m_fd = -1;
    bool m_frozen = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    std::thread m_watchdog;
};

} // namespace qy::test
