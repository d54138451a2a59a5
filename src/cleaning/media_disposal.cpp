#include "cleaning/media_disposal.h"

#include "logging/log.h"
#include "platform/trash.h"
#include "platform/tree_remover.h"

#include <QUrl>

namespace qy {

void DisposalReport::append(const DisposalReport& other)
{
    removed += other.removed;
    failed += other.failed;
    kept += other.kept;
}

bool MediaDisposal::dispose(const ContainedFolder& folder, const ContainedFolder::Entry& entry)
{
    if (stopped())
        return false;
    const QString path = folder.filePath(entry.name);
    if (m_toTrash) {
        Result<QString> moved = platform::moveToTrashAt(folder.fd(), entry.name, folder.checkedPath(entry.name), entry.identity);
        if (!moved) {
            LGLogError("Unable to trash item at URL %@ (%@)", QUrl::fromLocalFile(path).toString(), moved.error());
            m_report.failed.append(path);
            return false;
        }
    } else {
        const platform::RemovalReport removal
            = platform::removeTreeAt(folder.fd(), entry.name, path, entry.identity, m_stop.get());
        if (removal.stopped && removal.ok()) {
            LGLogInfo("Stopped deleting %@: the clean was stopped", QUrl::fromLocalFile(path).toString());
            return false;
        }
        if (!removal.ok()) {
            LGLogError("Unable to delete item at URL %@ (%@)", QUrl::fromLocalFile(path).toString(), removal.firstError);
            m_report.failed.append(path);
            return false;
        }
    }
    m_report.removed.append(path);
    return true;
}

} // namespace qy
