/*
 * Queues each change to the recent files list as an operation on one queue, so callers return
 * without waiting for the disk. Failures end in a log warning and are not reported back.
 */
#include "window/recent_libraries.h"

#include "logging/log.h"
#include "platform/operation_queue.h"

#include <chrono>

namespace qy {

RecentLibraries::RecentLibraries(const QString& listPath, QObject* parent)
    : QObject(parent)
    , m_list(listPath, ApplicationName, QStringLiteral("quillory %u"))
    , m_queue(std::make_unique<platform::OperationQueue>(QStringLiteral("recentLibraries")))
{
}

RecentLibraries::~RecentLibraries()
{
    // Takes a deadline rather than a duration, hence now plus two seconds; a slow disk cannot hold
    // up the end for longer here.
    m_queue->waitUntilAllOperationsAreFinished(std::chrono::steady_clock::now() + std::chrono::seconds(2));
}

void RecentLibraries::record(const QString& bundlePath)
{
    // The list and path are captured by value, so the operation reads no member of this object
    // from another thread.
    m_queue->addOperation([list = m_list, bundlePath](platform::Operation&) {
        // A bundle is a folder to the desktop.
        if (const Status added = list.add(bundlePath, QStringLiteral("inode/directory")); !added)
            LGLogWarn("Not among the recent files: %@", added.error());
    });
}

void RecentLibraries::follow(const QString& formerPath, const QString& bundlePath)
{
    // Queued behind any earlier record() of the former path, so that entry is written before it is
    // moved.
    m_queue->addOperation([list = m_list, formerPath, bundlePath](platform::Operation&) {
        if (const Status moved = list.move(formerPath, bundlePath); !moved)
            LGLogWarn("The recent files keep a former place: %@", moved.error());
    });
}

void RecentLibraries::forgetAll()
{
    m_queue->addOperation([list = m_list](platform::Operation&) {
        if (const Status removed = list.removeOwnEntries(); !removed)
            LGLogWarn("Recent files left as they are: %@", removed.error());
    });
}

} // namespace qy
