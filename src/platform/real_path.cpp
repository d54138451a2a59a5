#include "platform/real_path.h"

#include "platform/mount_table.h"
#include "platform/path_bytes.h"

#include <QDir>
#include <QStringList>

#include <climits>

#include <sys/stat.h>
#include <unistd.h>

namespace qy::platform {

namespace {

bool sameFile(const QString& a, const QString& b)
{
    struct stat first, second;
    return ::stat(pathBytes(a).constData(), &first) == 0 && ::stat(pathBytes(b).constData(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The resolved path through the primary mount of its file system, when that
// mount shows the same file there (another mount inside it may hide it).
QString onPrimaryMount(const QString& resolved)
{
    const auto table = MountTable::current();
    const MountEntry* entry = table->entryForPath(resolved);
    if (!entry || entry->system)
        return resolved;
    const QString primary = table->pathOnPrimary(*entry, resolved);
    if (primary.isEmpty() || primary == resolved || !sameFile(primary, resolved))
        return resolved;
    return primary;
}

// What the link at path holds, as written; empty when path is no link.
QString rawLinkTarget(const QString& path)
{
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(pathBytes(path).constData(), buffer.data(), size_t(buffer.size()));
    if (length <= 0 || length >= buffer.size())
        return {};
    return pathString(buffer.left(length));
}

// The folder that holds path ("/" for a path at the top).
QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Where a link whose target is missing leads (a disk not mounted, a folder
// still to be made), from the real place of its folder; empty for anything
// else.
QString danglingTarget(const QString& path)
{
    const QString target = rawLinkTarget(path);
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(target);
    const QString folder = canonicalPath(folderOf(path));
    return folder.isEmpty() ? QString() : QDir::cleanPath(folder + QLatin1Char('/') + target);
}

// Links followed at most, as the kernel does (a loop of links ends).
constexpr int kMaxLinks = 40;

} // namespace

QString linkTarget(const QString& linkPath)
{
    const QString target = rawLinkTarget(linkPath);
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(target);
    return QDir::cleanPath(folderOf(linkPath) + QLatin1Char('/') + target);
}

QString realPath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return path;
    QString existing = QDir::cleanPath(path);
    QStringList missing; // the names below the deepest part that exists
    QString resolved = canonicalPath(existing);
    int links = 0;
    while (resolved.isEmpty() && existing != QLatin1String("/")) {
        if (const QString target = links < kMaxLinks ? danglingTarget(existing) : QString();
            !target.isEmpty()) {
            ++links;
            existing = target;
        } else {
            const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
            missing.prepend(existing.mid(slash + 1));
            existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
        }
        resolved = canonicalPath(existing);
    }
    if (resolved.isEmpty())
        return QDir::cleanPath(path);
    resolved = onPrimaryMount(resolved);
    for (const QString& name : missing)
        resolved = resolved == QLatin1String("/") ? QLatin1Char('/') + name : resolved + QLatin1Char('/') + name;
    return resolved;
}

} // namespace qy::platform
