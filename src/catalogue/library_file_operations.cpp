#include "catalogue/library_file_operations.h"

#include "foundation/string_helpers.h"
#include "logging/log.h"
#include "model/bundle_layout.h"
#include "model/byte_count_format.h"
#include "model/finder_comments.h"
#include "model/library_instance.h"
#include "platform/dispatch.h"
#include "platform/path_bytes.h"
#include "platform/real_path.h"
#include "platform/property_list.h"
#include "platform/safe_read.h"
#include "platform/trash.h"
#include "platform/tree_remover.h"
#include "volumes/volume_identity.h"
#include "volumes/volume_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qy {

namespace {

// Paths reach the system with their own bytes: names from other systems
// need not be UTF-8.
QByteArray encoded(const QString& path)
{
    return platform::pathBytes(path);
}

bool exists(const QString& path)
{
    return platform::entryExists(path);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The path with the extension of its last component replaced (or added).
QString withExtension(const QString& path, const QString& extension)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    return QDir(info.path()).filePath(base + QLatin1Char('.') + extension);
}

// A library's path ends with its bundle extension.
QString libraryPath(const QString& chosen)
{
    const QString extension = QLatin1Char('.') + LibraryFileOperations::LibraryExtension;
    return chosen.endsWith(extension, Qt::CaseInsensitive) ? chosen : chosen + extension;
}

// Where a copy is written before it is renamed to finalPath: beside it, with
// the extension "copy", numbered when that name is taken (by a copy that an
// ended process left, or by a file of the user, which is never touched).
QString temporaryPathFor(const QString& finalPath)
{
    const QString first = withExtension(finalPath, LibraryFileOperations::TemporaryExtension);
    if (!exists(first))
        return first;
    const QFileInfo info(first);
    for (int n = 2;; ++n) {
        const QString candidate = QDir(info.path()).filePath(
            QStringLiteral("%1 %2.%3").arg(info.completeBaseName()).arg(n).arg(LibraryFileOperations::TemporaryExtension));
        if (!exists(candidate))
            return candidate;
    }
}

// Files, links and folders of a tree (the root included) with the bytes of
// its files; links are counted, never followed, as the copy copies them.
struct Tally {
    qint64 entries = 0;
    qint64 bytes = 0;
    QString error;
    bool operator==(const Tally& other) const { return entries == other.entries && bytes == other.bytes; }
};

Tally tally(const QString& path)
{
    namespace fs = std::filesystem;
    Tally result;
    std::error_code error;
    const fs::path root(encoded(path).toStdString());
    const auto count = [&result](const fs::file_status& status, const fs::path& p) {
        if (fs::is_regular_file(status)) {
            std::error_code sizeError;
            const auto size = fs::file_size(p, sizeError);
            result.bytes += sizeError ? 0 : qint64(size);
            ++result.entries;
        } else if (fs::is_directory(status) || fs::is_symlink(status)) {
            ++result.entries;
        }
    };
    const fs::file_status rootStatus = fs::symlink_status(root, error);
    if (error) {
        result.error = QString::fromStdString(error.message());
        return result;
    }
    count(rootStatus, root);
    if (!fs::is_directory(rootStatus))
        return result;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end; !error && it != end;
         it.increment(error)) {
        count(it->symlink_status(error), it->path());
        if (error)
            break;
    }
    if (error)
        result.error = QString::fromStdString(error.message());
    return result;
}

// Puts the finished copy at finalPath. What was there goes to its disk's
// Trash first and comes back when the rename fails; with no Trash the copy
// does not go in.
Status moveIntoPlace(const QString& temporary, const QString& finalPath)
{
    QString trashed;
    if (exists(finalPath)) {
        const Result<QString> moved = platform::moveToTrash(finalPath);
        if (!moved)
            return Status::failure(QObject::tr("\"%1\" could not be moved to the Trash, so it was not replaced: %2")
                                       .arg(QFileInfo(finalPath).fileName(), moved.error()));
        trashed = *moved;
    }
    // Never over something that appeared meanwhile.
    int result = ::renameat2(AT_FDCWD, encoded(temporary).constData(), AT_FDCWD, encoded(finalPath).constData(),
                             RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL && !exists(finalPath))
        result = ::rename(encoded(temporary).constData(), encoded(finalPath).constData());
    if (result == 0)
        return {};
    const int error = errno;
    if (!trashed.isEmpty()
        && ::renameat2(AT_FDCWD, encoded(trashed).constData(), AT_FDCWD, encoded(finalPath).constData(),
                       RENAME_NOREPLACE) == 0) {
        // Back in place: its record in the Trash goes.
        const QFileInfo inTrash(trashed);
        ::unlink(encoded(QDir(inTrash.path() + QStringLiteral("/../info"))
                             .filePath(inTrash.fileName() + QStringLiteral(".trashinfo")))
                     .constData());
    }
    return Status::failure(QObject::tr("The copy could not be renamed to \"%1\": %2")
                               .arg(QFileInfo(finalPath).fileName(), errorText(error)));
}

// The file manager's comments of the bundle and of its events (the folders
// holding "CurrentVersion.fcpevent") go with the copy.
void copyComments(const QString& from, const QString& to)
{
    const auto copyOne = [](const QString& source, const QString& target) {
        const Result<QString> comment = FinderComments::commentForFile(source);
        if (comment && !comment->isEmpty())
            FinderComments::setComment(*comment, target);
    };
    copyOne(from, to);
    const Result<QStringList> names = platform::folderEntries(from);
    if (!names)
        return;
    for (const QString& name : *names) {
        const QString event = from + QLatin1Char('/') + name;
        // A link is copied as a link: its comment is its target's, outside the bundle.
        struct stat st;
        if (::lstat(encoded(event).constData(), &st) == 0 && S_ISDIR(st.st_mode)
            && platform::pathExists(event + QStringLiteral("/CurrentVersion.fcpevent")))
            copyOne(event, to + QLatin1Char('/') + name);
    }
}

// A new library from a template forgets the template's cache.
void removeCacheKeys(const QString& bundle)
{
    const QString settings = QDir(bundle).filePath(QStringLiteral("Settings.plist"));
    if (!exists(settings))
        return;
    const Result<QByteArray> data = platform::readRegularFile(settings, platform::kMaxPropertyListBytes);
    const bool binary = data && data->startsWith("bplist");
    const Result<QVariant> read
        = data ? platform::propertyListFromData(*data) : Result<QVariant>::failure(data.error());
    if (!read || read->typeId() != QMetaType::QVariantMap) {
        LGLogError("Error reading plist after copying to %@", bundle);
        LGLogError("%@", read ? QStringLiteral("not a dictionary") : read.error());
        return;
    }
    QVariantMap map = read->toMap();
    map.remove(QStringLiteral("cacheFolderName"));
    map.remove(QStringLiteral("cacheLocation"));
    const Status written = platform::writePropertyList(
        settings, map, binary ? platform::PlistFormat::Binary : platform::PlistFormat::Xml);
    if (!written)
        LGLogError("Error writing %@: %@", settings, written.error());
}

void touchLibraryDate(const QString& bundle)
{
    const QByteArray path = encoded(QDir(bundle).filePath(QStringLiteral("CurrentVersion.flexolibrary")));
    ::utimensat(AT_FDCWD, path.constData(), nullptr, AT_SYMLINK_NOFOLLOW);
}

// What a copy that does not fit its destination's disk says, whether it was
// refused before its first byte or filled the disk on its way: what could
// not be copied first, then the disk by the name the Sources list gives it.
// Reads the disk's description: off the main thread.
QString fullDiskText(const QString& from, const QString& destination, qint64 bytes)
{
    const QString folder = QFileInfo(destination).path();
    const QString real = platform::canonicalPath(folder);
    const QString disk = VolumeIdentity::labelOrName(VolumeIdentity::mountPointFromPath(real.isEmpty() ? folder : real));
    const QString name = QFileInfo(from).fileName();
    if (bytes < 0)
        return QObject::tr("\"%1\" could not be copied: the disk \"%2\" has not enough free space for it.").arg(name, disk);
    return QObject::tr("\"%1\" (%2) could not be copied: the disk \"%3\" has not enough free space for it.")
        .arg(name, formatFileByteCount(uint64_t(bytes)), disk);
}

// File systems on which a copy may share the blocks of its source (a clone)
// rather than write them again: there, a copy on the source's own disk needs
// little room.
bool mayClone(const QString& from, const QString& folder)
{
    constexpr std::array<__fsword_t, 7> cloning { 0x9123683E /* btrfs */, 0x58465342 /* XFS */, 0x6969 /* NFS */,
                                                  0x7461636F /* OCFS2 */, 0xCA451A4E /* bcachefs */,
                                                  0xFE534D42 /* SMB2 */, static_cast<__fsword_t>(0xFF534D42) /* CIFS */ };
    struct stat source;
    struct stat target;
    struct statfs kind;
    return ::stat(encoded(from).constData(), &source) == 0 && ::stat(encoded(folder).constData(), &target) == 0
        && source.st_dev == target.st_dev && ::statfs(encoded(folder).constData(), &kind) == 0
        && std::find(cloning.begin(), cloning.end(), kind.f_type) != cloning.end();
}

// Whether bytes plainly cannot be written in the folder: more than its disk
// has free for this process (root may use the blocks kept for it). Unknown
// room, or a copy that may clone its source, is given its chance.
bool plainlyDoesNotFit(qint64 bytes, const QString& from, const QString& folder)
{
    struct statvfs disk;
    if (bytes <= 0 || ::statvfs(encoded(folder).constData(), &disk) != 0 || mayClone(from, folder))
        return false;
    const qint64 room = qint64(::geteuid() == 0 ? disk.f_bfree : disk.f_bavail) * qint64(disk.f_frsize);
    return bytes > room;
}

// The folder where the disk puts what is written in it: the links of the
// part that exists resolved, the rest (folders still to be made) as given.
// Empty when no part of it can be resolved.
QString resolvedFolder(const QString& folder)
{
    QString existing = QDir::isAbsolutePath(folder) ? folder : QDir::currentPath() + QLatin1Char('/') + folder;
    QStringList rest;
    for (;;) {
        if (const QString real = platform::canonicalPath(existing); !real.isEmpty())
            return QDir::cleanPath(rest.isEmpty() ? real : real + QLatin1Char('/') + rest.join(QLatin1Char('/')));
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return {};
        rest.prepend(existing.mid(slash + 1));
        existing.truncate(slash);
    }
}

// The outermost library or cache bundle that the path lies in or is, empty for none.
QString bundleOf(const QString& path)
{
    QString prefix;
    for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + name;
        for (const QString& extension : { BundleLayout::LibraryExtension, BundleLayout::CacheExtension }) {
            if (name.endsWith(QLatin1Char('.') + extension, Qt::CaseInsensitive))
                return prefix;
        }
    }
    return {};
}

bool isLibraryCode(CopyClientCode code)
{
    return code != CopyClientCode::CopyMedia;
}

bool isSheetCode(CopyClientCode code)
{
    return code == CopyClientCode::LibraryFromTemplate || code == CopyClientCode::CopyMedia;
}

} // namespace

struct LibraryFileOperations::Job {
    CopyClientCode code = CopyClientCode::DuplicateLibrary;
    std::shared_ptr<LibraryInstance> library;
    QString from;
    QString finalPath;
    QString temporaryPath;
    std::shared_ptr<AsyncCopyOperation> copy; // null for renames and deletions
    std::mutex mutex;                         // guards started and cancelRequested
    bool started = false;
    bool cancelRequested = false;
    qint64 sourceBytes = -1; // measured when the copy starts
    QString refusal;         // why it does not begin, found when it starts
    bool noRoom = false;     // refused when it started: its destination's disk has not room for it

    bool cancelled()
    {
        std::lock_guard lock(mutex);
        return cancelRequested;
    }
    void cancel()
    {
        std::lock_guard lock(mutex);
        cancelRequested = true;
        // A copy still waiting in the queue is stopped when it starts, so
        // that it still reports its end.
        if (started && copy)
            copy->cancel();
    }
};

LibraryFileOperations::LibraryFileOperations(QObject* parent)
    : QObject(parent)
    , m_queue(std::make_unique<platform::OperationQueue>(
          QStringLiteral("fileOpQueue"), platform::OperationQueue::DefaultMaxConcurrentOperationCount))
{
    qRegisterMetaType<FileOperationOutcome>();
}

LibraryFileOperations::~LibraryFileOperations()
{
    {
        std::lock_guard lock(m_mutex);
        for (auto& [key, job] : m_jobs)
            job->cancel();
    }
    m_queue.reset();
}

QString LibraryFileOperations::refusalFor(const QString& source, const QString& destination)
{
    const QString from = QDir::cleanPath(QFileInfo(source).absoluteFilePath());
    const QString to = QDir::cleanPath(QFileInfo(destination).absoluteFilePath());
    const QString alreadyThere = tr("\"%1\" is already there: choose another folder or name.").arg(QFileInfo(to).fileName());
    if (from == to)
        return alreadyThere;
    if (to.startsWith(from + QLatin1Char('/')))
        return tr("An item cannot be copied into itself.");
    if (from.startsWith(to + QLatin1Char('/')))
        return tr("\"%1\" holds the item and cannot be replaced by it.").arg(QFileInfo(to).fileName());
    // Another name for the item itself: other case on a disk that ignores
    // case, or a link to it. Replacing it would send the original to the Trash.
    struct stat original;
    struct stat replaced;
    if (::stat(encoded(from).constData(), &original) == 0 && ::stat(encoded(to).constData(), &replaced) == 0
        && original.st_dev == replaced.st_dev && original.st_ino == replaced.st_ino)
        return alreadyThere;
    return {};
}

QString LibraryFileOperations::folderRefusal(const QString& folder, const QString& library)
{
    // Final Cut Pro reads a bundle's own folders only: a library put inside
    // one would be lost to it, and cleaning the outer one could remove it.
    // The folder is judged by its path as given and by where the disk
    // really writes (a link may lead into a bundle).
    const QString given = QDir::cleanPath(QDir::isAbsolutePath(folder) ? folder : QDir::current().filePath(folder));
    const QString real = resolvedFolder(folder);
    const QString name = given == QLatin1String("/") ? given : QFileInfo(given).fileName();
    if (!library.isEmpty()) {
        const QString own = QDir::cleanPath(QFileInfo(library).absoluteFilePath());
        const QString ownReal = platform::canonicalPath(library);
        for (const QString& place : { given, real }) {
            for (const QString& self : { own, ownReal }) {
                if (!place.isEmpty() && !self.isEmpty() && isSubpathOfPath(place, self, Qt::CaseSensitive))
                    return tr("A library cannot go inside itself: choose a folder outside \"%1\".")
                        .arg(QFileInfo(own).fileName());
            }
        }
    }
    const QString reason = tr("a library cannot be put inside a library or a cache.");
    if (const QString bundle = bundleOf(given); !bundle.isEmpty()) {
        if (bundle == given)
            return tr("\"%1\" is itself a library or a cache: %2").arg(name, reason);
        return tr("\"%1\" lies inside \"%2\": %3").arg(name, QFileInfo(bundle).fileName(), reason);
    }
    if (const QString bundle = bundleOf(real); !bundle.isEmpty())
        return tr("\"%1\" leads to \"%2\", inside \"%3\": %4").arg(name, real, QFileInfo(bundle).fileName(), reason);
    return {};
}

QString LibraryFileOperations::nameRefusal(const QString& name)
{
    return nameRefusal(name, NAME_MAX, tr("A name"));
}

QString LibraryFileOperations::nameRefusal(const QString& name, qsizetype maxBytes, const QString& whose)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return tr("Please enter a name.");
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return tr("A name cannot contain \"/\".");
    if (name.startsWith(QLatin1Char('.')))
        return tr("A name cannot begin with \".\": the file manager and the open panels hide such names.");
    if (const qsizetype bytes = encoded(name).size(); bytes > maxBytes)
        return tr("The name is too long. %1 can take at most %2 bytes (a letter with an accent takes two, some "
                  "signs four); this one takes %3.")
            .arg(whose)
            .arg(maxBytes)
            .arg(bytes);
    return {};
}

QString LibraryFileOperations::libraryNameRefusal(const QString& name)
{
    const QString extension = QLatin1Char('.') + LibraryExtension;
    const QString base = name.endsWith(extension, Qt::CaseInsensitive) ? name.chopped(extension.size()) : name;
    // The extension takes its bytes of the file name: one limit, whatever the length typed.
    return nameRefusal(base, NAME_MAX - encoded(extension).size(), tr("A library's name"));
}

QString LibraryFileOperations::mediaDestination(const QString& file, const QString& chosen)
{
    const QString extension = QFileInfo(file).suffix();
    if (extension.isEmpty() || chosen.endsWith(QLatin1Char('.') + extension, Qt::CaseInsensitive))
        return chosen;
    return chosen + QLatin1Char('.') + extension;
}

bool LibraryFileOperations::isCopiedOrMoved(const LibraryInstance& library)
{
    const QString operation = library.operationInProgress();
    return operation == duplicationName() || operation == moveName();
}

bool LibraryFileOperations::onSameMount(const QString& a, const QString& b)
{
    // The destination does not exist yet: its folder decides.
    struct stat first;
    struct stat second;
    return ::stat(encoded(a).constData(), &first) == 0
        && ::stat(encoded(QFileInfo(b).absolutePath()).constData(), &second) == 0 && first.st_dev == second.st_dev
        && VolumeIdentity::mountPointFromPath(a) == VolumeIdentity::mountPointFromPath(QFileInfo(b).absolutePath());
}

void LibraryFileOperations::markBusy(const std::shared_ptr<LibraryInstance>& library, const QString& name,
                                     bool cancellable, bool keepChoices)
{
    if (!library)
        return;
    library->setOperationInProgress(name, cancellable);
    // Nothing is cleaned from a library while it is copied; a library saved
    // as a template keeps its choices for after.
    if (keepChoices)
        return;
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        library->setShouldDelete(kind, CleaningChoice(0));
}

QString LibraryFileOperations::realDestination(const QString& destination)
{
    const QFileInfo given(destination);
    const QString folder = platform::realPath(QDir::cleanPath(given.absolutePath()));
    return folder == QLatin1String("/") ? folder + given.fileName() : folder + QLatin1Char('/') + given.fileName();
}

Status LibraryFileOperations::duplicateLibrary(const std::shared_ptr<LibraryInstance>& library, const QString& destination)
{
    return startCopy(CopyClientCode::DuplicateLibrary, library->fullPath(), destination, library, duplicationName());
}

Status LibraryFileOperations::moveLibrary(const std::shared_ptr<LibraryInstance>& library, const QString& destination)
{
    if (library->fullPath().isEmpty())
        return Status::failure(tr("\"%1\" is not on line.").arg(library->displayName()));
    if (const QString refusal = libraryNameRefusal(QFileInfo(destination).fileName()); !refusal.isEmpty())
        return Status::failure(refusal);
    if (const QString refusal = folderRefusal(QFileInfo(destination).path(), library->fullPath()); !refusal.isEmpty())
        return Status::failure(refusal);
    if (const QString refusal = refusalFor(library->fullPath(), libraryPath(realDestination(destination))); !refusal.isEmpty())
        return Status::failure(refusal);
    if (onSameMount(library->fullPath(), destination))
        return startRename(library, destination);
    return startCopy(CopyClientCode::MoveLibrary, library->fullPath(), destination, library, moveName());
}

Status LibraryFileOperations::copyLibrary(CopyClientCode code, const QString& from, const QString& destination,
                                          const std::shared_ptr<LibraryInstance>& library)
{
    return startCopy(code, from, destination, library, duplicationName());
}

Status LibraryFileOperations::copyMedia(const QString& file, const QString& destination)
{
    return startCopy(CopyClientCode::CopyMedia, file, destination, nullptr, QString());
}

Status LibraryFileOperations::startCopy(CopyClientCode code, const QString& from, const QString& destination,
                                        const std::shared_ptr<LibraryInstance>& library, const QString& operationName)
{
    if (library && !library->operationInProgress().isEmpty())
        return Status::failure(tr("\"%1\" is already being copied or moved.").arg(library->displayName()));
    if (from.isEmpty() || !exists(from))
        return Status::failure(tr("\"%1\" is not there any more.").arg(QFileInfo(from).fileName()));
    const bool bundle = isLibraryCode(code);
    const QString finalPath = bundle ? libraryPath(destination) : destination;
    const QString name = QFileInfo(destination).fileName();
    if (const QString refusal = bundle ? libraryNameRefusal(name) : nameRefusal(name); !refusal.isEmpty())
        return Status::failure(refusal);
    if (const QString refusal = bundle ? folderRefusal(QFileInfo(destination).path(), from) : QString(); !refusal.isEmpty())
        return Status::failure(refusal);
    // The copy's own place, wherever links on the way lead: the source itself is never its destination.
    if (const QString refusal = refusalFor(from, realDestination(finalPath)); !refusal.isEmpty())
        return Status::failure(refusal);
    auto job = std::make_shared<Job>();
    job->code = code;
    job->library = library;
    job->from = from;
    job->finalPath = finalPath;
    job->temporaryPath = temporaryPathFor(job->finalPath);
    job->copy = std::make_shared<AsyncCopyOperation>(from, job->temporaryPath);
    job->copy->setClientCode(qint64(code));
    if (library)
        job->copy->setClientContext(library);
    job->copy->setDelegate(this);
    markBusy(library, operationName, true, code == CopyClientCode::DuplicateAsTemplate);
    {
        std::lock_guard lock(m_mutex);
        m_jobs[job->copy.get()] = job;
    }
    LGLogInfo("Copying %@ to %@", from, job->temporaryPath);
    job->copy->enqueue(*m_queue);
    return {};
}

Status LibraryFileOperations::startRename(const std::shared_ptr<LibraryInstance>& library, const QString& destination)
{
    if (!library->operationInProgress().isEmpty())
        return Status::failure(tr("\"%1\" is already being copied or moved.").arg(library->displayName()));
    auto job = std::make_shared<Job>();
    job->code = CopyClientCode::MoveLibrary;
    job->library = library;
    job->from = library->fullPath();
    job->finalPath = libraryPath(destination);
    // A rename cannot be cancelled: the row shows it under way, no cancel button.
    markBusy(library, moveName(), false);
    {
        std::lock_guard lock(m_mutex);
        m_jobs[job.get()] = job;
    }
    emit libraryProgress(library, 0.0, true);
    QTimer::singleShot(m_patienceMs, this, [this, job] {
        if (runs(job)) {
            LGLogWarn("The disk of %@ has not answered a move yet", job->from);
            emit diskNotAnswering(job->library);
        }
    });
    QPointer<LibraryFileOperations> self(this);
    m_queue->addOperation([self, job](platform::Operation&) {
        FileOperationOutcome outcome;
        outcome.code = job->code;
        outcome.library = job->library;
        outcome.fromPath = job->from;
        outcome.movedInPlace = true;
        // The rename goes to a free name, then into place like a copy.
        const QString aside = temporaryPathFor(job->finalPath);
        if (const QString why = folderRefusal(QFileInfo(job->finalPath).path(), job->from); !why.isEmpty()) {
            // A link on the way changed since the move was asked for.
            outcome.refused = true;
            outcome.error = why;
        } else if (::renameat2(AT_FDCWD, encoded(job->from).constData(), AT_FDCWD, encoded(aside).constData(),
                        RENAME_NOREPLACE)
            != 0) {
            outcome.error = tr("\"%1\" could not be moved: %2").arg(QFileInfo(job->from).fileName(), errorText(errno));
        } else if (const Status placed = moveIntoPlace(aside, job->finalPath); !placed) {
            // The library goes back where it was.
            ::renameat2(AT_FDCWD, encoded(aside).constData(), AT_FDCWD, encoded(job->from).constData(),
                        RENAME_NOREPLACE);
            outcome.error = placed.error();
        } else {
            outcome.succeeded = true;
            // Taken at its new place before it stops being busy: the disk's
            // events of the rename find it there, never missing.
            job->library->followMove(realDestination(job->finalPath));
        }
        // Where the library is, whatever link the destination was given through.
        outcome.finalPath = realDestination(job->finalPath);
        platform::onMain([self, job, outcome] {
            if (self)
                self->jobEnded(job, outcome);
        });
    });
    return {};
}

bool LibraryFileOperations::allHaveTrash(const std::vector<std::shared_ptr<LibraryInstance>>& libraries)
{
    return std::all_of(libraries.begin(), libraries.end(), [](const auto& library) {
        const auto volume = std::dynamic_pointer_cast<VolumeInstance>(library->volume());
        return volume && volume->hasTrash();
    });
}

void LibraryFileOperations::deleteLibraries(const std::vector<std::shared_ptr<LibraryInstance>>& libraries,
                                            bool deleteWhereNoTrash)
{
    if (libraries.empty())
        return;
    struct Target {
        QString name;
        QString path;
        bool open = false;
    };
    std::vector<Target> targets;
    for (const auto& library : libraries)
        targets.push_back({ library->displayName(), library->fullPath(), library->openState() });
    auto job = std::make_shared<Job>();
    {
        std::lock_guard lock(m_mutex);
        m_jobs[job.get()] = job;
    }
    QPointer<LibraryFileOperations> self(this);
    m_queue->addOperation([self, job, targets, deleteWhereNoTrash](platform::Operation&) {
        std::vector<LibraryNotDeleted> left;
        for (const Target& target : targets) {
            if (target.open) {
                left.push_back({ target.name, tr("It is open in Final Cut Pro.") });
                continue;
            }
            if (target.path.isEmpty() || !exists(target.path))
                continue;
            if (platform::hasUsableTrash(target.path)) {
                if (const Result<QString> trashed = platform::moveToTrash(target.path); !trashed)
                    left.push_back({ target.name, trashed.error() });
            } else if (!deleteWhereNoTrash) {
                // The user agreed to the Trash only.
                left.push_back({ target.name, tr("Its disk has no Trash.") });
            } else if (const platform::RemovalReport removed = platform::removeTree(target.path); !removed.ok()) {
                left.push_back({ target.name, removed.firstError });
            }
        }
        platform::onMain([self, job, left] {
            if (!self)
                return;
            emit self->librariesDeleted(left);
            self->jobEnded(job, FileOperationOutcome {});
        });
    });
}

bool LibraryFileOperations::runs(const std::shared_ptr<Job>& job) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_jobs.begin(), m_jobs.end(), [&job](const auto& entry) { return entry.second == job; });
}

std::shared_ptr<LibraryFileOperations::Job> LibraryFileOperations::jobFor(const AsyncCopyOperation& operation) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_jobs.find(&operation);
    return found == m_jobs.end() ? nullptr : found->second;
}

void LibraryFileOperations::asyncCopyOperationWillStart(AsyncCopyOperation& operation)
{
    const auto job = jobFor(operation);
    if (!job)
        return;
    {
        std::lock_guard lock(job->mutex);
        job->started = true;
        if (job->cancelRequested) {
            operation.cancel();
            return;
        }
    }
    // Asked again now that the copy is about to write: a link on the way
    // may have changed since it was asked for.
    if (isLibraryCode(job->code)) {
        if (const QString why = folderRefusal(QFileInfo(job->finalPath).path(), job->from); !why.isEmpty()) {
            job->refusal = why;
            operation.cancel();
            return;
        }
    }
    // A move whose original would stay, emptied, once copied does not begin.
    if (job->code == CopyClientCode::MoveLibrary) {
        if (const QString why = platform::removalRefusal(job->from); !why.isEmpty()) {
            job->refusal = tr("\"%1\" cannot be moved: once copied, its original could not be removed (%2). "
                              "Nothing was copied.")
                               .arg(job->library ? job->library->displayName() : QFileInfo(job->from).fileName(), why);
            operation.cancel();
            return;
        }
    }
    // The measure gives the progress its scale, and the check its numbers.
    const Tally source = tally(job->from);
    job->sourceBytes = source.error.isEmpty() ? source.bytes : -1;
    // What plainly does not fit is not begun: filling the disk first would
    // make the other programs writing there fail too.
    if (plainlyDoesNotFit(job->sourceBytes, job->from, QFileInfo(job->finalPath).path())) {
        job->noRoom = true;
        operation.cancel();
        return;
    }
    QPointer<LibraryFileOperations> self(this);
    const qint64 total = job->sourceBytes;
    platform::onMain([self, job, total] {
        if (!self)
            return;
        if (isSheetCode(job->code))
            emit self->sheetProgress(0, total);
        else if (job->library)
            emit self->libraryProgress(job->library, total > 0 ? 0.0 : -1.0, true);
    });
}

void LibraryFileOperations::asyncCopyOperationHasCopied(AsyncCopyOperation& operation, qint64 bytesCopied)
{
    const auto job = jobFor(operation);
    if (!job)
        return;
    QPointer<LibraryFileOperations> self(this);
    const qint64 total = job->sourceBytes;
    platform::onMain([self, job, bytesCopied, total] {
        if (!self)
            return;
        if (isSheetCode(job->code))
            emit self->sheetProgress(bytesCopied, total);
        else if (job->library)
            emit self->libraryProgress(job->library, total > 0 ? std::min(1.0, double(bytesCopied) / total) : -1.0,
                                       true);
    });
}

void LibraryFileOperations::asyncCopyOperationDidFinish(AsyncCopyOperation& operation)
{
    const auto job = jobFor(operation);
    if (!job)
        return;
    FileOperationOutcome outcome;
    outcome.code = job->code;
    outcome.library = job->library;
    outcome.fromPath = job->from;
    // Where the copy is, whatever link the destination was given through.
    outcome.finalPath = realDestination(job->finalPath);
    const bool cancelled = job->cancelled() || operation.resultCode() == ECANCELED;
    if (!job->refusal.isEmpty()) {
        outcome.refused = true;
        outcome.error = job->refusal;
    } else if (job->noRoom || (!cancelled && operation.resultCode() == ENOSPC)) {
        // Refused before its first byte or stopped by a disk that filled meanwhile: told alike.
        outcome.refused = job->noRoom;
        outcome.noRoom = true;
        outcome.error = fullDiskText(job->from, job->finalPath, job->sourceBytes);
    } else if (cancelled || operation.resultCode() != 0) {
        outcome.cancelled = cancelled;
        if (!cancelled)
            outcome.error = operation.errorString().isEmpty() ? errorText(operation.resultCode()) : operation.errorString();
    } else if (const Tally copied = tally(job->temporaryPath), original = tally(job->from);
               !copied.error.isEmpty() || !(copied == original)) {
        outcome.error = tr("The copy does not hold what the original holds (%1 items, %2 bytes copied of %3 items, "
                           "%4 bytes).")
                            .arg(copied.entries)
                            .arg(copied.bytes)
                            .arg(original.entries)
                            .arg(original.bytes);
    } else if (const Status placed = moveIntoPlace(job->temporaryPath, job->finalPath); !placed) {
        outcome.error = placed.error();
    } else {
        outcome.succeeded = true;
    }
    if (!outcome.succeeded && exists(job->temporaryPath)) {
        const platform::RemovalReport removed = platform::removeTree(job->temporaryPath);
        if (!removed.ok())
            LGLogError("Could not remove the unfinished copy %@: %@", job->temporaryPath, removed.firstError);
    }
    if (outcome.succeeded) {
        if (job->code == CopyClientCode::DuplicateLibrary || job->code == CopyClientCode::LibraryFromTemplate)
            touchLibraryDate(job->finalPath);
        if (job->code != CopyClientCode::DuplicateAsTemplate && job->code != CopyClientCode::CopyMedia)
            copyComments(job->from, job->finalPath);
        if (job->code == CopyClientCode::LibraryFromTemplate)
            removeCacheKeys(job->finalPath);
        if (job->code == CopyClientCode::MoveLibrary) {
            const platform::RemovalReport removed = platform::removeTree(job->from);
            if (!removed.ok())
                outcome.warning = tr("The library was moved, but its original at \"%1\" could not be removed "
                                     "completely: %2")
                                      .arg(job->from, removed.firstError);
        }
    }
    if (outcome.succeeded)
        LGLogInfo("Copied %@ to %@", job->from, job->finalPath);
    else if (!outcome.cancelled)
        LGLogError("Copying %@ to %@ failed: %@", job->from, job->finalPath, outcome.error);
    QPointer<LibraryFileOperations> self(this);
    platform::onMain([self, job, outcome] {
        if (self)
            self->jobEnded(job, outcome);
    });
}

void LibraryFileOperations::jobEnded(const std::shared_ptr<Job>& job, FileOperationOutcome outcome)
{
    bool last = false;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
            if (it->second == job) {
                m_jobs.erase(it);
                break;
            }
        }
        last = m_jobs.empty();
    }
    if (job->library) {
        job->library->setOperationInProgress({});
        emit libraryProgress(job->library, 1.0, false);
        // Events that came while it was busy were left to this: where is it now
        // (gone after a move to another disk, back after a failed rename)?
        platform::onBackground([library = job->library] { library->handleItemMove(); });
    }
    if (job->copy || job->library)
        emit operationFinished(outcome);
    if (last)
        emit allDone();
}

int LibraryFileOperations::runningCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_jobs.size());
}

int LibraryFileOperations::sheetCopyCount() const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_jobs.begin(), m_jobs.end(),
                             [](const auto& entry) { return entry.second->copy && isSheetCode(entry.second->code); }));
}

void LibraryFileOperations::cancelAll()
{
    std::lock_guard lock(m_mutex);
    for (auto& [key, job] : m_jobs)
        job->cancel();
}

void LibraryFileOperations::cancelSheetCopies()
{
    std::lock_guard lock(m_mutex);
    for (auto& [key, job] : m_jobs) {
        if (isSheetCode(job->code))
            job->cancel();
    }
}

bool LibraryFileOperations::cancelCopyOf(const LibraryInstance& library)
{
    std::lock_guard lock(m_mutex);
    bool found = false;
    for (auto& [key, job] : m_jobs) {
        if (job->copy && job->library.get() == &library) {
            LGLogInfo("Cancelling the copy of %@ to %@", job->from, job->temporaryPath);
            job->cancel();
            found = true;
        }
    }
    return found;
}

void LibraryFileOperations::setSuspended(bool suspended)
{
    m_queue->setSuspended(suspended);
}

QStringList LibraryFileOperations::pendingDestinations() const
{
    std::lock_guard lock(m_mutex);
    QStringList paths;
    for (const auto& [key, job] : m_jobs) {
        if (!job->temporaryPath.isEmpty())
            paths << job->temporaryPath;
        if (!job->finalPath.isEmpty())
            paths << job->finalPath << realDestination(job->finalPath);
    }
    return paths;
}

} // namespace qy
