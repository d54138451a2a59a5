/*
 * Splits an absolute path at its mount point and joins the two parts again. Both directions strip
 * trailing slashes and treat a mount at "/" separately, so joining a split path gives it back
 * without trailing slashes.
 */
#include "model/mount_path.h"

#include "foundation/string_helpers.h"

namespace qy {

namespace {

// Stops at one character so that "/" itself is kept.
QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

std::optional<QString> MountPath::relativeToMountPoint(const QString& path, const QString& mountPoint)
{
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')) || !isSubpathOfPath(path, mountPoint, Qt::CaseSensitive))
        return std::nullopt;
    const QString p = withoutTrailingSlashes(path);
    const QString m = withoutTrailingSlashes(mountPoint);
    if (m == QLatin1String("/"))
        return p;
    // With "/mnt/disk1/", "/mnt/disk1/a/" gives "/a"; the mount point itself leaves nothing and
    // becomes "/".
    const QString rest = p.mid(m.size());
    return rest.isEmpty() ? QStringLiteral("/") : rest;
}

QString MountPath::join(const QString& mountPoint, const QString& pathFromMountPoint)
{
    if (mountPoint.isEmpty() || pathFromMountPoint.isEmpty())
        return QString();
    const QString m = withoutTrailingSlashes(mountPoint);
    if (m == QLatin1String("/"))
        return pathFromMountPoint;
    if (pathFromMountPoint == QLatin1String("/"))
        return m;
    if (pathFromMountPoint.startsWith(QLatin1Char('/')))
        return m + pathFromMountPoint;
    return m + QLatin1Char('/') + pathFromMountPoint;
}

} // namespace qy
