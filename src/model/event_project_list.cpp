/*
 * Holds shared project pointers behind one mutex and brings them in line with a set of folder
 * names. Both update() forms take the update mutex and hand over to reconcile(), which compares a
 * copy of the list with the names, then adds and removes one project at a time. The list mutex is
 * held for one short step at a time, so a reader can see the list midway through a pass.
 */
#include "model/event_project_list.h"

#include "logging/log.h"
#include "model/event_instance.h"
#include "model/folder_measure.h"
#include "model/project_instance.h"
#include "platform/path_bytes.h"


#include <algorithm>

namespace qy {

EventProjectList::Projects EventProjectList::projects() const
{
    std::lock_guard lock(m_mutex);
    return m_projects;
}

void EventProjectList::setProjects(Projects projects)
{
    std::lock_guard lock(m_mutex);
    m_projects = std::move(projects);
}

void EventProjectList::addProject(const std::shared_ptr<ProjectInstance>& project)
{
    std::lock_guard lock(m_mutex);
    if (std::find(m_projects.begin(), m_projects.end(), project) == m_projects.end())
        m_projects.push_back(project);
}

void EventProjectList::removeProject(const std::shared_ptr<ProjectInstance>& project)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_projects, project);
}

bool EventProjectList::isUpdating() const
{
    std::lock_guard lock(m_mutex);
    return m_updating;
}

void EventProjectList::update(const std::shared_ptr<EventInstance>& event)
{
    const QString path = event ? event->fullPath() : QString();
    if (path.isEmpty())
        return;
    const QString canonical = platform::canonicalPath(path);
    const QString folder = canonical.isEmpty() ? path : canonical;
    LGLogDebug("Updating projects for %@", folder);
    // Taken before the folders are read, so a pass that had to wait lists them after the earlier
    // pass has ended.
    std::lock_guard pass(m_updateMutex);
    reconcile(event, FolderMeasure::projectFolders(folder));
}

void EventProjectList::update(const std::shared_ptr<EventInstance>& event, const QStringList& projectFolders)
{
    if (!event)
        return;
    std::lock_guard pass(m_updateMutex);
    reconcile(event, projectFolders);
}

void EventProjectList::reconcile(const std::shared_ptr<EventInstance>& event, const QStringList& projectFolders)
{
    {
        std::lock_guard lock(m_mutex);
        m_updating = true;
    }
    // projects() locks m_mutex itself, so the block above must have released it.
    Projects leftovers = projects();
    Projects made;
    for (const QString& name : projectFolders) {
        const auto kept = std::find_if(leftovers.begin(), leftovers.end(), [&name](const auto& project) {
            return project->pathFromEvent() == name;
        });
        // With projects A and B and folders B and C, B is struck from the leftovers, C is made,
        // and A stays behind to be removed.
        if (kept != leftovers.end())
            leftovers.erase(kept);
        else
            made.push_back(ProjectInstance::create(name, event));
    }
    for (const std::shared_ptr<ProjectInstance>& project : made)
        addProject(project);
    for (const std::shared_ptr<ProjectInstance>& project : leftovers)
        removeProject(project);
    std::lock_guard lock(m_mutex);
    m_updating = false;
}

} // namespace qy
