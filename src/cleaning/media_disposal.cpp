/*
 * Carries a stop into running removals and records what became of each item. Stopping keeps
 * further removals from starting or going on; abandoning also bars later value changes. The lock
 * on the values divides the two sides: changes hold it shared, so they do not block each other,
 * while abandon takes it alone, so once it has set its mark no change is running or will start
 * under that state.
 */
#include "cleaning/media_disposal.h"

#include "logging/log.h"
#include "platform/trash.h"
#include "platform/tree_remover.h"

#include <QUrl>

#include <mutex>
#include <thread>

namespace qy {

void CleanStop::stop() const
{
    if (m_state)
        m_state->stop = true;
}

bool CleanStop::abandon(std::chrono::milliseconds limit) const
{
    if (!m_state)
        return true;
    m_state->stop = true;
    // Tried in turns rather than with a timed lock, which the thread
    // sanitizer does not see taken.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(m_state->values, std::defer_lock);
    // Tried at least once, even with a limit of zero. On a timeout the stop stays set but
    // abandoned does not, so value changes may still run.
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_state->abandoned = true;
    return true;
}

void CleanStop::changeValues(const std::function<void()>& change) const
{
    if (!m_state) {
        change();
        return;
    }
    std::shared_lock lock(m_state->values);
    if (!m_state->abandoned)
        change();
}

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
            = platform::removeTreeAt(folder.fd(), entry.name, path, entry.identity, m_stop.flag());
        // Stopped without an error, the item goes in neither list; with an error, the next test
        // reports it as failed even if a stop came too.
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
