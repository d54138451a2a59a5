#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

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

// Why this process cannot have the inotify watches a test needs (that many
// folders watched at once), or empty when it can. The kernel counts the
// watches per user and user namespace: where the user's other processes hold
// them, the test would wait for events that never come, and skips instead.
// Asked of the kernel with a watch of each folder, given back at once.
inline QString inotifyWatchesRefused(int needed = 64)
{
    QTemporaryDir folders;
    const int instance = ::inotify_init1(IN_CLOEXEC);
    if (instance < 0)
        return QStringLiteral("no inotify instance can be had (fs.inotify.max_user_instances): %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    QString refused;
    for (int n = 0; n < needed && refused.isEmpty(); ++n) {
        const QString folder = folders.filePath(QString::number(n));
        QDir().mkpath(folder);
        if (::inotify_add_watch(instance, QFile::encodeName(folder).constData(), IN_CREATE) >= 0)
            continue;
        refused = errno == ENOSPC ? QStringLiteral(
                      "no inotify watch can be had: the user's other processes hold all but %1 of those the "
                      "kernel allows the user (fs.inotify.max_user_watches, or user.max_inotify_watches in a "
                      "user namespace), and the test needs %2")
                                        .arg(n)
                                        .arg(needed)
                                  : QStringLiteral("no inotify watch can be had: %1")
                                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ::close(instance);
    return refused;
}

} // namespace qy::test
