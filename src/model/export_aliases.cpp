#include "model/export_aliases.h"

#include "platform/app_paths.h"
#include "platform/path_bytes.h"

#include <QCryptographicHash>
#include <QDir>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qy {

namespace {

constexpr int kMaxNameBytes = 255;

QString errnoText()
{
    return QString::fromLocal8Bit(strerror(errno));
}

} // namespace

QString ExportAliases::aliasPathFor(const QString& exportedFilePath, const QString& aliasesFolder)
{
    QString name = exportedFilePath;
    name.replace(QLatin1Char('/'), QLatin1Char(':'));
    if (name.toUtf8().size() > kMaxNameBytes) {
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(exportedFilePath.toUtf8(), QCryptographicHash::Sha1).toHex());
        const int room = kMaxNameBytes - digest.size() - 1;
        QString tail;
        // Whole characters from the end, as many as fit.
        for (int i = name.size(); i > 0;) {
            int start = i - 1;
            if (start > 0 && name.at(start).isLowSurrogate() && name.at(start - 1).isHighSurrogate())
                --start;
            const QString candidate = name.mid(start, i - start) + tail;
            if (candidate.toUtf8().size() > room)
                break;
            tail = candidate;
            i = start;
        }
        name = digest + QLatin1Char('-') + tail;
    }
    return aliasesFolder + QLatin1Char('/') + name;
}

QString ExportAliases::aliasPathFor(const QString& exportedFilePath)
{
    return aliasPathFor(exportedFilePath, platform::exportAliasesFolder());
}

bool ExportAliases::resolves(const QString& aliasPath)
{
    const QByteArray path = platform::pathBytes(aliasPath);
    struct stat linkFacts;
    struct stat targetFacts;
    return lstat(path.constData(), &linkFacts) == 0 && S_ISLNK(linkFacts.st_mode)
        && stat(path.constData(), &targetFacts) == 0;
}

Result<QString> ExportAliases::ensureAlias(const QString& exportedFilePath, const QString& aliasesFolder)
{
    const QString aliasPath = aliasPathFor(exportedFilePath, aliasesFolder);
    const QByteArray alias = platform::pathBytes(aliasPath);
    struct stat facts;
    if (lstat(alias.constData(), &facts) == 0) {
        if (resolves(aliasPath))
            return aliasPath;
        if (S_ISDIR(facts.st_mode))
            return Result<QString>::failure(QStringLiteral("%1 is a folder").arg(aliasPath));
        if (unlink(alias.constData()) != 0)
            return Result<QString>::failure(QStringLiteral("Cannot remove %1: %2").arg(aliasPath, errnoText()));
    }
    if (!QDir().mkpath(aliasesFolder))
        return Result<QString>::failure(QStringLiteral("Cannot make the folder %1").arg(aliasesFolder));
    if (symlink(platform::pathBytes(exportedFilePath).constData(), alias.constData()) != 0 && errno != EEXIST)
        return Result<QString>::failure(QStringLiteral("Cannot write %1: %2").arg(aliasPath, errnoText()));
    return aliasPath;
}

} // namespace qy
