/*
 * Keeps the catalogue's picture of one Final Cut Pro library bundle in step with the disk: where
 * it lies, whether it is open, what its settings file says, and its archived form. setupFromPath()
 * derives name, relative path and location text from the full path, then runs the lock test and
 * the settings analysis, which can also be called by themselves to look again. Both of these
 * remember what their last answer was based on, so a repeat on unchanged files does little work.
 * m_mutex guards the item's values and is held for copying them in and out, while disk access and
 * notifications stay outside it. The process-wide hooks have a mutex of their own. Since a look at
 * the disk can end in markDeleted(), callers have to check m_deleted afterwards.
 */
#include "model/library_instance.h"

#include "foundation/string_helpers.h"
#include "logging/log.h"
#include "model/locked_accessors.h"
#include "model/bundle_layout.h"
#include "model/catalogue_registry.h"
#include "model/catalogue_text.h"
#include "model/event_instance.h"
#include "model/file_tree.h"
#include "model/media_folder_instance.h"
#include "model/model_notifications.h"
#include "model/mount_path.h"
#include "model/physical_media_folder.h"
#include "model/volume.h"
#include "model/volume_physical_media.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/mac_bookmark.h"
#include "platform/mac_bookmark_resolver.h"
#include "platform/mount_table.h"
#include "platform/path_bytes.h"
#include "platform/property_list.h"
#include "platform/safe_read.h"
#include "platform/trash.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qy {

namespace {

// Guards the two hooks below. Users copy a hook out under it and call the copy after releasing it,
// so a slow hook, or one that sets a hook itself, blocks nobody.
std::mutex gHooksMutex;
LibraryInstance::BookmarkResolver gBookmarkResolver;
LibraryInstance::MediaFolderFactory gMediaFolderFactory;

// Where the bookmark data that Final Cut Pro keeps in "Settings.plist" leads
// on this computer: the libraries come from Macs, so the data is macOS's.
std::optional<QString> resolveBookmark(const QVariant& value, const QString& libraryMountPoint)
{
    // A property list can hold any type under the key; anything but raw data counts as no
    // bookmark.
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    LibraryInstance::BookmarkResolver resolver;
    {
        std::lock_guard lock(gHooksMutex);
        resolver = gBookmarkResolver;
    }
    // An installed resolver replaces the built-in way altogether: its answer is final, also when
    // it finds nothing.
    if (resolver)
        return resolver(value.toByteArray());
    const Result<platform::MacBookmark> bookmark = platform::MacBookmark::fromData(value.toByteArray());
    if (!bookmark) {
        LGLogVerbose("Unreadable bookmark data: %@", bookmark.error());
        return std::nullopt;
    }
    const Result<platform::MountTable> mounts = platform::MountTable::read();
    if (!mounts)
        return std::nullopt;
    return platform::MacBookmarkResolver::resolve(*bookmark, libraryMountPoint, *mounts);
}

// A missing key and a value of another type both give an empty string, so a number in a damaged
// file is not turned into text by QVariant's conversion.
QString stringValue(const QVariantMap& map, const QString& key)
{
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Each word's first letter upper case, its other letters lower case; words
// are separated by white space.
QString capitalized(const QString& text)
{
    // Only white space starts a word: "jANE mary-ann" becomes "Jane Mary-ann".
    QString result = text.toLower();
    bool atWordStart = true;
    for (qsizetype i = 0; i < result.size(); ++i) {
        if (result[i].isSpace()) {
            atWordStart = true;
        } else if (atWordStart) {
            result[i] = result[i].toUpper();
            atWordStart = false;
        }
    }
    return result;
}

// Either field may be empty. An empty host names no other computer, so such information cannot
// make a lock count as left behind.
struct LockInfo {
    QString user;
    QString host;
};

// Who holds the bundle open, from ".lock-info" (a property list) or, when that
// file does not exist, ".lockinfo" (text whose first line is "user,host").
std::optional<LockInfo> readLockInfo(const QString& bundlePath)
{
    const QString plistPath = bundlePath + QLatin1Char('/') + BundleLayout::LockInfoPlist;
    // Where the property list exists it decides alone: if it cannot be read there is no lock
    // information, and the text file is not tried instead.
    if (FileTree::factsOf(plistPath).exists) {
        const Result<QVariant> plist = platform::readPropertyList(plistPath);
        if (!plist || plist->typeId() != QMetaType::QVariantMap) {
            LGLogWarn("Cannot read %@: %@", plistPath, plist ? QStringLiteral("not a dictionary") : plist.error());
            return std::nullopt;
        }
        const QVariantMap map = plist->toMap();
        CatalogueText text(plistPath);
        return LockInfo {text.name(stringValue(map, BundleLayout::LockInfoUser)),
                         text.name(stringValue(map, BundleLayout::LockInfoHostname))};
    }
    const QString textPath = bundlePath + QLatin1Char('/') + BundleLayout::LockInfoText;
    // The cap of 64 KiB is ample, as only the first line is used.
    const Result<QByteArray> text = platform::readRegularFile(textPath, 64 * 1024);
    if (!text) {
        // No file at all is the ordinary case of a library without lock information and stays
        // silent; only a file that is there but cannot be read is logged.
        if (FileTree::factsOf(textPath).exists)
            LGLogWarn("Cannot read %@: %@", textPath, text.error());
        return std::nullopt;
    }
    const QString content = QString::fromUtf8(*text);
    // A CR LF pair splits twice and leaves an empty piece between, which does no harm because only
    // the first piece is taken. An empty file gives one empty line, hence information with both
    // fields empty, not nullopt.
    static const QRegularExpression newline(QStringLiteral("[\\n\\r\\x{2028}\\x{2029}\\x{85}]"));
    const QString firstLine = content.split(newline).value(0);
    const QStringList pieces = firstLine.split(QLatin1Char(','));
    LockInfo info;
    // From "jane doe, Studio.local" the user becomes "Jane Doe" and the host stays "Studio.local"
    // with its case kept. Pieces after a second comma are ignored.
    info.user = capitalized(pieces.value(0).trimmed());
    if (pieces.size() > 1)
        info.host = pieces.at(1).trimmed();
    return info;
}

enum class LockVerdict { Closed, Open };

// The defaults describe a bundle without a lock file: closed. Where nothing could be tested,
// onLocalDisk and heldHere keep their cautious values, so leftBehind() cannot dismiss the lock.
struct LockTest {
    LockVerdict verdict = LockVerdict::Closed;
    // The bundle is on a disk of this computer, which no other computer can
    // have mounted meanwhile (see MountTable::isLocalFileSystem).
    bool onLocalDisk = false;
    // A process here holds the lock, or whether one does cannot be told.
    bool heldHere = true;
    // Why the lock could not be tested as it should, for the log.
    QString problem;
};

// Asks for the device of the open descriptor first, as that is the file system the lock itself
// lives on, and falls back to the path. A file found by neither way counts as not local, so that
// its lock is taken seriously.
bool onLocalDisk(int fd, const QString& path)
{
    // Keeps the table alive while entry, a plain pointer obtained from it, is in use.
    const std::shared_ptr<const platform::MountTable> table = platform::MountTable::current();
    struct stat st;
    const platform::MountEntry* entry
        = fstat(fd, &st) == 0 ? table->entryForDevice(major(st.st_dev), minor(st.st_dev)) : nullptr;
    if (!entry) // a Btrfs subvolume below its mount has a device of its own
        entry = table->entryForPath(platform::canonicalPath(path));
    return entry && platform::MountTable::isLocalFileSystem(entry->fsType);
}

// Whether a process here, this one included, holds a record lock (fcntl) on
// the file: those and whole-file locks (flock) do not see each other.
bool recordLockHeld(int fd)
{
    // The zeroed start and length cover the whole file, and l_pid has to be zero for the F_OFD_
    // commands. Probing for a write lock conflicts with read and write locks alike.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // The F_OFD_ form also sees record locks of this very process, which F_GETLK would pass over.
    // If the call fails, the lock counts as held. The kernel sets l_type to F_UNLCK when nothing
    // stands in the way.
    return fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

// Final Cut Pro holds ".lock" with an exclusive lock while it has the library
// open. Our own lock is held only for the instant of the test so that a
// starting Final Cut Pro never finds it taken.
LockTest testLockFile(const QString& bundlePath)
{
    const QString lockPath = bundlePath + QLatin1Char('/') + BundleLayout::LockFile;
    const QByteArray lockBytes = platform::pathBytes(lockPath);
    // O_NONBLOCK keeps the open from waiting should a pipe lie in the file's place, O_NOFOLLOW
    // refuses a symbolic link, and O_NOCTTY keeps a terminal from becoming the controlling one.
    constexpr int flags = O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    LockTest test;
    bool writable = true;
    int fd = open(lockBytes.constData(), O_RDWR | flags);
    if (fd < 0) {
        const int openError = errno;
        // Without a lock file the defaults stand, and the library is closed.
        if (openError == ENOENT)
            return test;
        // A lock file that cannot be opened for writing at all (a read-only
        // disk) says nothing against Final Cut Pro having the library open:
        // the lock-info file decides.
        test.problem = QStringLiteral("Cannot open %1 to test whether the library is open: %2")
                           .arg(lockPath, QString::fromLocal8Bit(strerror(openError)));
        // Open is not the last word here: checkIfOpenInFCP() still wants lock information, and
        // without it the library counts as closed.
        test.verdict = LockVerdict::Open;
        // Whether a process here holds it is told through a descriptor for
        // reading.
        if (openError != EROFS && openError != EACCES && openError != EPERM)
            return test;
        // Neither flock() nor fstat() needs write access, so the rest of the test can run on this
        // descriptor.
        fd = open(lockBytes.constData(), O_RDONLY | flags);
        if (fd < 0)
            return test;
        writable = false;
    }
    struct stat st;
    // The descriptor is examined, not the path, so the answer is about the very file that is
    // locked below. For a pipe or a device a fresh result is returned, which also drops an Open
    // verdict set above.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        LockTest notAFile;
        notAFile.problem = QStringLiteral("Cannot test whether the library is open: %1 is not a regular file").arg(lockPath);
        return notAFile;
    }
    // LOCK_NB returns at once with EWOULDBLOCK instead of waiting for the holder to close the
    // library.
    const bool lockFree = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Saved at once, because the calls that follow may overwrite errno.
    const int lockError = errno;
    if (lockFree)
        flock(fd, LOCK_UN);
    // This case comes first: on a file that cannot be written, a free lock proves nothing, so the
    // verdict stays Open and the lock information decides.
    if (!writable) {
        test.verdict = LockVerdict::Open;
    } else if (lockFree) {
        // A free lock means closed only together with the sync marker. Without the marker the
        // verdict is Open, and the lock-information files settle it.
        const bool synced = FileTree::factsOf(bundlePath + QLatin1Char('/') + BundleLayout::SyncMarker).exists;
        test.verdict = synced ? LockVerdict::Closed : LockVerdict::Open;
    } else if (lockError == EWOULDBLOCK) {
        test.verdict = LockVerdict::Open;
    } else {
        // Any other failure of flock() leaves the verdict at Closed and only gives the log a
        // reason.
        test.problem = QStringLiteral("Cannot test the lock of %1: %2").arg(lockPath, QString::fromLocal8Bit(strerror(lockError)));
    }
    test.onLocalDisk = onLocalDisk(fd, bundlePath);
    // The lock counts as not held only when three things agree: flock() succeeded, the disk is
    // local, and no record lock shows up. Off a local disk the record locks are not even probed,
    // since the holder may sit on another computer.
    test.heldHere = !lockFree || !test.onLocalDisk || recordLockHeld(fd);
    close(fd);
    return test;
}

// A computer other than this one: Final Cut Pro names the Mac with or without
// its ".local" (or other) domain.
bool namesAnotherComputer(const QString& host)
{
    // "Studio.local", "studio" and "STUDIO.example" all reduce to "studio" and so count as the
    // same computer.
    const auto shortName = [](const QString& name) { return name.section(QLatin1Char('.'), 0, 0).toCaseFolded(); };
    // An empty or blank host names nobody and therefore no other computer, which keeps the lock in
    // force.
    return !host.trimmed().isEmpty() && shortName(host.trimmed()) != shortName(QSysInfo::machineHostName());
}

// A disk of this computer cannot be in use by Final Cut Pro on another Mac:
// a lock there that no process here holds and that names another computer
// came with a library copied from a Mac. On a shared disk the lock tells.
bool leftBehind(const LockTest& lock, const LockInfo& info)
{
    return lock.onLocalDisk && !lock.heldHere && namesAnotherComputer(info.host);
}

// The lock-information files as they are: a change of either is read.
QString lockLookOf(const QString& bundlePath)
{
    QString look;
    for (const QString& name : {BundleLayout::LockInfoPlist, BundleLayout::LockInfoText}) {
        const FileFacts facts = FileTree::factsOf(bundlePath + QLatin1Char('/') + name);
        // A file with inode 12, size 40, modified 1000 ms after the epoch and read without error
        // gives "12:40:1000:0;". The inode can show a replacement that kept size and date, and the
        // error shows a file that became unreadable.
        look += QStringLiteral("%1:%2:%3:%4;")
                    .arg(facts.exists ? facts.inode : 0)
                    .arg(facts.size)
                    .arg(facts.modified.toMSecsSinceEpoch())
                    .arg(facts.error);
    }
    // The path is part of the look, so a bundle that moved is judged anew even if its files are
    // the same.
    return bundlePath + QLatin1Char('|') + look;
}

} // namespace

// A new item gets an identifier of its own; decode() puts the archived one in its place unless
// that is empty.
LibraryInstance::LibraryInstance()
    : m_uuid(createUUID())
{
}

// An earlier tearDown() makes this call do nothing.
LibraryInstance::~LibraryInstance()
{
    tearDown();
}

// The media folder's item comes last: makeMediaFolderItem() does nothing while the media folder
// path is empty, so the library has to be set up from its path and volume before.
std::shared_ptr<LibraryInstance> LibraryInstance::create(const QString& pathFromMountPoint,
                                                         const std::shared_ptr<Volume>& volume)
{
    auto library = createUncatalogued(pathFromMountPoint, volume);
    library->makeMediaFolderItem();
    return library;
}

std::shared_ptr<LibraryInstance> LibraryInstance::createUncatalogued(const QString& pathFromMountPoint,
                                                                     const std::shared_ptr<Volume>& volume)
{
    // Set up here and not in the constructor, because post() and sharedLibrary() work only once a
    // shared_ptr owns the item.
    auto library = std::make_shared<LibraryInstance>();
    LGLogInfo("Creating library for volume '%@' with pathFromMountPoint '%@'",
              volume ? volume->displayName() : QString(), pathFromMountPoint);
    library->setPathFromMountPoint(pathFromMountPoint);
    library->setVolume(volume);
    library->reactToOnlineStatus();
    return library;
}

void LibraryInstance::makeMediaFolderItem()
{
    // Empty when the settings were not read, name no media location, or hold a bookmark that leads
    // nowhere: there is then no folder to make an item for.
    const QString mediaFolder = mediaFolderPath();
    if (mediaFolder.isEmpty())
        return;
    MediaFolderFactory factory;
    {
        std::lock_guard lock(gHooksMutex);
        factory = gMediaFolderFactory;
    }
    if (factory)
        factory(mediaFolder, sharedLibrary());
}

// Has to run before a catalogue is unarchived, since the registered name leads the unarchiver back
// to this type. The events are registered along with it because they are archived inside their
// library.
void LibraryInstance::registerArchiveClass()
{
    platform::KeyedUnarchiver::registerClass<LibraryInstance>(ArchiveClassName);
    EventInstance::registerArchiveClass();
}

// An empty function brings back the built-in resolution through the mount table.
void LibraryInstance::setBookmarkResolver(BookmarkResolver resolver)
{
    std::lock_guard lock(gHooksMutex);
    gBookmarkResolver = std::move(resolver);
}

// With an empty function, no items are made for media folders.
void LibraryInstance::setMediaFolderFactory(MediaFolderFactory factory)
{
    std::lock_guard lock(gHooksMutex);
    gMediaFolderFactory = std::move(factory);
}

// Throws std::bad_weak_ptr when no shared_ptr owns the item, as in its constructor and destructor,
// so it must not be called from either.
std::shared_ptr<LibraryInstance> LibraryInstance::sharedLibrary()
{
    return std::static_pointer_cast<LibraryInstance>(shared_from_this());
}

void LibraryInstance::post(const QString& name)
{
    // Not while being destroyed: nothing may refer to the item any more.
    if (weak_from_this().expired())
        return;
    ModelNotifications::post(name, shared_from_this());
}

QY_LOCKED_GETTER(LibraryInstance, QString, uuid, m_uuid)
QY_LOCKED_GETTER(LibraryInstance, QString, displayName, m_displayName)
QY_LOCKED_GETTER(LibraryInstance, QString, fullPath, m_fullPath)
QY_LOCKED_GETTER(LibraryInstance, QString, infoText, m_infoText)
QY_LOCKED_GETTER(LibraryInstance, QString, operationInProgress, m_operationInProgress)

void LibraryInstance::setOperationInProgress(QString name, bool cancellable)
{
    std::lock_guard lock(m_mutex);
    // An empty name ends the operation and takes the cancellable flag with it, whatever was
    // passed. The name has to be tested before the next line moves it away. While a name is set,
    // followMove() leaves a bundle that has vanished from its path alone.
    m_operationCancellable = cancellable && !name.isEmpty();
    m_operationInProgress = std::move(name);
}

bool LibraryInstance::operationCanBeCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_operationCancellable;
}
QY_LOCKED_GETTER(LibraryInstance, QByteArray, bookmarkData, m_bookmarkData)
QY_LOCKED_GETTER(LibraryInstance, uint64_t, fileSystemFileNumber, m_fileSystemFileNumber)
QY_LOCKED_GETTER(LibraryInstance, QDateTime, lastModified, m_lastModified)
QY_LOCKED_GETTER(LibraryInstance, QDateTime, dateCreated, m_dateCreated)
QY_LOCKED_GETTER(LibraryInstance, QDateTime, lastChangeWitnessed, m_lastChangeWitnessed)
QY_LOCKED_GETTER(LibraryInstance, QDateTime, lastScan, m_lastScan)
QY_LOCKED_GETTER(LibraryInstance, uint64_t, lastScanVersion, m_lastScanVersion)
QY_LOCKED_GETTER(LibraryInstance, QString, notes, m_notes)
QY_LOCKED_GETTER(LibraryInstance, QString, libraryID, m_libraryID)
QY_LOCKED_GETTER(LibraryInstance, bool, hasExternalCache, m_hasExternalCache)
QY_LOCKED_GETTER(LibraryInstance, QString, cacheFilePath, m_cacheFilePath)
QY_LOCKED_GETTER(LibraryInstance, QString, mediaFolderPath, m_mediaFolderPath)
QY_LOCKED_GETTER(LibraryInstance, bool, isKWENLibrary, m_isKWENLibrary)
QY_LOCKED_GETTER(LibraryInstance, bool, isOpenInFCP, m_isOpenInFCP)
QY_LOCKED_GETTER(LibraryInstance, QString, openBy, m_openBy)
QY_LOCKED_GETTER(LibraryInstance, QString, openOn, m_openOn)
QY_LOCKED_GETTER(LibraryInstance, uint64_t, totalSize, m_totalSize)
QY_LOCKED_GETTER(LibraryInstance, uint64_t, originalsSize, m_originalsSize)
QY_LOCKED_GETTER(LibraryInstance, bool, hasExports, m_hasExports)
QY_LOCKED_GETTER(LibraryInstance, bool, showInfoIcon, m_showInfoIcon)
QY_LOCKED_GETTER(LibraryInstance, bool, hasMissingMediaWithCorrespondingHQ, m_hasMissingMediaWithCorrespondingHQ)
QY_LOCKED_GETTER(LibraryInstance, bool, hasMissingMedia, m_hasMissingMedia)
QY_LOCKED_GETTER(LibraryInstance, bool, hasLegacyMedia, m_hasLegacyMedia)
QY_LOCKED_GETTER(LibraryInstance, bool, unableToLegacyScan, m_unableToLegacyScan)

void LibraryInstance::setBookmarkData(const QByteArray& data)
{
    std::lock_guard lock(m_mutex);
    m_bookmarkData = data;
}

void LibraryInstance::setLastChangeWitnessed(const QDateTime& date)
{
    std::lock_guard lock(m_mutex);
    m_lastChangeWitnessed = date;
}

void LibraryInstance::setNotes(const QString& notes)
{
    std::lock_guard lock(m_mutex);
    m_notes = notes;
}

void LibraryInstance::setLibraryID(const QString& libraryID)
{
    std::lock_guard lock(m_mutex);
    m_libraryID = libraryID;
}

void LibraryInstance::setFullPath(const QString& path)
{
    {
        std::lock_guard lock(m_mutex);
        // An unchanged path ends here, so callers may set what they found without the volume being
        // told of a move that did not happen.
        if (m_fullPath == path)
            return;
        m_fullPath = path;
    }
    // Watched where it is now: a library loaded from the catalogue learns its
    // place only once its disk is read, after the disk's watches were set up.
    if (const std::shared_ptr<Volume> volume = this->volume())
        volume->rootItemMoved();
}

void LibraryInstance::setDisplayNameFromBundle(const QString& name)
{
    std::lock_guard lock(m_mutex);
    m_displayName = name;
}

QString LibraryInstance::description() const
{
    return QStringLiteral("<Library: %1, %2>").arg(displayName(), fullPath());
}

bool LibraryInstance::openState() const
{
    return isOpenInFCP();
}

void LibraryInstance::markDeleted()
{
    // Set before the notification goes out, so that its receivers already find the item deleted.
    m_deleted = true;
    {
        std::lock_guard lock(m_mutex);
        m_isOpenInFCP = false;
        // With the look forgotten, the next checkIfOpenInFCP() judges the lock afresh instead of
        // keeping the closed state forced here.
        m_lockLook.clear();
    }
    post(ModelNotifications::RootItemRemoved);
}

// To be called after setFullPath() whenever the bundle's place changed. Name and relative path are
// set before the bundle is looked for, so a library that cannot be read at the moment still has
// them. It may mark the library deleted, in which case the later steps are left out.
void LibraryInstance::setupFromPath()
{
    const QString path = fullPath();
    if (path.isEmpty())
        return;
    // Only the last suffix goes: a bundle "Trip v1.2.ext" is shown as "Trip v1.2".
    setDisplayNameFromBundle(QFileInfo(path).completeBaseName());

    const std::shared_ptr<Volume> volume = this->volume();
    const QString mountPoint = volume ? volume->mountPoint() : QString();
    const std::optional<QString> relative = MountPath::relativeToMountPoint(path, mountPoint);
    if (relative)
        setPathFromMountPoint(*relative);
    else
        LGLogWarn("Library %@ does not lie below the mount point '%@' of its volume", path, mountPoint);

    const FileFacts facts = FileTree::factsOf(path);
    if (!facts.exists) {
        // Only a bundle confirmed absent on a mounted volume leaves the
        // catalogue; a read error may pass and must not lose the library.
        if (facts.error == ENOENT && volumeIsOnline())
            markDeleted();
        else
            LGLogWarn("Cannot read library %@: %@", path, strerror(facts.error));
        return;
    }
    // A bundle in the trash still exists, so the test above lets it through; it leaves the
    // catalogue all the same.
    if (platform::isInTrash(path)) {
        markDeleted();
        return;
    }

    // The location names the folders above the bundle and not the bundle itself: on volume
    // "Media", the relative path "Film/2024/Trip.ext" gives "Media/Film/2024". Outside the mount
    // point only the volume's name remains.
    QStringList location;
    location << (volume ? volume->displayName() : QString());
    QStringList below = relative ? relative->split(QLatin1Char('/'), Qt::SkipEmptyParts) : QStringList();
    if (!below.isEmpty())
        below.removeLast();
    location << below;
    {
        std::lock_guard lock(m_mutex);
        m_infoText = location.join(QLatin1Char('/'));
    }

    checkIfOpenInFCP();
    // Only the values are taken here; the media folder's item is left to makeMediaFolderItem() or
    // to a later call with true.
    analyseSettingsPlist(false);
    const bool kwen = FileTree::factsOf(path + QLatin1Char('/') + BundleLayout::KwenMarker).exists;
    {
        std::lock_guard lock(m_mutex);
        m_isKWENLibrary = kwen;
    }
    post(ModelNotifications::RootItemUpdated);
}

Status LibraryInstance::renameBundle(const QString& newName)
{
    const QString extension = QLatin1Char('.') + BundleLayout::LibraryExtension;
    QString name = newName;
    // The name may come with or without the extension: "Trip" and "Trip" plus the extension lead
    // to the same bundle. It is removed before the checks, so the extension alone counts as an
    // empty name.
    if (name.endsWith(extension))
        name.chop(extension.size());
    // A slash would carry the bundle into another folder, and a null character would cut the path
    // short in the system call.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QChar(0)))
        return Status::failure(QStringLiteral("\"%1\" cannot be the name of a library").arg(newName));
    const QString oldPath = fullPath();
    if (oldPath.isEmpty())
        return Status::failure(QStringLiteral("The library has no place on disk"));
    // Nothing to do is a success: no notification is posted and the disk is not touched.
    if (name == displayName())
        return Status();

    const QString newPath = QFileInfo(oldPath).path() + QLatin1Char('/') + name + extension;
    const QByteArray from = platform::pathBytes(oldPath);
    const QByteArray to = platform::pathBytes(newPath);
    // RENAME_NOREPLACE makes the kernel fail with EEXIST if the new name is taken. Plain rename()
    // would silently replace an empty folder of that name.
    int result = renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    // In the fallback anything but a clear ENOENT counts as taken, even a failed look. EEXIST is
    // then set by hand, so the report below can take its reason from errno in either case.
    if (result != 0 && errno == EINVAL) {
        // The file system cannot refuse to replace: look first.
        if (FileTree::factsOf(newPath).error != ENOENT)
            errno = EEXIST;
        else
            result = rename(from.constData(), to.constData());
    }
    if (result != 0) {
        // Turned into text before the logging, which may change errno.
        const QString error = QString::fromLocal8Bit(strerror(errno));
        LGLogError("Cannot rename library %@ to %@: %@", oldPath, newPath, error);
        return Status::failure(error);
    }
    // The order counts: setupFromPath() works from the new path, the events look for their folders
    // below it, and the bookmark records the place and inode found there.
    setFullPath(newPath);
    setupFromPath();
    for (const std::shared_ptr<EventInstance>& event : events())
        event->handlePotentialFolderChange(); // their folders moved with the bundle
    // Found again at its new place, as after a move on its disk.
    updateBookmarkData();
    post(ModelNotifications::RootItemChanged);
    return Status();
}

// The library is open when the lock test says Open, lock information can be read, and that
// information is not left over from another computer. In every other case it is closed.
void LibraryInstance::checkIfOpenInFCP()
{
    const QString path = fullPath();
    // A library without a path, or a bundle with the cache extension, is not tested and keeps the
    // default verdict, Closed.
    const LockTest lockTest = path.isEmpty() || path.endsWith(QLatin1Char('.') + BundleLayout::CacheExtension)
        ? LockTest {}
        : testLockFile(path);
    // The lock's state and its information files as they are now: where
    // they are as at the last check, so is the answer (and nothing is read
    // or logged again).
    QString look = path.isEmpty() ? QString() : lockLookOf(path);
    // The three digits are the verdict, local disk and held here: "|101|" stands for Open, not on
    // a local disk, held or unknown. The problem text is included so that a new reason is logged
    // once.
    look += QStringLiteral("|%1%2%3|").arg(int(lockTest.verdict)).arg(int(lockTest.onLocalDisk)).arg(int(lockTest.heldHere))
        + lockTest.problem;
    bool wasOpen;
    {
        std::lock_guard lock(m_mutex);
        if (look == m_lockLook)
            return;
        m_lockLook = look;
        wasOpen = m_isOpenInFCP;
    }
    if (!lockTest.problem.isEmpty())
        LGLogInfo("%@", lockTest.problem);
    bool isOpen = false;
    QString openBy;
    QString openOn;
    // Open needs a second witness: if no lock information can be read, isOpen stays false.
    if (lockTest.verdict == LockVerdict::Open) {
        const std::optional<LockInfo> info = readLockInfo(path);
        if (info && leftBehind(lockTest, *info)) {
            LGLogVerbose("%@ names %@, and no one here holds its lock on a disk of this computer: the lock was "
                         "left behind, the library is closed",
                         path, info->host);
        } else if (info) {
            isOpen = true;
            openBy = info->user;
            openOn = info->host;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_isOpenInFCP = isOpen;
        // On closing, the last user and computer stay stored, so openBy() and openOn() speak of
        // the present only while isOpenInFCP() is true.
        if (isOpen) {
            m_openBy = openBy;
            m_openOn = openOn;
        }
    }
    // Only a change between open and closed is posted; new names for a library that stays open are
    // stored without a notification.
    if (isOpen != wasOpen)
        post(ModelNotifications::RootItemChanged);
}

namespace {

// The item of a media folder the library used before leaves once nothing of
// the library is shared there any more.
void releaseMediaFolder(const QString& path, const LibraryInstance* library)
{
    const std::shared_ptr<CatalogueRegistry> registry = CatalogueRegistry::shared();
    const auto place = registry ? registry->placeOf(path) : std::nullopt;
    // Without a registry, or for a path it cannot place on a volume, there is no item to release.
    if (!place)
        return;
    for (const std::shared_ptr<PhysicalMediaFolder>& folder :
        VolumePhysicalMedia::of(place->volume)->physicalMediaFolders()) {
        if (folder->fullPath().compare(place->path, Qt::CaseInsensitive) != 0)
            continue;
        if (const std::shared_ptr<MediaFolderInstance> item = folder->mediaFolderInstanceForLibrary(library))
            item->removeIfUnusedLater();
    }
}

} // namespace

// Works in three steps: take the values from the file or reuse the known ones, swap them in under
// the lock, then see to the media folders' items. Returns whether the cache path, media path,
// library ID or external-cache flag changed, and leaves it to the caller to post that.
bool LibraryInstance::analyseSettingsPlist(bool createItems)
{
    const QString path = fullPath() + QLatin1Char('/') + BundleLayout::SettingsPlist;
    // Taken before the file is read: if it is written meanwhile, the stored facts are the older
    // ones, and the next call reads it again.
    const FileFacts facts = FileTree::factsOf(path);
    // What the values were taken from: the file as it is, and the disks
    // mounted (where its bookmarks lead).
    SettingsSource source {path, facts.exists, facts.inode, facts.size, facts.modified, platform::MountTable::current(), {}};
    QString libraryID;
    QString cachePath;
    QString cacheCandidate;
    QString mediaPath;
    // Stays unset when the settings do not tell: the file is missing, unreadable or unchanged, or
    // names a cache folder without a location. m_hasExternalCache then keeps its value.
    std::optional<bool> externalCache;
    bool unchanged = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_settingsSource && *m_settingsSource == source) {
            // Read before from the same file with the same disks: only
            // whether the cache bundle it names is there may differ.
            unchanged = true;
            libraryID = m_libraryID;
            mediaPath = m_mediaFolderPath;
            cacheCandidate = m_settingsSource->cacheCandidate;
        }
    }
    if (unchanged) {
        if (!cacheCandidate.isEmpty() && FileTree::factsOf(cacheCandidate).isDirectory)
            cachePath = CatalogueText(path).path(cacheCandidate);
    } else if (facts.exists) {
        const std::shared_ptr<Volume> v = volume();
        const QString mountPoint = v ? v->mountPoint() : QString();
        const Result<QVariant> plist = platform::readPropertyList(path);
        if (!plist || plist->typeId() != QMetaType::QVariantMap) {
            LGLogError("Error reading plist for %@: %@", path, plist ? QStringLiteral("not a dictionary") : plist.error());
        } else {
            const QVariantMap settings = plist->toMap();
            CatalogueText text(path);
            libraryID = text.name(stringValue(settings, BundleLayout::SettingsLibraryID));
            if (settings.contains(BundleLayout::SettingsCacheFolderName)) {
                const QString cacheFolderName = stringValue(settings, BundleLayout::SettingsCacheFolderName);
                if (settings.contains(BundleLayout::SettingsCacheLocation)) {
                    const std::optional<QString> location = resolveBookmark(settings.value(BundleLayout::SettingsCacheLocation), mountPoint);
                    if (location && !cacheFolderName.isEmpty()) {
                        // For location "/mnt/Media" and folder name "Trip.cache" this is
                        // "/mnt/Media/Trip.cache". It is remembered even if no such folder is
                        // there now: later calls with unchanged settings test it again and so
                        // notice a cache bundle that appears or goes.
                        cacheCandidate = *location + QLatin1Char('/') + cacheFolderName;
                        if (FileTree::factsOf(cacheCandidate).isDirectory)
                            cachePath = text.path(cacheCandidate);
                    }
                    // Also true when the bookmark leads nowhere: the cache is external although
                    // its disk may be absent, and only cachePath stays empty.
                    externalCache = true;
                }
            } else {
                externalCache = false;
            }
            if (settings.contains(BundleLayout::SettingsMediaLocation))
                mediaPath = text.path(
                    resolveBookmark(settings.value(BundleLayout::SettingsMediaLocation), mountPoint).value_or(QString()));
        }
    }

    QString previousMediaPath;
    bool changed;
    {
        // Comparing and replacing happen under one lock, so of two calls at the same time each
        // reports the change against the values it really replaced.
        std::lock_guard lock(m_mutex);
        previousMediaPath = m_mediaFolderPath;
        changed = m_cacheFilePath != cachePath || m_mediaFolderPath != mediaPath || m_libraryID != libraryID
            || (externalCache && m_hasExternalCache != *externalCache);
        m_cacheFilePath = cachePath;
        m_mediaFolderPath = mediaPath;
        m_libraryID = libraryID;
        if (externalCache)
            m_hasExternalCache = *externalCache;
        source.cacheCandidate = cacheCandidate;
        m_settingsSource = std::move(source);
    }

    // Done for unchanged settings too: setupFromPath() analyses with createItems false, so a later
    // call with true may find the file as it was and still has to have the item made.
    if (createItems && !mediaPath.isEmpty()) {
        MediaFolderFactory factory;
        {
            std::lock_guard lock(gHooksMutex);
            factory = gMediaFolderFactory;
        }
        if (factory)
            factory(mediaPath, sharedLibrary());
    }
    // Only a change from one folder to another releases the former one. An empty new path may just
    // mean that the bookmark cannot be resolved at present, for instance with the disk unmounted,
    // and the item stays. The new folder's item is asked for first.
    if (!previousMediaPath.isEmpty() && !mediaPath.isEmpty() && previousMediaPath != mediaPath)
        releaseMediaFolder(previousMediaPath, this);
    return changed;
}

void LibraryInstance::tearDown()
{
    // The exchange lets a single caller through, even if two threads arrive together, so the
    // events are torn down once.
    if (m_tornDown.exchange(true))
        return;
    for (const std::shared_ptr<EventInstance>& event : events())
        event->tearDown();
}

QString LibraryInstance::archiveClassName() const
{
    return ArchiveClassName;
}

// The keys are the catalogue's format and have to match those in decode(); some differ from their
// fields: "mediaFilePath" holds m_mediaFolderPath, "displayPath" m_infoText and "finderComment"
// m_notes. The full path and the open state are not archived, as both are learnt from the disk
// again.
void LibraryInstance::encode(platform::KeyedArchiver& archiver) const
{
    // The events archive themselves outside the item lock.
    archiver.encodeObjects(QStringLiteral("events"), events());
    archiver.encodeBool(QStringLiteral("expanded"), expandedInOutlineView());
    std::lock_guard lock(m_mutex);
    archiver.encodeString(QStringLiteral("uuid"), m_uuid);
    archiver.encodeString(QStringLiteral("pathFromMountPoint"), pathFromMountPoint());
    archiver.encodeUInt64(QStringLiteral("fileSystemFileNumber"), m_fileSystemFileNumber);
    archiver.encodeData(QStringLiteral("bookmarkData"), m_bookmarkData);
    archiver.encodeString(QStringLiteral("libraryID"), m_libraryID);
    archiver.encodeString(QStringLiteral("cacheFilePath"), m_cacheFilePath);
    // The flag travels as the integer 0 or 1, and decode() takes any other value than 0 as true.
    archiver.encodeUInt64(QStringLiteral("hasExternalCache"), m_hasExternalCache ? 1 : 0);
    archiver.encodeUInt64(QStringLiteral("isKWENLibrary"), m_isKWENLibrary ? 1 : 0);
    archiver.encodeString(QStringLiteral("mediaFilePath"), m_mediaFolderPath);
    archiver.encodeString(QStringLiteral("displayName"), m_displayName);
    archiver.encodeString(QStringLiteral("displayPath"), m_infoText);
    archiver.encodeDate(QStringLiteral("lastModified"), m_lastModified);
    archiver.encodeDate(QStringLiteral("dateCreated"), m_dateCreated);
    archiver.encodeDate(QStringLiteral("lastScan"), m_lastScan);
    archiver.encodeInt64(QStringLiteral("lastScanVersion"), static_cast<qint64>(m_lastScanVersion));
    archiver.encodeString(QStringLiteral("finderComment"), m_notes);
    // The sizes are unsigned but stored as signed integers; the cast back in decode() restores the
    // same 64 bits.
    archiver.encodeInt64(QStringLiteral("totalSize"), static_cast<qint64>(m_totalSize));
    archiver.encodeInt64(QStringLiteral("originalsSize"), static_cast<qint64>(m_originalsSize));
    archiver.encodeInt64(QStringLiteral("hqSize"), static_cast<qint64>(m_sizes[GeneratedMediaKind::HQ]));
    archiver.encodeInt64(QStringLiteral("proxySize"), static_cast<qint64>(m_sizes[GeneratedMediaKind::Proxy]));
    archiver.encodeInt64(QStringLiteral("renderSize"), static_cast<qint64>(m_sizes[GeneratedMediaKind::Render]));
    archiver.encodeInt64(QStringLiteral("sharedSize"), static_cast<qint64>(m_sizes[GeneratedMediaKind::Shared]));
    archiver.encodeInt64(QStringLiteral("flowSize"), static_cast<qint64>(m_sizes[GeneratedMediaKind::Flow]));
}

void LibraryInstance::decode(platform::KeyedUnarchiver& unarchiver)
{
    const QString uuid = unarchiver.decodeString(QStringLiteral("uuid"));
    setPathFromMountPoint(unarchiver.decodeString(QStringLiteral("pathFromMountPoint")));
    setExpandedInOutlineView(unarchiver.decodeBool(QStringLiteral("expanded")));
    std::vector<std::shared_ptr<EventInstance>> events = unarchiver.decodeObjects<EventInstance>(QStringLiteral("events"));
    {
        std::lock_guard lock(m_mutex);
        // An archive without an identifier leaves the one made by the constructor, so the item is
        // never without one.
        if (!uuid.isEmpty())
            m_uuid = uuid;
        m_fileSystemFileNumber = unarchiver.decodeUInt64(QStringLiteral("fileSystemFileNumber"));
        m_bookmarkData = unarchiver.decodeData(QStringLiteral("bookmarkData"));
        m_libraryID = unarchiver.decodeString(QStringLiteral("libraryID"));
        m_cacheFilePath = unarchiver.decodeString(QStringLiteral("cacheFilePath"));
        m_hasExternalCache = unarchiver.decodeUInt64(QStringLiteral("hasExternalCache")) != 0;
        m_isKWENLibrary = unarchiver.decodeUInt64(QStringLiteral("isKWENLibrary")) != 0;
        m_mediaFolderPath = unarchiver.decodeString(QStringLiteral("mediaFilePath"));
        m_displayName = unarchiver.decodeString(QStringLiteral("displayName"), QStringLiteral(""));
        m_infoText = unarchiver.decodeString(QStringLiteral("displayPath"));
        m_lastModified = unarchiver.decodeDate(QStringLiteral("lastModified"));
        m_dateCreated = unarchiver.decodeDate(QStringLiteral("dateCreated"));
        m_lastScan = unarchiver.decodeDate(QStringLiteral("lastScan"));
        m_lastScanVersion = static_cast<uint64_t>(unarchiver.decodeInt64(QStringLiteral("lastScanVersion")));
        m_notes = unarchiver.decodeString(QStringLiteral("finderComment"));
        m_totalSize = static_cast<uint64_t>(unarchiver.decodeInt64(QStringLiteral("totalSize")));
        m_originalsSize = static_cast<uint64_t>(unarchiver.decodeInt64(QStringLiteral("originalsSize")));
        m_sizes[GeneratedMediaKind::HQ] = static_cast<uint64_t>(unarchiver.decodeInt64(QStringLiteral("hqSize")));
        m_sizes[GeneratedMediaKind::Proxy] = static_cast<uint64_t>(unarchiver.decodeInt64(QStringLiteral("proxySize")));
        m_sizes[GeneratedMediaKind::Render] = static_cast<uint64_t>(unarchiver.decodeInt64(QStringLiteral("renderSize")));
        m_sizes[GeneratedMediaKind::Shared] = static_cast<uint64_t>(unarchiver.decodeInt64(QStringLiteral("sharedSize")));
        m_sizes[GeneratedMediaKind::Flow] = static_cast<uint64_t>(unarchiver.decodeInt64(QStringLiteral("flowSize")));
        m_events = events;
        // Whether the library was open earlier says nothing about now. The empty look makes the
        // next checkIfOpenInFCP() test the lock instead of trusting a former answer.
        m_isOpenInFCP = false;
        m_lockLook.clear();
    }
    // The unarchiver has to hold the item in a shared_ptr by now, or this throws.
    const std::shared_ptr<LibraryInstance> self = sharedLibrary();
    bool anyExports = false;
    for (const std::shared_ptr<EventInstance>& event : events) {
        event->setLibrary(self);
        // This flag has no key of its own in the archive; it is derived from the events, true as
        // soon as one of them has exports.
        anyExports = anyExports || event->hasExports();
    }
    {
        std::lock_guard lock(m_mutex);
        m_hasExports = anyExports;
    }
    // Comes last, once the sizes are loaded and the events know their library.
    updatePotentialGain();
}

} // namespace qy
