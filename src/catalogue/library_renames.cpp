/*
 * Runs each rename in two halves: the checks without disk at once on the calling thread, then the
 * disk's part in the background, with the result posted back to the main thread. m_running links
 * the halves, holding an entry from the start until end() removes it.
 */
#include "catalogue/library_renames.h"

#include "catalogue/library_rename.h"
#include "logging/log.h"
#include "model/library_instance.h"
#include "platform/dispatch.h"

#include <QPointer>
#include <QTimer>

namespace qy {

LibraryRenames::LibraryRenames(QObject* parent)
    : QObject(parent)
{
}

Status LibraryRenames::start(const std::shared_ptr<LibraryInstance>& library, const QString& typed)
{
    if (!library)
        return {};
    auto rename = std::make_shared<LibraryRename>(library);
    if (rename->isUnchanged(typed))
        return {};
    if (const QString refused = rename->refusalWithoutDisk(typed); !refused.isEmpty())
        return Status::failure(refused);

    const quint64 id = ++m_lastId;
    m_running[library.get()] = id;
    const QString formerName = library->displayName();
    const QString formerPath = library->fullPath();
    // Busy: no copy, move or second rename begins, and the bundle missing
    // from its former name meanwhile is not given up.
    library->setOperationInProgress(renamingText(), false);
    emit started(library);
    // The timer is not stopped when a rename ends, so it checks the number. If rename 1 ends after
    // 2 seconds and rename 2 of the same library starts at 3, timer 1 fires at 5, finds 2 and
    // stays silent.
    QTimer::singleShot(m_patienceMs, this, [this, library, id] {
        const auto running = m_running.find(library.get());
        if (running != m_running.end() && running->second == id) {
            LGLogWarn("The disk of %@ has not answered a rename yet", library->fullPath());
            emit stillWaiting(library);
        }
    });
    platform::onBackground([self = QPointer(this), library, rename, typed, formerName, formerPath] {
        const Status result = rename->renameOnDisk(typed);
        platform::onMain([self, library, formerName, formerPath, result] {
            // Cleared even when this object is gone, or the library would stay busy for good; done
            // before end() so that listeners to ended find it free.
            library->setOperationInProgress({});
            if (self)
                self->end(library, formerName, result, formerPath);
        });
    });
    return {};
}

void LibraryRenames::end(const std::shared_ptr<LibraryInstance>& library, const QString& formerName,
                         const Status& result, const QString& formerPath)
{
    m_running.erase(library.get());
    emit ended(library, formerName, result, formerPath);
}

} // namespace qy
