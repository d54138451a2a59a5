// Which found library bundles become catalogue items.
#include "model/library_instance.h"

#include "platform/app_paths.h"
#include "platform/real_path.h"
#include "platform/trash.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace qy {

namespace {

// Whole components: "/x/Models Archive" is not inside "/x/Models".
bool isInside(const QString& path, const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

// The names that backups get: "20230115_1030_mon", optionally followed by a
// blank, "+" or "-" and a number.
bool hasDatedName(const QString& path)
{
    static const QRegularExpression dated(QStringLiteral("^\\d{8}_\\d{4}_[a-z]{3}([ +-]\\d+)?$"),
                                          QRegularExpression::CaseInsensitiveOption);
    return dated.match(QFileInfo(path).completeBaseName()).hasMatch();
}

} // namespace

bool LibraryInstance::isAcceptableLibrary(const QString& path)
{
    if (path.isEmpty())
        return false;
    // The templates, whatever path reaches their folder.
    const QString models = platform::modelsFolder();
    if (isInside(path, models) || isInside(path, platform::realPath(models)))
        return false;
    if (hasDatedName(path))
        return false;
    if (path.contains(QLatin1String("/CacheClip/audio/")) || path.contains(QLatin1String("/RedCineX/Cache/")))
        return false;
    return !platform::isInTrash(path);
}

} // namespace qy
