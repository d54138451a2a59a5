#pragma once

#include <QDir>
#include <QFile>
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

// The inotify watches this process holds, as the kernel lists them.
inline int inotifyWatches()
{
    int count = 0;
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fdinfo")).entryList(QDir::Files)) {
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : info.readAll().split('\n'))
            count += line.startsWith("inotify wd:") ? 1 : 0;
    }
    return count;
}

} // namespace qy::test
