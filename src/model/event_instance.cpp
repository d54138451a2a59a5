/*
 * Holds one event's state (location, sizes, cleaning choices, warnings) and follows its folder as
 * it is renamed, deleted or goes offline with its volume. An event starts through create, which
 * looks at the disk, or through decode, which restores archived state; both enrol it for changes
 * of the user defaults. A folder is recognised by device and inode: observeForFolderChanges
 * records them, locateFolder searches by them, and setupFromPath turns the answer into a new path
 * or a deletion. Fields are changed under m_mutex, while notifications and calls to the library
 * come after it is released.
 */
#include "model/event_instance.h"

#include "foundation/string_helpers.h"
#include "logging/log.h"
#include "model/locked_accessors.h"
#include "model/event_external_media.h"
#include "model/event_presentation.h"
#include "model/external_file_reference.h"
#include "model/physical_external_file.h"
#include "model/event_project_list.h"
#include "model/file_tree.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"
#include "model/mount_path.h"
#include "model/project_instance.h"
#include "model/volume.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/trash.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace qy {

namespace {

// Every live event follows the two user defaults it copies. One observation
// serves them all: a catalogue holds tens of thousands of events.
class DefaultsFollowers {
public:
    static DefaultsFollowers& shared()
    {
        // The observers registered below capture this object, so it must outlive them; a
        // function-local static lasts until the program ends.
        static DefaultsFollowers followers;
        return followers;
    }

    void add(const std::shared_ptr<EventInstance>& event)
    {
        observeOnce();
        std::lock_guard lock(m_mutex);
        // Expired entries are cleared when the list reaches a limit, which is then set to twice
        // the survivors but at least 64. If 50 of 64 are alive the next clearing comes at 100; if
        // 10 are, at 64 again. The cost per added event thus stays small however many there are.
        if (m_events.size() >= m_pruneAt) {
            std::erase_if(m_events, [](const std::weak_ptr<EventInstance>& e) { return e.expired(); });
            m_pruneAt = std::max<size_t>(64, m_events.size() * 2);
        }
        m_events.push_back(event);
    }

private:
    std::vector<std::shared_ptr<EventInstance>> live()
    {
        // Gives strong references, so the events stay alive while the caller goes through them and
        // their setters run without this list's lock.
        std::vector<std::shared_ptr<EventInstance>> events;
        std::lock_guard lock(m_mutex);
        for (const std::weak_ptr<EventInstance>& weak : m_events) {
            if (std::shared_ptr<EventInstance> event = weak.lock())
                events.push_back(std::move(event));
        }
        return events;
    }

    void observeOnce()
    {
        QCoreApplication* app = QCoreApplication::instance();
        // The application is tested first: an event added before it exists leaves the flag unset,
        // and a later add registers the observers. The exchange lets one of several threads
        // through.
        if (!app || m_observing.exchange(true))
            return;
        platform::UserDefaults& defaults = platform::UserDefaults::standard();
        defaults.observe(EventInstance::DeleteRenderThumbsDefault, app, [this](const QVariant&) {
            const bool on = platform::UserDefaults::standard().boolValue(EventInstance::DeleteRenderThumbsDefault);
            for (const std::shared_ptr<EventInstance>& event : live())
                event->setDeleteThumbnailRenderFiles(on);
        });
        defaults.observe(EventInstance::DisplayYellowTriangleDefault, app, [this](const QVariant&) {
            const bool on = platform::UserDefaults::standard().boolValue(EventInstance::DisplayYellowTriangleDefault);
            for (const std::shared_ptr<EventInstance>& event : live())
                event->setDisplayYellowWarnings(on);
        });
    }

    std::mutex m_mutex;
    std::vector<std::weak_ptr<EventInstance>> m_events;
    size_t m_pruneAt = 64;
    std::atomic<bool> m_observing = false;
};

} // namespace

// The defaults are copied here, but the event cannot enrol for their changes yet: no shared
// pointer owns it during construction. create and decode do that.
EventInstance::EventInstance()
    : m_uuid(createUUID())
    , m_deleteThumbnailRenderFiles(platform::UserDefaults::standard().boolValue(DeleteRenderThumbsDefault))
    , m_displayYellowWarnings(platform::UserDefaults::standard().boolValue(DisplayYellowTriangleDefault))
    , m_externalMedia(std::make_shared<EventExternalMedia>())
    , m_projectList(std::make_shared<EventProjectList>())
    , m_presentation(std::make_shared<EventPresentation>())
{
}

EventInstance::~EventInstance()
{
    tearDown();
}

std::shared_ptr<EventInstance> EventInstance::create(const QString& pathFromLibrary,
                                                     const std::shared_ptr<LibraryInstance>& library,
                                                     ProjectFolders projects)
{
    auto event = std::make_shared<EventInstance>();
    LGLogDebug("Creating event for library '%@' with pathFromLibrary '%@'",
               library ? library->displayName() : QString(), pathFromLibrary);
    {
        // Path and library must be in place before reactToOnlineStatus, which returns at once
        // without a path and reaches the volume through the library.
        std::lock_guard lock(event->m_mutex);
        event->m_pathFromLibrary = pathFromLibrary;
        event->m_library = library;
    }
    DefaultsFollowers::shared().add(event);
    event->reactToOnlineStatus(projects);
    return event;
}

void EventInstance::registerArchiveClass()
{
    platform::KeyedUnarchiver::registerClass<EventInstance>(ArchiveClassName);
    // An event's archive contains its projects, so their class has to be known to the unarchiver
    // as well.
    ProjectInstance::registerArchiveClass();
}

void EventInstance::post(const QString& name)
{
    // During construction and destruction no shared pointer owns the event, and shared_from_this
    // would throw. Nothing is posted then, which lets the destructor run shared code.
    if (weak_from_this().expired())
        return;
    ModelNotifications::post(name, shared_from_this());
}

// The library is held weakly: library() gives null once it is gone, so callers test the result and
// keep the pointer while they use it.
QY_LOCKED_GETTER(EventInstance, QString, uuid, m_uuid)
QY_LOCKED_GETTER(EventInstance, std::shared_ptr<LibraryInstance>, library, m_library.lock())
QY_LOCKED_GETTER(EventInstance, QString, pathFromLibrary, m_pathFromLibrary)
QY_LOCKED_GETTER(EventInstance, QString, fullPath, m_fullPath)
QY_LOCKED_GETTER(EventInstance, QString, displayName, m_displayName)
QY_LOCKED_GETTER(EventInstance, QDateTime, lastModified, m_lastModified)
QY_LOCKED_GETTER(EventInstance, QDateTime, dateCreated, m_dateCreated)
QY_LOCKED_GETTER(EventInstance, QDateTime, lastChangeWitnessed, m_lastChangeWitnessed)
QY_LOCKED_GETTER(EventInstance, QString, notes, m_notes)
QY_LOCKED_GETTER(EventInstance, QVariantMap, clipDetails, m_clipDetails)
QY_LOCKED_GETTER(EventInstance, int64_t, sortOrder, m_sortOrder)
QY_LOCKED_GETTER(EventInstance, int64_t, numInternalMedia, m_numInternalMedia)
QY_LOCKED_GETTER(EventInstance, int64_t, numExternalMedia, m_numExternalMedia)
QY_LOCKED_GETTER(EventInstance, QStringList, internalOriginalLeafnames, m_internalOriginalLeafnames.toList())
QY_LOCKED_GETTER(EventInstance, QStringList, legacyOriginalLeafnames, m_legacyOriginalLeafnames)
QY_LOCKED_GETTER(EventInstance, bool, expandedInOutlineView, m_expanded)
QY_LOCKED_GETTER(EventInstance, EventSizes, sizes, m_sizes)
QY_LOCKED_GETTER(EventInstance, EventInstance::KnownSignatures, signatures, m_signatures)
QY_LOCKED_GETTER(EventInstance, uint64_t, totalSize, m_sizes.total)
QY_LOCKED_GETTER(EventInstance, uint64_t, originalsSize, m_sizes.originals)
QY_LOCKED_GETTER(EventInstance, uint64_t, potentialGain, m_potentialGain)
QY_LOCKED_GETTER(EventInstance, bool, hasExports, m_hasExports)
QY_LOCKED_GETTER(EventInstance, bool, showInfoIcon, m_showInfoIcon)
QY_LOCKED_GETTER(EventInstance, bool, hasMissingMediaWithCorrespondingHQ, m_hasMissingMediaWithCorrespondingHQ)
QY_LOCKED_GETTER(EventInstance, bool, hasMissingMedia, m_hasMissingMedia)
QY_LOCKED_GETTER(EventInstance, bool, hasLegacyMedia, m_hasLegacyMedia)
QY_LOCKED_GETTER(EventInstance, bool, unableToLegacyScan, m_unableToLegacyScan)
QY_LOCKED_GETTER(EventInstance, bool, scannedInThisSession, m_scannedInThisSession)
QY_LOCKED_GETTER(EventInstance, QDateTime, lastScanTime, m_lastScanTime)
QY_LOCKED_GETTER(EventInstance, bool, missing, m_missing)
QY_LOCKED_GETTER(EventInstance, bool, deleteThumbnailRenderFiles, m_deleteThumbnailRenderFiles)
QY_LOCKED_GETTER(EventInstance, bool, displayYellowWarnings, m_displayYellowWarnings)

QY_LOCKED_SETTER(EventInstance, const QDateTime&, setLastModified, m_lastModified)
QY_LOCKED_SETTER(EventInstance, const QString&, setNotes, m_notes)
QY_LOCKED_SETTER(EventInstance, const QVariantMap&, setClipDetails, m_clipDetails)
QY_LOCKED_SETTER(EventInstance, int64_t, setSortOrder, m_sortOrder)
QY_LOCKED_SETTER(EventInstance, const QStringList&, setLegacyOriginalLeafnames, m_legacyOriginalLeafnames)
QY_LOCKED_SETTER(EventInstance, bool, setExpandedInOutlineView, m_expanded)
QY_LOCKED_SETTER(EventInstance, const EventSizes&, setSizes, m_sizes)
QY_LOCKED_SETTER(EventInstance, const KnownSignatures&, setSignatures, m_signatures)
QY_LOCKED_SETTER(EventInstance, bool, setHasExports, m_hasExports)
QY_LOCKED_SETTER(EventInstance, bool, setScannedInThisSession, m_scannedInThisSession)
QY_LOCKED_SETTER(EventInstance, const QDateTime&, setLastScanTime, m_lastScanTime)
QY_LOCKED_SETTER(EventInstance, bool, setDisplayYellowWarnings, m_displayYellowWarnings)

void EventInstance::setInternalOriginalLeafnames(const QStringList& names)
{
    // The names are packed before the lock is taken, so a long list does not keep readers waiting.
    PackedNames packed(names);
    std::lock_guard lock(m_mutex);
    m_internalOriginalLeafnames = std::move(packed);
}

void EventInstance::noteUnwatchedSignature(uint64_t whole, uint64_t unwatched, const QStringList& linked)
{
    std::lock_guard lock(m_mutex);
    // The second signature belongs to the same look at the folder as the whole one. If
    // setSignatures has stored a different whole since, or there is none, the late result is
    // dropped instead of being joined to the wrong contents.
    if (m_signatures.whole == whole) {
        m_signatures.unwatched = unwatched;
        m_signatures.linked = linked;
    }
}

void EventInstance::setLibrary(const std::shared_ptr<LibraryInstance>& library)
{
    {
        std::lock_guard lock(m_mutex);
        // An unchanged library ends here, so the files of the external media are not told of a
        // change that did not happen.
        if (m_library.lock() == library)
            return;
        m_library = library;
    }
    // The outline groups the files of the external media by library.
    for (const ExternalFileType type : { ExternalFileType::Original, ExternalFileType::HQ, ExternalFileType::Proxy }) {
        for (const auto& reference : m_externalMedia->references(type)) {
            if (const auto file = reference->physicalFile())
                file->noteChange();
        }
    }
}

void EventInstance::setMediaCounts(int64_t internalCount, int64_t externalCount)
{
    // createFileRefIfNecessary calls this during a scan with the event's own internal count, so
    // that the external count moves alone.
    std::lock_guard lock(m_mutex);
    m_numInternalMedia = internalCount;
    m_numExternalMedia = externalCount;
}

void EventInstance::setWarnings(bool showInfoIcon, bool hasMissingMediaWithCorrespondingHQ, bool hasMissingMedia,
                                bool hasLegacyMedia, bool unableToLegacyScan)
{
    // The five flags are replaced as a set. A caller that judges some of them must read the others
    // first and pass them back, and the order of these like-typed arguments matters.
    std::lock_guard lock(m_mutex);
    m_showInfoIcon = showInfoIcon;
    m_hasMissingMediaWithCorrespondingHQ = hasMissingMediaWithCorrespondingHQ;
    m_hasMissingMedia = hasMissingMedia;
    m_hasLegacyMedia = hasLegacyMedia;
    m_unableToLegacyScan = unableToLegacyScan;
}

bool EventInstance::isDeleted() const
{
    return m_deleted;
}

bool EventInstance::isLeaf() const
{
    return true; // projects, the event's children, are listed by the project list
}

QString EventInstance::description() const
{
    // Gives, for example, "<Event: Trip for Holidays>". An event without a library has nothing
    // after "for".
    const std::shared_ptr<LibraryInstance> library = this->library();
    const bool inCache = library && library->archiveClassName() == QStringLiteral("QYCacheInstance");
    return QStringLiteral("<%1: %2 for %3>")
        .arg(inCache ? QStringLiteral("Cache Event") : QStringLiteral("Event"), displayName(),
             library ? library->displayName() : QString());
}

uint64_t EventInstance::renderSize() const
{
    std::lock_guard lock(m_mutex);
    // Thumbnails count when the user has chosen to delete them: 300 bytes of render media and 20
    // of thumbnails give 320 with the setting on and 300 with it off.
    return m_sizes.renderMedia + (m_deleteThumbnailRenderFiles ? m_sizes.renderThumbs : 0);
}

uint64_t EventInstance::size(GeneratedMediaKind kind) const
{
    std::lock_guard lock(m_mutex);
    switch (kind) {
    case GeneratedMediaKind::HQ:
        return m_sizes.hq;
    case GeneratedMediaKind::Proxy:
        return m_sizes.proxy;
    case GeneratedMediaKind::Render:
        // The same sum as in renderSize(); the two must change together, since
        // setDeleteThumbnailRenderFiles compares one while the gains add up the other.
        return m_sizes.renderMedia + (m_deleteThumbnailRenderFiles ? m_sizes.renderThumbs : 0);
    case GeneratedMediaKind::Shared:
        return m_sizes.shared;
    case GeneratedMediaKind::Flow:
        return m_sizes.flow;
    }
    return 0;
}

void EventInstance::updatePotentialGain()
{
    // Adds up each kind whether or not it is chosen for deletion; gain() counts the chosen ones.
    // With 40 bytes of HQ chosen and 10 of proxy not, this gives 50 and gain() 40. size() takes
    // the lock itself, so the lock below covers just the store.
    uint64_t potential = 0;
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        potential += size(kind);
    {
        std::lock_guard lock(m_mutex);
        m_potentialGain = potential;
    }
    post(ModelNotifications::RootItemUpdatedSizes);
}

uint64_t EventInstance::gain() const
{
    uint64_t total = 0;
    for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
        if (isChosen(shouldDelete(kind)))
            total += size(kind);
    }
    return total;
}

CleaningChoice EventInstance::shouldDelete(GeneratedMediaKind kind) const
{
    std::lock_guard lock(m_mutex);
    return m_choices[kind];
}

void EventInstance::setShouldDelete(GeneratedMediaKind kind, CleaningChoice choice)
{
    {
        // An unchanged choice changes no fold: skipping it keeps refreshes of
        // big libraries linear.
        std::lock_guard lock(m_mutex);
        if (m_choices[kind] == choice)
            return;
        m_choices[kind] = choice;
    }
    // Sent after the lock is released, because observers and the library may read this event's
    // getters in turn.
    post(ModelNotifications::RootItemUpdated);
    if (const std::shared_ptr<LibraryInstance> library = this->library())
        library->eventConditionsWereChanged();
}

bool EventInstance::canDelete(GeneratedMediaKind kind) const
{
    std::lock_guard lock(m_mutex);
    return m_canDelete[kind];
}

void EventInstance::setCanDelete(GeneratedMediaKind kind, bool can)
{
    // Changes the permission alone: a choice already made for the kind stays, and nobody is
    // notified. Callers see to both where it matters, as reactToOnlineStatus does when the volume
    // goes offline.
    std::lock_guard lock(m_mutex);
    m_canDelete[kind] = can;
}

void EventInstance::setDeleteThumbnailRenderFiles(bool on)
{
    // Sizes are compared rather than the flag, so an event without thumbnail files does not make
    // its library add up again.
    const uint64_t before = renderSize();
    {
        std::lock_guard lock(m_mutex);
        m_deleteThumbnailRenderFiles = on;
    }
    if (renderSize() == before)
        return;
    if (const std::shared_ptr<LibraryInstance> library = this->library())
        library->eventSizesUpdated(*this);
}

bool EventInstance::volumeIsOnline() const
{
    const std::shared_ptr<LibraryInstance> library = this->library();
    // Without a library or a volume the event counts as offline, which keeps setupFromPath from
    // taking an absent folder for a deleted one.
    const std::shared_ptr<Volume> volume = library ? library->volume() : nullptr;
    return volume && volume->online();
}

void EventInstance::observeForFolderChanges()
{
    const QString path = fullPath();
    // The disk is read before the lock is taken, so a slow volume does not block the getters.
    const FileFacts facts = FileTree::factsOf(path);
    std::lock_guard lock(m_mutex);
    // While watching, the recorded identity is kept: taking it again could adopt another folder
    // that has since appeared at the old path. To record it afresh, m_watching must be cleared
    // first, as handlePotentialFolderChange does.
    if (m_watching || !facts.isDirectory)
        return;
    m_watching = true;
    m_watchedDevice = facts.device;
    m_watchedInode = facts.inode;
}

void EventInstance::stopObservingForFolderChanges()
{
    std::lock_guard lock(m_mutex);
    // The device and inode stay behind but are not used, since locateFolder looks at m_watching
    // first.
    m_watching = false;
}

EventInstance::Location EventInstance::locateFolder() const
{
    QString path;
    uint64_t device, inode;
    {
        std::lock_guard lock(m_mutex);
        path = m_fullPath;
        // Without a recorded identity there is nothing to compare, so the path is returned
        // unchecked. Found here does not prove that the folder exists, and setupFromPath looks at
        // the disk again for that reason.
        if (!m_watching)
            return {Whereabouts::Found, path};
        device = m_watchedDevice;
        inode = m_watchedInode;
    }
    const FileFacts here = FileTree::factsOf(path);
    // The path alone is not enough: if the folder was renamed and a new one made under its old
    // name, the inode differs and the search below goes on.
    if (here.exists && here.device == device && here.inode == inode)
        return {Whereabouts::Found, path};
    // An error such as denied access says nothing about where the folder went. The answer must not
    // be Gone, because setupFromPath marks a Gone event as deleted.
    if (!here.exists && here.error != ENOENT)
        return {Whereabouts::Unknown, path};

    // Renamed: an event folder stays a direct child of its bundle. Anywhere
    // else (another folder, a Trash) it no longer belongs to the library.
    const std::shared_ptr<LibraryInstance> library = this->library();
    const QString bundle = library ? library->fullPath() : QString();
    const FileFacts bundleFacts = FileTree::factsOf(bundle);
    // Gone may be concluded only after looking through a bundle that is there; otherwise a library
    // that was itself moved would lose its events.
    if (!bundleFacts.isDirectory)
        return {Whereabouts::Unknown, path};
    for (const FileTree::Entry& child : FileTree::children(bundle, true)) {
        // The name is left out of the comparison, so "Trip" renamed to "Journey" is found under
        // its new name.
        if (child.facts.isDirectory && child.facts.device == device && child.facts.inode == inode)
            return {Whereabouts::Found, bundle + QLatin1Char('/') + child.name};
    }
    return {Whereabouts::Gone, path};
}

QString EventInstance::getCurrentPath() const
{
    const Location location = locateFolder();
    // Gone and Unknown both give an empty path; a caller that must tell them apart uses
    // locateFolder.
    return location.whereabouts == Whereabouts::Found ? location.path : QString();
}

// Returns false when the folder's whereabouts could not be settled and the stored paths were left
// alone. True means settled, which includes deleted, so callers look at m_deleted separately.
bool EventInstance::setupFromPath()
{
    const Location location = locateFolder();
    // With the volume offline an absent folder is expected, so the event is not marked deleted and
    // false is returned.
    if (location.whereabouts == Whereabouts::Gone && volumeIsOnline()) {
        markDeleted();
        return true;
    }
    if (location.whereabouts != Whereabouts::Found || location.path.isEmpty())
        return false;
    const QString path = location.path;
    // An event is a direct child of its bundle, so the folder's name serves both as its path from
    // the library and as its display name.
    const QString name = QFileInfo(path).fileName();
    {
        std::lock_guard lock(m_mutex);
        m_fullPath = path;
        m_pathFromLibrary = name;
        m_displayName = name;
    }
    const FileFacts facts = FileTree::factsOf(path);
    // Reached when the folder was not being watched, or vanished since it was located. Deletion
    // again needs a plain "no such file" on an online volume; any other error leaves the event as
    // it is.
    if (!facts.exists) {
        if (facts.error == ENOENT && volumeIsOnline())
            markDeleted();
        return true;
    }
    // Whole path components are compared: "/Lib/__Trash/Trip" matches, while "/Lib/My__Trash/Trip"
    // does not.
    if (path.split(QLatin1Char('/')).contains(QStringLiteral("__Trash"))) {
        markDeleted();
        return true;
    }
    if (platform::isInTrash(path))
        markDeleted();
    return true;
}

// Returns true when the event turns out to be deleted, after its external references have been let
// go.
bool EventInstance::handlePotentialFolderChange()
{
    // Must come before m_watching is cleared, because locateFolder needs the recorded identity to
    // follow a rename. The result is ignored, as m_deleted tells what matters here.
    setupFromPath();
    {
        std::lock_guard lock(m_mutex);
        m_watching = false;
    }
    if (m_deleted) {
        m_externalMedia->removeAllExternalItemReferences();
        return true;
    }
    // Records the identity anew from the current path, now that the flag is cleared.
    observeForFolderChanges();
    EventPresentation::recacheFinderCommentBackground(shared_from_this(), true);
    handlePotentialProjectChanges();
    return false;
}

void EventInstance::handlePotentialProjectChanges()
{
    for (const std::shared_ptr<ProjectInstance>& project : m_projectList->projects()) {
        // True from a project means it is gone, by the same convention as the event's own method.
        // It leaves the list before the list is updated.
        if (project->handlePotentialFolderChange())
            m_projectList->removeProject(project);
    }
    m_projectList->update(shared_from_this());
}

// Settles the event in one of three ways: offline, where nothing may be cleaned; present, where
// paths, dates and projects are refreshed; or missing. Any other error reading the folder is just
// logged.
void EventInstance::reactToOnlineStatus(ProjectFolders projects)
{
    if (pathFromLibrary().isEmpty())
        return;
    m_projectsDeferred = false; // deferred again below only when the folder is there
    const std::shared_ptr<LibraryInstance> library = this->library();
    if (!volumeIsOnline()) {
        stopObservingForFolderChanges();
        // The update is forced, so the library is told even if the missing-media flags come out
        // the same. The weak pointer gives null where shared_from_this would throw, and the update
        // then does nothing.
        m_externalMedia->updateExternalMediaStatus(weak_from_this().lock(), true);
        for (GeneratedMediaKind kind : kGeneratedMediaKinds)
            setCanDelete(kind, false);
        // A second loop on purpose: a changed choice calls back into the library, and by then none
        // of the kinds is still marked as deletable.
        for (GeneratedMediaKind kind : kGeneratedMediaKinds)
            setShouldDelete(kind, 0);
        for (const std::shared_ptr<ProjectInstance>& project : m_projectList->projects())
            project->reactToOnlineStatus();
        post(ModelNotifications::RootItemUpdated);
        return;
    }
    const QString bundle = library ? library->fullPath() : QString();
    if (bundle.isEmpty())
        return;
    const QString path = bundle + QLatin1Char('/') + pathFromLibrary();
    {
        std::lock_guard lock(m_mutex);
        // Stored before observeForFolderChanges, which reads m_fullPath to learn which folder to
        // record.
        m_fullPath = path;
    }
    const FileFacts facts = FileTree::factsOf(path);
    if (facts.isDirectory) {
        // Recorded before setupFromPath, so that locateFolder has an identity to check the path
        // against.
        observeForFolderChanges();
        if (!setupFromPath())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_missing = false;
            m_lastModified = facts.modified;
            m_dateCreated = facts.created;
            m_lastChangeWitnessed = facts.modified;
        }
        // When deferred, finishComingOnline does this work later; the rest of the event is already
        // up to date.
        m_projectsDeferred = projects == ProjectFolders::Defer;
        if (!m_projectsDeferred)
            bringProjectsOnline(nullptr);
        post(ModelNotifications::RootItemUpdated);
        EventPresentation::recacheFinderCommentBackground(shared_from_this(), true);
        return;
    }
    // Something other than a folder at the path also counts as missing. Errors other than ENOENT
    // fall through to the warning, since they do not show that the folder has gone.
    if (facts.exists || facts.error == ENOENT) {
        markMissing(path);
        LGLogInfo("'%@' is missing", path);
        return;
    }
    LGLogWarn("Cannot read event folder %@: %@", path, strerror(facts.error));
}

void EventInstance::finishComingOnline(const QStringList* projectFolders)
{
    // The exchange lets the deferred work run once, even if two threads call this. It comes first
    // in the test, so the deferral is used up even when the volume has gone offline meanwhile; the
    // next reactToOnlineStatus decides afresh.
    if (!m_projectsDeferred.exchange(false) || !volumeIsOnline())
        return;
    bringProjectsOnline(projectFolders);
    post(ModelNotifications::RootItemUpdated);
}

void EventInstance::bringProjectsOnline(const QStringList* projectFolders)
{
    if (projectFolders)
        m_projectList->update(shared_from_this(), *projectFolders);
    else
        m_projectList->update(shared_from_this());
    // The list is asked after its update, so projects just discovered are brought online too.
    for (const std::shared_ptr<ProjectInstance>& project : m_projectList->projects())
        project->reactToOnlineStatus();
}

void EventInstance::markMissing(const QString& path)
{
    {
        std::lock_guard lock(m_mutex);
        m_fullPath = path;
        m_missing = true;
        // The values are given by position, so this line must follow the order of the fields in
        // EventSizes. The size of the originals is the one carried over from before.
        const EventSizes kept {0, m_sizes.originals, 0, 0, 0, 0, 0, 0};
        m_sizes = kept;
        // Without a whole signature encode writes no "contentSignature", and
        // noteUnwatchedSignature discards a result still on its way.
        m_signatures = {};
        m_showInfoIcon = m_hasMissingMediaWithCorrespondingHQ = m_hasMissingMedia = m_hasLegacyMedia = false;
    }
    // Must follow the reset above: the originals are not among the kinds that can be cleaned, so
    // the potential gain becomes 0.
    updatePotentialGain();
    post(ModelNotifications::RootItemUpdated);
}

void EventInstance::tearDown()
{
    // An explicit teardown is followed by the destructor's call; the exchange makes the second one
    // do nothing.
    if (m_tornDown.exchange(true))
        return;
    stopObservingForFolderChanges();
    // Also from the destructor: the media files must not keep references to
    // an event that is gone.
    m_externalMedia->removeAllExternalItemReferences();
}

QString EventInstance::archiveClassName() const
{
    return ArchiveClassName;
}

void EventInstance::encode(platform::KeyedArchiver& archiver) const
{
    // Held to the end, so the archive shows one consistent state. EventExternalMedia's lock is
    // taken inside this one, which is why that class must not call the event while holding its
    // own: the opposite order could deadlock.
    std::lock_guard lock(m_mutex);
    archiver.encodeString(QStringLiteral("uuid"), m_uuid);
    archiver.encodeString(QStringLiteral("pathFromLibrary"), m_pathFromLibrary);
    archiver.encodeString(QStringLiteral("displayName"), m_displayName);
    archiver.encodeDate(QStringLiteral("lastModified"), m_lastModified);
    archiver.encodeDate(QStringLiteral("dateCreated"), m_dateCreated);
    archiver.encodeString(QStringLiteral("finderComment"), m_notes);
    archiver.encodeValue(QStringLiteral("clipDetails"), m_clipDetails);
    archiver.encodeInt64(QStringLiteral("numInternalMedia"), m_numInternalMedia);
    archiver.encodeInt64(QStringLiteral("numExternalMedia"), m_numExternalMedia);
    archiver.encodeValue(QStringLiteral("internalOriginalLeafnames"), m_internalOriginalLeafnames.textsIn(archiver));
    archiver.encodeValue(QStringLiteral("legacyOriginalLeafnames"), m_legacyOriginalLeafnames);
    // Sizes are unsigned but stored as signed 64-bit numbers. decode casts them back, so even a
    // value above the signed range returns unchanged.
    archiver.encodeInt64(QStringLiteral("totalSize"), static_cast<qint64>(m_sizes.total));
    archiver.encodeInt64(QStringLiteral("originalsSize"), static_cast<qint64>(m_sizes.originals));
    archiver.encodeInt64(QStringLiteral("hqSize"), static_cast<qint64>(m_sizes.hq));
    archiver.encodeInt64(QStringLiteral("proxySize"), static_cast<qint64>(m_sizes.proxy));
    archiver.encodeInt64(QStringLiteral("renderMediaSize"), static_cast<qint64>(m_sizes.renderMedia));
    archiver.encodeInt64(QStringLiteral("renderThumbsSize"), static_cast<qint64>(m_sizes.renderThumbs));
    archiver.encodeInt64(QStringLiteral("sharedSize"), static_cast<qint64>(m_sizes.shared));
    archiver.encodeInt64(QStringLiteral("flowSize"), static_cast<qint64>(m_sizes.flow));
    // Whether there is a signature is told by the presence of the key, not by its value: 0 is
    // written and read back like any other.
    if (m_signatures.whole)
        archiver.encodeInt64(QStringLiteral("contentSignature"), static_cast<qint64>(*m_signatures.whole));
    archiver.encodeBool(QStringLiteral("expanded"), m_expanded);
    archiver.encodeObjects(QStringLiteral("projects"), m_projectList->projects());
    archiver.encodeValue(QStringLiteral("hqMediaWithoutInternalOriginal"),
        QVariant::fromValue(m_externalMedia->hqMediaWithoutInternalOriginal().toArchive(&archiver)));
    m_externalMedia->encode(archiver);
}

// Restores the plain fields under the lock, then hands projects and external media to their own
// objects. The event must already be owned by a shared pointer, as shared_from_this is used below.
void EventInstance::decode(platform::KeyedUnarchiver& unarchiver)
{
    const QString uuid = unarchiver.decodeString(QStringLiteral("uuid"));
    const auto bytes = [&unarchiver](const QString& key) {
        return static_cast<uint64_t>(unarchiver.decodeInt64(key));
    };
    const auto strings = [&unarchiver](const QString& key) {
        QStringList list;
        for (const QVariant& value : unarchiver.decodeList(key)) {
            // Entries that are not strings are skipped, so a damaged list loses those names
            // instead of gaining empty ones.
            if (value.typeId() == QMetaType::QString)
                list.append(value.toString());
        }
        return list;
    };
    {
        std::lock_guard lock(m_mutex);
        // An archive without an identifier leaves the one made by the constructor, so the event is
        // not left without any.
        if (!uuid.isEmpty())
            m_uuid = uuid;
        m_pathFromLibrary = unarchiver.decodeString(QStringLiteral("pathFromLibrary"));
        m_displayName = unarchiver.decodeString(QStringLiteral("displayName"));
        m_lastModified = unarchiver.decodeDate(QStringLiteral("lastModified"));
        m_dateCreated = unarchiver.decodeDate(QStringLiteral("dateCreated"));
        m_notes = unarchiver.decodeString(QStringLiteral("finderComment"));
        m_clipDetails = unarchiver.decodeMap(QStringLiteral("clipDetails"));
        m_numInternalMedia = unarchiver.decodeInt64(QStringLiteral("numInternalMedia"));
        m_numExternalMedia = unarchiver.decodeInt64(QStringLiteral("numExternalMedia"));
        // Must be restored before the legacy names, which are filtered against it. With "A.mov"
        // here and "A.mov" and "B.mov" in the legacy list, "A.mov" alone remains and
        // m_hasLegacyMedia becomes true.
        m_internalOriginalLeafnames = PackedNames(strings(QStringLiteral("internalOriginalLeafnames")));
        QStringList legacy = strings(QStringLiteral("legacyOriginalLeafnames"));
        // A legacy name counts only while its original is still in the event.
        legacy.removeIf([this](const QString& name) { return !m_internalOriginalLeafnames.contains(name); });
        m_legacyOriginalLeafnames = legacy;
        m_hasLegacyMedia = !legacy.isEmpty();
        m_sizes.total = bytes(QStringLiteral("totalSize"));
        m_sizes.originals = bytes(QStringLiteral("originalsSize"));
        m_sizes.hq = bytes(QStringLiteral("hqSize"));
        m_sizes.proxy = bytes(QStringLiteral("proxySize"));
        m_sizes.renderMedia = bytes(QStringLiteral("renderMediaSize"));
        m_sizes.renderThumbs = bytes(QStringLiteral("renderThumbsSize"));
        m_sizes.shared = bytes(QStringLiteral("sharedSize"));
        m_sizes.flow = bytes(QStringLiteral("flowSize"));
        // Catalogues written before signatures were kept have none.
        if (unarchiver.containsValue(QStringLiteral("contentSignature")))
            m_signatures.whole = bytes(QStringLiteral("contentSignature"));
        m_expanded = unarchiver.decodeBool(QStringLiteral("expanded"));
        // The icon is not archived; it stays off until setWarnings next judges the event.
        m_showInfoIcon = false;
    }
    std::vector<std::shared_ptr<ProjectInstance>> projects = unarchiver.decodeObjects<ProjectInstance>(QStringLiteral("projects"));
    // The projects get their event before the list takes them, so a reader of the list does not
    // find one still without it.
    for (const std::shared_ptr<ProjectInstance>& project : projects)
        project->setEvent(shared_from_this());
    m_projectList->setProjects(std::move(projects));
    m_externalMedia->setHQMediaWithoutInternalOriginal(
        OptimizedMediaRecords::fromArchive(unarchiver.decodeMap(QStringLiteral("hqMediaWithoutInternalOriginal"))));
    m_externalMedia->decode(unarchiver, shared_from_this());
    // An event read from an archive does not pass through create, so it enrols here to follow the
    // user defaults.
    DefaultsFollowers::shared().add(shared_from_this());
    // Permissions are not archived but derived from the sizes just read. Render follows the
    // thumbnail setting: an event with nothing but thumbnail files cannot be cleaned of them while
    // the setting is off.
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        setCanDelete(kind, size(kind) != 0);
    // Not archived either, so it is added up again once the sizes are in place.
    updatePotentialGain();
}

} // namespace qy
