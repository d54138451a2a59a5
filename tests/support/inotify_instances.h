#pragma once

#include <QDir>
#include <QFileInfo>

namespace qy::test {

// The inotify instances this process holds open, as the kernel lists them.
inline int inotifyInstances()
{
    int count = 0;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
        count += fd.symLinkTarget().endsWith(QLatin1String("anon_inode:inotify")) ? 1 : 0;
    return count;
}

} // namespace qy::test
