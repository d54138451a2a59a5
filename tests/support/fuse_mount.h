#pragma once

#include "support/run_tool.h"

#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>

namespace qy::test {

// A folder shown at another place by a FUSE file system (bindfs), as a share
// is: what is written in the folder itself goes past the mount, as what
// another machine writes on a share does. Uncached, the mount keeps no facts
// of files: it shows at once what the folder holds; cached, the kernel keeps
// them for bindfs's default second, as a share keeps them a while.
// Unmounted when destroyed.
class FuseMount {
public:
    static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("bindfs")).isEmpty() && QFile::exists(QStringLiteral("/dev/fuse"));
    }
    explicit FuseMount(const QString& folder, bool cached = false)
    {
        QStringList arguments;
        if (!cached)
            arguments << QStringLiteral("-o") << QStringLiteral("attr_timeout=0,entry_timeout=0,negative_timeout=0");
        m_mounted = m_point.isValid() && runTool(QStringLiteral("bindfs"), arguments << folder << m_point.path()) == 0;
    }
    ~FuseMount()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_point.path()).constData(), MNT_DETACH);
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    bool mounted() const { return m_mounted; }
    QString path() const { return m_point.path(); }
    QString filePath(const QString& relative) const { return m_point.filePath(relative); }

private:
    QTemporaryDir m_point;
    bool m_mounted = false;
};

} // namespace qy::test
