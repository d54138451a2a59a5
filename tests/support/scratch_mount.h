#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include "support/run_tool.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace qy::test {

// A real file system mounted in a temporary folder for one test: a tmpfs, or
// an ext4 image on a loop device. Needs root; unmounted when destroyed, even
// when the test failed.
class ScratchMount {
public:
    // Whether this process may mount a tmpfs and a loop-backed ext4 image:
    // root, in a system that lets it (a container may not).
    static bool available()
    {
        static const bool canMount = geteuid() == 0 && tmpfs(QStringLiteral("probe")) != nullptr
            && ext4(QStringLiteral("probe"), QString(), 2) != nullptr;
        return canMount;
    }

    static std::unique_ptr<ScratchMount> tmpfs(const QString& name, bool readOnly = false, int megabytes = 4)
    {
        auto m = std::unique_ptr<ScratchMount>(new ScratchMount(name));
        const unsigned long flags = readOnly ? MS_RDONLY : 0;
        const QByteArray size = "size=" + QByteArray::number(megabytes) + "m";
        if (::mount("tmpfs", QFile::encodeName(m->m_point).constData(), "tmpfs", flags, size.constData()) != 0)
            return nullptr;
        m->m_mounted = true;
        return m;
    }

    // A ramfs: in memory like a tmpfs, but it cannot take room ahead
    // (fallocate) and has no size.
    static std::unique_ptr<ScratchMount> ramfs(const QString& name)
    {
        auto m = std::unique_ptr<ScratchMount>(new ScratchMount(name));
        if (::mount("ramfs", QFile::encodeName(m->m_point).constData(), "ramfs", 0, nullptr) != 0)
            return nullptr;
        m->m_mounted = true;
        return m;
    }

    // An ext4 image with the given label; the same image can be mounted again
    // with remount().
    static std::unique_ptr<ScratchMount> ext4(const QString& name, const QString& label = QString(), int megabytes = 8)
    {
        auto m = std::unique_ptr<ScratchMount>(new ScratchMount(name));
        m->m_image = m->m_dir.filePath(name + QStringLiteral(".img"));
        QStringList args { QStringLiteral("-q"), QStringLiteral("-F") };
        if (!label.isEmpty())
            args << QStringLiteral("-L") << label;
        args << m->m_image << QStringLiteral("%1M").arg(megabytes);
        if (runTool(QStringLiteral("mkfs.ext4"), args) != 0 || !m->mountImage(m->m_point, false))
            return nullptr;
        return m;
    }

    ~ScratchMount() { unmount(); }

    const QString& mountPoint() const { return m_point; }
    QString filePath(const QString& relative) const { return QDir(m_point).filePath(relative); }
    const QString& imagePath() const { return m_image; }
    // A folder of the test beside the mount point, for remounting elsewhere.
    QString scratchFolder(const QString& name) const
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    bool unmount()
    {
        if (!m_mounted)
            return true;
        // A detached mount lingers while anything still holds it; what was
        // written must reach the image before it is mounted again.
        if (const int fd = ::open(QFile::encodeName(m_point).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
        if (::umount2(QFile::encodeName(m_point).constData(), MNT_DETACH) != 0)
            return false;
        m_mounted = false;
        return true;
    }

    // Makes the mounted file system read-only, or writable again, in place.
    bool setReadOnly(bool readOnly)
    {
        return ::mount(nullptr, QFile::encodeName(m_point).constData(), nullptr,
                   MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr)
            == 0;
    }

    // Mounts the image again, at the same or another folder.
    bool remount(const QString& at, bool readOnly = false)
    {
        unmount();
        m_point = at;
        return mountImage(at, readOnly);
    }

private:
    explicit ScratchMount(const QString& name)
    {
        m_point = m_dir.filePath(name);
        QDir().mkpath(m_point);
    }

    bool mountImage(const QString& at, bool readOnly)
    {
        QStringList options { QStringLiteral("-o"), readOnly ? QStringLiteral("loop,ro") : QStringLiteral("loop") };
        if (runTool(QStringLiteral("mount"), options << m_image << at) != 0)
            return false;
        m_mounted = true;
        return true;
    }

    QTemporaryDir m_dir;
    QString m_point;
    QString m_image;
    bool m_mounted = false;
};

} // namespace qy::test
