/*
 * Makes templates out of libraries and libraries out of templates by copying whole bundles.
 * saveAsTemplate and createLibrary check the names and pass a Job to startCopy, which queues a
 * copy to a hidden temporary name beside the destination. On the copy's own thread Reporter moves
 * the finished copy into place and adjusts it, then hands the Job to copyFinished on the main
 * thread, which frees the name and emits the outcome. A Job stays in m_jobs from before its copy
 * is queued until then, so names and destinations under way count as taken.
 */
#include "window/library_templates.h"

#include "cleaning/async_copy_operation.h"
#include "foundation/string_helpers.h"
#include "logging/log.h"
#include "model/byte_count_format.h"
#include "model/finder_comments.h"
#include "model/library_instance.h"
#include "platform/dispatch.h"
#include "platform/operation_queue.h"
#include "platform/path_bytes.h"
#include "platform/property_list.h"
#include "platform/tree_remover.h"
#include "volumes/folder_scanner.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy {

namespace {

const QString kSuffix = QStringLiteral(".fcpbundle");

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool entryExists(const QString& path)
{
    // lstat looks at the entry itself and not at what a link points to, so a dangling symbolic
    // link still counts as existing. Any failure of the call reads as absent.
    struct stat st {};
    return ::lstat(platform::pathBytes(path).constData(), &st) == 0;
}

// A hidden name beside `near`, unused at the time of asking.
QString hiddenSibling(const QString& near, const QString& extension)
{
    // The same folder as `near`, because a rename cannot cross from one file system to another.
    const QString folder = QFileInfo(near).path();
    for (;;) {
        // The random number is padded to eight hexadecimal digits: 0x1a2b with the extension
        // "copy" gives ".quillory-00001a2b.copy".
        const QString candidate = QStringLiteral("%1/.quillory-%2.%3")
                                      .arg(folder)
                                      .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'))
                                      .arg(extension);
        if (!entryExists(candidate))
            return candidate;
    }
}

// Returns 0 or the errno value itself, so callers can compare codes. The value is read within the
// same expression, before the temporary path buffers are released.
int renameNoReplace(const QString& from, const QString& to, unsigned flags)
{
    return ::renameat2(AT_FDCWD, platform::pathBytes(from).constData(), AT_FDCWD, platform::pathBytes(to).constData(),
                       flags) == 0
        ? 0
        : errno;
}

// Puts the finished copy at its final path. An item already there is
// replaced only when `replace`, and only in one step once the copy is
// whole: swapped with the copy, then removed.
Status moveIntoPlace(const QString& copy, const QString& finalPath, bool replace, QStringList& problems)
{
    // The kernel checks and renames in one step here, so an item that appeared at the final path
    // while the copy ran is noticed and not overwritten.
    int error = renameNoReplace(copy, finalPath, RENAME_NOREPLACE);
    if (error == EEXIST && replace) {
        error = renameNoReplace(copy, finalPath, RENAME_EXCHANGE);
        if (error == EINVAL || error == ENOSYS) {
            // No exchange on this file system: the old item steps aside first.
            const QString aside = hiddenSibling(finalPath, QStringLiteral("replaced"));
            // Three renames stand in for the exchange: final to aside, copy to final, aside to
            // copy. Both ways end with the new bundle at finalPath and the old one under the name
            // in `copy`, which the removal below relies on.
            error = renameNoReplace(finalPath, aside, 0);
            if (error == 0) {
                error = renameNoReplace(copy, finalPath, 0);
                // When the second rename fails the old item is put back, and `error` keeps that
                // failure's code, so the caller still gets a failure.
                if (error != 0)
                    renameNoReplace(aside, finalPath, 0);
                else
                    renameNoReplace(aside, copy, 0);
            }
        }
        // The new bundle is already in place by now, so leftovers of the old one are noted as a
        // problem and the move still succeeds.
        if (error == 0) {
            // `copy` now names the replaced item.
            const platform::RemovalReport removal = platform::removeTree(copy);
            if (!removal.ok())
                problems << QObject::tr("The item it replaced could not be removed completely: %1")
                                .arg(removal.firstError);
        }
    }
    // Without `replace`, EEXIST from the first rename arrives here untouched and is worded with
    // the item's name; other codes get the system's own text.
    if (error != 0)
        return Status::failure(error == EEXIST ? QObject::tr("An item named “%1” already exists.")
                                                     .arg(QFileInfo(finalPath).fileName())
                                               : systemError(error));
    return {};
}

// The comments of the bundle and of its event folders (a top-level folder
// holding "CurrentVersion.fcpevent"), written on the copy where they differ.
void copyComments(const QString& from, const QString& to, QStringList& problems)
{
    // A source comment that is empty or cannot be read leaves the target as it is, so nothing
    // already there is erased. A target comment that cannot be read counts as different and is
    // written.
    const auto carry = [&problems](const QString& source, const QString& target) {
        const Result<QString> comment = FinderComments::commentForFile(source);
        if (!comment || comment->isEmpty())
            return;
        const Result<QString> present = FinderComments::commentForFile(target);
        if (present && *present == *comment)
            return;
        if (const Status written = FinderComments::setComment(*comment, target); !written)
            problems << QObject::tr("The comment of “%1” could not be copied: %2")
                            .arg(QFileInfo(target).fileName(), written.error());
    };
    carry(from, to);
    const QDir source(from);
    // Looks one level down and includes hidden folders. Folders without the event file are passed
    // over.
    for (const QString& name : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (platform::isRegularFile(source.filePath(name) + QStringLiteral("/CurrentVersion.fcpevent")))
            carry(source.filePath(name), to + QLatin1Char('/') + name);
    }
}

// A library made from a template is new to Final Cut Pro: its library file
// dated now, and no cache place of the template's.
void freshenNewLibrary(const QString& path, QStringList& problems)
{
    // The null times set both the access and the modification date to the present. A bundle
    // without this file is left alone and reports no problem.
    const QString library = path + QStringLiteral("/CurrentVersion.flexolibrary");
    if (entryExists(library) && ::utimensat(AT_FDCWD, platform::pathBytes(library).constData(), nullptr, 0) != 0)
        problems << QObject::tr("The date of the library file could not be set: %1").arg(systemError(errno));

    const QString settingsPath = path + QStringLiteral("/Settings.plist");
    if (!entryExists(settingsPath))
        return;
    const Result<QVariant> settings = platform::readPropertyList(settingsPath);
    if (!settings || settings->typeId() != QMetaType::QVariantMap) {
        LGLogError("Error reading plist after copying to %@", path);
        LGLogError("%@", settings ? QStringLiteral("not a dictionary") : settings.error());
        problems << QObject::tr("Its settings could not be read, so they still name the template's cache.");
        return;
    }
    // Both removals are operands of a sum, so both run, and each returns how many entries it took
    // out. A total of 0 means neither key was there and the file is not rewritten.
    QVariantMap map = settings->toMap();
    if (map.remove(QStringLiteral("cacheFolderName")) + map.remove(QStringLiteral("cacheLocation")) == 0)
        return;
    QFile file(settingsPath);
    // The first six bytes tell a binary property list from an XML one, so the file is written back
    // in the format it had. It has to be read before writePropertyList replaces the contents.
    const bool binary = file.open(QIODevice::ReadOnly) && file.read(6) == "bplist";
    file.close();
    if (const Status written = platform::writePropertyList(
            settingsPath, map, binary ? platform::PlistFormat::Binary : platform::PlistFormat::Xml);
        !written)
        problems << QObject::tr("Its settings could not be written, so they still name the template's cache: %1")
                        .arg(written.error());
}

} // namespace

// What one copy carries between the main thread and its own. The atomics are the members both
// sides may touch while the copy runs; the plain results need no lock because they are complete
// before the main thread is given the job.
struct LibraryTemplates::Job {
    CopyKind kind = CopyKind::SaveAsTemplate;
    QString name;
    QString source;
    QString temporaryPath;
    QString finalPath;
    // Set when saving a template, where the library shows a progress text until the copy ends;
    // null for a new library.
    std::shared_ptr<LibraryInstance> library;
    std::shared_ptr<AsyncCopyOperation> operation;
    // Stays 0 until the background measurement is done, so early progress reports can carry a
    // total of 0.
    std::atomic<qint64> totalBytes { 0 };
    // A copy cancelled before its queue started it would never report:
    // whichever of the two comes second cancels the running copy.
    std::atomic<bool> started { false };
    std::atomic<bool> cancelRequested { false };
    // Written on the copy's thread before its end is handed to the main thread.
    bool succeeded = false;
    bool cancelled = false;
    QString error;
    // Troubles that did not stop the copy. They go out with the success signals, while `error`
    // belongs to a failed copy.
    QStringList problems;
};

// The copies' delegate: finishes each copy on its own thread, then hands it
// to the main thread.
class LibraryTemplates::Reporter : public AsyncCopyOperationDelegate {
public:
    explicit Reporter(LibraryTemplates* owner) : m_owner(owner) { }

    void asyncCopyOperationWillStart(AsyncCopyOperation& operation) override
    {
        const auto job = jobOf(operation);
        // Stores `started` first and reads cancelRequested second, while cancelNewLibraries stores
        // cancelRequested first and reads `started` second. With the default ordering of atomics
        // the two cannot both read false, so a cancel is not lost; both may call cancel.
        job->started = true;
        if (job->cancelRequested)
            operation.cancel();
        platform::onMain([owner = m_owner, job] {
            if (owner)
                emit owner->copyStarted(job->kind, job->finalPath);
        });
    }
    void asyncCopyOperationHasCopied(AsyncCopyOperation& operation, qint64 bytesCopied) override
    {
        const auto job = jobOf(operation);
        platform::onMain([owner = m_owner, job, bytesCopied] {
            // A report can wait in the main thread's queue while the copy is cancelled or ends.
            // copyFinished resets job->operation, so a late report finds null and is dropped.
            if (owner && job->operation && !job->operation->isCancelled())
                emit owner->copyProgress(job->kind, bytesCopied, job->totalBytes.load());
        });
    }
    void asyncCopyOperationDidFinish(AsyncCopyOperation& operation) override
    {
        const auto job = jobOf(operation);
        // Must come before the post below: copyFinished reads the results without a lock.
        finish(*job, operation);
        platform::onMain([owner = m_owner, job] {
            if (owner)
                owner->copyFinished(job);
        });
    }

private:
    static std::shared_ptr<Job> jobOf(const AsyncCopyOperation& operation)
    {
        // An unchecked cast: it holds because startCopy sets a Job as the client context before it
        // queues the operation.
        return std::static_pointer_cast<Job>(operation.clientContext());
    }

    static void finish(Job& job, const AsyncCopyOperation& operation)
    {
        if (operation.isCancelled() || operation.resultCode() != 0 || operation.copyError()) {
            // A cancel counts as one unless the copy had already failed on its own. If the disk
            // filled up and the user cancelled afterwards, copyError is set and the code is not
            // ECANCELED, so the end is reported as a failure.
            job.cancelled = operation.resultCode() == ECANCELED || (operation.isCancelled() && !operation.copyError());
            job.error = operation.errorString();
            // The copier removes what it made; this is for a copy cancelled
            // after its last file.
            if (entryExists(job.temporaryPath))
                platform::removeTree(job.temporaryPath);
            return;
        }
        // Only a new library may replace what is at its destination. A template of the same name
        // that turned up during the copy makes the move fail instead.
        const Status placed = moveIntoPlace(job.temporaryPath, job.finalPath, job.kind == CopyKind::NewLibrary,
                                            job.problems);
        if (!placed) {
            job.error = placed.error();
            platform::removeTree(job.temporaryPath);
            return;
        }
        // Set as soon as the bundle is in place, so whatever goes wrong in the steps below is
        // listed as a problem of a successful copy.
        job.succeeded = true;
        if (job.kind == CopyKind::NewLibrary)
            freshenNewLibrary(job.finalPath, job.problems);
        copyComments(job.source, job.finalPath, job.problems);
    }

    // Made on the main thread; only copied here, read there.
    QPointer<LibraryTemplates> m_owner;
};

// The first reload happens before anyone can have connected to namesChanged, so the owner has to
// read the names once by itself.
LibraryTemplates::LibraryTemplates(QString folder, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)), m_reporter(std::make_unique<Reporter>(this)),
      m_queue(std::make_unique<platform::OperationQueue>(QStringLiteral("Library templates"),
                                                          platform::OperationQueue::DefaultMaxConcurrentOperationCount))
{
    reload();
}

LibraryTemplates::~LibraryTemplates()
{
    // Running copies are cancelled and waited for: they remove their
    // temporary copies before the queue is gone.
    m_queue.reset();
}

void LibraryTemplates::reload()
{
    QStringList names;
    const QDir folder(m_folder);
    // Hidden entries are not listed, and the temporary names end in other extensions, so copies
    // under way do not show up as templates. "Wedding.fcpbundle" is listed as "Wedding".
    for (const QString& entry : folder.entryList({ QStringLiteral("*") + kSuffix }, QDir::Dirs | QDir::NoDotAndDotDot))
        names << entry.chopped(kSuffix.size());
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return compareVersion(a, b) < 0; });
    // Sorting first makes this comparison independent of the order the folder gives. An unchanged
    // list emits nothing, so reload can be called before each check at little cost.
    if (names == m_names)
        return;
    m_names = names;
    emit namesChanged();
}

QString LibraryTemplates::pathForName(const QString& name) const
{
    return m_folder + QLatin1Char('/') + name + kSuffix;
}

// Returns an empty string for a usable name. It judges the name as given, so callers trim
// beforehand where they want that.
QString LibraryTemplates::nameProblem(const QString& name)
{
    if (name.isEmpty())
        return tr("Please enter a name.");
    if (name == QStringLiteral(".") || name == QStringLiteral(".."))
        return tr("“%1” cannot be used as a name.").arg(name);
    if (name.contains(QLatin1Char('/')))
        return tr("A name cannot contain “/”.");
    if (name.contains(QChar(0)))
        return tr("A name cannot contain a NUL character.");
    // The limit applies to the encoded bytes of the whole file name and not to characters. With a
    // NAME_MAX of 255 the ten bytes of the suffix leave 245 for the name.
    if (platform::pathBytes(name + kSuffix).size() > NAME_MAX)
        return tr("This name is too long.");
    return {};
}

LibraryTemplates::NameCheck LibraryTemplates::checkTemplateName(const QString& typed) const
{
    // A blank name returns without an error text, so a field still being filled in shows no
    // complaint; saveAsTemplate words that case through nameProblem.
    const QString name = typed.trimmed();
    if (name.isEmpty())
        return {};
    // A template being copied is not in the folder under its final name yet, so the running jobs
    // are searched too.
    const bool pending = std::any_of(m_jobs.begin(), m_jobs.end(), [&](const auto& job) {
        return job->kind == CopyKind::SaveAsTemplate && job->name == name;
    });
    if (m_names.contains(name) || pending)
        return { tr("Template name already exists"), false };
    if (const QString problem = nameProblem(name); !problem.isEmpty())
        return { problem, false };
    return { QString(), true };
}

QString LibraryTemplates::infoText(uint64_t librarySize)
{
    QString text;
    if (librarySize > LargeLibrarySize)
        text = tr("Note: This is a large library and will result in a template of %1 due to the size of the internal "
                  "media.\n\nIs this really your intention? Typically templates should be created from libraries "
                  "that have little or no media in them.\n\n")
                   .arg(formatFileByteCount(librarySize));
    return text + tr("IMPORTANT: Do not modify this library in Final Cut Pro until the model has been created.");
}

std::shared_ptr<AsyncCopyOperation> LibraryTemplates::saveAsTemplate(const std::shared_ptr<LibraryInstance>& library,
                                                                     const QString& typedName)
{
    const QString name = typedName.trimmed();
    // The folder may have changed since the last look, so the list is read again before the name
    // is checked against it.
    reload();
    const NameCheck check = checkTemplateName(name);
    if (!check.acceptable || !library) {
        emit failed(tr("Cannot Create Template"), check.error.isEmpty() ? nameProblem(name) : check.error, false);
        return nullptr;
    }
    if (!QDir().mkpath(m_folder)) {
        emit failed(tr("Cannot Create Template"), tr("The folder “%1” could not be made.").arg(m_folder), false);
        return nullptr;
    }
    auto job = std::make_shared<Job>();
    job->kind = CopyKind::SaveAsTemplate;
    job->name = name;
    job->source = library->fullPath();
    job->finalPath = pathForName(name);
    job->library = library;
    // copyFinished clears this text however the copy ends.
    library->setOperationInProgress(tr("Duplicating as model..."));
    return startCopy(std::move(job));
}

std::shared_ptr<AsyncCopyOperation> LibraryTemplates::createLibrary(const QString& name, const QString& destination)
{
    const QString title = tr("Copying Failed");
    reload();
    const QString source = pathForName(name);
    if (!m_names.contains(name) || !platform::isFolder(source)) {
        emit failed(title, tr("There is no template named “%1”.").arg(name), false);
        return nullptr;
    }
    // The suffix is optional in what the user chose: "/a/Trip" and "/a/Trip.fcpbundle" both lead
    // to "/a/Trip.fcpbundle".
    const QFileInfo chosen(destination);
    QString libraryName = chosen.fileName();
    if (libraryName.endsWith(kSuffix))
        libraryName.chop(kSuffix.size());
    if (const QString problem = nameProblem(libraryName); !problem.isEmpty()) {
        emit failed(title, problem, false);
        return nullptr;
    }
    const QString finalPath = QDir::cleanPath(chosen.path()) + QLatin1Char('/') + libraryName + kSuffix;
    if (isSubpathOfPath(finalPath, source, Qt::CaseSensitive)) {
        emit failed(title, tr("A library cannot be made in place of its template or inside it."), false);
        return nullptr;
    }
    // A new library replaces what it finds at its destination, so a second copy to the same path
    // would replace the result of the first.
    if (pendingDestinations().contains(finalPath)) {
        emit failed(title, tr("A copy to “%1” is already under way.").arg(finalPath), false);
        return nullptr;
    }
    auto job = std::make_shared<Job>();
    job->kind = CopyKind::NewLibrary;
    job->name = name;
    job->source = source;
    job->finalPath = finalPath;
    return startCopy(std::move(job));
}

std::shared_ptr<AsyncCopyOperation> LibraryTemplates::startCopy(std::shared_ptr<Job> job)
{
    job->temporaryPath = hiddenSibling(job->finalPath, QStringLiteral("copy"));
    auto operation = std::make_shared<AsyncCopyOperation>(job->source, job->temporaryPath);
    operation->setClientCode(qint64(job->kind));
    operation->setClientContext(job);
    // The operation gets a bare pointer to the reporter, which therefore has to outlive the queue;
    // the destructor empties the queue first. Context and delegate are set before enqueue because
    // the copy may start at once.
    operation->setDelegate(m_reporter.get());
    job->operation = operation;
    m_jobs.push_back(job);
    // The size is only for the progress: measured beside the copy.
    platform::onBackground([job] { job->totalBytes = qint64(FolderScanner::folderSize(job->source)); });
    operation->enqueue(*m_queue);
    return operation;
}

void LibraryTemplates::copyFinished(const std::shared_ptr<Job>& job)
{
    // Out of the list before any signal, so a slot that asks again finds the name and the
    // destination free. The caller's own pointer keeps the job alive.
    std::erase(m_jobs, job);
    if (job->library)
        job->library->setOperationInProgress(QString());
    job->operation.reset();
    if (job->succeeded) {
        if (job->kind == CopyKind::SaveAsTemplate) {
            reload();
            emit templateSaved(job->name, job->library, job->problems);
        } else {
            emit libraryCreated(job->finalPath, job->problems);
        }
        return;
    }
    // Sent for copies that failed or were cancelled, ahead of the message, which tells the two
    // apart by its last argument.
    emit copyEnded(job->kind, job->library);
    const QString message = tr("Unable to copy this file. Is your disk full? Do you have write privilege?");
    emit failed(tr("Copying Failed"), job->error.isEmpty() ? message : message + QStringLiteral("\n\n") + job->error,
                job->cancelled);
}

void LibraryTemplates::cancelNewLibraries()
{
    for (const auto& job : m_jobs) {
        if (job->kind != CopyKind::NewLibrary)
            continue;
        // The request is stored before `started` is read, the mirror of
        // asyncCopyOperationWillStart. A copy still waiting in the queue is cancelled there when
        // its turn comes. Jobs leave m_jobs in copyFinished and not in this loop.
        job->cancelRequested = true;
        if (job->started)
            job->operation->cancel();
    }
}

void LibraryTemplates::deleteTemplate(const QString& name)
{
    const QString title = tr("Cannot Delete Template");
    const QString path = pathForName(name);
    // The name check keeps an empty name or one with a slash from forming a path outside the
    // templates. A template that is already gone just leads to the reload below.
    if (nameProblem(name).isEmpty() && entryExists(path)) {
        // Out of the list at once, so it can never be used half removed.
        const QString aside = hiddenSibling(path, QStringLiteral("deleted"));
        if (const int error = renameNoReplace(path, aside, RENAME_NOREPLACE); error != 0) {
            emit failed(title, tr("The template “%1” could not be removed: %2").arg(name, systemError(error)), false);
            return;
        }
        platform::onBackground([owner = QPointer<LibraryTemplates>(this), aside, name, title] {
            const platform::RemovalReport removal = platform::removeTree(aside);
            if (removal.ok())
                return;
            platform::onMain([owner, name, title, error = removal.firstError] {
                if (owner)
                    emit owner->failed(title, tr("Some files of the template “%1” could not be removed: %2")
                                                  .arg(name, error), false);
            });
        });
    }
    // The folder set aside no longer ends in the template suffix, so the name disappears from the
    // list while its files are still being removed.
    reload();
}

QStringList LibraryTemplates::pendingDestinations() const
{
    QStringList paths;
    // Temporary paths count as well, so a caller can recognise a copy that has not reached its
    // final name.
    for (const auto& job : m_jobs)
        paths << job->temporaryPath << job->finalPath;
    return paths;
}

} // namespace qy
