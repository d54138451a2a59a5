#pragma once

#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace qy {

class EventInstance;
class ProjectInstance;

// The projects of one event, kept in step with the event folder's project
// folders (direct, non-hidden subfolders holding "CurrentVersion.fcpevent").
//
// Thread safety: any thread. A whole reconcile runs under one lock, so two
// passes from different threads never make two projects for one folder.
class EventProjectList {
public:
    using Projects = std::vector<std::shared_ptr<ProjectInstance>>;

    Projects projects() const;
    // Replaces the list (the catalogue loader).
    void setProjects(Projects projects);
    void addProject(const std::shared_ptr<ProjectInstance>& project);
    void removeProject(const std::shared_ptr<ProjectInstance>& project);

    // Keeps the projects still there (in their place, with their state), makes
    // one for each new project folder, drops those whose folder is gone.
    void update(const std::shared_ptr<EventInstance>& event);
    // The same from the project folders a walk of the event folder found.
    void update(const std::shared_ptr<EventInstance>& event, const QStringList& projectFolders);
    bool isUpdating() const;

private:
    void reconcile(const std::shared_ptr<EventInstance>& event, const QStringList& projectFolders);

    mutable std::mutex m_mutex;
    std::mutex m_updateMutex; // one reconcile at a time
    Projects m_projects;
    bool m_updating = false;
};

} // namespace qy
