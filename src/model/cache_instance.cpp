/*
 * Makes a cache bundle behave as a library by overriding what differs in LibraryInstance. One
 * reader of the bundle's "Info.plist" serves both the lookup by path and analyseSettingsPlist(),
 * which stores the identifiers found. The mount point is remembered while the volume is mounted,
 * so that a path can still be given once it is gone. The fields this class adds are guarded by
 * m_cacheMutex, which is released before any base class method is called.
 */
#include "model/cache_instance.h"

#include "logging/log.h"
#include "model/bundle_layout.h"
#include "model/catalogue_text.h"
#include "model/file_tree.h"
#include "model/mount_path.h"
#include "model/volume.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/property_list.h"

namespace qy {

// Path and volume are set before reactToOnlineStatus(), so that it runs on a cache that already
// has its place. A null volume only leaves the name in the log message empty.
std::shared_ptr<CacheInstance> CacheInstance::create(const QString& pathFromMountPoint,
                                                     const std::shared_ptr<Volume>& volume)
{
    auto cache = std::make_shared<CacheInstance>();
    LGLogInfo("Creating cache for volume '%@' with pathFromMountPoint '%@'",
              volume ? volume->displayName() : QString(), pathFromMountPoint);
    cache->setPathFromMountPoint(pathFromMountPoint);
    cache->setVolume(volume);
    cache->reactToOnlineStatus();
    return cache;
}

// The name registered here has to equal what archiveClassName() returns, or a saved cache could
// not be matched to its class; both use the same constant.
void CacheInstance::registerArchiveClass()
{
    LibraryInstance::registerArchiveClass();
    platform::KeyedUnarchiver::registerClass<CacheInstance>(ArchiveClassName);
}

// An absent file gives nothing silently, while one that cannot be read or is not a dictionary is
// also logged. A dictionary without the expected keys still gives a result, with file number 0 and
// a null library identifier.
std::optional<CacheInstance::InfoPlist> CacheInstance::readInfoPlist(const QString& cachePath)
{
    const QString path = cachePath + QLatin1Char('/') + BundleLayout::CacheInfoPlist;
    if (!FileTree::factsOf(path).exists)
        return std::nullopt;
    const Result<QVariant> plist = platform::readPropertyList(path);
    if (!plist || plist->typeId() != QMetaType::QVariantMap) {
        LGLogWarn("Cannot read the cache description %@: %@", path, plist ? QStringLiteral("not a dictionary") : plist.error());
        return std::nullopt;
    }
    const QVariantMap info = plist->toMap();
    InfoPlist result;
    // Kept as the raw 64 bits: file numbers above 2^63 come as unsigned values.
    const QVariant fileID = info.value(BundleLayout::CacheLibraryFileID);
    // A signed value keeps its bit pattern: -1 becomes 18446744073709551615. A type that cannot be
    // converted leaves the number at 0.
    if (fileID.typeId() == QMetaType::ULongLong)
        result.libraryFileID = fileID.toULongLong();
    else if (fileID.canConvert<qlonglong>())
        result.libraryFileID = static_cast<uint64_t>(fileID.toLongLong());
    const QVariant libraryID = info.value(BundleLayout::CacheLibraryID);
    // The identifier passes through CatalogueText, which limits its length before it can enter the
    // catalogue.
    if (libraryID.typeId() == QMetaType::QString)
        result.libraryID = CatalogueText(path).name(libraryID.toString());
    return result;
}

uint64_t CacheInstance::libraryFileIDForCacheAt(const QString& cachePath)
{
    const std::optional<InfoPlist> info = readInfoPlist(cachePath);
    // A file that is readable but holds no usable number also gives 0, so callers cannot tell the
    // two cases apart.
    return info ? info->libraryFileID : 0;
}

uint64_t CacheInstance::libraryFileID() const
{
    std::lock_guard lock(m_cacheMutex);
    return m_libraryFileID;
}

QString CacheInstance::lastKnownMountPoint() const
{
    std::lock_guard lock(m_cacheMutex);
    return m_lastKnownMountPoint;
}

// Online, the live path is used; otherwise the remembered mount point is joined with the path
// below it. No lock is taken here because lastKnownMountPoint() takes it.
QString CacheInstance::lastKnownFullPath() const
{
    if (onlineState())
        return fullPath();
    return MountPath::join(lastKnownMountPoint(), pathFromMountPoint());
}

// The cache holds its library weakly and does not keep it alive: the result is null before
// setLibrary() and after the library is destroyed.
std::shared_ptr<LibraryInstance> CacheInstance::library() const
{
    std::lock_guard lock(m_cacheMutex);
    return m_library.lock();
}

void CacheInstance::setLibrary(const std::shared_ptr<LibraryInstance>& library)
{
    std::lock_guard lock(m_cacheMutex);
    m_library = library;
}

bool CacheInstance::nameIsEditable() const
{
    return false;
}

bool CacheInstance::isEventFolder(const QString&) const
{
    return true;
}

// The empty body keeps the inherited recaching from running for a bundle that has no comment.
void CacheInstance::recacheFinderCommentBackground(bool)
{
}

// The states are tested in order, and whatever is neither normal nor offline gets the last icon.
QString CacheInstance::icon() const
{
    if (normalState())
        return QStringLiteral("cache");
    if (offlineState())
        return QStringLiteral("cache-disconnected");
    return QStringLiteral("cache-introuvable");
}

QString CacheInstance::exportsImage() const
{
    return QString();
}

bool CacheInstance::showCheckbox(GeneratedMediaKind kind) const
{
    return kind != GeneratedMediaKind::HQ && kind != GeneratedMediaKind::Proxy;
}

uint64_t CacheInstance::totalSizeForSort() const
{
    return totalSize();
}

// Remembers the current mount point after the inherited setup. Without a volume or a mount point
// the earlier value stays, since lastKnownFullPath() depends on it while the volume is away.
void CacheInstance::setupFromPath()
{
    LibraryInstance::setupFromPath();
    const std::shared_ptr<Volume> volume = this->volume();
    const QString mountPoint = volume ? volume->mountPoint() : QString();
    if (mountPoint.isEmpty())
        return;
    std::lock_guard lock(m_cacheMutex);
    m_lastKnownMountPoint = mountPoint;
}

// Returns whether either identifier changed. When the description cannot be read, the identifiers
// already known are kept and nothing counts as changed.
bool CacheInstance::analyseSettingsPlist(bool)
{
    const QString path = fullPath();
    if (path.isEmpty())
        return false;
    const std::optional<InfoPlist> info = readInfoPlist(path);
    if (!info)
        return false;
    bool changed;
    {
        std::lock_guard lock(m_cacheMutex);
        // std::exchange stores the new number and returns the old one, so storing and comparing
        // happen under one lock: going from 5 to 7 gives true, from 7 to 7 false.
        changed = std::exchange(m_libraryFileID, info->libraryFileID) != info->libraryFileID;
    }
    // The comparison has to come before setLibraryID(), after which the two would no longer
    // differ.
    changed = libraryID() != info->libraryID || changed;
    setLibraryID(info->libraryID);
    return changed;
}

// The date behind lastModified is left as the caller set it.
uint64_t CacheInstance::sizeOutsideEvents(const BundleListing&, QDateTime*) const
{
    return 0;
}

QString CacheInstance::archiveClassName() const
{
    return ArchiveClassName;
}

void CacheInstance::encode(platform::KeyedArchiver& archiver) const
{
    {
        // The lock ends with this block, before the inherited encode(): a std::mutex cannot be
        // taken twice by one thread, and the base class may call methods of this class that take
        // it.
        std::lock_guard lock(m_cacheMutex);
        archiver.encodeUInt64(QStringLiteral("libraryFileID"), m_libraryFileID);
        archiver.encodeString(QStringLiteral("lastKnownMountPoint"), m_lastKnownMountPoint);
    }
    LibraryInstance::encode(archiver);
}

// Reads the same keys that encode() writes; a key renamed in one must be renamed in the other. The
// inherited part is decoded before the lock is taken.
void CacheInstance::decode(platform::KeyedUnarchiver& unarchiver)
{
    LibraryInstance::decode(unarchiver);
    std::lock_guard lock(m_cacheMutex);
    m_libraryFileID = unarchiver.decodeUInt64(QStringLiteral("libraryFileID"));
    m_lastKnownMountPoint = unarchiver.decodeString(QStringLiteral("lastKnownMountPoint"));
}

} // namespace qy
