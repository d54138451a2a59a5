/*
 * Keeps symbolic links to exported files in one flat folder. aliasPathFor() turns the whole path
 * of an export into a single file name, so the same export leads to the same link each time
 * without a table. ensureAlias() builds on it to find a working link or write one, while repoint()
 * takes an existing link path, checks that it lies directly in the folder and swaps its target.
 * Failures come back as a status with a text for the user or the log.
 */
#include "model/export_aliases.h"

#include "platform/app_paths.h"
#include "platform/path_bytes.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy {

namespace {

constexpr int kMaxNameBytes = 255;

// Has to be called before any other system call can change errno.
QString errnoText()
{
    return QString::fromLocal8Bit(strerror(errno));
}

QString tr(const char* text)
{
    return QCoreApplication::translate("ExportAliases", text);
}

// The name of a file directly in folder, or nothing for a path that lies
// anywhere else (".." and "." resolved first).
std::optional<QString> nameInFolder(const QString& path, const QString& folder)
{
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    // With the folder "/a", "/a/b/../c" is cleaned to "/a/c" and gives "c", while "/a/b/c" lies in
    // "/a/b" and gives nothing.
    if (folder.isEmpty() || slash < 0 || clean.left(slash) != QDir::cleanPath(folder))
        return std::nullopt;
    const QString name = clean.mid(slash + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    return name;
}

} // namespace

QString ExportAliases::aliasPathFor(const QString& exportedFilePath, const QString& aliasesFolder)
{
    QString name = exportedFilePath;
    // A slash cannot stand in a file name, so "/m/b.mov" becomes ":m:b.mov".
    name.replace(QLatin1Char('/'), QLatin1Char(':'));
    // The limit is on UTF-8 bytes, not characters. A name over it becomes a digest of the whole
    // path plus the end of the name, so two long paths with the same ending still get different
    // names.
    if (name.toUtf8().size() > kMaxNameBytes) {
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(exportedFilePath.toUtf8(), QCryptographicHash::Sha1).toHex());
        // A SHA-1 digest is 40 hex digits, which with the dash leaves 255 - 40 - 1 = 214 bytes for
        // the tail.
        const int room = kMaxNameBytes - digest.size() - 1;
        QString tail;
        // Whole characters from the end, as many as fit.
        for (int i = name.size(); i > 0;) {
            // Steps back over both halves of a surrogate pair, as half a pair is no valid
            // character.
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

// lstat() looks at the link itself and stat() follows it, so a plain file and a link whose target
// is gone both give false.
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
        // A folder is left alone and reported. Anything else that is not a working link, such as
        // one with a lost target, is removed to free the name.
        if (S_ISDIR(facts.st_mode))
            return Result<QString>::failure(QStringLiteral("%1 is a folder").arg(aliasPath));
        if (unlink(alias.constData()) != 0)
            return Result<QString>::failure(QStringLiteral("Cannot remove %1: %2").arg(aliasPath, errnoText()));
    }
    if (!QDir().mkpath(aliasesFolder))
        return Result<QString>::failure(QStringLiteral("Cannot make the folder %1").arg(aliasesFolder));
    // EEXIST means that the name was taken after the check above, for instance by another call for
    // the same export, and counts as done.
    if (symlink(platform::pathBytes(exportedFilePath).constData(), alias.constData()) != 0 && errno != EEXIST)
        return Result<QString>::failure(QStringLiteral("Cannot write %1: %2").arg(aliasPath, errnoText()));
    return aliasPath;
}

Status ExportAliases::repoint(const QString& aliasPath, const QString& target, const QString& aliasesFolder)
{
    const std::optional<QString> name = nameInFolder(aliasPath, aliasesFolder);
    if (!name)
        return Status::failure(tr("%1 is not a re-link file of Quillory: those are kept only in the folder %2.")
                                   .arg(aliasPath, aliasesFolder));
    if (!platform::makeFolders(aliasesFolder))
        return Status::failure(tr("The folder %1 cannot be made.").arg(aliasesFolder));
    // Everything below happens by name inside the folder opened here: no
    // link in a path leads out of it.
    const int folder = ::open(platform::pathBytes(aliasesFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return Status::failure(tr("The folder %1 cannot be opened: %2").arg(aliasesFolder, errnoText()));
    const QByteArray nameBytes = platform::pathBytes(*name);
    struct stat facts;
    // Looks at the entry without following it. A failing call, as for a name that does not exist
    // yet, lets the work go on, and the link is then made new.
    if (::fstatat(folder, nameBytes.constData(), &facts, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(facts.st_mode)) {
        ::close(folder);
        return Status::failure(
            tr("%1 is not a re-link file (a symbolic link): it is left as it is.").arg(aliasPath));
    }
    // A name of its own beside the re-link file: that one may be as long as
    // a file name can be, so a suffix would not fit.
    static std::atomic<unsigned> written { 0 };
    // The process id keeps processes apart and the counter keeps calls within one process apart. A
    // leftover under this name is removed next, since symlinkat() does not replace an existing
    // entry.
    const QByteArray fresh = QByteArrayLiteral(".relinking-") + QByteArray::number(::getpid()) + '-'
        + QByteArray::number(written++);
    ::unlinkat(folder, fresh.constData(), 0);
    Status done;
    if (::symlinkat(platform::pathBytes(target).constData(), folder, fresh.constData()) != 0) {
        done = Status::failure(tr("%1 cannot be written: %2").arg(aliasPath, errnoText()));
    } else if (::renameat(folder, fresh.constData(), folder, nameBytes.constData()) != 0) {
        // The message is built before the fresh link is removed, as that call could change errno.
        done = Status::failure(tr("%1 cannot be written: %2").arg(aliasPath, errnoText()));
        ::unlinkat(folder, fresh.constData(), 0);
    }
    ::close(folder);
    return done;
}

} // namespace qy
