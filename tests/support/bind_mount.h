#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <memory>

#include <sys/mount.h>

namespace qy::test {

// A second mount of a folder (a bind mount), read-only or not, for one test.
// Needs root; unmounted when destroyed, even when the test failed.
class BindMount {
public:
    static std::unique_ptr<BindMount> make(const QString& folder, const QString& at, bool readOnly)
    {
        QDir().mkpath(at);
        const QByteArray source = QFile::encodeName(folder);
        const QByteArray target = QFile::encodeName(at);
        if (::mount(source.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0)
            return nullptr;
        auto made = std::unique_ptr<BindMount>(new BindMount(at));
        if (readOnly
            && ::mount(nullptr, target.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return nullptr;
        return made;
    }

    ~BindMount() { unmount(); }

    const QString& mountPoint() const { return m_point; }
    QString filePath(const QString& relative) const { return QDir(m_point).filePath(relative); }

    bool unmount()
    {
        if (!m_mounted)
            return true;
        if (::umount2(QFile::encodeName(m_point).constData(), MNT_DETACH) != 0)
            return false;
        m_mounted = false;
        return true;
    }

private:
    explicit BindMount(QString at)
        : m_point(std::move(at))
    {
    }

    QString m_point;
    bool m_mounted = true;
};

} // namespace qy::test
