#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy::test {

// A disk that stopped answering, over one file or folder: a FUSE mount whose
// server never replies, so whoever looks at it (stat, open, unlink) waits in
// the kernel until the mount is given up. Needs root. Given up when
// destroyed: the waiting calls fail and the mount goes.
class UnansweringMount {
public:
    explicit UnansweringMount(const QString& over)
        : m_point(over)
    {
        m_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_fd < 0)
            return;
        const bool folder = QFileInfo(over).isDir();
        const QByteArray options = QStringLiteral("fd=%1,rootmode=%2,user_id=0,group_id=0")
                                       .arg(m_fd)
                                       .arg(folder ? S_IFDIR : S_IFREG, 0, 8)
                                       .toLatin1();
        m_mounted = ::mount("quillory-test", QFile::encodeName(over).constData(), "fuse", 0, options.constData()) == 0;
    }
    ~UnansweringMount() { answerAgain(); }
    UnansweringMount(const UnansweringMount&) = delete;
    UnansweringMount& operator=(const UnansweringMount&) = delete;

    bool mounted() const { return m_mounted; }

    // How many threads of the process wait on a mount of this kind. The
    // application notices a new mount too, and waits on it to describe it.
    static int waiting(pid_t process)
    {
        int threads = 0;
        const QString tasks = QStringLiteral("/proc/%1/task").arg(process);
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile channel(tasks + QLatin1Char('/') + task + QStringLiteral("/wchan"));
            if (channel.open(QIODevice::ReadOnly) && channel.readAll().startsWith("fuse_"))
                ++threads;
        }
        return threads;
    }

    // Waits until the number of threads of the process that wait on such
    // mounts has stayed the same for a while, and answers it.
    static int settledWaiting(pid_t process)
    {
        int last = -1;
        int sameFor = 0;
        for (int step = 0; step < 200 && sameFor < 10; ++step) {
            const int now = waiting(process);
            sameFor = now == last ? sameFor + 1 : 0;
            last = now;
            ::usleep(50'000);
        }
        return last;
    }

    // The calls waiting on the mount fail (as on a disk that was pulled out)
    // and the mount goes.
    void answerAgain()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (m_mounted)
            ::umount2(QFile::encodeName(m_point).constData(), MNT_DETACH);
        m_mounted = false;
    }

private:
    QString m_point;
    int m_fd = -1;
    bool m_mounted = false;
};

} // namespace qy::test
