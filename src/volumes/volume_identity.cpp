#include "volumes/volume_identity.h"

#include "foundation/keyed_mutex.h"
#include "foundation/string_helpers.h"
#include "logging/log.h"
#include "platform/atomic_file.h"
#include "platform/disk_description.h"
#include "platform/mount_table.h"
#include "platform/path_bytes.h"
#include "platform/safe_read.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace qy {
namespace {

using platform::DiskDescription;
using platform::MountEntry;
using platform::MountTable;

constexpr qint64 MaxMarkerBytes = 4096;

// Identities per mount, and the mounts whose marker could not be written
// (so a read-only or foreign root is not written again on every call).
struct IdentityCache {
    QMutex mutex;
    QHash<QString, QString> identities;
    QSet<QString> unwritable;
};

IdentityCache& cache()
{
    static IdentityCache instance;
    return instance;
}

QString cacheKey(const MountEntry& entry)
{
    return entry.mountPoint + QLatin1Char('\n') + QString::number(entry.mountId) + QLatin1Char('/')
        + QString::number(entry.uniqueMountId);
}

std::optional<QString> cachedIdentity(const QString& key)
{
    QMutexLocker lock(&cache().mutex);
    const auto found = cache().identities.constFind(key);
    if (found == cache().identities.constEnd())
        return std::nullopt;
    return *found;
}

void storeIdentity(const QString& key, const QString& identity)
{
    QMutexLocker lock(&cache().mutex);
    cache().identities.insert(key, identity);
}

QString markerPath(const QString& mountPoint)
{
    return QDir(mountPoint).filePath(QString::fromLatin1(VolumeIdentity::MarkerFileName));
}

bool exists(const QString& path)
{
    struct stat st;
    return lstat(platform::pathBytes(path).constData(), &st) == 0;
}

// A path that does not exist, whose deepest existing folder is empty and is
// not itself a mount point, lies on a disk that is not mounted.
bool liesOnUnmountedDisk(const QString& path, const QString& mountPoint)
{
    if (exists(path))
        return false;
    QString ancestor = QFileInfo(path).absolutePath();
    while (!exists(ancestor) && ancestor != QLatin1String("/"))
        ancestor = QFileInfo(ancestor).absolutePath();
    if (ancestor == mountPoint)
        return false;
    const Result<QStringList> entries = platform::isFolder(ancestor) ? platform::folderEntries(ancestor)
                                                                     : Result<QStringList>::failure(QString());
    return entries && entries->isEmpty();
}

// The mount of a path; its disk is described only when its identity is not
// cached (describing reads the device).
struct VolumeOfPath {
    MountEntry entry;
};

std::optional<VolumeOfPath> volumeOfPath(const QString& path)
{
    const auto table = MountTable::current();
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString mountPoint = table->mountPointForPath(absolute);
    if (mountPoint.isEmpty() || liesOnUnmountedDisk(absolute, mountPoint))
        return std::nullopt;
    const MountEntry* entry = table->entryForMountPoint(mountPoint);
    if (!entry)
        return std::nullopt;
    return VolumeOfPath { *entry };
}

bool isOwnMarker(const QString& marker)
{
    return marker.startsWith(QLatin1String(VolumeIdentity::MarkerPrefix))
        && !marker.startsWith(QLatin1String(VolumeIdentity::AmbiguousPrefix));
}

// Writing a disk's marker is one step per disk: in this process under a lock
// per mount, across processes by claiming the marker's name (see writeMarker).
KeyedMutex& markerLocks()
{
    static KeyedMutex locks;
    return locks;
}

// How a new marker goes to the disk: over whatever marker is there, or only
// where there is none.
enum class MarkerWrite { Replace, Claim };

// Writes a new marker and answers the marker the disk then holds: a claim
// that finds one of ours written first (by another thread or program) answers
// that one. Nothing on a read-only volume or when the write fails. Called
// under the mount's marker lock.
std::optional<QString> writeMarker(const MountEntry& entry, MarkerWrite how)
{
    const QString key = cacheKey(entry);
    {
        QMutexLocker lock(&cache().mutex);
        if (entry.readOnly || cache().unwritable.contains(key))
            return std::nullopt;
    }
    const QString path = markerPath(entry.mountPoint);
    const QString text = VolumeIdentity::generateCustomIdentifier();
    QStringEncoder encoder(QStringConverter::Utf16, QStringConverter::Flag::WriteBom);
    const QByteArray bytes = encoder.encode(text);
    QString error;
    if (how == MarkerWrite::Claim) {
        const Result<platform::FileCreation> made = platform::createFileExclusively(path, bytes);
        if (made && *made == platform::FileCreation::Made)
            return text;
        if (made) {
            if (const auto there = VolumeIdentity::readMarker(entry.mountPoint); there && isOwnMarker(*there))
                return there;
            return writeMarker(entry, MarkerWrite::Replace); // an old or unreadable marker
        }
        error = made.error();
    } else {
        const Status written = platform::writeFileAtomically(path, bytes);
        if (written)
            return text;
        error = written.error();
    }
    LGLogVerbose("Cannot write the volume marker %@: %@", path, error);
    QMutexLocker lock(&cache().mutex);
    cache().unwritable.insert(key);
    return std::nullopt;
}

std::optional<QString> identityOfVolume(const VolumeOfPath& volume, bool forceCreation);

bool isLocal(const VolumeOfPath& volume, const std::optional<DiskDescription>& description)
{
    return description && !description->network && !volume.entry.network;
}

// A network share or a FUSE file system may stop answering (a server gone
// quiet): whoever reads its marker then waits in the kernel until it answers,
// and the main thread asks for every mounted volume's identity at start-up.
// Such a marker is read on a thread of its own, waited for a while; a read
// that does not end leaves the volume without an identity of its own (and
// starts no second read) until it ends. Local disks are read directly: one
// spinning up takes seconds, and must not lose its identity meanwhile.
constexpr auto kShareMarkerWait = std::chrono::seconds(10);

bool mayStopAnswering(const MountEntry& entry)
{
    return entry.network || entry.fsType == QLatin1String("fuse") || entry.fsType.startsWith(QLatin1String("fuse."));
}

struct MarkerRead {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::optional<QString> marker;
};

// The reads under way, by mount point.
std::map<QString, std::shared_ptr<MarkerRead>>& markerReads()
{
    static std::map<QString, std::shared_ptr<MarkerRead>> reads;
    return reads;
}

std::mutex& markerReadsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The marker of a share, or nothing; answered false when the share did not answer.
std::optional<QString> readShareMarker(const QString& mountPoint, bool* answered)
{
    std::shared_ptr<MarkerRead> read;
    bool started = false;
    {
        std::lock_guard lock(markerReadsMutex());
        std::shared_ptr<MarkerRead>& slot = markerReads()[mountPoint];
        if (!slot) {
            slot = std::make_shared<MarkerRead>();
            started = true;
            std::thread([read = slot, mountPoint] {
                std::optional<QString> marker = VolumeIdentity::readMarker(mountPoint);
                std::lock_guard lock(read->mutex);
                read->marker = std::move(marker);
                read->done = true;
                read->ended.notify_all();
            }).detach();
        }
        read = slot;
    }
    std::unique_lock lock(read->mutex);
    // A read already stuck is not waited for again.
    *answered = read->ended.wait_for(lock, started ? kShareMarkerWait : std::chrono::seconds(0), [&] { return read->done; });
    if (!*answered) {
        LGLogWarn("The volume at %@ does not answer", mountPoint);
        return std::nullopt;
    }
    std::optional<QString> marker = read->marker;
    lock.unlock();
    std::lock_guard readsLock(markerReadsMutex());
    if (auto found = markerReads().find(mountPoint); found != markerReads().end() && found->second == read)
        markerReads().erase(found);
    return marker;
}

std::optional<QString> readMarkerOf(const MountEntry& entry, bool* answered)
{
    *answered = true;
    return mayStopAnswering(entry) ? readShareMarker(entry.mountPoint, answered)
                                   : VolumeIdentity::readMarker(entry.mountPoint);
}

// The marker a forced identity ends with: the disk's own when it is one of
// ours, read again under the lock (another thread may just have written it),
// else a new one. Nothing when none can be written.
std::optional<QString> ensureMarker(const MountEntry& entry)
{
    const auto locked = markerLocks().lock(cacheKey(entry));
    bool answered = true;
    const std::optional<QString> there = readMarkerOf(entry, &answered);
    if (!answered)
        return std::nullopt;
    if (there && isOwnMarker(*there))
        return there;
    return writeMarker(entry, there ? MarkerWrite::Replace : MarkerWrite::Claim);
}

} // namespace

QString VolumeIdentity::generateCustomIdentifier()
{
    return QString::fromLatin1(MarkerPrefix) + createUUID();
}

QString VolumeIdentity::diskIdentifierFromDiskDescription(const DiskDescription& description)
{
    if (!description.volumeUuid.isEmpty())
        return description.volumeUuid.toUpper();
    if (!description.mediaUuid.isEmpty())
        return description.mediaUuid.toUpper();
    LGLogVerbose("No UUID for \"%@\"", description.volumeName.isEmpty() ? description.mediaName : description.volumeName);
    return description.fallbackIdentifier();
}

QString VolumeIdentity::mountPointFromPath(const QString& path)
{
    const auto volume = volumeOfPath(path);
    return volume ? volume->entry.mountPoint : QString();
}

std::optional<QString> VolumeIdentity::createIdentifierForPath(const QString& path)
{
    const auto volume = volumeOfPath(path);
    if (!volume)
        return std::nullopt;
    const auto locked = markerLocks().lock(cacheKey(volume->entry));
    return writeMarker(volume->entry, MarkerWrite::Replace);
}

std::optional<QString> VolumeIdentity::readMarker(const QString& mountPoint)
{
    const QString path = markerPath(mountPoint);
    const Result<QByteArray> data = platform::readRegularFile(path, MaxMarkerBytes);
    if (!data) {
        struct stat st;
        if (::lstat(platform::pathBytes(path).constData(), &st) == 0)
            LGLogWarn("Ignoring the volume marker %@ (%@)", path, data.error());
        return std::nullopt;
    }
    QStringDecoder decoder(QStringConverter::Utf16);
    const QString text = decoder.decode(*data);
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

QString VolumeIdentity::displayName(const QString& mountPoint)
{
    if (mountPoint == QLatin1String("/")) {
        const auto description = DiskDescription::forMountPoint(mountPoint);
        return description && !description->volumeName.isEmpty() ? description->volumeName : QStringLiteral("Root");
    }
    return QFileInfo(mountPoint).fileName();
}

QString VolumeIdentity::labelOrName(const QString& mountPoint, const std::optional<platform::DiskDescription>& description)
{
    if (description && !description->volumeName.isEmpty())
        return description->volumeName;
    return displayName(mountPoint);
}

QString VolumeIdentity::labelOrName(const QString& mountPoint)
{
    return labelOrName(mountPoint, platform::DiskDescription::forMountPoint(mountPoint));
}

std::optional<VolumeIdentity::MountedVolume> VolumeIdentity::mountedVolumeOfPath(const QString& path, bool forceCreation)
{
    const auto volume = volumeOfPath(path);
    if (!volume)
        return std::nullopt;
    return MountedVolume { volume->entry.mountPoint, *identityOfVolume(*volume, forceCreation) };
}

std::optional<QString> VolumeIdentity::volumeIdentifierFromPath(const QString& path, bool forceCreation)
{
    const auto volume = volumeOfPath(path);
    if (!volume)
        return std::nullopt;
    return identityOfVolume(*volume, forceCreation);
}

std::vector<std::pair<QString, QString>> VolumeIdentity::mountedVolumeIdentities()
{
    std::vector<std::pair<QString, QString>> identities;
    const auto table = MountTable::current();
    for (const MountEntry& entry : table->entries()) {
        if (entry.system || table->entryForMountPoint(entry.mountPoint) != &entry)
            continue;
        // A second mount of a file system is the same disk, known by its primary mount.
        if (&table->standingFor(entry) == &entry)
            identities.emplace_back(entry.mountPoint, *identityOfVolume(VolumeOfPath { entry }, false));
    }
    return identities;
}

namespace {

std::optional<QString> identityOfVolume(const VolumeOfPath& volumeOfPath, bool forceCreation)
{
    const VolumeOfPath* volume = &volumeOfPath;
    const QString mountPoint = volume->entry.mountPoint;
    const QString key = cacheKey(volume->entry);
    if (const auto cached = cachedIdentity(key)) {
        // Forcing must still write a marker where the cached identity has none.
        if (!forceCreation || isOwnMarker(*cached))
            return cached;
    }

    bool answered = true;
    std::optional<QString> marker = readMarkerOf(volume->entry, &answered);
    if (!answered) // known by its name alone until it answers; not remembered
        return QString::fromLatin1(VolumeIdentity::AmbiguousPrefix) + VolumeIdentity::displayName(mountPoint);
    const std::optional<DiskDescription> description = DiskDescription::forMount(volume->entry);
    const bool local = isLocal(*volume, description);
    if (!marker) {
        if (local) {
            const QString diskId = VolumeIdentity::diskIdentifierFromDiskDescription(*description);
            if (forceCreation) {
                if (const auto written = ensureMarker(volume->entry)) {
                    const QString identity = *written + QLatin1Char('/') + diskId;
                    storeIdentity(key, identity);
                    return identity;
                }
            }
            return diskId;
        }
        if (forceCreation && mountPoint != QLatin1String("/")) {
            if (const auto written = ensureMarker(volume->entry)) {
                storeIdentity(key, *written);
                return written;
            }
        }
        const QString identity = QString::fromLatin1(VolumeIdentity::AmbiguousPrefix) + VolumeIdentity::displayName(mountPoint);
        storeIdentity(key, identity);
        return identity;
    }

    if (!marker->startsWith(QLatin1String(VolumeIdentity::MarkerPrefix))) {
        if (!forceCreation) {
            storeIdentity(key, *marker);
            return marker;
        }
        const auto written = ensureMarker(volume->entry);
        if (!written)
            return marker;
        LGLogVerbose("Created identifer for '%@' : %@", mountPoint, *marker);
        marker = written;
    }
    const QString identity = local ? *marker + QLatin1Char('/') + VolumeIdentity::diskIdentifierFromDiskDescription(*description)
                                   : *marker;
    storeIdentity(key, identity);
    return identity;
}

} // namespace

std::optional<QString> VolumeIdentity::forceRecreationOfVolumeIdentifierFromPath(const QString& path)
{
    const auto volume = volumeOfPath(path);
    if (!volume)
        return std::nullopt;
    {
        const auto locked = markerLocks().lock(cacheKey(volume->entry));
        ::unlink(platform::pathBytes(markerPath(volume->entry.mountPoint)).constData());
        QMutexLocker lock(&cache().mutex);
        cache().identities.remove(cacheKey(volume->entry));
        cache().unwritable.remove(cacheKey(volume->entry));
    }
    return volumeIdentifierFromPath(path, true);
}

QString VolumeIdentity::repairDuplicateIdentity(const QString& mountPoint, const QString& identifier)
{
    const auto table = MountTable::current();
    const MountEntry* own = table->entryForMountPoint(mountPoint);
    QString current = identifier;
    for (const MountEntry& entry : table->volumes()) {
        if (entry.mountPoint == mountPoint || QFileInfo(entry.mountPoint).fileName().startsWith(QLatin1Char('.')))
            continue;
        // Another mount of the same file system shows the same marker: it is the same disk.
        if (own && entry.major == own->major && entry.minor == own->minor)
            continue;
        // Asked of the mount itself, not of its path: a share that stopped
        // answering is named by the identity's own wait, not looked at here.
        if (identityOfVolume(VolumeOfPath { entry }, false) != current)
            continue;
        // A disk that cannot take a marker (read-only, or not ours to write)
        // keeps the identity it shares.
        if (const auto renewed = forceRecreationOfVolumeIdentifierFromPath(mountPoint);
            renewed && *renewed != current) {
            current = *renewed;
            LGLogInfo("Forced recreation of identifer for path '%@'", mountPoint);
        }
    }
    return current;
}

void VolumeIdentity::forgetMountPoint(const QString& mountPoint)
{
    QMutexLocker lock(&cache().mutex);
    const QString prefix = mountPoint + QLatin1Char('\n');
    for (auto it = cache().identities.begin(); it != cache().identities.end();) {
        if (it.key().startsWith(prefix))
            it = cache().identities.erase(it);
        else
            ++it;
    }
    cache().unwritable.removeIf([&](const QString& key) { return key.startsWith(prefix); });
}

void VolumeIdentity::resetIdentifiers()
{
    LGLogVerbose("-------");
    LGLogVerbose("Resetting volumes...");
    if (const auto table = MountTable::current()) {
        for (const MountEntry& entry : table->volumes()) {
            if (entry.readOnly)
                continue;
            LGLogVerbose("Removing ID at %@", markerPath(entry.mountPoint));
            ::unlink(platform::pathBytes(markerPath(entry.mountPoint)).constData());
        }
    }
    {
        QMutexLocker lock(&cache().mutex);
        cache().identities.clear();
        cache().unwritable.clear();
    }
    LGLogVerbose("-------");
}

void VolumeIdentity::logVolumes()
{
    if (!(gLogLevel & LogFlagVerbose))
        return;
    const auto table = MountTable::current();
    LGLogInfo("-------");
    LGLogInfo("Volumes:");
    for (const MountEntry& entry : table->volumes()) {
        if (const auto identity = volumeIdentifierFromPath(entry.mountPoint))
            LGLogInfo("Found Volume '%@' with identifier '%@'", entry.mountPoint == QLatin1String("/") ? entry.mountPoint : displayName(entry.mountPoint), *identity);
    }
    LGLogInfo("-------");
}

} // namespace qy
