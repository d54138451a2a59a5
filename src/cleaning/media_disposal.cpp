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

bool MediaDisposal::dispose(const ContainedFolder& folder, const QString& name)
{
    const QString path = folder.filePath(name);
    const QString url = QUrl::fromLocalFile(path).toString();
    if (m_toTrash) {
        // The trash needs the entry's real path; it must still lead into the
        // folder that was checked.
        Result<QString> moved = folder.stillAt(folder.path())
            ? platform::moveToTrash(path)
            : Result<QString>::failure(QStringLiteral("%1 moved while it was cleaned").arg(folder.path()));
        if (!moved) {
            LGLogError("Unable to trash item at URL %@ (%@)", url, moved.error());
            m_report.failed.append(path);
            return false;
        }
    } else {
        const platform::RemovalReport removal = platform::removeTree(folder.pinnedPath(name));
        if (!removal.ok()) {
            LGLogError("Unable to delete item at URL %@ (%@)", url, removal.firstError);
            m_report.failed.append(path);
            return false;
        }
    }
    m_report.removed.append(path);
    return true;
}

} // namespace qy
