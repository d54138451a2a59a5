/*
 * Models one disk or share the catalogue knows, online or offline: finds it by identity, follows
 * its mounts, watches the folders of its items and keeps the lists of items and sources. A volume
 * starts in create() for a mounted path or in decode() from an archive; both subscribe to mount
 * reports and describe the disk through onlineSetup() when it is there. Later reports lead to
 * setOnline(), which settles the fields on the calling thread and passes watching and reactions to
 * onMainWithSelf(). m_mutex guards the lists and descriptive fields, m_heldMutex the work held
 * while loading; MainThreadParts belongs to the main thread, save its atomics.
 */
#include "volumes/volume_instance.h"

#include "foundation/reported_when_gone.h"
#include "logging/log.h"
#include "model/locked_accessors.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/external_media_group_instance.h"
#include "model/catalogue_registry.h"
#include "model/bundle_watch_scope.h"
#include "model/library_instance.h"
#include "model/media_folder_instance.h"
#include "model/model_notifications.h"
#include "model/mount_path.h"
#include "model/physical_external_file.h"
#include "model/physical_media_folder.h"
#include "model/physical_originals_group.h"
#include "model/placeholder_instance.h"
#include "model/root_item.h"
#include "model/volume_physical_media.h"
#include "model/watch_turns.h"
#include "platform/disk_description.h"
#include "platform/dispatch.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/mount_table.h"
#include "platform/notification_center.h"
#include "platform/operation_queue.h"
#include "platform/path_bytes.h"
#include "platform/processor_time.h"
#include "platform/trash.h"
#include "volumes/external_media_grouping.h"
#include "volumes/mount_events.h"
#include "volumes/never_seen_volume_instance.h"
#include "volumes/volume_identity.h"
#include "volumes/volume_source.h"
#include "watching/es_events.h"
#include "watching/inotify_hub.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <set>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace qy {

using platform::DiskDescription;

// Held through a shared_ptr so that the destructor can hand the whole set to the main thread when
// the volume dies on another one. Other threads may touch the atomics alone, as watchCount(),
// watchUpdatePending() and scheduleEventStreamUpdate() do; the rest needs the main thread.
struct VolumeInstance::MainThreadParts {
    std::unique_ptr<ESEvents> stream;
    std::unique_ptr<QTimer> freeSpaceTimer;
    // The trees given to the stream so far. While an update is still taking its slices this is a
    // part of listedTrees, and the difference between the two is what remains to be done.
    QStringList watchedPaths;
    QSet<QString> incompleteTrees; // watched in part, or not at all, for the watch limit
    // Per watched tree, the turn (a number never used before) at which its
    // watches were last set up: a tree set up again may have had changes
    // go unreported meanwhile.
    QHash<QString, quint64> watchTurns;
    // Keeps the warning about the watch limit to one per shortage: noteIncompleteTrees() raises
    // it, and stopWatching() or a run of takeBackWatches() that leaves nothing incomplete lowers
    // it.
    bool limitLogged = false; // while online
    std::atomic<int> watchCount = 0;
    // Raised by the first request for an update and lowered when the update starts, so the
    // requests in between share one posted call.
    std::atomic<bool> streamRestartPending = false;
    // The trees listed when an update began, while their watches are taken
    // a slice per turn of the main loop: listing them looks at every
    // bundle's folder on the disk, once per update, not once per slice.
    QStringList listedTrees;
    std::atomic<bool> itemsChanged = true; // items came, went or moved since the trees were listed
    // While watches given back are taken up a slice at a time: those held
    // before, and the trees watched whole since.
    int heldBeforeTakingBack = -1;
    // Reset together with the count above at the end of a run; minus one up there means that no
    // run is under way.
    int takenBack = 0;
};

namespace {

const QString UDisksService = QStringLiteral("org.freedesktop.UDisks2");
// New bundle trees are watched this long per turn of the main loop at most.
constexpr qint64 kWatchSliceMs = 5;

// A static inside a function is built at its first use, so the lock and the callback below are
// ready even for a call made while globals are still being set up.
std::mutex& coverageMutex()
{
    static std::mutex mutex;
    return mutex;
}

// One callback for all volumes, empty until setDiscoveryCoverage() gives one. Take coverageMutex()
// to reach it, and call a copy after letting go of the lock.
std::function<bool(const QString&)>& coverage()
{
    static std::function<bool(const QString&)> covers;
    return covers;
}

// Leaves forceCreation at false. An empty answer compares unequal to every identifier, so when the
// startup disk has no identity, no volume is taken for it.
std::optional<QString> identityOfStartupDisk()
{
    return VolumeIdentity::volumeIdentifierFromPath(QStringLiteral("/"));
}

std::optional<quint64> freeBytes(const QString& mountPoint)
{
    struct statvfs fs;
    if (::statvfs(platform::pathBytes(mountPoint).constData(), &fs) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to ordinary users, without those reserved for root, and its
    // unit is f_frsize. 1000 blocks of 4096 bytes give 4096000. Both factors are widened first so
    // that the product cannot overflow a 32-bit type.
    return quint64(fs.f_bavail) * quint64(fs.f_frsize);
}

// A disk image is found again by its path, checked against the file's
// device and inode; a file replaced at the same path gets a new record.
QByteArray bookmarkForFile(const QString& path, QString* error)
{
    // An empty result means failure, with the reason written through error, which must therefore
    // not be null.
    struct stat st;
    if (::stat(platform::pathBytes(path).constData(), &st) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    // Device and inode are stored as text, which keeps every digit of an unsigned 64-bit number;
    // resolveBookmark() compares them as text too.
    const QJsonObject record { { QStringLiteral("path"), path },
                               { QStringLiteral("device"), QString::number(st.st_dev) },
                               { QStringLiteral("inode"), QString::number(st.st_ino) } };
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

// stale tells that another file than the recorded one now lies at the path; decode() then makes a
// new record.
struct ResolvedBookmark {
    QString path;
    bool stale = false;
};

// Bytes that are not JSON, or that hold no path, answer nothing. A path that cannot be looked at
// now still comes back and is not stale, so the record outlives a time when the disk holding the
// image is away. Stale needs a file that is there but differs: inode 12 recorded, inode 57 found.
std::optional<ResolvedBookmark> resolveBookmark(const QByteArray& data)
{
    const QJsonObject record = QJsonDocument::fromJson(data).object();
    const QString path = record.value(QStringLiteral("path")).toString();
    if (path.isEmpty())
        return std::nullopt;
    struct stat st;
    if (::stat(platform::pathBytes(path).constData(), &st) != 0)
        return ResolvedBookmark { path, false };
    const bool same = record.value(QStringLiteral("device")).toString() == QString::number(st.st_dev)
        && record.value(QStringLiteral("inode")).toString() == QString::number(st.st_ino);
    return ResolvedBookmark { path, !same };
}

// Unmounts the file system, then powers the drive off where it allows that. The calls wait for the
// service to answer, which is why eject() runs this in the background. A failed unmount leaves the
// drive untouched; a failed power-off is reported as a failure although the volume is already
// unmounted.
Status ejectThroughUDisks(const QString& mountPoint)
{
    // Read afresh, and kept in a variable for the whole function because entry comes from it and
    // is used further down.
    const auto table = platform::MountTable::read();
    const platform::MountEntry* entry = table.ok() ? table->entryForMountPoint(mountPoint) : nullptr;
    if (!entry)
        return Status::failure(QStringLiteral("Nothing is mounted at %1").arg(mountPoint));
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusInterface manager(UDisksService, QStringLiteral("/org/freedesktop/UDisks2/Manager"),
                           QStringLiteral("org.freedesktop.UDisks2.Manager"), bus);
    if (!bus.isConnected() || !manager.isValid())
        return Status::failure(QStringLiteral("Cannot eject %1: the disk service UDisks2 is not available").arg(mountPoint));

    // Turns the mounted source, such as /dev/sdb1, into the service's own object for that block
    // device. A source that is no block device, like that of a network share, matches nothing and
    // ends the eject here.
    const QDBusReply<QList<QDBusObjectPath>> blocks = manager.call(
        QStringLiteral("ResolveDevice"), QVariantMap { { QStringLiteral("path"), entry->source } }, QVariantMap {});
    if (!blocks.isValid() || blocks.value().isEmpty())
        return Status::failure(QStringLiteral("Cannot eject %1: UDisks2 does not know %2 (%3)")
                                   .arg(mountPoint, entry->source, blocks.error().message()));
    const QString block = blocks.value().first().path();

    QDBusInterface fileSystem(UDisksService, block, QStringLiteral("org.freedesktop.UDisks2.Filesystem"), bus);
    const QDBusMessage unmounted = fileSystem.call(QStringLiteral("Unmount"), QVariantMap {});
    if (unmounted.type() == QDBusMessage::ErrorMessage)
        return Status::failure(QStringLiteral("Cannot unmount %1: %2").arg(mountPoint, unmounted.errorMessage()));

    QDBusInterface blockDevice(UDisksService, block, QStringLiteral("org.freedesktop.UDisks2.Block"), bus);
    // A block device without a drive behind it answers "/". There is nothing to power off then, so
    // the unmount alone counts as success.
    const QString drive = blockDevice.property("Drive").value<QDBusObjectPath>().path();
    if (drive.isEmpty() || drive == QLatin1String("/"))
        return {};
    QDBusInterface driveDevice(UDisksService, drive, QStringLiteral("org.freedesktop.UDisks2.Drive"), bus);
    // A property that cannot be read converts to false, so a drive object that vanished after the
    // unmount also ends in success.
    if (!driveDevice.property("CanPowerOff").toBool())
        return {};
    const QDBusMessage poweredOff = driveDevice.call(QStringLiteral("PowerOff"), QVariantMap {});
    if (poweredOff.type() == QDBusMessage::ErrorMessage)
        return Status::failure(QStringLiteral("%1 was unmounted but its drive cannot be powered off: %2")
                                   .arg(mountPoint, poweredOff.errorMessage()));
    return {};
}

// The watched tree of an item: its folder, cleaned.
QString treeOf(const RootItem& item)
{
    // Cleaned so that one folder has one spelling: the watched paths, the turns and the incomplete
    // trees are matched as plain strings, and "/mnt/a/Lib/" would miss an entry for "/mnt/a/Lib".
    const QString path = item.fullPath();
    return path.isEmpty() ? QString() : QDir::cleanPath(path);
}

// The folders of the catalogued items that follow file events, in the order
// they get watches where the budget does not go round: the libraries open in
// Final Cut Pro first, then those changed most recently.
QStringList bundleTrees(const std::vector<std::shared_ptr<RootItem>>& items)
{
    // The sort keys are read once per item, before sorting. Asked during the sort, a library
    // opened or changed by then could give two answers for the same pair and break the ordering
    // std::sort relies on.
    struct Tree {
        bool open = false;
        QDateTime changed;
        QString path;
    };
    std::vector<Tree> trees;
    std::set<QString> paths;
    for (const auto& item : items) {
        const QString path = treeOf(*item);
        // The checks in memory come first and the folder test last, since it is the one that goes
        // to the disk.
        if (!item->followsFileEvents() || path.isEmpty() || paths.contains(path) || !platform::isFolder(path))
            continue;
        paths.insert(path);
        const auto* library = dynamic_cast<const LibraryInstance*>(item.get());
        trees.push_back({ library && library->isOpenInFCP(), library ? library->lastChangeWitnessed() : QDateTime(), path });
    }
    // Paths are unique here, so comparing them last makes the order total: libraries equal
    // otherwise keep their rank between calls, and rebalanceWatches() does not swap them for
    // nothing. Closed A changed at 10:00, open B at 9:00 and closed C at 11:00 come out as B, C,
    // A.
    std::sort(trees.begin(), trees.end(), [](const Tree& a, const Tree& b) {
        if (a.open != b.open)
            return a.open;
        if (a.changed != b.changed)
            return a.changed > b.changed;
        return a.path < b.path;
    });
    // A bundle inside another is a tree of its own: the scope of the outer
    // one stops above the inner one's media folders. The folders both reach
    // share their watches.
    QStringList ordered;
    ordered.reserve(qsizetype(trees.size()));
    for (const Tree& tree : trees)
        ordered.append(tree.path);
    return ordered;
}

} // namespace

// Makes an empty volume only. Subscribing and posting need a shared_ptr that already owns the
// object, which a constructor does not have, so create() and decode() do the rest.
VolumeInstance::VolumeInstance()
    : m_diskOpQueue(std::make_unique<platform::OperationQueue>(QStringLiteral("diskOpQueue"), 1)),
      m_mainThreadParts(std::make_shared<MainThreadParts>())
{
    m_rootItems.reserve(50);
    m_sources.reserve(5);
}

VolumeInstance::~VolumeInstance()
{
    // The observer's callbacks hold a weak pointer that no longer locks at this point, so a mount
    // report arriving during destruction does nothing.
    if (m_mountObserver)
        MountEvents::shared().removeObserver(m_mountObserver);
    if (platform::isMainThread() || !m_mainThreadParts)
        return;
    // The stream and the timer belong to the main thread.
    platform::onMain([parts = std::move(m_mainThreadParts)] { });
}

// Answers null when the path is on no mounted volume or no identity can be had. The order counts:
// onlineSetup() describes the disk at the mount point, derives m_ejectable from the startup-disk
// flag and measures free space only with the online flag up, so all three are set before it.
std::shared_ptr<VolumeInstance> VolumeInstance::create(const QString& path)
{
    LGLogVerbose("Creating volume instance for URL '%@'", path);
    const QString mountPoint = VolumeIdentity::mountPointFromPath(path);
    if (mountPoint.isEmpty())
        return nullptr;
    // Forced, so that a disk without an identity is given one where possible: it is by this text
    // that the volume is found again at its next mount.
    const std::optional<QString> identity = VolumeIdentity::volumeIdentifierFromPath(mountPoint, true);
    if (!identity)
        return nullptr;
    auto volume = std::make_shared<VolumeInstance>();
    volume->setMountPoints(mountPoint, true);
    // A block copy of a disk carries the marker of its original. This is settled before the
    // identifier is stored, so the new volume starts with the identity it ends up with.
    const QString identifier = VolumeIdentity::repairDuplicateIdentity(mountPoint, *identity);
    LGLogVerbose("Got identifier '%@'", identifier);
    {
        std::lock_guard lock(volume->m_mutex);
        volume->m_identifier = identifier;
        volume->m_isSystemDisk = identityOfStartupDisk() == identifier;
    }
    // Set directly: setOnline(true) would search for the mount point by identity, and it is known
    // already.
    volume->m_online = true;
    volume->subscribeToMountEvents();
    volume->onlineSetup();
    volume->onMainWithSelf([](VolumeInstance& v) {
        v.restartEventStream();
        v.setupFreeSpaceTester();
    });
    return volume;
}

// Ties the class names found in an archive to the types to build, so it has to run before a
// catalogue is decoded.
void VolumeInstance::registerArchiveClass()
{
    platform::KeyedUnarchiver::registerClass<VolumeInstance>(ArchiveClassName);
    platform::KeyedUnarchiver::registerClass<NeverSeenVolumeInstance>(NeverSeenVolumeInstance::ArchiveClassName);
    VolumePhysicalMedia::registerArchiveClasses();
}

// Calling it again does nothing. The callbacks hold weak pointers because MountEvents keeps them:
// a strong one would keep the volume alive, and the destructor that removes the observer would not
// run.
void VolumeInstance::subscribeToMountEvents()
{
    if (m_mountObserver)
        return;
    std::weak_ptr<VolumeInstance> weak = weak_from_this();
    MountEvents::Observer observer;
    // Through onMainWithSelf: a volume still being loaded meets a mount
    // only once the catalogue holds it, as it would loading on the main thread.
    observer.mounted = [weak](const QString& mountPoint, const QString& identity) {
        if (auto v = weak.lock())
            v->onMainWithSelf([=](VolumeInstance& self) { self.volumeMounted(mountPoint, identity); });
    };
    observer.unmounted = [weak](const QString& mountPoint) {
        if (auto v = weak.lock())
            v->onMainWithSelf([=](VolumeInstance& self) { self.volumeUnmounted(mountPoint); });
    };
    observer.renamed = [weak](const QString& oldMountPoint, const QString& newMountPoint, const QString& identity) {
        if (auto v = weak.lock())
            v->onMainWithSelf(
                [=](VolumeInstance& self) { self.volumeRenamed(oldMountPoint, newMountPoint, identity); });
    };
    m_mountObserver = MountEvents::shared().addObserver(std::move(observer));
}

// Accessors.

bool VolumeInstance::online() const { return m_online; }

// Answers a copy taken under the lock, as do the getters below that lock. Two getters called one
// after the other may still fall on either side of a change.
QString VolumeInstance::mountPoint() const
{
    std::lock_guard lock(m_mutex);
    return m_mountPoint;
}

QString VolumeInstance::lastSeenMountPoint() const
{
    std::lock_guard lock(m_mutex);
    return m_lastSeenMountPoint;
}

QString VolumeInstance::displayName() const
{
    std::lock_guard lock(m_mutex);
    return m_displayName;
}

// A snapshot: callers may remove items while going through it, as removeOrphanedLibraries() does,
// and its pointers keep a removed item alive until the snapshot is gone.
std::vector<std::shared_ptr<RootItem>> VolumeInstance::rootItems() const
{
    std::lock_guard lock(m_mutex);
    return m_rootItems;
}

platform::OperationQueue* VolumeInstance::diskOpQueue() const { return m_diskOpQueue.get(); }

QString VolumeInstance::identifier() const
{
    std::lock_guard lock(m_mutex);
    return m_identifier;
}

QY_LOCKED_GETTER(VolumeInstance, bool, isSystemDisk, m_isSystemDisk)
QY_LOCKED_GETTER(VolumeInstance, bool, ejectable, m_ejectable)
QY_LOCKED_GETTER(VolumeInstance, bool, hasTrash, m_hasTrash)
QY_LOCKED_GETTER(VolumeInstance, bool, diskImage, m_diskImage)
QY_LOCKED_GETTER(VolumeInstance, QString, pathToDiskImage, m_pathToDiskImage)
QY_LOCKED_GETTER(VolumeInstance, QByteArray, bookmarkDataForPathToDiskImage, m_bookmarkForDiskImage)
QY_LOCKED_GETTER(VolumeInstance, bool, seemsToBeNetwork, m_seemsToBeNetwork)
QY_LOCKED_GETTER(VolumeInstance, bool, shouldDisplayScanButton, m_shouldDisplayScanButton)
QY_LOCKED_GETTER(VolumeInstance, QString, volumeKind, m_volumeKind)
QY_LOCKED_GETTER(VolumeInstance, bool, rootSourceRemoved, m_rootSourceRemoved)
QY_LOCKED_GETTER(VolumeInstance, bool, isSpotlightIndexingEnabled, m_isSpotlightIndexingEnabled)

quint64 VolumeInstance::freeSpace() const { return m_freeSpace; }

void VolumeInstance::setRootSourceRemoved(bool removed)
{
    std::lock_guard lock(m_mutex);
    m_rootSourceRemoved = removed;
}

void VolumeInstance::setDisplayName(const QString& name)
{
    std::lock_guard lock(m_mutex);
    m_displayName = name;
}

// Going offline does not clear m_mountPoint, so its value means something only together with
// online(). With lastSeenToo false the last place seen stays as it was, which is what
// volumeRenamed() asks for.
void VolumeInstance::setMountPoints(const QString& mountPoint, bool lastSeenToo)
{
    std::lock_guard lock(m_mutex);
    m_mountPoint = mountPoint;
    if (lastSeenToo)
        m_lastSeenMountPoint = mountPoint;
}

void VolumeInstance::setOnlineFlag(bool online) { m_online = online; }

// The mount point is not its own parent: for a volume at /mnt/a, /mnt/a/x answers true and /mnt/a
// false. An offline volume is the parent of nothing, even though it still has a mount point.
bool VolumeInstance::isParentOfPath(const QString& path) const
{
    const QString current = mountPoint();
    return online() && !current.isEmpty() && path != current && platform::MountTable::pathIsInside(path, current);
}

QString VolumeInstance::description() const
{
    return QStringLiteral("<Volume: %1 - %2>").arg(mountPoint(), online() ? QStringLiteral("online") : QStringLiteral("offline"));
}

// Needs a living shared_ptr to the volume, else shared_from_this() throws. The sender is passed as
// a Volume, so receivers have to take it out as that type.
void VolumeInstance::post(const QString& name)
{
    platform::NotificationCenter::defaultCenter().post(name, std::static_pointer_cast<Volume>(shared_from_this()));
}

// For calls that may come when no shared_ptr owns the volume, where post() would throw: it then
// stays silent.
void VolumeInstance::postIfShared(const QString& name)
{
    if (auto self = weak_from_this().lock())
        platform::NotificationCenter::defaultCenter().post(name, std::static_pointer_cast<Volume>(self));
}

// Work goes one of three ways: kept in order while the volume is loading, run before returning on
// the main thread, or posted from elsewhere and dropped if the volume dies first. So a caller
// cannot count on it having run. The lock is released before fn is called, because fn may take
// m_heldMutex itself, as the work of setOnline() does.
void VolumeInstance::onMainWithSelf(std::function<void(VolumeInstance&)> fn)
{
    {
        std::lock_guard lock(m_heldMutex);
        if (m_holdingWhileLoading) {
            m_heldWhileLoading.push_back(std::move(fn));
            return;
        }
    }
    if (platform::isMainThread()) {
        fn(*this);
        return;
    }
    platform::onMain([weak = weak_from_this(), fn = std::move(fn)] {
        if (auto v = weak.lock())
            fn(*v);
    });
}

// To be called on the main thread once the catalogue holds the volume, since the held work touches
// MainThreadParts. The flag is lowered under the same lock that takes the list: work arriving
// later runs directly instead of landing in a list already emptied. The list runs outside the
// lock, as held work locks m_heldMutex again.
void VolumeInstance::releaseWorkHeldWhileLoading()
{
    std::vector<std::function<void(VolumeInstance&)>> held;
    {
        std::lock_guard lock(m_heldMutex);
        m_holdingWhileLoading = false;
        held.swap(m_heldWhileLoading);
    }
    for (const auto& fn : held)
        fn(*this);
}

// Describing the disk and coming online.

void VolumeInstance::setupFromMountPoint()
{
    // The description, the label and the image's bookmark are all read before m_mutex is taken, so
    // that getters called on the main thread do not wait for the disk.
    const QString mountPoint = this->mountPoint();
    const std::optional<DiskDescription> description = DiskDescription::forMountPoint(mountPoint);
    const QString name = VolumeIdentity::labelOrName(mountPoint, description);
    // Scans only read: side by side, except on a spinning disk, whose head
    // would seek between them.
    m_diskOpQueue->setMaxConcurrentReadCount(description && description->rotational ? 1 : 0);
    const platform::MountEntry* mount = platform::MountTable::current()->entryForMountPoint(mountPoint);
    // While this holds, reportingWatchTurn() answers 0 however well the trees are watched. A mount
    // that is gone counts as not written elsewhere.
    m_writtenElsewhere = mount && platform::MountTable::isWrittenElsewhere(mount->fsType);
    if (!description) {
        // A mount without a block device under it (tmpfs, ZFS, overlay) is still a local disk with
        // a Trash; only a mount that is gone is taken for an unreachable network share.
        const bool mounted = mount != nullptr;
        std::lock_guard lock(m_mutex);
        m_displayName = name;
        m_ejectable = false;
        m_seemsToBeNetwork = !mounted;
        m_hasTrash = false;
    } else {
        LGLogInfo("Detected Volume %@%@, %@, %@", name, description->network ? QStringLiteral(" (Network)") : QString(),
                  description->volumeKind, description->deviceModel);
        QByteArray bookmark;
        if (description->diskImage) {
            QString error;
            bookmark = bookmarkForFile(description->diskImagePath, &error);
            if (bookmark.isEmpty())
                LGLogError("Unable to create bookmark for pathToDiskImageWithMountPoint '%@' - %@", description->diskImagePath, error);
        }
        std::lock_guard lock(m_mutex);
        m_displayName = name;
        m_diskImage = description->diskImage;
        m_seemsToBeNetwork = description->network;
        m_volumeKind = description->volumeKind;
        // A bookmark that could not be made is stored empty: the path still serves this session,
        // but decode() gets no path out of an empty record.
        if (m_diskImage) {
            m_pathToDiskImage = description->diskImagePath;
            m_bookmarkForDiskImage = bookmark;
        }
        // m_isSystemDisk has to be right by now; create() and decode() both set it before the
        // volume is set up as online.
        m_ejectable = !m_isSystemDisk;
    }
    // Answers later, by way of a background thread and the main one, so the scan button may appear
    // some time after the volume is online.
    testForSpotlightIndexing({});
}

// Expects the mount point and the online flag to be set. The description comes first because the
// trash test goes by m_seemsToBeNetwork. It reads the disk, hence volumeMounted() brings it to a
// background thread.
void VolumeInstance::onlineSetup()
{
    setupFromMountPoint();
    const QString mountPoint = this->mountPoint();
    // An identifier that does not begin with QLRY2/ is no marker text, so a marker is asked for
    // now; when none can be had the old identifier stays. One beginning with QLRY2/AMB/ passes the
    // test as well and is left alone.
    if (!identifier().startsWith(QLatin1String(VolumeIdentity::MarkerPrefix))) {
        if (const auto identity = VolumeIdentity::volumeIdentifierFromPath(mountPoint, true)) {
            std::lock_guard lock(m_mutex);
            m_identifier = *identity;
        }
    }
    // A mounted volume without a description got m_hasTrash false from setupFromMountPoint() but
    // is not taken for a network share, so it receives its real answer here.
    bool trash = false;
    if (!seemsToBeNetwork()) {
        const Result<QString> directory = platform::trashDirectoryFor(mountPoint);
        trash = directory.ok();
        if (trash)
            LGLogVerbose("Trash folder for %@ - %@", displayName(), directory.value());
        else
            LGLogVerbose("No trash folder for %@", displayName());
    }
    {
        std::lock_guard lock(m_mutex);
        m_hasTrash = trash;
    }
    getFreeDiskSpace();
}

void VolumeInstance::setOnline(bool online) { setOnline(online, {}); }

// The fields are settled on the calling thread, so online() can be read right after the call, as
// decode() does. The watches, the timer, the reactions and then go through onMainWithSelf() and
// may run later. Going online reads the disk.
void VolumeInstance::setOnline(bool online, std::function<void()> then)
{
    if (online) {
        // Without a mount point carrying our identity the volume stays
        // offline and keeps where it was last seen.
        const QString found = getMountPoint();
        // From here on, online says what came true and no longer what was asked; the rest of the
        // method and the work passed on go by it.
        online = !found.isEmpty();
        if (online)
            setMountPoints(found, true);
    }
    if (!online) {
        // Cleared first: nothing may see an offline volume with a scan button.
        std::lock_guard lock(m_mutex);
        m_shouldDisplayScanButton = false;
    }
    // Raised after the mount point is stored, so that whoever sees the volume online finds the new
    // place, and before onlineSetup(), whose measuring of free space gives up on an offline
    // volume.
    setOnlineFlag(online);
    if (online)
        onlineSetup();
    {
        // Notes that the items still have to react, for reactWhileLoading() to do on the loading
        // thread instead of leaving it to the held work.
        std::lock_guard lock(m_heldMutex);
        if (m_holdingWhileLoading)
            m_itemReactionHeld = true;
    }
    onMainWithSelf([online, then = std::move(then)](VolumeInstance& v) {
        if (online) {
            v.restartEventStream();
            v.setupFreeSpaceTester();
        } else {
            v.stopWatching();
        }
        bool itemsReacted = false;
        {
            // The mark is taken down as it is read, so the items are passed over once, for the
            // reaction they already had; at the next change both halves react again.
            std::lock_guard lock(v.m_heldMutex);
            itemsReacted = std::exchange(v.m_itemsReactedWhileLoading, false);
        }
        if (itemsReacted)
            v.reactSourcesToOnlineStatus();
        else
            v.reactToOnlineStatus();
        // Comes last, so that a notification sent from it finds the sources and items already in
        // their new state.
        if (then)
            then();
    });
}

void VolumeInstance::reactToOnlineStatus()
{
    reactSourcesToOnlineStatus();
    reactItemsToOnlineStatus();
}

// The half that waits for the main thread when a volume loads; reactItemsToOnlineStatus() is the
// half the loading thread may do beforehand.
void VolumeInstance::reactSourcesToOnlineStatus()
{
    for (const auto& source : sources())
        source->reactToOnlineStatus();
}

void VolumeInstance::reactItemsToOnlineStatus()
{
    VolumePhysicalMedia::of(shared_from_this())->reactToOnlineStatus();
    for (const auto& item : rootItems())
        item->reactToOnlineStatus();
}

// Acts only between setOnline() and the release of the held work, and once per setOnline(),
// because the exchange uses the mark up. It then tells the held work to leave the items out, so
// they do not react twice.
void VolumeInstance::reactWhileLoading()
{
    {
        std::lock_guard lock(m_heldMutex);
        if (!m_holdingWhileLoading || !std::exchange(m_itemReactionHeld, false))
            return;
        m_itemsReactedWhileLoading = true;
    }
    reactItemsToOnlineStatus();
}

QString VolumeInstance::getMountPoint() const
{
    // Candidates are tried in this order: the startup disk, the place the volume is at, the first
    // match listed. With one identity answered at /mnt/a and /mnt/b, a volume at /mnt/b stays
    // there, while one with no mount point yet gets whichever is listed first. Empty means that
    // the volume has no identity or is not mounted.
    const QString identifier = this->identifier();
    if (identifier.isEmpty())
        return {};
    const auto identities = VolumeIdentity::mountedVolumeIdentities();
    const auto startupDisk = std::find_if(identities.begin(), identities.end(),
                                          [](const auto& volume) { return volume.first == QLatin1String("/"); });
    if (startupDisk != identities.end() && startupDisk->second == identifier)
        return startupDisk->first;
    // Two disks alike may answer one identity (block copies, or unmarked disks
    // whose UUID cannot be read): the one still mounted where the volume is
    // stays it, whatever else is mounted.
    const QString current = mountPoint();
    const auto stillHere = std::find_if(identities.begin(), identities.end(),
        [&](const auto& volume) { return volume.first == current && volume.second == identifier; });
    if (stillHere != identities.end())
        return current;
    for (const auto& [mountPoint, identity] : identities) {
        if (identity == identifier)
            return mountPoint;
    }
    LGLogVerbose("Unable to find mount point for volume identifier %@", identifier);
    return {};
}

// Free space.

void VolumeInstance::getFreeDiskSpace()
{
    if (!online())
        return;
    const auto bytes = freeBytes(mountPoint());
    // The exchange stores the new figure and returns the old one in a single step, so two threads
    // measuring at once do not both report the same change. An unchanged figure posts nothing, and
    // a failed statvfs keeps the last one.
    if (bytes && m_freeSpace.exchange(*bytes) != *bytes)
        postIfShared(FreeSpaceChangedNotification);
}

void VolumeInstance::setupFreeSpaceTester()
{
    onMainWithSelf([](VolumeInstance& v) {
        auto& timer = v.m_mainThreadParts->freeSpaceTimer;
        // Assigning deletes an earlier timer, so coming online twice does not leave two running. A
        // QTimer fires on the thread it was made on, hence the detour through onMainWithSelf().
        timer = std::make_unique<QTimer>();
        timer->setInterval(FreeSpaceIntervalMs);
        // statvfs may wait on a slow disk or share: never on the main thread.
        QObject::connect(timer.get(), &QTimer::timeout, [weak = v.weak_from_this()] {
            platform::onBackground([weak] {
                if (auto volume = weak.lock())
                    volume->getFreeDiskSpace();
            });
        });
        timer->start();
    });
}

// Watching.

void VolumeInstance::restartEventStream()
{
    // Drops every watch and begins again, as needed when the volume comes online or its mount
    // point is renamed. For items that come and go, updateEventStream() is the cheaper way, as it
    // keeps the other watches.
    MainThreadParts& parts = *m_mainThreadParts;
    parts.streamRestartPending = false;
    parts.stream.reset();
    // Lowered before the items are listed, like the pending flag: an item arriving during the
    // listing raises them again and gets its own update. Lowered afterwards, they would wipe out
    // that request.
    parts.itemsChanged = false;
    const QStringList trees = online() ? bundleTrees(rootItems()) : QStringList();
    parts.listedTrees = trees;
    parts.watchCount = 0;
    parts.incompleteTrees.clear();
    parts.watchTurns.clear();
    if (trees.isEmpty()) {
        parts.watchedPaths.clear();
        return;
    }
    // The first tree now, the others a few per turn of the main loop.
    parts.watchedPaths = trees.mid(0, 1);
    ESEvents::Options options;
    options.latency = 1.0;
    options.creationFlags = ESEvents::UseCFTypes | ESEvents::WatchRoot | ESEvents::FileEvents;
    options.scope = &BundleWatchScope::watches;
    // The weak pointer avoids a circle: the volume owns the stream, and the stream is given this
    // block.
    auto block = [weak = weak_from_this()](ESEvents&, const ESEvent& event) {
        if (auto volume = weak.lock()) {
            // A tree set up again by the stream, its events lost or its
            // place changed, may have changes that went unreported.
            if (event.flags() & (ESEvent::MustScanSubDirs | ESEvent::RootChanged | ESEvent::Unmount)) {
                // Turns are kept by the path of a tree's root, so this finds an entry only when
                // the event names the root itself. An event for a folder further down renumbers
                // nothing here.
                const auto turn = volume->m_mainThreadParts->watchTurns.find(event.path());
                if (turn != volume->m_mainThreadParts->watchTurns.end())
                    *turn = WatchTurns::next();
            }
            // A folder made in a watched tree may have found the limit.
            if (event.mustRescanSubDirectories())
                volume->noteIncompleteTrees();
            // Each item is offered the events of the whole volume, not just those of its own tree.
            for (const auto& item : volume->rootItems())
                item->handleESEvent(event);
        }
    };
    // A result without a stream and an exception end alike, with a warning and no stream.
    // wholeWatchTurn() then answers 0 for every path, and the next update starts from the
    // beginning because it finds no stream.
    try {
        Result<std::unique_ptr<ESEvents>> stream = ESEvents::create(parts.watchedPaths, block, options);
        if (!stream) {
            LGLogWarn("No file-system events for %@: %@", displayName(), stream.error());
            return;
        }
        parts.stream = std::move(stream).value();
        // Numbered once the watches are there: a look that begins now sees what they miss.
        parts.watchTurns.insert(trees.first(), WatchTurns::next());
        parts.watchCount = parts.stream->watchCount();
        noteIncompleteTrees();
        // False, because the trees were listed a moment ago: the slices that follow use
        // listedTrees instead of looking at the folders again.
        if (trees.size() > 1)
            scheduleEventStreamUpdate(false);
    } catch (const std::exception& e) {
        LGLogWarn("No file-system events for %@: %@", displayName(), e.what());
    }
}

void VolumeInstance::rootItemMoved() { scheduleEventStreamUpdate(); }

// Touches atomics only, so any thread may call it. itemsChanged is raised first, so that an update
// already pending lists the trees anew. If 200 items are added before the main loop gets its turn,
// the first posts the update and the other 199 find it pending.
void VolumeInstance::scheduleEventStreamUpdate(bool itemsChanged)
{
    if (itemsChanged)
        m_mainThreadParts->itemsChanged = true;
    // Posted even from the main thread: a burst of items (a crawl's results)
    // changes the watches once.
    if (m_mainThreadParts->streamRestartPending.exchange(true))
        return;
    platform::onMain([weak = weak_from_this()] {
        // A restart in the meantime has done the work and lowered the flag, and then nothing is
        // left to do here.
        if (auto v = weak.lock(); v && v->m_mainThreadParts->streamRestartPending)
            v->updateEventStream();
    });
}

// Brings the watches in line with the trees: drops those gone, keeps those that stay, adds new
// ones for one slice of time and posts itself for the rest. With A watched and A, B, C, D wanted,
// one turn may add B and C and the next one D.
void VolumeInstance::updateEventStream()
{
    MainThreadParts& parts = *m_mainThreadParts;
    if (!parts.stream) {
        restartEventStream();
        return;
    }
    parts.streamRestartPending = false;
    if (parts.itemsChanged.exchange(false))
        parts.listedTrees = online() ? bundleTrees(rootItems()) : QStringList();
    const QStringList trees = online() ? parts.listedTrees : QStringList();
    if (trees.isEmpty()) {
        parts.stream.reset();
        parts.watchedPaths.clear();
        parts.incompleteTrees.clear();
        parts.watchTurns.clear();
        parts.watchCount = 0;
        return;
    }
    // Only the trees that came or went change: the others keep their watches.
    const QSet<QString> now(trees.cbegin(), trees.cend());
    const QSet<QString> before(parts.watchedPaths.cbegin(), parts.watchedPaths.cend());
    QStringList gone;
    for (const QString& path : std::as_const(parts.watchedPaths)) {
        if (!now.contains(path))
            gone.append(path);
    }
    // Trees that are gone leave first, so that their watches are free again when the new trees ask
    // for theirs.
    parts.stream->removePaths(gone);
    for (const QString& path : std::as_const(gone))
        parts.watchTurns.remove(path);
    // Watching a tree walks it: a few milliseconds of trees per turn of the
    // main loop, the rest on the next turns.
    QElapsedTimer slice;
    slice.start();
    // The clock is read after a tree is added, so each turn takes at least one new tree, however
    // slow. With trees of 2, 4 and 3 ms, the first two reach 6 ms, past the limit of 5, and the
    // third waits. The loop runs on even then, because trees watched before must still be carried
    // over into watched.
    bool sliceFull = false;
    QStringList watched;
    for (const QString& path : trees) {
        if (before.contains(path)) {
            watched.append(path);
        } else if (!sliceFull) {
            parts.stream->addPaths({ path });
            watched.append(path);
            parts.watchTurns.insert(path, WatchTurns::next());
            sliceFull = slice.elapsed() >= kWatchSliceMs;
        }
    }
    parts.watchedPaths = watched;
    parts.watchCount = parts.stream->watchCount();
    noteIncompleteTrees();
    if (watched.size() < trees.size())
        scheduleEventStreamUpdate(false);
}

// To be called after every change to the watches, since wholeWatchTurn() goes by incompleteTrees.
// If A and B were incomplete and only B is now, A gets a new turn and B keeps its old one.
void VolumeInstance::noteIncompleteTrees()
{
    MainThreadParts& parts = *m_mainThreadParts;
    if (!parts.stream)
        return;
    const QStringList incomplete = parts.stream->incompletePaths();
    QSet<QString> now(incomplete.cbegin(), incomplete.cend());
    // A tree watched whole again after the limit left it out in part may
    // have had changes go unreported meanwhile: a turn of its own.
    for (const QString& tree : std::as_const(parts.incompleteTrees)) {
        const auto turn = parts.watchTurns.find(tree);
        if (!now.contains(tree) && turn != parts.watchTurns.end())
            *turn = WatchTurns::next();
    }
    parts.incompleteTrees = std::move(now);
    if (incomplete.isEmpty() || std::exchange(parts.limitLogged, true))
        return;
    InotifyHub& hub = InotifyHub::shared();
    const int held = hub.watchCount();
    const int budget = hub.watchBudget();
    // Watches run out in two ways: this process has used up its own budget, or the system refused
    // it earlier because the allowance is shared by all the user's programs. With a budget of
    // 4096, holding 4096 is the first case and holding 3000 the second.
    const QString reached = held >= budget
        ? QStringLiteral("Quillory keeps to %1 inotify watches, half of the %2 allowed per user "
                         "(fs.inotify.max_user_watches), and leaves the rest to other applications")
              .arg(budget)
              .arg(hub.watchLimit())
        : QStringLiteral("the user's other applications hold the rest of the %1 inotify watches allowed per user "
                         "(fs.inotify.max_user_watches)")
              .arg(hub.watchLimit());
    LGLogWarn("Cannot watch every library folder on %@: %@ (%@ taken by this disk, %@ by Quillory). The libraries "
              "left unwatched, whole or in part (the first is %@), are compared with the disk in turn instead",
              displayName(), reached, QString::number(parts.stream->watchCount()), QString::number(held),
              incomplete.first());
}

// For when there are too few watches for all the trees. Trees left out are first retried with
// watches that have come free; only when there was none to try does one pair change places. It
// stands back while an update is pending, because watchedPaths may then be filled only in part.
void VolumeInstance::rebalanceWatches()
{
    MainThreadParts& parts = *m_mainThreadParts;
    if (!parts.stream || parts.incompleteTrees.isEmpty() || parts.streamRestartPending || !online())
        return;
    const QStringList ranked = bundleTrees(rootItems());
    const QSet<QString> listed(parts.watchedPaths.cbegin(), parts.watchedPaths.cend());
    if (takeBackWatches(ranked, listed))
        return;
    // The first tree by rank the budget leaves out, whole or in part, and
    // the last one it watches whole.
    const auto whole = [&](const QString& tree) { return listed.contains(tree) && !parts.incompleteTrees.contains(tree); };
    // left is the best-ranked tree not watched whole, kept the worst-ranked one that is. Ranked A,
    // B, C with B incomplete, left is B and kept is C, so C gives way to B. With only C
    // incomplete, kept is B, which already ranks above C, and nothing moves.
    const auto left = std::find_if(ranked.begin(), ranked.end(), [&](const QString& tree) { return !whole(tree); });
    const auto kept = std::find_if(ranked.rbegin(), ranked.rend(), whole);
    // base() of a reverse iterator points one past its element, hence the minus one before the two
    // positions are compared. A tree not yet in watchedPaths is no candidate either: adding it is
    // the work of updateEventStream().
    if (left == ranked.end() || kept == ranked.rend() || left > kept.base() - 1 || !listed.contains(*left))
        return;
    // One at a time: the one ranked lower gives its watches to the other,
    // then takes what is left.
    const QString giving = *kept;
    const QString taking = *left;
    LGLogVerbose("Watching %@ in place of %@, changed or opened more recently", taking, giving);
    // Both are removed before either is added, so the better-ranked tree can draw on the watches
    // of the two. The other may end up incomplete, but both stay in watchedPaths.
    parts.stream->removePaths({ giving, taking });
    parts.stream->addPaths({ taking });
    parts.stream->addPaths({ giving });
    // Both trees were without watches for a moment, so both get new turns: a look made under the
    // old number no longer covers them.
    parts.watchTurns.insert(taking, WatchTurns::next());
    parts.watchTurns.insert(giving, WatchTurns::next());
    parts.watchCount = parts.stream->watchCount();
    noteIncompleteTrees();
}

// Retries the listed but incomplete trees in order of rank for one slice, and posts itself when
// time runs out. It ends at the first tree for which watchAgain() answers false, or when the hub
// has no more to give. The answer is true when a tree was tried or some still wait, and the caller
// then leaves the swapping alone.
bool VolumeInstance::takeBackWatches(const QStringList& ranked, const QSet<QString>& listed)
{
    MainThreadParts& parts = *m_mainThreadParts;
    InotifyHub& hub = InotifyHub::shared();
    // Noted by the first slice of a run only; later slices find a count already there, so the
    // message at the end compares the whole run.
    if (parts.heldBeforeTakingBack < 0)
        parts.heldBeforeTakingBack = hub.watchCount();
    // Watching a tree walks it: a few milliseconds of trees per turn of the
    // main loop, while watches are granted.
    QElapsedTimer slice;
    slice.start();
    bool tried = false;
    bool more = false;
    for (const QString& tree : ranked) {
        if (!listed.contains(tree) || !parts.incompleteTrees.contains(tree))
            continue;
        // The clock is read before a tree, unlike in updateEventStream(), so more is raised only
        // when an incomplete tree is really waiting.
        if (slice.elapsed() >= kWatchSliceMs) {
            more = true;
            break;
        }
        if (!hub.canWatchMore())
            break;
        tried = true;
        if (!parts.stream->watchAgain(tree))
            break;
        ++parts.takenBack;
    }
    if (tried) {
        parts.watchCount = parts.stream->watchCount();
        // The trees watched whole now are compared whole once, for what
        // changed while they were not.
        noteIncompleteTrees();
    }
    if (more) {
        platform::onMain([weak = weak_from_this()] {
            const auto volume = weak.lock();
            if (!volume || !volume->m_mainThreadParts->stream
                || volume->m_mainThreadParts->streamRestartPending || !volume->online())
                return;
            // The ranking is made anew for each slice, since libraries may have been opened or
            // changed since the last one.
            const QStringList& watched = volume->m_mainThreadParts->watchedPaths;
            volume->takeBackWatches(
                bundleTrees(volume->rootItems()), QSet<QString>(watched.cbegin(), watched.cend()));
        });
        return true;
    }
    // The counts are those of the whole process, not of this volume. With 3000 held before, 3400
    // now and two trees completed, the message speaks of 2 more libraries; a run that gained no
    // watches ends without a message.
    if (const int held = hub.watchCount(); held > parts.heldBeforeTakingBack)
        LGLogInfo(
            "Inotify watches were given back: %@ more libraries on %@ are watched whole (Quillory holds %@ "
            "watches, %@ before)",
            QString::number(parts.takenBack), displayName(), QString::number(held),
            QString::number(parts.heldBeforeTakingBack));
    parts.heldBeforeTakingBack = -1;
    parts.takenBack = 0;
    if (parts.incompleteTrees.isEmpty())
        parts.limitLogged = false;
    return tried;
}

// The turn is read before the item starts to look. A tree set up again during the look therefore
// ends with another number than the one handed over.
void VolumeInstance::refreshUnwatched(RootItem& item, RootItem::LookDone done)
{
    item.refreshUnwatched(reportingWatchTurn(treeOf(item)), std::move(done));
}

bool VolumeInstance::writtenElsewhere() const
{
    return m_writtenElsewhere;
}

// 0 means that changes may go unreported. Local watches do not see what another machine writes to
// a shared file system, so there even a whole watch counts for nothing: a turn of 12 stays 12 on a
// local disk and becomes 0 on such a share.
quint64 VolumeInstance::reportingWatchTurn(const QString& path) const
{
    return writtenElsewhere() ? 0 : wholeWatchTurn(path);
}

// When no look takes place, because the volume is offline or the operation is dropped, done still
// gets its call, with after itself and a time of 0. A caller going round the originals in portions
// thus keeps its place.
void VolumeInstance::checkExternalOriginals(const QString& after, size_t count, OriginalsLookDone done)
{
    // Reported once, when the look has run or its work was dropped.
    struct Found {
        QString last;
        qint64 processorNs = 0;
    };
    const auto found = reportedWhenGone(Found { after }, [done = std::move(done)](const Found& look) {
        if (done)
            done(look.last, look.processorNs);
    });
    platform::OperationQueue* queue = diskOpQueue();
    if (!queue || !online())
        return;
    // It only reads the disk: it may run beside the scans.
    queue->addReadOperation([media = VolumePhysicalMedia::of(shared_from_this()), after, count, found](
                                platform::Operation& operation) {
        // Processor time of this thread and not time on the clock: waiting for the disk is left
        // out of what is reported.
        const qint64 started = platform::threadProcessorNs();
        const auto checked = media->checkExternalOriginals([&] { return operation.isCancelled(); }, after, count);
        found->last = checked.last;
        if (checked.changed)
            ModelNotifications::post(ModelNotifications::ExternalOriginalChanged);
        found->processorNs = platform::threadProcessorNs() - started;
    });
}

bool VolumeInstance::hasExternalOriginals() const
{
    const auto media = VolumePhysicalMedia::of(std::const_pointer_cast<VolumeInstance>(shared_from_this()));
    return media->externalMediaGroup()->hasPhysicalFiles();
}

// 0 stands for not watched whole: no stream, a tree cut short by the limit, or a path that is no
// watched tree, for which value() gives its default. Away from the main thread this waits for it,
// so do not call it holding a lock the main thread may want, m_mutex included.
quint64 VolumeInstance::wholeWatchTurn(const QString& path) const
{
    quint64 turn = 0;
    const QString tree = QDir::cleanPath(path);
    auto look = [&] {
        const MainThreadParts& parts = *m_mainThreadParts;
        // The turns are kept for the watched trees only.
        if (parts.stream && !parts.incompleteTrees.contains(tree))
            turn = parts.watchTurns.value(tree);
    };
    if (platform::isMainThread())
        look();
    else
        platform::onMainSync(look);
    return turn;
}

bool VolumeInstance::watchesWhole(const QString& path) const
{
    return wholeWatchTurn(path) != 0;
}

// Needs the main thread. The pending flag is left alone: an update already posted finds no stream,
// goes to restartEventStream() and, with the volume offline, ends there without any trees.
void VolumeInstance::stopWatching()
{
    m_mainThreadParts->stream.reset();
    m_mainThreadParts->freeSpaceTimer.reset();
    m_mainThreadParts->watchedPaths.clear();
    m_mainThreadParts->incompleteTrees.clear();
    m_mainThreadParts->watchTurns.clear();
    m_mainThreadParts->limitLogged = false;
    m_mainThreadParts->watchCount = 0;
}

QStringList VolumeInstance::watchedPaths() const
{
    QStringList paths;
    if (platform::isMainThread())
        paths = m_mainThreadParts->watchedPaths;
    else
        platform::onMainSync([&] { paths = m_mainThreadParts->watchedPaths; });
    return paths;
}

int VolumeInstance::watchCount() const { return m_mainThreadParts->watchCount; }

bool VolumeInstance::watchUpdatePending() const { return m_mainThreadParts->streamRestartPending; }

// Eject and discovery.

bool VolumeInstance::eject(std::function<void(const Status&)> done)
{
    // False means that nothing was started and done will not be called; true only that the attempt
    // has begun, with its outcome given to done on the main thread. The volume is not marked
    // offline here: that happens in volumeUnmounted(), when the unmount is reported.
    if (!online() || !ejectable())
        return false;
    platform::onBackground([mountPoint = mountPoint(), done = std::move(done)] {
        const Status status = ejectThroughUDisks(mountPoint);
        if (!status)
            LGLogError("%@", status.error());
        if (done)
            platform::onMain([done, status] { done(status); });
    });
    return true;
}

// Counts for tests started from now on. Volumes tested earlier keep their answer until they are
// described again.
void VolumeInstance::setDiscoveryCoverage(std::function<bool(const QString&)> covers)
{
    std::lock_guard lock(coverageMutex());
    coverage() = std::move(covers);
}

// Without a callback no volume counts as covered. The scan button is for volumes that are online
// and not covered, so the two fields are set together from one answer.
void VolumeInstance::testForSpotlightIndexing(std::function<void(bool)> completion)
{
    const QString mountPoint = this->mountPoint();
    platform::onBackground([weak = weak_from_this(), mountPoint, completion = std::move(completion)] {
        bool indexed = false;
        if (!mountPoint.isEmpty()) {
            std::function<bool(const QString&)> covers;
            {
                std::lock_guard lock(coverageMutex());
                covers = coverage();
            }
            indexed = covers && covers(mountPoint);
            // online() is asked when the answer arrives and not when the test began: a volume gone
            // offline in between must not get its scan button back.
            platform::onMain([weak, indexed] {
                if (auto v = weak.lock()) {
                    std::lock_guard lock(v->m_mutex);
                    v->m_isSpotlightIndexingEnabled = indexed;
                    v->m_shouldDisplayScanButton = !indexed && v->online();
                }
            });
        }
        // Runs on the background thread, possibly before the main thread has stored the answer in
        // the fields; it should rely on its argument.
        if (completion)
            completion(indexed);
    });
}

QString VolumeInstance::pathToDiskImageWithMountPoint(const QString& mountPoint)
{
    const std::optional<DiskDescription> description = DiskDescription::forMountPoint(mountPoint);
    return description && description->diskImage ? description->diskImagePath : QString();
}

// Mount reports.

void VolumeInstance::volumeMounted(const QString& mountPoint, const QString& identity)
{
    // Each subscribed volume hears of every mount and picks out its own by identity. A report for
    // the place it is already at is dropped. One for another place goes on even while online, and
    // getMountPoint() then decides whether the volume moves.
    if (identity.isEmpty() || identity != identifier() || (online() && mountPoint == this->mountPoint()))
        return;
    // Describing the disk reads it: off the main thread.
    platform::onBackground([weak = weak_from_this()] {
        if (auto v = weak.lock()) {
            v->setOnline(true, [weak] {
                if (auto volume = weak.lock())
                    volume->post(StateChangeNotification);
            });
        }
    });
}

void VolumeInstance::volumeUnmounted(const QString& mountPoint)
{
    // An offline volume keeps its last mount point: another disk's unmount
    // there is none of its business.
    if (!online() || mountPoint != this->mountPoint())
        return;
    setOnline(false, [this] { post(StateChangeNotification); });
}

void VolumeInstance::volumeRenamed(const QString& oldMountPoint, const QString& newMountPoint, const QString& identity)
{
    if (!online() || oldMountPoint != mountPoint())
        return;
    if (!identity.isEmpty()) {
        std::lock_guard lock(m_mutex);
        m_identifier = identity;
    }
    // Looked up after the new identity is stored, because the search goes by m_identifier. When
    // the search finds nothing, the place named in the report is used.
    const QString found = getMountPoint();
    setMountPoints(found.isEmpty() ? newMountPoint : found, false);
    setDisplayName(VolumeIdentity::labelOrName(newMountPoint));
    // The stream reports paths below the mount point it was made for.
    restartEventStream();
    reactToOnlineStatus();
    post(StateChangeNotification);
}

// Catalogue items and sources.

void VolumeInstance::addRootItem(const std::shared_ptr<RootItem>& item)
{
    if (!item)
        return;
    {
        // The lock covers the test and the insertion, so adding an item twice leaves one entry. It
        // is released before the item and the observers are told, since they may ask this volume
        // for its lists.
        std::lock_guard lock(m_mutex);
        if (std::find(m_rootItems.begin(), m_rootItems.end(), item) != m_rootItems.end())
            return;
        m_rootItems.push_back(item);
    }
    item->setVolume(shared_from_this());
    ModelNotifications::post(ModelNotifications::RootItemAdded, item);
    scheduleEventStreamUpdate();
}

// A library takes its media folders on this volume with it. All of them are out of the list before
// the first notification, so an observer does not still find folders of a library just removed.
// The items are not torn down here; that is left to the caller.
void VolumeInstance::removeRootItem(const std::shared_ptr<RootItem>& item)
{
    std::vector<std::shared_ptr<RootItem>> removed;
    {
        std::lock_guard lock(m_mutex);
        const auto found = std::find(m_rootItems.begin(), m_rootItems.end(), item);
        if (found == m_rootItems.end())
            return;
        m_rootItems.erase(found);
        removed.push_back(item);
        if (dynamic_cast<LibraryInstance*>(item.get())) {
            const auto ofLibrary = [&](const std::shared_ptr<RootItem>& candidate) {
                const auto* folder = dynamic_cast<MediaFolderInstance*>(candidate.get());
                return folder && folder->library() == item;
            };
            // Copied before being erased, by the same test: removed keeps the folders alive and
            // known for the notifications below.
            std::copy_if(m_rootItems.begin(), m_rootItems.end(), std::back_inserter(removed), ofLibrary);
            std::erase_if(m_rootItems, ofLibrary);
        }
    }
    for (const auto& gone : removed)
        ModelNotifications::post(ModelNotifications::RootItemRemoved, gone);
    scheduleEventStreamUpdate();
}

std::shared_ptr<RootItem> VolumeInstance::rootItemWithPath(const QString& pathFromMountPoint) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& item : m_rootItems) {
        if (item->pathFromMountPoint() == pathFromMountPoint)
            return item;
    }
    return nullptr;
}

std::vector<std::shared_ptr<VolumeSource>> VolumeInstance::sources() const
{
    std::lock_guard lock(m_mutex);
    return m_sources;
}

void VolumeInstance::addSource(const std::shared_ptr<VolumeSource>& source)
{
    insertSource(source, size_t(-1));
}

// An index past the end is cut down to the end, which is how addSource() appends with the largest
// size_t. Among three sources, index 1 puts the new one second and index 9 puts it last. A source
// already listed is not moved.
void VolumeInstance::insertSource(const std::shared_ptr<VolumeSource>& source, size_t index)
{
    if (!source)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_sources.begin(), m_sources.end(), source) != m_sources.end())
            return;
        m_sources.insert(m_sources.begin() + std::ptrdiff_t(std::min(index, m_sources.size())), source);
    }
    source->setVolume(shared_from_this());
    post(SourcesChangedNotification);
}

void VolumeInstance::removeSource(const std::shared_ptr<VolumeSource>& source)
{
    {
        std::lock_guard lock(m_mutex);
        if (std::erase(m_sources, source) == 0)
            return;
    }
    // Only now that the source is off the list, because the libraries to keep are those the
    // remaining sources still name.
    removeOrphanedLibraries();
    post(SourcesChangedNotification);
}

// A library stays as long as one source lists it: named by two sources, it survives the removal of
// either. Items that are not libraries are passed over, though the media folders of a removed
// library go with it in removeRootItem().
void VolumeInstance::removeOrphanedLibraries()
{
    std::set<const RootItem*> listed;
    for (const auto& source : sources()) {
        for (const auto& item : source->rootItems())
            listed.insert(item.get());
    }
    // Caches count as libraries here: a cache that no source lists is as
    // orphaned as a library.
    for (const auto& item : rootItems()) {
        if (!dynamic_cast<LibraryInstance*>(item.get()) || listed.count(item.get()))
            continue;
        // Taken off the list before it is torn down, so observers of the removal still meet an
        // intact item.
        removeRootItem(item);
        item->tearDown();
    }
}

// What the external-media groups were made of, kept between the outline's rebuilds.
struct VolumeInstance::ExternalGroups {
    explicit ExternalGroups(std::shared_ptr<PhysicalOriginalsGroup> source, bool grouping)
        : source(std::move(source))
        , grouping(grouping)
    {
    }
    // Kept to notice when VolumePhysicalMedia hands out another group object; what was gathered
    // from the old one is then thrown away.
    std::shared_ptr<PhysicalOriginalsGroup> source;
    ExternalMediaGrouping grouping;
    // The items made for the groups, as last put into m_rootItems. Something else may have removed
    // one there since, so createExternalMediaGroups() checks them against the list each time.
    std::map<ExternalMediaGrouping::Key, std::shared_ptr<ExternalMediaGroupInstance>> items;
};

namespace {

// What a file brings to the groups; each event's library is looked up once per pass.
ExternalMediaGrouping::File readFile(const PhysicalExternalFile& file,
    std::unordered_map<const EventInstance*, QString>& libraryOfEvent)
{
    ExternalMediaGrouping::File contents { file.identifier(), file.fileSize(), file.missing(), {} };
    auto references = file.externalFileReferences();
    contents.references.reserve(references.size());
    for (auto& reference : references) {
        const auto event = reference->event();
        // The map lasts for the whole pass: 10000 references to 20 events ask for a library 20
        // times. References without an event share the null key and an empty library identifier.
        auto known = libraryOfEvent.find(event.get());
        if (known == libraryOfEvent.end()) {
            const auto library = event ? event->library() : nullptr;
            known = libraryOfEvent.emplace(event.get(), library ? library->uuid() : QString()).first;
        }
        contents.references.push_back({ std::move(reference), known->second });
    }
    return contents;
}

std::shared_ptr<ExternalMediaGroupInstance> makeGroupItem(
    const ExternalMediaGrouping::Group& planned, const std::shared_ptr<VolumeInstance>& volume)
{
    auto group = std::make_shared<ExternalMediaGroupInstance>();
    group->setVolume(volume);
    std::vector<std::shared_ptr<ExternalFileReference>> members;
    members.reserve(planned.references.size());
    // This cast is unchecked and relies on readFile() having put nothing but ExternalFileReference
    // objects into the grouping.
    for (const auto& reference : planned.references)
        members.push_back(std::static_pointer_cast<ExternalFileReference>(reference));
    // An empty identifier means a group that belongs to no library, and none is set. Otherwise the
    // first member speaks for all, since the group was formed by library.
    if (!planned.libraryUuid.isEmpty() && !members.empty()) {
        const auto event = members.front()->event();
        group->setLibrary(event ? event->library() : nullptr);
    }
    group->setLinkedToFilteredLibrary(false);
    group->setTotalSize(planned.totalSize);
    group->setMissing(planned.missing);
    group->setShouldBeDisplayed(false);
    group->setFileReferences(std::move(members));
    group->updateUI();
    return group;
}

// Whether the item shows that group already.
bool holds(const ExternalMediaGroupInstance& item, const ExternalMediaGrouping::Group& planned)
{
    if (item.totalSize() != planned.totalSize || item.missing() != planned.missing
        || (!planned.libraryUuid.isEmpty() && !item.library()))
        return false;
    // The references must be the same objects in the same order. Giving std::equal both ends makes
    // lists of different lengths unequal instead of reading past the shorter one.
    const auto references = item.fileReferences();
    return std::equal(references.begin(), references.end(), planned.references.begin(), planned.references.end(),
        [](const auto& a, const auto& b) { return a.get() == b.get(); });
}

} // namespace

// Three steps: bring the grouping up to date with the changed files, make the items of changed
// groups anew, then put the new set into m_rootItems. m_externalGroupsMutex spans the whole pass,
// so two passes cannot mix, while m_mutex is held only briefly inside it. No notification is
// posted for items that come or go this way.
void VolumeInstance::createExternalMediaGroups(bool grouping)
{
    // Every rebuild of the outline comes here, on the main thread (and the
    // load once, on its own thread, before the catalogue holds the volume),
    // for a volume whose files may have hundreds of thousands of references:
    // only the files changed since the last call are read, outside the
    // volume lock (files and references have their own).
    std::lock_guard update(m_externalGroupsMutex);
    const auto self = shared_from_this();
    const auto source = VolumePhysicalMedia::of(self)->externalMediaGroup();
    // Taken before the files are read: a change meanwhile is read now or next time.
    const auto changed = source->takeChangedFiles();
    std::unordered_map<const EventInstance*, QString> libraryOfEvent;
    auto& kept = m_externalGroups;
    // Everything is read again when there is no list of changes to go by, at the first call, for
    // another source object or when the kind of grouping is switched. A list that is there but
    // empty is no such case: no file is read then.
    if (!changed || !kept || kept->source != source || kept->grouping.grouping() != grouping) {
        kept = std::make_unique<ExternalGroups>(source, grouping);
        for (const auto& file : source->physicalFiles())
            kept->grouping.setFile(file.get(), readFile(*file, libraryOfEvent));
    } else {
        for (const auto& file : *changed) {
            // A changed file may also have left the group. The lookup has to return this very
            // object; another file now found under the same uuid does not count.
            if (source->physicalFile(file->uuid()) == file)
                kept->grouping.setFile(file.get(), readFile(*file, libraryOfEvent));
            else
                kept->grouping.removeFile(file.get());
        }
    }

    // The items of changed groups are made anew (a search's verdict on the
    // old ones no longer holds), and so are those removed from the volume
    // meanwhile or whose library is gone.
    std::set<ExternalMediaGrouping::Key> remake = kept->grouping.takeChangedGroups();
    std::unordered_set<const RootItem*> listed;
    for (const auto& item : rootItems()) {
        if (dynamic_cast<const ExternalMediaGroupInstance*>(item.get()))
            listed.insert(item.get());
    }
    for (const auto& [key, item] : kept->items) {
        if (!listed.count(item.get()) || (!key.libraryUuid.isEmpty() && !item->library()))
            remake.insert(key);
    }
    // A group whose files changed may still hold the same references (a file
    // shared with another library lost that library's reference): its item stays.
    for (const auto& key : remake) {
        const ExternalMediaGrouping::Group planned = kept->grouping.group(key);
        const auto held = kept->items.find(key);
        if (planned.references.empty()) {
            // Dropped from the kept items only; its entry in m_rootItems goes with the exchange
            // below, since the two sets no longer match.
            if (held != kept->items.end())
                kept->items.erase(held);
        } else if (held == kept->items.end() || !listed.count(held->second.get()) || !holds(*held->second, planned)) {
            kept->items[key] = makeGroupItem(planned, self);
        }
    }
    // Equal size with every kept item listed means the same set. Size alone would not do: with one
    // group gone and one new, both may count 3, but the new item is not listed yet.
    const bool unchanged = listed.size() == kept->items.size()
        && std::all_of(kept->items.begin(), kept->items.end(),
            [&](const auto& entry) { return listed.count(entry.second.get()) != 0; });
    std::vector<std::shared_ptr<RootItem>> ordered;
    if (!unchanged) {
        for (const auto& key : kept->grouping.keys()) {
            if (const auto found = kept->items.find(key); found != kept->items.end())
                ordered.push_back(found->second);
        }
    }
    std::lock_guard lock(m_mutex);
    // Stored even when the items stay as they are, because removeOrphanedExternals() decides by it
    // whether a group should have a library.
    m_externalGroupsPerLibrary = grouping;
    if (unchanged)
        return;
    // Old groups leave and new ones enter under one lock, so a reader does not find the list
    // without them. The other items keep their order and the groups come after them.
    std::erase_if(m_rootItems, [](const std::shared_ptr<RootItem>& item) {
        return dynamic_cast<ExternalMediaGroupInstance*>(item.get()) != nullptr;
    });
    m_rootItems.insert(m_rootItems.end(), ordered.begin(), ordered.end());
}

// With grouping per library switched off, a group has no library by design, so a missing one makes
// it an orphan only when grouping is on. Media folders are orphans without a living library in
// either case.
void VolumeInstance::removeOrphanedExternals()
{
    bool perLibrary = true;
    {
        std::lock_guard lock(m_mutex);
        perLibrary = m_externalGroupsPerLibrary;
    }
    auto orphaned = [](const std::shared_ptr<LibraryInstance>& library) { return !library || library->isTornDown(); };
    std::vector<std::shared_ptr<RootItem>> orphans;
    for (const auto& item : rootItems()) {
        if (auto folder = std::dynamic_pointer_cast<MediaFolderInstance>(item)) {
            if (!orphaned(folder->library()))
                continue;
            // The physical folder keeps a list of its instances too and has to let go of this one
            // before it is torn down.
            if (auto physical = folder->physicalMediaFolder())
                physical->removeMediaFolderInstance(folder);
            orphans.push_back(item);
        } else if (auto group = std::dynamic_pointer_cast<ExternalMediaGroupInstance>(item)) {
            if (perLibrary && orphaned(group->library()))
                orphans.push_back(item);
        }
    }
    for (const auto& orphan : orphans) {
        removeRootItem(orphan);
        orphan->tearDown();
    }
}

// Starts over at each call: every placeholder is replaced, so one whose library has found its
// cache or is now filtered out disappears by not being made again.
void VolumeInstance::createPlaceholders()
{
    const auto registry = CatalogueRegistry::shared();
    std::vector<std::shared_ptr<RootItem>> placeholders;
    for (const auto& item : rootItems()) {
        // typeid asks for exactly LibraryInstance, where a dynamic_cast would also let derived
        // types through, caches among them. It also makes the static cast below correct.
        if (typeid(*item) != typeid(LibraryInstance) || !item->shouldBeDisplayed()
            || (registry && !registry->matchesFilterState(*item)))
            continue;
        const auto library = std::static_pointer_cast<LibraryInstance>(item);
        if (library->hasExternalCache() && library->cacheFilePath().isEmpty()
            && !library->group().externalCachePointsBack) {
            auto placeholder = PlaceholderCacheInstance::create(library);
            placeholder->setVolume(shared_from_this());
            placeholders.push_back(std::move(placeholder));
        }
    }
    std::lock_guard lock(m_mutex);
    std::erase_if(m_rootItems, [](const std::shared_ptr<RootItem>& item) {
        return dynamic_cast<PlaceholderInstance*>(item.get()) != nullptr;
    });
    m_rootItems.insert(m_rootItems.end(), placeholders.begin(), placeholders.end());
}

// Archiving.

QString VolumeInstance::archiveClassName() const { return ArchiveClassName; }

// Copies the fields under one lock, so that they belong together, then encodes without it, since
// items and sources may ask the volume for its fields. Online state, mount point and free space
// are not written: decode() finds them out from what is mounted.
void VolumeInstance::encode(platform::KeyedArchiver& archiver) const
{
    std::unique_lock lock(m_mutex);
    const QString identifier = m_identifier;
    const auto items = m_rootItems;
    const auto sources = m_sources;
    const QString displayName = m_displayName;
    const bool diskImage = m_diskImage;
    const QByteArray bookmark = m_bookmarkForDiskImage;
    const bool rootSourceRemoved = m_rootSourceRemoved;
    const QString lastSeen = m_lastSeenMountPoint;
    const QString kind = m_volumeKind;
    lock.unlock();

    // Groups and placeholders are rebuilt on every refresh and not archived.
    QVariantList archivedItems;
    for (const auto& item : items) {
        if (auto archivable = std::dynamic_pointer_cast<platform::Archivable>(item))
            archivedItems.append(platform::objectVariant(archivable));
    }
    QVariantList archivedSources;
    for (const auto& source : sources)
        archivedSources.append(platform::objectVariant(source));

    // Keeps a null string apart from an empty one: the first is written as no value, the second as
    // text.
    auto stringOrNil = [](const QString& s) { return s.isNull() ? QVariant() : QVariant(s); };
    archiver.encodeValue(QStringLiteral("volumeIdentifier"), stringOrNil(identifier));
    archiver.encodeValue(QStringLiteral("rootItems"), archivedItems);
    archiver.encodeValue(QStringLiteral("sources"), archivedSources);
    VolumePhysicalMedia::of(std::const_pointer_cast<VolumeInstance>(shared_from_this()))->encode(archiver);
    archiver.encodeValue(QStringLiteral("displayName"), stringOrNil(displayName));
    archiver.encodeBool(QStringLiteral("diskImage"), diskImage);
    archiver.encodeValue(QStringLiteral("bookmarkForDiskImage"), bookmark.isNull() ? QVariant() : QVariant(bookmark));
    archiver.encodeBool(QStringLiteral("rootSourceRemoved"), rootSourceRemoved);
    archiver.encodeValue(QStringLiteral("lastSeenMountPoint"), stringOrNil(lastSeen));
    archiver.encodeValue(QStringLiteral("volumeKind"), stringOrNil(kind));
}

// The order counts. The fields and the startup-disk flag come before setOnline(), which searches
// by the identifier and derives m_ejectable; items and sources know their volume before the
// physical media are read; and subscribing before going online means a mount in between is not
// missed. The queue is still suspended on return.
void VolumeInstance::decode(platform::KeyedUnarchiver& unarchiver)
{
    // Nothing queued for this volume runs until the whole catalogue is loaded.
    m_diskOpQueue->setSuspended(true);
    // A volume read on another thread keeps its main-thread work until
    // releaseWorkHeldWhileLoading() is called; without that call its watches and its free-space
    // timer do not start.
    if (!platform::isMainThread()) {
        std::lock_guard lock(m_heldMutex);
        m_holdingWhileLoading = true;
    }
    // An archive that has the key "libraries" is read from it; encode() writes "rootItems" only.
    const QString itemsKey = unarchiver.containsValue(QStringLiteral("libraries")) ? QStringLiteral("libraries")
                                                                                    : QStringLiteral("rootItems");
    auto items = unarchiver.decodeObjects<RootItem>(itemsKey);
    auto sources = unarchiver.decodeObjects<VolumeSource>(QStringLiteral("sources"));
    const bool rootSourceRemoved = unarchiver.decodeBool(QStringLiteral("rootSourceRemoved"));
    const QString identifier = unarchiver.decodeString(QStringLiteral("volumeIdentifier"));
    const bool diskImage = unarchiver.decodeBool(QStringLiteral("diskImage"));
    const QString kind = unarchiver.decodeString(QStringLiteral("volumeKind"));
    const QString lastSeen = unarchiver.decodeString(QStringLiteral("lastSeenMountPoint"));
    const QString archivedName = unarchiver.decodeString(QStringLiteral("displayName"));
    QByteArray bookmark;
    QString imagePath;
    if (diskImage) {
        bookmark = unarchiver.decodeData(QStringLiteral("bookmarkForDiskImage"));
        // Done before the lock is taken, as it looks at the disk. The record is renewed only when
        // another file lies at the path; an image that cannot be reached keeps its old one.
        if (const auto resolved = resolveBookmark(bookmark)) {
            imagePath = resolved->path;
            QString error;
            if (resolved->stale)
                bookmark = bookmarkForFile(imagePath, &error);
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_rootItems = items;
        m_sources = sources;
        m_rootSourceRemoved = rootSourceRemoved;
        m_identifier = identifier;
        m_diskImage = diskImage;
        m_volumeKind = kind;
        m_lastSeenMountPoint = lastSeen;
        m_bookmarkForDiskImage = bookmark;
        m_pathToDiskImage = imagePath;
        m_displayName = archivedName;
    }
    // Worked out without the lock, since finding the identity of the startup disk may mean reading
    // it. A volume without an identifier is not taken for the startup disk.
    const bool systemDisk = !identifier.isEmpty() && identityOfStartupDisk() == identifier;
    {
        std::lock_guard lock(m_mutex);
        m_isSystemDisk = systemDisk;
    }
    // The unarchiver must already own this object through a shared_ptr, or this call throws.
    auto self = shared_from_this();
    for (const auto& source : sources)
        source->setVolume(self);
    for (const auto& item : items)
        item->setVolume(self);
    VolumePhysicalMedia::of(self)->decode(unarchiver);
    subscribeToMountEvents();
    setOnline(true);
    if (!online())
        setDisplayName(archivedName);
}

} // namespace qy
