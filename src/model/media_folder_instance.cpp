/*
 * Keeps one row that ties a media folder on a disk to one library, and sums what its event
 * children report. createOrReturn finds or builds the item under the factory mutex, then announces
 * it on the main thread. Sizes and choices climb from the children through eventUpdated and
 * eventConditionsWereChanged, while a choice made on the row goes down through
 * libraryConditionsWereChanged and is folded back. Folder and library are held weakly beside their
 * identifiers, which are what the archive stores. Loops over children work on a copy of the list,
 * so children are called without m_mutex held.
 */
#include "model/media_folder_instance.h"

#include "logging/log.h"
#include "model/catalogue_registry.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "model/media_folder_event_instance.h"
#include "model/media_folder_row.h"
#include "model/model_notifications.h"
#include "model/mount_path.h"
#include "model/physical_media_folder.h"
#include "model/search_condition.h"
#include "model/volume.h"
#include "model/volume_physical_media.h"
#include "platform/dispatch.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"

#include <QCoreApplication>

#include <algorithm>

namespace qy {

namespace {

// Returns a fraction from 0 to 1 when part does not exceed whole: 30 of 120 gives 0.25. The test
// for zero keeps an empty folder from dividing 0 by 0, which would hand NaN to the bar graph.
double share(uint64_t part, uint64_t whole)
{
    return whole == 0 ? 0.0 : double(float(part) / float(whole));
}

// One rule shared by showCheckbox and setShouldDelete, so the kinds that show a checkbox are the
// same ones whose choice is passed down to the children.
bool offered(GeneratedMediaKind kind)
{
    return kind == GeneratedMediaKind::HQ || kind == GeneratedMediaKind::Proxy;
}

// Looks the text up under a fixed context, so translations must be filed under that same context
// name. Qt returns the source text unchanged when it finds no translation.
QString tr(const char* text)
{
    return QCoreApplication::translate("MediaFolderInstance", text);
}

} // namespace

// Returns null when the path is empty, cannot be placed on a volume or lies outside the volume's
// mount point. A new item comes back with its being-created mark still set, so the caller has to
// clear it before removeIfUnused can drop an item whose library is alive.
std::shared_ptr<MediaFolderInstance> MediaFolderInstance::createOrReturn(
    const QString& path, const std::shared_ptr<LibraryInstance>& library)
{
    const std::shared_ptr<CatalogueRegistry> registry = CatalogueRegistry::shared();
    if (!registry || !library || path.isEmpty())
        return nullptr;
    // The folder where it is, on the disk it is on, whatever link or mount reached it.
    const std::optional<CatalogueRegistry::Place> place = registry->placeOf(path);
    if (!place)
        return nullptr;
    const std::shared_ptr<Volume>& volume = place->volume;
    // Done before the factory mutex is taken, so work bound for the main thread is not started
    // while that mutex is held.
    CatalogueRegistry::ensureRootSourceOnMain(registry, volume);

    const QString mountPoint = volume->lastSeenMountPoint();
    // Folders are looked up and stored by their path below the mount point, so the same folder is
    // found again if its volume is later mounted elsewhere.
    const std::optional<QString> relative = MountPath::relativeToMountPoint(place->path, mountPoint);
    if (!relative) {
        LGLogError("Path '%@' doesn't have mount point '%@' (Volume %@)", place->path, mountPoint,
            volume->displayName());
        return nullptr;
    }

    std::shared_ptr<MediaFolderInstance> item;
    {
        // Lookup and insertion form one step under this mutex. Without it, two threads asking for
        // the same folder and library could both find nothing and add two items.
        std::lock_guard factoryLock(VolumePhysicalMedia::factoryMutex());
        const std::shared_ptr<VolumePhysicalMedia> media = VolumePhysicalMedia::of(volume);
        std::shared_ptr<PhysicalMediaFolder> folder = media->mediaFolderWithPath(*relative);
        if (folder) {
            folder->setPathFromMountPoint(*relative);
        } else {
            folder = PhysicalMediaFolder::create(*relative, volume);
            media->addPhysicalMediaFolder(folder);
            folder->reactToOnlineStatus();
        }
        // An item that exists already is returned as it is: it was announced when it was made, so
        // neither the registry nor the notification is used again.
        if (auto existing = folder->mediaFolderInstanceForLibrary(library.get()))
            return existing;
        item = std::make_shared<MediaFolderInstance>(folder, library);
        // The volume is set before the folder lists the item, so whoever finds it through the
        // folder sees it with its volume.
        item->setVolume(volume);
        folder->addMediaFolderInstance(item);
    }
    // Runs after the factory mutex is released, because it calls the children and posts
    // notifications.
    item->reactToOnlineStatus();
    platform::onMain([registry, volume, item] {
        // The registry receives the item before the notification goes out, so observers of
        // RootItemAdded can already find it there. The captured shared pointers keep the registry,
        // volume and item alive until this runs.
        registry->addRootItem(volume, item);
        ModelNotifications::post(ModelNotifications::RootItemAdded, std::static_pointer_cast<RootItem>(item));
    });
    return item;
}

void MediaFolderInstance::installLibraryFactory()
{
    LibraryInstance::setMediaFolderFactory(
        [](const QString& path, const std::shared_ptr<LibraryInstance>& library) {
            // The library's own media folder needs no reference to stay: once it is
            // no longer the current one, it may leave like any other.
            std::lock_guard factoryLock(VolumePhysicalMedia::factoryMutex());
            // createOrReturn locks the factory mutex again on this thread, so that mutex has to be
            // one its holder may re-enter. Holding it here keeps other users of the factory out
            // until the mark is cleared. An item that existed before has its mark cleared too.
            if (const auto item = createOrReturn(path, library))
                item->setIsBeingCreated(false);
        });
}

// The identifiers are copied beside the weak pointers so that they outlast the objects. The item
// starts as being created because it has no children yet, and removeIfUnused would otherwise be
// free to drop it at once.
MediaFolderInstance::MediaFolderInstance(
    const std::shared_ptr<PhysicalMediaFolder>& folder, const std::shared_ptr<LibraryInstance>& library)
    : m_folder(folder)
    , m_folderUUID(folder ? folder->uuid() : QString())
    , m_library(library)
    , m_libraryUUID(library ? library->uuid() : QString())
    , m_isBeingCreated(true)
{
}

// Children can outlive the item when someone else holds them, so they are told that it is gone. No
// lock is needed, since nobody can still own the item at this point.
MediaFolderInstance::~MediaFolderInstance()
{
    for (const auto& child : m_children)
        child->tearDown();
}

void MediaFolderInstance::registerArchiveClass()
{
    platform::KeyedUnarchiver::registerClass<MediaFolderInstance>(ArchiveClassName);
}

std::shared_ptr<MediaFolderInstance> MediaFolderInstance::sharedItem()
{
    return std::static_pointer_cast<MediaFolderInstance>(shared_from_this());
}

// Does nothing while no shared pointer owns the object, as during construction or destruction,
// where shared_from_this would throw.
void MediaFolderInstance::post(const QString& name)
{
    if (weak_from_this().expired())
        return;
    ModelNotifications::post(name, shared_from_this());
}

std::shared_ptr<PhysicalMediaFolder> MediaFolderInstance::physicalMediaFolder() const
{
    std::lock_guard lock(m_mutex);
    return m_folder.lock();
}

// A null folder clears the pointer but keeps the last identifier, so the item can still be
// archived with it. The identifier is read before locking, which avoids calling the folder with
// m_mutex held.
void MediaFolderInstance::setPhysicalMediaFolder(const std::shared_ptr<PhysicalMediaFolder>& folder)
{
    const QString uuid = folder ? folder->uuid() : QString();
    std::lock_guard lock(m_mutex);
    m_folder = folder;
    if (folder)
        m_folderUUID = uuid;
}

QString MediaFolderInstance::physicalMediaFolderUUID() const
{
    std::lock_guard lock(m_mutex);
    return m_folderUUID;
}

std::shared_ptr<LibraryInstance> MediaFolderInstance::library() const
{
    std::lock_guard lock(m_mutex);
    return m_library.lock();
}

// Follows the same rule as the folder: null clears the pointer and leaves the stored identifier in
// place.
void MediaFolderInstance::setLibrary(const std::shared_ptr<LibraryInstance>& library)
{
    const QString uuid = library ? library->uuid() : QString();
    std::lock_guard lock(m_mutex);
    m_library = library;
    if (library)
        m_libraryUUID = uuid;
}

QString MediaFolderInstance::libraryUUID() const
{
    std::lock_guard lock(m_mutex);
    return m_libraryUUID;
}

std::vector<std::shared_ptr<MediaFolderEventInstance>> MediaFolderInstance::mediaFolderEvents() const
{
    std::lock_guard lock(m_mutex);
    return m_children;
}

// Compares addresses, not identifiers, so another object describing the same event does not match.
// A child whose event has gone yields a null pointer and is passed over.
std::shared_ptr<MediaFolderEventInstance> MediaFolderInstance::mediaFolderEventForEvent(
    const EventInstance& event) const
{
    for (const auto& child : mediaFolderEvents())
        if (child->eventInstance().get() == &event)
            return child;
    return nullptr;
}

// Null and duplicate children are ignored. The child's pointer to its item and the totals are left
// alone, so the caller sets the one and triggers the update of the other.
void MediaFolderInstance::addMediaFolderEvent(const std::shared_ptr<MediaFolderEventInstance>& child)
{
    if (!child)
        return;
    std::lock_guard lock(m_mutex);
    if (std::find(m_children.begin(), m_children.end(), child) == m_children.end())
        m_children.push_back(child);
}

// The child is torn down before it leaves the list, and the lock is released before
// removeIfUnused, which takes m_mutex again through its getters. Totals are not recomputed here.
void MediaFolderInstance::removeMediaFolderEvent(const std::shared_ptr<MediaFolderEventInstance>& child)
{
    if (!child)
        return;
    child->tearDown();
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_children, child);
    }
    removeIfUnused();
}

// An item stays while it has children, is its library's current media folder or is still being
// created. A library that is torn down overrides all three reasons, so the item then goes even
// with children left.
void MediaFolderInstance::removeIfUnused()
{
    const std::shared_ptr<LibraryInstance> lib = library();
    const std::shared_ptr<PhysicalMediaFolder> folder = physicalMediaFolder();
    if (!lib && !folder)
        return; // removed already
    const bool libraryGone = lib && lib->isTornDown();
    if (!libraryGone && (!mediaFolderEvents().empty() || isCurrentMediaFolder() || m_isBeingCreated))
        return;
    {
        // Clearing both pointers marks the item as removed: a later call finds neither and returns
        // early, so the removal is not announced twice. The local copies keep the folder usable
        // for the call below.
        std::lock_guard lock(m_mutex);
        m_folder.reset();
        m_library.reset();
    }
    if (folder)
        folder->removeMediaFolderInstance(sharedItem());
    post(ModelNotifications::RootItemRemoved);
}

// Only a weak pointer travels to the main thread, so a pending check does not prolong the item's
// life and is dropped if the item has gone.
void MediaFolderInstance::removeIfUnusedLater()
{
    const std::weak_ptr<MediaFolderInstance> weakItem = sharedItem();
    platform::onMain([weakItem] {
        if (const auto item = weakItem.lock())
            item->removeIfUnused();
    });
}

// What is neither optimized nor proxy media counts as original: a total of 100 with 30 and 20
// leaves 50. The three sizes are stored one after another, so a reader can catch a mixed set such
// as 40 with 30 and 20; the result is then 0 instead of a wrapped huge number.
uint64_t MediaFolderInstance::originalsSize() const
{
    const uint64_t total = m_totalSize, hq = m_hqSize, proxy = m_proxySize;
    return total >= hq + proxy ? total - hq - proxy : 0;
}

QDateTime MediaFolderInstance::lastModified() const
{
    std::lock_guard lock(m_mutex);
    return m_lastModified;
}

CleaningChoice MediaFolderInstance::shouldDelete(GeneratedMediaKind kind) const
{
    std::lock_guard lock(m_mutex);
    return m_choices[kind];
}

// For the HQ and proxy kinds the stored value is a request: it is pushed to the children, and the
// folded result of what they accepted replaces it. For other kinds it is just stored. The lock is
// released first because the next step reads the choice under the same mutex.
void MediaFolderInstance::setShouldDelete(GeneratedMediaKind kind, CleaningChoice choice)
{
    {
        std::lock_guard lock(m_mutex);
        m_choices[kind] = choice;
    }
    if (offered(kind))
        libraryConditionsWereChanged();
    post(ModelNotifications::RootItemUpdated);
}

bool MediaFolderInstance::canDelete(GeneratedMediaKind kind) const
{
    if (kind == GeneratedMediaKind::HQ)
        return m_canDeleteHQ;
    if (kind == GeneratedMediaKind::Proxy)
        return m_canDeleteProxy;
    return false;
}

bool MediaFolderInstance::canDoClean() const
{
    return normalState()
        && (isChosen(shouldDelete(GeneratedMediaKind::HQ))
            || isChosen(shouldDelete(GeneratedMediaKind::Proxy)));
}

// Counts all HQ and proxy media, chosen or not. The part actually chosen is the gain set by
// updateGain.
void MediaFolderInstance::updatePotentialGain()
{
    setPotentialGain(m_hqSize + m_proxySize);
    post(ModelNotifications::RootItemUpdatedSizes);
}

// Totals are rebuilt from zero on each call, so repeated calls do not add up twice. Children with
// 100 and 50 bytes, 20 and 10 of them HQ, give a total of 150 and an HQ size of 30.
void MediaFolderInstance::updateSizes()
{
    uint64_t total = 0, hq = 0, proxy = 0;
    QDateTime newest;
    for (const auto& child : mediaFolderEvents()) {
        total += child->totalSize();
        hq += child->hqSize();
        proxy += child->proxySize();
        const QDateTime modified = child->lastModified();
        if (modified.isValid() && (!newest.isValid() || modified > newest))
            newest = modified;
    }
    // With no dated child, the earlier date stays, for instance the one read from the archive.
    if (newest.isValid()) {
        std::lock_guard lock(m_mutex);
        m_lastModified = newest;
    }
    m_totalSize = total;
    m_hqSize = hq;
    m_proxySize = proxy;
    const bool online = volumeIsOnline();
    // Deleting requires the volume to be online and something of that kind to exist, so an online
    // folder without proxies refuses the proxy kind.
    m_canDeleteHQ = online && hq > 0;
    m_canDeleteProxy = online && proxy > 0;
    updatePotentialGain();
    post(ModelNotifications::RootItemUpdated);
}

// Sums by the children's own choices, not the item's. If one child with 40 bytes of HQ is chosen
// and another with 60 is not, 40 bytes are counted for deletion.
void MediaFolderInstance::updateGain()
{
    uint64_t hqToDelete = 0, proxyToDelete = 0;
    for (const auto& child : mediaFolderEvents()) {
        if (isChosen(child->shouldDelete(GeneratedMediaKind::HQ)))
            hqToDelete += child->hqSize();
        if (isChosen(child->shouldDelete(GeneratedMediaKind::Proxy)))
            proxyToDelete += child->proxySize();
    }
    {
        std::lock_guard lock(m_mutex);
        m_hqSizeToDelete = hqToDelete;
        m_proxySizeToDelete = proxyToDelete;
    }
    setGain(hqToDelete + proxyToDelete);
    updatePotentialGain();
    post(ModelNotifications::RootItemUpdated);
}

// Sizes come first, so that the gain is announced against totals that already include the child's
// change.
void MediaFolderInstance::eventUpdated(const MediaFolderEventInstance&)
{
    updateSizes();
    updateGain();
}

// Carries choices upward: the gain is recomputed, then each kind's choice on the item is folded
// from what its children can delete and have chosen. The flag turns away calls that arrive while
// choices are being moved, which would otherwise loop between item and children.
void MediaFolderInstance::eventConditionsWereChanged()
{
    std::lock_guard conditions(m_conditionsMutex);
    if (m_updatingEventConditions)
        return;
    m_updatingEventConditions = true;
    updateGain();
    std::vector<ChildChoice> hq, proxy;
    for (const auto& child : mediaFolderEvents()) {
        hq.push_back(
            { child->canDelete(GeneratedMediaKind::HQ), child->shouldDelete(GeneratedMediaKind::HQ) });
        proxy.push_back(
            { child->canDelete(GeneratedMediaKind::Proxy), child->shouldDelete(GeneratedMediaKind::Proxy) });
    }
    {
        std::lock_guard lock(m_mutex);
        m_choices[GeneratedMediaKind::HQ] = foldChildChoices(hq);
        m_choices[GeneratedMediaKind::Proxy] = foldChildChoices(proxy);
    }
    m_updatingEventConditions = false;
}

// Carries the item's choices down to the children. The flag makes reports coming back from them
// have no effect until all are set, so the item is not folded from a half-updated list.
void MediaFolderInstance::libraryConditionsWereChanged()
{
    {
        std::lock_guard conditions(m_conditionsMutex);
        if (m_updatingEventConditions)
            return;
        m_updatingEventConditions = true;
        for (const GeneratedMediaKind kind : { GeneratedMediaKind::HQ, GeneratedMediaKind::Proxy }) {
            // A mixed choice clicked in the window chooses all: children take 1 or 0, never -1.
            const int choice = isChosen(shouldDelete(kind)) ? 1 : 0;
            // A child that cannot delete the kind gets 0 even when the item is chosen: with one
            // able child and one unable, a choice of 1 becomes 1 and 0.
            for (const auto& child : mediaFolderEvents())
                child->setShouldDelete(kind, child->canDelete(kind) ? choice : 0);
        }
        m_updatingEventConditions = false;
    }
    // Called after the flag is cleared, since it would return at once otherwise. This single pass
    // updates the gain and the item's own choices for all children together.
    eventConditionsWereChanged();
}

bool MediaFolderInstance::isCurrentMediaFolder() const
{
    const auto lib = library();
    const auto folder = physicalMediaFolder();
    if (!lib || !folder)
        return false;
    // The comparison ignores case, so paths differing only in case count as the same folder. The
    // test for an empty path keeps a library without a media folder from matching a folder whose
    // full path is empty too.
    const QString mediaFolderPath = lib->mediaFolderPath();
    return !mediaFolderPath.isEmpty()
        && mediaFolderPath.compare(folder->fullPath(), Qt::CaseInsensitive) == 0;
}

QString MediaFolderInstance::displayName() const
{
    const auto lib = library();
    const auto registry = CatalogueRegistry::shared();
    const bool current = isCurrentMediaFolder();
    // The short name is used when the library is gone or is the one the filter already shows;
    // otherwise the name must tell which library and volume it belongs to.
    if (!lib || (m_isLinkedToFilteredLibrary && registry && registry->matchesFilterState(*lib)))
        return current ? tr("Current Media Folder") : tr("Media Folder");
    const auto libraryVolume = lib->volume();
    const QString volumeName = libraryVolume ? libraryVolume->displayName() : QString();
    return (current ? tr("Current Media Folder for %1 (located on %2)")
                    : tr("Media Folder for %1 (located on %2)"))
        .arg(lib->displayName(), volumeName);
}

QString MediaFolderInstance::infoText() const
{
    const auto v = volume();
    const auto folder = physicalMediaFolder();
    return joinPathComponent(
        v ? v->displayName() : QString(), folder ? folder->pathFromMountPoint() : QString());
}

QString MediaFolderInstance::icon() const
{
    if (normalState())
        return isCurrentMediaFolder() ? QStringLiteral("mediasfolder") : QStringLiteral("mediasfolder-old");
    // What remains after the normal and offline states gets the not-found icon.
    if (offlineState())
        return QStringLiteral("mediasfolder-disconnected");
    return QStringLiteral("mediasfolder-introuvable");
}

QString MediaFolderInstance::externalMediaIcon() const
{
    // No warning is ever raised on a media folder.
    return QStringLiteral("picto-mediaexterne");
}

QString MediaFolderInstance::closedDisclosureIcon() const
{
    return m_searchMatchesChild ? QStringLiteral("pictos-closed-search") : QStringLiteral("pictos-closed");
}

QString MediaFolderInstance::openedDisclosureIcon() const
{
    return m_searchMatchesChild ? QStringLiteral("pictos-opened-search") : QStringLiteral("pictos-opened");
}

void MediaFolderInstance::updateRow(RowView& row)
{
    const bool online = onlineState();
    row.setIcon(icon());
    row.setName(displayName(), false, online);
    row.setNameMatchesSearch(m_searchMatchesName);
    row.setLabel(infoText(), online);
    row.setBarGraph(std::static_pointer_cast<const MediaFolderInstance>(shared_from_this()), online);
    fillMediaFolderRow(*this, row, online);
    row.setDisclosureImages(closedDisclosureIcon(), openedDisclosureIcon());
}

QString MediaFolderInstance::description() const
{
    const auto lib = library();
    return QStringLiteral("<Media Folder Instance: %1 on %2 for %3>")
        .arg(displayName(), fullPath(), lib ? lib->displayName() : QString());
}

// Empty while the volume has no mount point or the folder is gone, so callers must not take the
// result for a usable path without checking.
QString MediaFolderInstance::fullPath() const
{
    const auto v = volume();
    const auto folder = physicalMediaFolder();
    const QString mountPoint = v ? v->mountPoint() : QString();
    if (mountPoint.isEmpty() || !folder)
        return QString();
    return joinPathComponent(mountPoint, folder->pathFromMountPoint());
}

bool MediaFolderInstance::missing() const
{
    const auto folder = physicalMediaFolder();
    return folder && folder->missing();
}

bool MediaFolderInstance::showCheckbox(GeneratedMediaKind kind) const
{
    return offered(kind);
}

// Children react first because updateSizes reads their values. When the volume is offline the
// sizes remain, but nothing can be deleted and the item's choices return to 0. The lock ends with
// the block, before the notification is posted.
void MediaFolderInstance::reactToOnlineStatus()
{
    for (const auto& child : mediaFolderEvents())
        child->reactToOnlineStatus();
    updateSizes();
    if (!volumeIsOnline()) {
        m_canDeleteHQ = false;
        m_canDeleteProxy = false;
        std::lock_guard lock(m_mutex);
        m_choices[GeneratedMediaKind::HQ] = 0;
        m_choices[GeneratedMediaKind::Proxy] = 0;
    }
    post(ModelNotifications::RootItemUpdated);
}

void MediaFolderInstance::tearDown()
{
    // The exchange lets one caller through, so the children are torn down once even if several
    // threads arrive together.
    if (m_tornDown.exchange(true))
        return;
    for (const auto& child : mediaFolderEvents())
        child->tearDown();
}

bool MediaFolderInstance::updateSearchCondition(const SearchCondition& condition)
{
    const bool nameMatches = condition.searchLibraryNames() && condition.matches(displayName());
    m_searchMatchesName = nameMatches;
    bool childMatches = false;
    // The child is called on the left of the || so that each one updates its own marks. The other
    // way round, the first match would skip the remaining children and leave them with marks from
    // the previous search.
    for (const auto& child : mediaFolderEvents())
        childMatches = child->updateSearchCondition(condition) || childMatches;
    m_searchMatchesChild = childMatches;
    // An empty search text accepts the item even though nothing matched, so clearing the search
    // brings the row back.
    return nameMatches || childMatches || condition.text().isEmpty();
}

// Gives a fraction of the total size, not a number up to 100: with 30 of HQ, 10 to delete and a
// total of 100 it returns 0.2. Sizes and amounts to delete are updated in separate steps, so the
// subtraction is capped to stop it wrapping below zero.
double MediaFolderInstance::barGraphKeptPercent(GeneratedMediaKind kind) const
{
    std::lock_guard lock(m_mutex);
    if (kind == GeneratedMediaKind::HQ)
        return share(m_hqSize - std::min<uint64_t>(m_hqSize, m_hqSizeToDelete), m_totalSize);
    if (kind == GeneratedMediaKind::Proxy)
        return share(m_proxySize - std::min<uint64_t>(m_proxySize, m_proxySizeToDelete), m_totalSize);
    return 0.0;
}

double MediaFolderInstance::barGraphDeletedPercent(GeneratedMediaKind kind) const
{
    std::lock_guard lock(m_mutex);
    if (kind == GeneratedMediaKind::HQ)
        return share(m_hqSizeToDelete, m_totalSize);
    if (kind == GeneratedMediaKind::Proxy)
        return share(m_proxySizeToDelete, m_totalSize);
    return 0.0;
}

QString MediaFolderInstance::archiveClassName() const
{
    return ArchiveClassName;
}

// Folder and library are written as identifiers, the children as whole objects. Choices and
// deletion flags are not stored.
void MediaFolderInstance::encode(platform::KeyedArchiver& archiver) const
{
    archiver.encodeString(QStringLiteral("physicalMediaFolderUUID"), physicalMediaFolderUUID());
    archiver.encodeString(QStringLiteral("libraryUUID"), libraryUUID());
    archiver.encodeDate(QStringLiteral("lastModified"), lastModified());
    archiver.encodeInt64(QStringLiteral("totalSize"), qint64(m_totalSize.load()));
    archiver.encodeInt64(QStringLiteral("hqSize"), qint64(m_hqSize.load()));
    archiver.encodeInt64(QStringLiteral("proxySize"), qint64(m_proxySize.load()));
    archiver.encodeObjects(QStringLiteral("events"), mediaFolderEvents());
    archiver.encodeBool(QStringLiteral("expanded"), expandedInOutlineView());
}

// Restores identifiers but not the pointers to folder and library, which have to be set through
// their setters afterwards. The object must already be owned by a shared pointer, since the
// children are given one to it.
void MediaFolderInstance::decode(platform::KeyedUnarchiver& unarchiver)
{
    const QString folderUUID = unarchiver.decodeString(QStringLiteral("physicalMediaFolderUUID"));
    const QString libraryUUID = unarchiver.decodeString(QStringLiteral("libraryUUID"));
    const QDateTime lastModified = unarchiver.decodeDate(QStringLiteral("lastModified"));
    // A negative stored size becomes 0; converted directly, -1 would turn into the largest 64-bit
    // value.
    m_totalSize = uint64_t(std::max<qint64>(0, unarchiver.decodeInt64(QStringLiteral("totalSize"))));
    m_hqSize = uint64_t(std::max<qint64>(0, unarchiver.decodeInt64(QStringLiteral("hqSize"))));
    m_proxySize = uint64_t(std::max<qint64>(0, unarchiver.decodeInt64(QStringLiteral("proxySize"))));
    auto children = unarchiver.decodeObjects<MediaFolderEventInstance>(QStringLiteral("events"));
    // Children that could not be read are dropped here because the loops over the list use each
    // entry without testing for null.
    std::erase(children, nullptr);
    setExpandedInOutlineView(unarchiver.decodeBool(QStringLiteral("expanded")));
    {
        std::lock_guard lock(m_mutex);
        m_folderUUID = folderUUID;
        m_libraryUUID = libraryUUID;
        m_lastModified = lastModified;
        m_children = children;
    }
    const auto self = sharedItem();
    // Runs after the lock is released and the list is in place, so a child that looks at its item
    // finds itself listed.
    for (const auto& child : children)
        child->setMediaFolderInstance(self);
    setPotentialGain(m_hqSize + m_proxySize);
}

} // namespace qy
