/*
 * Keeps a folder of library bundles as named templates, and copies libraries into it and new
 * libraries out of it. The copies are run by LibraryFileOperations; m_pending remembers each one
 * started here until its outcome comes back through operationFinished(), which matches it by kind
 * and path and emits the result. The list of names is read from the folder again before a copy is
 * checked and after a template is saved or deleted, so the folder decides what exists. Problems
 * found before a copy starts are told by refused, later ones by copyFailed.
 */
#include "catalogue/library_templates.h"

#include "catalogue/library_file_operations.h"
#include "foundation/string_helpers.h"
#include "model/byte_count_format.h"
#include "model/library_instance.h"
#include "platform/dispatch.h"
#include "platform/path_bytes.h"
#include "platform/real_path.h"
#include "platform/tree_remover.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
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

// Uses lstat() so that a broken link still counts as an entry: its name is taken all the same.
bool entryExists(const QString& path)
{
    struct stat st {};
    return ::lstat(platform::pathBytes(path).constData(), &st) == 0;
}

// A hidden name beside `near`, unused at the time of asking.
QString hiddenSibling(const QString& near, const QString& extension)
{
    // Staying in the same folder keeps a later rename on one file system, where it is a single
    // step and copies nothing. The random number is padded to eight hex digits, so 255 becomes
    // "000000ff".
    const QString folder = QFileInfo(near).path();
    for (;;) {
        const QString candidate = QStringLiteral("%1/.quillory-%2.%3")
                                      .arg(folder)
                                      .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'))
                                      .arg(extension);
        if (!entryExists(candidate))
            return candidate;
    }
}

} // namespace

LibraryTemplates::LibraryTemplates(QString folder, LibraryFileOperations& operations, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)), m_operations(operations)
{
    connect(&m_operations, &LibraryFileOperations::operationFinished, this, &LibraryTemplates::operationFinished);
    connect(&m_operations, &LibraryFileOperations::sheetProgress, this, &LibraryTemplates::copyProgress);
    reload();
}

LibraryTemplates::~LibraryTemplates() = default;

// A folder that cannot be read, such as one not made yet, gives an empty list and no error. The
// signal goes out only when the list differs, so callers may reload as often as they like.
void LibraryTemplates::reload()
{
    QStringList names;
    // Hidden names are copies being made.
    const Result<QStringList> entries = platform::folderEntries(m_folder);
    for (const QString& entry : entries ? *entries : QStringList()) {
        if (entry.endsWith(kSuffix) && !entry.startsWith(QLatin1Char('.'))
            && platform::isFolder(m_folder + QLatin1Char('/') + entry))
            names << entry.chopped(kSuffix.size());
    }
    // Sorted before the comparison below, so that a different reading order of the folder does not
    // pass for a change.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return compareVersion(a, b) < 0; });
    if (names == m_names)
        return;
    m_names = names;
    emit namesChanged();
}

QString LibraryTemplates::pathForName(const QString& name) const
{
    return m_folder + QLatin1Char('/') + name + kSuffix;
}

QString LibraryTemplates::nameProblem(const QString& name)
{
    // A template is a library: its name follows a library's rules (a hidden
    // one included, which the list would never show).
    return LibraryFileOperations::libraryNameRefusal(name);
}

LibraryTemplates::NameCheck LibraryTemplates::checkTemplateName(const QString& typed) const
{
    const QString name = typed.trimmed();
    if (name.isEmpty())
        return {};
    // A template still being copied lies under its temporary name ("Film.copy" for
    // "Film.fcpbundle"), which reload() does not list, so its final name has to be looked for
    // here. Entries of new libraries are left out because their name is that of the template they
    // come from.
    const bool pending = std::any_of(m_pending.begin(), m_pending.end(), [&](const Pending& copy) {
        return copy.kind == CopyKind::SaveAsTemplate && copy.name == name;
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
    return text + tr("IMPORTANT: Do not modify this library in Final Cut Pro until the template has been created.");
}

bool LibraryTemplates::saveAsTemplate(const std::shared_ptr<LibraryInstance>& library, const QString& typedName)
{
    const QString name = typedName.trimmed();
    // Brings in templates added or removed on disk since the last look, so the check below does
    // not judge by an old list.
    reload();
    const NameCheck check = checkTemplateName(name);
    if (!check.acceptable || !library) {
        // The check may refuse without a text, as for a blank name; the name rules then supply
        // one.
        emit refused(tr("Cannot Create Template"), check.error.isEmpty() ? nameProblem(name) : check.error);
        return false;
    }
    // Made only after the name has passed, so a refused name leaves no new folder behind.
    if (!platform::makeFolders(m_folder)) {
        emit refused(tr("Cannot Create Template"), tr("The folder “%1” could not be made.").arg(m_folder));
        return false;
    }
    if (!startCopy(CopyKind::SaveAsTemplate, name, library->fullPath(), pathForName(name), library))
        return false;
    // Set only once the copy has begun, so a refused start does not leave the library marked busy
    // with nothing to clear it.
    library->setOperationInProgress(tr("Duplicating as model..."));
    return true;
}

bool LibraryTemplates::createLibrary(const QString& name, const QString& destination)
{
    const QString title = tr("Copying Failed");
    reload();
    const QString source = pathForName(name);
    // The name must be in the list, which holds only real entries of the folder, so a name with a
    // slash cannot lead elsewhere. The second test catches a template that is no folder.
    if (!m_names.contains(name) || !platform::isFolder(source)) {
        emit refused(title, tr("There is no template named “%1”.").arg(name));
        return false;
    }
    const QFileInfo chosen(destination);
    QString libraryName = chosen.fileName();
    // Taken off here and put back in the final path, so "Film" and "Film.fcpbundle" both end as
    // "Film.fcpbundle".
    if (libraryName.endsWith(kSuffix))
        libraryName.chop(kSuffix.size());
    if (const QString problem = LibraryFileOperations::libraryNameRefusal(libraryName); !problem.isEmpty()) {
        emit refused(title, problem);
        return false;
    }
    // Where its links lead too: never inside a library or a cache, the template included.
    if (const QString problem = LibraryFileOperations::folderRefusal(chosen.path()); !problem.isEmpty()) {
        emit refused(title, problem);
        return false;
    }
    const QString finalPath = QDir::cleanPath(chosen.path()) + QLatin1Char('/') + libraryName + kSuffix;
    // Compared twice, as written and with links resolved, because a linked folder can lead into
    // the template while its written path looks unrelated.
    if (isSubpathOfPath(finalPath, source, Qt::CaseSensitive)
        || isSubpathOfPath(LibraryFileOperations::realDestination(finalPath), platform::realPath(source), Qt::CaseSensitive)) {
        emit refused(title, tr("A library cannot be made in place of its template or inside it."));
        return false;
    }
    return startCopy(CopyKind::NewLibrary, name, source, finalPath, nullptr);
}

bool LibraryTemplates::startCopy(CopyKind kind, const QString& name, const QString& from, const QString& finalPath,
                                 const std::shared_ptr<LibraryInstance>& library)
{
    const CopyClientCode code
        = kind == CopyKind::SaveAsTemplate ? CopyClientCode::DuplicateAsTemplate : CopyClientCode::LibraryFromTemplate;
    if (const Status started = m_operations.copyLibrary(code, from, finalPath, library); !started) {
        emit refused(kind == CopyKind::SaveAsTemplate ? tr("Cannot Create Template") : tr("Copying Failed"),
                    started.error());
        return false;
    }
    // operationFinished() ignores an outcome with no entry here, so a copy left out would end
    // without any signal from this class.
    m_pending.push_back({ kind, name, finalPath });
    return true;
}

// Hears the end of every operation, those started elsewhere included, and so passes over other
// codes and paths it has no entry for. The entry goes before any signal is sent, so a listener may
// start a copy under the same name at once.
void LibraryTemplates::operationFinished(const FileOperationOutcome& outcome)
{
    CopyKind kind;
    if (outcome.code == CopyClientCode::DuplicateAsTemplate)
        kind = CopyKind::SaveAsTemplate;
    else if (outcome.code == CopyClientCode::LibraryFromTemplate)
        kind = CopyKind::NewLibrary;
    else
        return;
    // The plain comparison comes first, as realDestination() reads the disk and is needed only
    // when the paths differ.
    const auto pending = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending& copy) {
        // The outcome names where the copy is, links on the way resolved.
        return copy.kind == kind
            && (copy.finalPath == outcome.finalPath
                || LibraryFileOperations::realDestination(copy.finalPath) == outcome.finalPath);
    });
    if (pending == m_pending.end())
        return;
    // Copied out first, since erase() invalidates the iterator.
    const QString name = pending->name;
    m_pending.erase(pending);
    if (outcome.succeeded) {
        const QStringList problems = outcome.warning.isEmpty() ? QStringList() : QStringList { outcome.warning };
        if (kind == CopyKind::SaveAsTemplate) {
            // Reloaded before the signal, so that listeners already find the new template in the
            // list.
            reload();
            emit templateSaved(name, outcome.library, problems);
        } else {
            emit libraryCreated(outcome.finalPath, problems);
        }
        return;
    }
    emit copyFailed(outcome.error, outcome.cancelled);
}

// Reaches all copies shown in the progress sheet, media copies included, not just those started
// here.
void LibraryTemplates::cancelNewLibraries()
{
    m_operations.cancelSheetCopies();
}

// Deletes in two steps: a quick rename to a hidden name, which reload() skips, then the slow
// removal of the tree in the background. If the rename fails the template stays whole and listed;
// if the removal fails the template is gone from the list, and only the leftover files are
// reported. A name that is invalid or no longer on disk just refreshes the list.
void LibraryTemplates::deleteTemplate(const QString& name)
{
    const QString title = tr("Cannot Delete Template");
    const QString path = pathForName(name);
    if (nameProblem(name).isEmpty() && entryExists(path)) {
        // Out of the list at once, so it can never be used half removed.
        const QString aside = hiddenSibling(path, QStringLiteral("deleted"));
        // RENAME_NOREPLACE makes the rename fail if something has taken the hidden name since it
        // was found free, where a plain rename could replace it.
        if (::renameat2(AT_FDCWD, platform::pathBytes(path).constData(), AT_FDCWD, platform::pathBytes(aside).constData(),
                        RENAME_NOREPLACE)
            != 0) {
            emit refused(title, tr("The template “%1” could not be removed: %2").arg(name, systemError(errno)));
            return;
        }
        // The removal can outlive this object, so it holds copies of the strings and a QPointer,
        // which is tested only back on the main thread.
        platform::onBackground([owner = QPointer<LibraryTemplates>(this), aside, name, title] {
            const platform::RemovalReport removal = platform::removeTree(aside);
            if (removal.ok())
                return;
            platform::onMain([owner, name, title, error = removal.firstError] {
                if (owner)
                    emit owner->refused(title, tr("Some files of the template “%1” could not be removed: %2")
                                                  .arg(name, error));
            });
        });
    }
    reload();
}

} // namespace qy
