/*
 * Builds the candidate Trash folders as strings and asks MountPath whether the path is one of them
 * or lies below it.
 */
#include "model/trash_paths.h"

#include "model/mount_path.h"

#include <QDir>

#include <unistd.h>

namespace qy {

QString TrashPaths::homeTrash()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/Trash");
}

bool TrashPaths::contains(const QString& path, const QString& volumeMountPoint)
{
    if (MountPath::isAtOrBelow(path, homeTrash()))
        return true;
    if (volumeMountPoint.isEmpty())
        return false;
    const QString uid = QString::number(getuid());
    // The start-up disk's mount point already ends in a slash: for user 1000, "/" gives
    // "/.Trash-1000" and "/mnt/usb" gives "/mnt/usb/.Trash-1000".
    const QString top = volumeMountPoint.endsWith(QLatin1Char('/')) ? volumeMountPoint : volumeMountPoint + QLatin1Char('/');
    return MountPath::isAtOrBelow(path, top + QStringLiteral(".Trash-") + uid)
        || MountPath::isAtOrBelow(path, top + QStringLiteral(".Trash/") + uid);
}

} // namespace qy
