/*
 * Turns the text typed for a library into a rename of its bundle, checking first what the
 * library's state and the text alone can tell, then what the disk says. Both stages hand back a
 * reason to show, and an empty string lets the next step go on. commit() runs both stages, while
 * renameOnDisk() runs the second alone and so asks again whether the library is on line. Old and
 * new paths are worked out from the library's present full path at each call, so no copy of them
 * can go stale.
 */
#include "catalogue/library_rename.h"

#include "catalogue/item_kinds.h"
#include "catalogue/library_file_operations.h"
#include "catalogue/library_renames.h"
#include "model/library_instance.h"
#include "platform/path_bytes.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace qy {

namespace {

const QString kExtension = QLatin1Char('.') + LibraryFileOperations::LibraryExtension;

QString withoutExtension(QString name)
{
    if (name.endsWith(kExtension))
        name.chop(kExtension.size());
    return name;
}

// A failed statvfs() counts as not read-only, so a folder that cannot be reached gets no
// misleading read-only message.
bool onReadOnlyDisk(const QString& folder)
{
    struct statvfs facts;
    return ::statvfs(platform::pathBytes(folder).constData(), &facts) == 0 && (facts.f_flag & ST_RDONLY) != 0;
}

} // namespace

LibraryRename::LibraryRename(std::shared_ptr<LibraryInstance> library)
    : m_library(std::move(library))
{
}

QString LibraryRename::currentName() const
{
    // completeBaseName() cuts at the last dot only, so "Film.v2.fcpbundle" gives "Film.v2". The
    // second cut treats a doubled extension as requestedName() does, so that the two names compare
    // alike.
    return withoutExtension(QFileInfo(m_library->fullPath()).completeBaseName());
}

QString LibraryRename::requestedName(const QString& typed)
{
    return withoutExtension(typed.trimmed());
}

bool LibraryRename::isUnchanged(const QString& typed) const
{
    return requestedName(typed) == currentName();
}

QString LibraryRename::newPath(const QString& name) const
{
    return QFileInfo(m_library->fullPath()).path() + QLatin1Char('/') + name + kExtension;
}

QString LibraryRename::refusalWithoutDisk(const QString& typed) const
{
    const QString shown = m_library->displayName();
    if (!m_library->nameIsEditable() || !ItemKinds::isExactLibrary(*m_library))
        return tr("Only a library can be renamed here.");
    if (m_library->fullPath().isEmpty() || !m_library->onlineState())
        return tr("\"%1\" is not on line.").arg(shown);
    // The busy text itself tells a rename from a copy or move, so it must stay the one that
    // LibraryRenames sets.
    if (const QString busy = m_library->operationInProgress(); busy == LibraryRenames::renamingText())
        return tr("\"%1\" is being renamed.").arg(shown);
    else if (!busy.isEmpty())
        return tr("\"%1\" is being copied or moved. Rename it once that is done.").arg(shown);

    const QString name = requestedName(typed);
    // Accepted before the name rules are asked, so leaving a name alone is no error even if it
    // breaks them.
    if (name == currentName())
        return {};
    // The save sheet's checks.
    return LibraryFileOperations::libraryNameRefusal(name + kExtension);
}

QString LibraryRename::refusalOnDisk(const QString& typed) const
{
    const QString shown = m_library->displayName();
    const QString path = m_library->fullPath();
    // Asked anew just before openState() is read, because the library can be opened at any time.
    m_library->checkIfOpenInFCP();
    if (m_library->openState())
        return tr("\"%1\" is open in Final Cut Pro. Close it there before renaming it.").arg(shown);
    if (onReadOnlyDisk(QFileInfo(path).path()))
        return tr("\"%1\" is on a read-only disk.").arg(shown);

    const QString name = requestedName(typed);
    if (name == currentName())
        return {};
    struct stat there;
    // lstat() looks at a link itself, so even a broken link of that name counts as taken.
    if (::lstat(platform::pathBytes(newPath(name)).constData(), &there) == 0) {
        // Inode numbers are unique only within one file system, so the device must match too.
        struct stat bundle;
        // The name leads to the bundle itself: the disk ignores letter case.
        if (::stat(platform::pathBytes(path).constData(), &bundle) == 0 && bundle.st_dev == there.st_dev
            && bundle.st_ino == there.st_ino)
            return tr("The disk of \"%1\" ignores letter case: a name that differs only in case cannot be given "
                      "there.")
                .arg(shown);
        return tr("\"%1\" is already taken in that folder. Please choose another name.")
            .arg(name + kExtension);
    }
    return {};
}

QString LibraryRename::refusal(const QString& typed) const
{
    if (QString refused = refusalWithoutDisk(typed); !refused.isEmpty())
        return refused;
    return refusalOnDisk(typed);
}

Status LibraryRename::commit(const QString& typed)
{
    if (isUnchanged(typed))
        return {};
    if (const QString refused = refusalWithoutDisk(typed); !refused.isEmpty())
        return Status::failure(refused);
    return renameOnDisk(typed);
}

Status LibraryRename::renameOnDisk(const QString& typed)
{
    if (isUnchanged(typed))
        return {};
    // Gone off line since it was asked: the name alone would change, not the bundle's.
    if (m_library->fullPath().isEmpty() || !m_library->onlineState())
        return Status::failure(tr("\"%1\" is not on line.").arg(m_library->displayName()));
    if (const QString refused = refusalOnDisk(typed); !refused.isEmpty())
        return Status::failure(refused);
    const QString name = requestedName(typed);
    const QString shown = m_library->displayName();
    if (const Status renamed = m_library->setDisplayName(name); !renamed)
        return Status::failure(tr("\"%1\" could not be renamed: %2").arg(shown, renamed.error()));
    // A rename reported as done counts only if the library's path has followed it to the new name.
    if (m_library->fullPath() != newPath(name))
        return Status::failure(tr("\"%1\" could not be renamed.").arg(shown));
    return {};
}

} // namespace qy
