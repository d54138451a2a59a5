#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>

#include <sys/mount.h>

namespace qy::bench {

// A tmpfs mounted at a folder for one run (root), unmounted on every way out.
// The folder holding it must outlive it.
class ScratchTmpfs {
public:
    ScratchTmpfs(const QString& path, const char* options)
        : m_path(path)
    {
        QDir().mkpath(path);
        m_mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options) == 0;
        if (!m_mounted)
            std::printf("cannot mount a tmpfs at %s\n", qPrintable(path));
    }
    ~ScratchTmpfs()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    ScratchTmpfs(const ScratchTmpfs&) = delete;
    ScratchTmpfs& operator=(const ScratchTmpfs&) = delete;

    bool mounted() const { return m_mounted; }

private:
    QString m_path;
    bool m_mounted = false;
};

} // namespace qy::bench
