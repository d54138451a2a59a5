/*
 * Ties a project of the catalogue to its folder inside an event's folder. reactToOnlineStatus()
 * builds the path from the event, reads the folder's dates and starts following it by device and
 * inode; handlePotentialFolderChange() later uses that identity to find it under a new name.
 * Online state is not stored but asked of the volume through the event and its library. Searching
 * leaves three flags that the row's name and images read. Fields are read and written under
 * m_mutex, while disk reads and notifications happen outside it.
 */
#include "model/project_instance.h"

#include "logging/log.h"
#include "model/event_instance.h"
#include "model/file_tree.h"
#include "model/library_instance.h"
#include "model/locked_accessors.h"
#include "model/model_notifications.h"
#include "model/row_view.h"
#include "model/search_condition.h"
#include "model/volume.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/path_bytes.h"

#include <QFileInfo>

namespace qy {

ProjectInstance::ProjectInstance() = default;

// The lock is released before reactToOnlineStatus(), which takes it again several times. With the
// volume online and the folder there, the project comes back with its dates read and its folder
// followed.
std::shared_ptr<ProjectInstance> ProjectInstance::create(const QString& pathFromEvent,
                                                         const std::shared_ptr<EventInstance>& event)
{
    auto project = std::make_shared<ProjectInstance>();
    LGLogVerbose("Creating project for event '%@' with pathFromEvent '%@'", event ? event->displayName() : QString(),
                 pathFromEvent);
    {
        std::lock_guard lock(project->m_mutex);
        project->m_pathFromEvent = pathFromEvent;
        project->m_event = event;
    }
    project->reactToOnlineStatus();
    return project;
}

void ProjectInstance::registerArchiveClass()
{
    platform::KeyedUnarchiver::registerClass<ProjectInstance>(ArchiveClassName);
}

// The event is held weakly, so event() is null once it is gone. The setters below cover what
// callers supply; path, name, dates and the missing flag have none here, as they come from the
// disk or the archive.
QY_LOCKED_GETTER(ProjectInstance, std::shared_ptr<EventInstance>, event, m_event.lock())
QY_LOCKED_GETTER(ProjectInstance, int64_t, sortOrder, m_sortOrder)
QY_LOCKED_GETTER(ProjectInstance, QString, pathFromEvent, m_pathFromEvent)
QY_LOCKED_GETTER(ProjectInstance, QString, fullPath, m_fullPath)
QY_LOCKED_GETTER(ProjectInstance, QString, displayName, m_displayName)
QY_LOCKED_GETTER(ProjectInstance, QDateTime, lastModified, m_lastModified)
QY_LOCKED_GETTER(ProjectInstance, QDateTime, dateCreated, m_dateCreated)
QY_LOCKED_GETTER(ProjectInstance, QDateTime, lastChangeWitnessed, m_lastChangeWitnessed)
QY_LOCKED_GETTER(ProjectInstance, QString, infoString, m_infoString)
QY_LOCKED_GETTER(ProjectInstance, QString, notes, m_notes)
QY_LOCKED_GETTER(ProjectInstance, QVariantList, exports, m_exports)
QY_LOCKED_GETTER(ProjectInstance, bool, hasExports, !m_exports.isEmpty())
QY_LOCKED_GETTER(ProjectInstance, QString, mediaIdentifier, m_mediaIdentifier)
QY_LOCKED_GETTER(ProjectInstance, bool, missing, m_missing)
QY_LOCKED_GETTER(ProjectInstance, bool, searchMatchesName, m_searchMatchesName)
QY_LOCKED_GETTER(ProjectInstance, bool, searchMatchesComment, m_searchMatchesComment)
QY_LOCKED_GETTER(ProjectInstance, bool, searchMatchesExport, m_searchMatchesExport)

QY_LOCKED_SETTER(ProjectInstance, const std::shared_ptr<EventInstance>&, setEvent, m_event)
QY_LOCKED_SETTER(ProjectInstance, int64_t, setSortOrder, m_sortOrder)
QY_LOCKED_SETTER(ProjectInstance, const QString&, setInfoString, m_infoString)
QY_LOCKED_SETTER(ProjectInstance, const QString&, setNotes, m_notes)
QY_LOCKED_SETTER(ProjectInstance, const QVariantList&, setExports, m_exports)
QY_LOCKED_SETTER(ProjectInstance, const QString&, setMediaIdentifier, m_mediaIdentifier)

bool ProjectInstance::volumeOnline() const
{
    // A break anywhere in the chain from event to library to volume counts as offline.
    const std::shared_ptr<EventInstance> event = this->event();
    const std::shared_ptr<LibraryInstance> library = event ? event->library() : nullptr;
    const std::shared_ptr<Volume> volume = library ? library->volume() : nullptr;
    return volume && volume->online();
}

bool ProjectInstance::onlineState() const
{
    return volumeOnline();
}

bool ProjectInstance::offlineState() const
{
    return !volumeOnline();
}

// Asks the event's missing flag, not m_missing, which missing() returns. An offline volume gives
// false, so offline and missing do not overlap.
bool ProjectInstance::missingState() const
{
    const std::shared_ptr<EventInstance> event = this->event();
    return volumeOnline() && event && event->missing();
}

// Online is also true for a missing project, hence the second test. Offline, missing and normal
// thus exclude each other.
bool ProjectInstance::normalState() const
{
    return onlineState() && !missingState();
}

QString ProjectInstance::icon() const
{
    return normalState() ? QStringLiteral("project") : QStringLiteral("project-introuvable-or-disconnected");
}

void ProjectInstance::updateRow(RowView& row) const
{
    const bool online = onlineState();
    row.setIcon(icon());
    // Null texts are handed to the row as empty ones.
    row.setName(displayName().isNull() ? QStringLiteral("") : displayName(), online && nameIsEditable(), online);
    row.setNameMatchesSearch(searchMatchesName());
    row.setLabel(infoString().isNull() ? QStringLiteral("") : infoString(), online);
    row.setCommentImage(commentImage());
    row.setExportsImage(exportsImage());
    row.setModified(lastModified(), online);
}

// With notes, the image depends only on whether the search matched them; without notes, only on
// the online state.
QString ProjectInstance::commentImage() const
{
    const QString notes = this->notes();
    if (!notes.isEmpty())
        return searchMatchesComment() ? QStringLiteral("comment-on-search") : QStringLiteral("comment-on");
    return onlineState() ? QStringLiteral("comment-off") : QStringLiteral("comment-offsansplus");
}

QString ProjectInstance::exportsImage() const
{
    if (hasExports())
        return searchMatchesExport() ? QStringLiteral("shared-on-search") : QStringLiteral("shared-on");
    return QStringLiteral("shared-off");
}

void ProjectInstance::post()
{
    // shared_from_this() throws when no shared pointer owns the project, so such a project posts
    // nothing.
    if (weak_from_this().expired())
        return;
    ModelNotifications::post(ModelNotifications::RootItemUpdated, shared_from_this());
}

// Returns the stored path untested when the folder is not followed, and an empty string when a
// followed one cannot be found. The identity is copied under the lock so that the disk is read
// without it.
QString ProjectInstance::getCurrentPath() const
{
    QString path;
    uint64_t device, inode;
    {
        std::lock_guard lock(m_mutex);
        path = m_fullPath;
        if (!m_watching)
            return path;
        device = m_watchedDevice;
        inode = m_watchedInode;
    }
    const FileFacts facts = FileTree::factsOf(path);
    if (facts.isDirectory && facts.device == device && facts.inode == inode)
        return path;
    // Renamed inside the event folder: the same folder under another name.
    const QString eventFolder = QFileInfo(path).path();
    // Only the folder that held the project is searched. If "/V/Lib/Event/Old" became "New", the
    // entry with the same device and inode gives "/V/Lib/Event/New"; a project moved to another
    // event is not found.
    for (const FileTree::Entry& entry : FileTree::children(eventFolder, true)) {
        if (entry.facts.isDirectory && entry.facts.device == device && entry.facts.inode == inode)
            return eventFolder + QLatin1Char('/') + entry.name;
    }
    return QString();
}

// Takes the name from the folder: "/V/Lib/Event/New" makes both m_pathFromEvent and m_displayName
// "New". The existence test is needed because getCurrentPath() does not check the path of a
// project that is not followed. The update is posted for a deleted project as well.
void ProjectInstance::setupFromPath()
{
    const QString current = getCurrentPath();
    {
        std::lock_guard lock(m_mutex);
        if (current.isEmpty() || !platform::pathExists(current)) {
            // Gone: the former place and name stay for the catalogue.
            m_deleted = true;
        } else {
            m_fullPath = current;
            m_pathFromEvent = QFileInfo(current).fileName();
            m_displayName = m_pathFromEvent;
        }
    }
    post();
}

// Returns true when the project's folder is gone, and then leaves it unfollowed.
bool ProjectInstance::handlePotentialFolderChange()
{
    // This must come before following stops: without the identity, getCurrentPath() would return
    // the old path and a renamed project would be taken for deleted. Stopping then lets
    // observeForFolderChanges() record the identity afresh.
    setupFromPath();
    stopObservingForFolderChanges();
    {
        std::lock_guard lock(m_mutex);
        if (m_deleted)
            return true;
    }
    observeForFolderChanges();
    return false;
}

// Does nothing if the path is not a folder, or if one is already followed, whose identity then
// stays.
void ProjectInstance::observeForFolderChanges()
{
    const FileFacts facts = FileTree::factsOf(fullPath());
    std::lock_guard lock(m_mutex);
    if (m_watching || !facts.isDirectory)
        return;
    m_watching = true;
    m_watchedDevice = facts.device;
    m_watchedInode = facts.inode;
}

void ProjectInstance::stopObservingForFolderChanges()
{
    std::lock_guard lock(m_mutex);
    m_watching = false;
}

void ProjectInstance::reactToOnlineStatus()
{
    const QString pathFromEvent = this->pathFromEvent();
    // Without a path below the event there is nothing to look for. Only a null path stops here; an
    // empty one goes on.
    if (pathFromEvent.isNull())
        return;
    const std::shared_ptr<EventInstance> event = this->event();
    if (event && volumeOnline()) {
        const QString path = event->fullPath() + QLatin1Char('/') + pathFromEvent;
        {
            // The path is stored before the disk is read because observeForFolderChanges() and
            // getCurrentPath() start from it. It stays set if the folder turns out to be missing.
            std::lock_guard lock(m_mutex);
            m_fullPath = path;
        }
        const FileFacts facts = FileTree::factsOf(path);
        if (facts.isDirectory) {
            observeForFolderChanges();
            setupFromPath();
            std::lock_guard lock(m_mutex);
            // The dates come from the facts read above, before the folder was followed. The last
            // change witnessed starts out as the folder's modification date.
            m_lastModified = facts.modified;
            m_dateCreated = facts.created;
            m_lastChangeWitnessed = facts.modified;
            m_missing = false;
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_missing = true;
        }
        LGLogInfo("'%@' is missing", path);
    }
    // Reached when the volume is offline, the event is gone or the folder is missing. Only the
    // last of these changes m_missing; otherwise the flag and the dates keep their last values.
    stopObservingForFolderChanges();
}

// Tries three places in turn: the record's title, TITLE in its "meta" map, then the file name of
// the first result, so "/Movies/Trailer.mov" gives "Trailer.mov". Keys that are absent read as
// empty and pass to the next; a null string means that no name was found.
QString ProjectInstance::exportName(const QVariantMap& record)
{
    const QString title = record.value(QStringLiteral("title")).toString();
    if (!title.isEmpty())
        return title;
    const QString metaTitle = record.value(QStringLiteral("meta")).toMap().value(QStringLiteral("TITLE")).toString();
    if (!metaTitle.isEmpty())
        return metaTitle;
    const QVariantList results = record.value(QStringLiteral("resultStr")).toList();
    if (!results.isEmpty())
        return QFileInfo(results.first().toString()).fileName();
    return QString();
}

bool ProjectInstance::updateSearchCondition(const SearchCondition& condition)
{
    // An empty search text clears the marks and returns false: it means no match, not that
    // everything matches.
    if (condition.text().isEmpty()) {
        std::lock_guard lock(m_mutex);
        m_searchMatchesName = m_searchMatchesComment = m_searchMatchesExport = false;
        return false;
    }
    // The three parts are tested separately even when the name already matches, since each marks
    // its own part of the row. A part the condition does not search counts as no match.
    const bool name = condition.searchProjectNames() && condition.matches(displayName());
    const QString notes = this->notes();
    const bool comment = condition.searchProjectNotes() && !notes.isNull() && condition.matches(notes);
    bool exported = false;
    if (condition.searchExportedNames()) {
        for (const QVariant& record : exports()) {
            const QString exportName = ProjectInstance::exportName(record.toMap());
            // One matching export is enough, as the flag covers them all. Exports without a name
            // are passed over.
            if (!exportName.isEmpty() && condition.matches(exportName)) {
                exported = true;
                break;
            }
        }
    }
    // The matching above ran without the lock; the three results are stored under one hold of it.
    std::lock_guard lock(m_mutex);
    m_searchMatchesName = name;
    m_searchMatchesComment = comment;
    m_searchMatchesExport = exported;
    return name || comment || exported;
}

QString ProjectInstance::archiveClassName() const
{
    return ArchiveClassName;
}

// The event, the full path, the sort order and the missing, following and search states are not
// archived.
void ProjectInstance::encode(platform::KeyedArchiver& archiver) const
{
    std::lock_guard lock(m_mutex);
    archiver.encodeString(QStringLiteral("pathFromEvent"), m_pathFromEvent);
    archiver.encodeString(QStringLiteral("displayName"), m_displayName);
    archiver.encodeDate(QStringLiteral("lastModified"), m_lastModified);
    archiver.encodeDate(QStringLiteral("dateCreated"), m_dateCreated);
    archiver.encodeString(QStringLiteral("infoString"), m_infoString);
    archiver.encodeString(QStringLiteral("notes"), m_notes);
    archiver.encodeValue(QStringLiteral("exports"), m_exports);
    archiver.encodeString(QStringLiteral("mediaIdentifier"), m_mediaIdentifier);
}

// A newly decoded project has no event and so counts as offline. setEvent() must be called before
// reactToOnlineStatus(), which needs the event to work out the full path.
void ProjectInstance::decode(platform::KeyedUnarchiver& unarchiver)
{
    std::lock_guard lock(m_mutex);
    m_pathFromEvent = unarchiver.decodeString(QStringLiteral("pathFromEvent"));
    m_displayName = unarchiver.decodeString(QStringLiteral("displayName"));
    m_lastModified = unarchiver.decodeDate(QStringLiteral("lastModified"));
    m_dateCreated = unarchiver.decodeDate(QStringLiteral("dateCreated"));
    m_infoString = unarchiver.decodeString(QStringLiteral("infoString"), QStringLiteral(""));
    m_notes = unarchiver.decodeString(QStringLiteral("notes"));
    m_exports = unarchiver.decodeList(QStringLiteral("exports"));
    m_mediaIdentifier = unarchiver.decodeString(QStringLiteral("mediaIdentifier"));
}

} // namespace qy
