/*
 * Turns dropped files, given paths and check box clicks into changes of the catalogue, then
 * signals them. Dropped URLs become clean local paths; addPaths resolves links and hands a bundle
 * name to addLibrary and a plain folder to addSource. Adding and removing save the catalogue
 * before they ask for the outline, so a listener that rebuilds at once finds the change made.
 * Changes of sources ask for an immediate rebuild, a library for a coalesced one. Turning sources
 * on or off signals without saving here.
 */
#include "window/sources_controller.h"

#include "catalogue/catalogue.h"
#include "logging/log.h"
#include "model/mount_path.h"
#include "platform/path_bytes.h"
#include "platform/real_path.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <set>

namespace qy {

namespace {

constexpr int64_t kFirstSourceOrder = -2;
constexpr int64_t kLastSourceOrder = -3;

// Goes by the name alone, case-sensitive and without looking at the disk. A trailing "/" defeats
// it, so callers pass paths already cleaned.
bool isBundle(const QString& path)
{
    return path.endsWith(QLatin1String(".fcpbundle")) || path.endsWith(QLatin1String(".fcpcache"));
}

QStringList droppedPaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        // The URL's bytes, not its UTF-8 reading: a dropped name need not be UTF-8.
        if (url.isLocalFile())
            paths << QDir::cleanPath(platform::pathFromUrl(url));
    }
    return paths;
}

bool isFolderForSource(const QString& path)
{
    return platform::isFolder(path) && !SourcesController::isPackage(path);
}

// The size test keeps the root: "/" stays "/", while "Films//" becomes "Films".
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

SourcesController::SourcesController(std::shared_ptr<Catalogue> catalogue, QObject* parent)
    : QObject(parent), m_catalogue(std::move(catalogue))
{
}

// Unlike isBundle this needs an existing folder and ignores case, so "Old.FCPBUNDLE" counts when
// it is a folder.
bool SourcesController::isPackage(const QString& path)
{
    static const QStringList packages { "fcpbundle", "fcpcache", "fcpevent", "fcpproject", "app", "bundle",
        "framework", "plugin", "photoslibrary", "imovielibrary", "logicx", "band", "aplibrary" };
    return platform::isFolder(path) && packages.contains(QFileInfo(path).suffix(), Qt::CaseInsensitive);
}

SourcesController::AddResult SourcesController::addSource(const QString& folderPath)
{
    if (!platform::isFolder(folderPath))
        return AddResult::NotAFolder;
    // QFileInfo finds no suffix in a path ending with "/", so "A.fcpbundle/" passes isPackage and
    // is caught by the second test.
    if (isPackage(folderPath) || isBundle(withoutTrailingSlash(folderPath)))
        return AddResult::Package;
    const QString canonical = platform::realPath(folderPath);
    const auto volume = m_catalogue->createOrReturnVolumeForPath(canonical);
    if (!volume)
        return AddResult::NotAFolder;
    // Both sides are made canonical before the mount point is taken off; a link in either one
    // would make a folder of the volume look foreign to it.
    const QString mountPoint = platform::canonicalPath(volume->mountPoint());
    const std::optional<QString> below = MountPath::relativeToMountPoint(canonical, mountPoint);
    if (!below) {
        LGLogError("Folder '%@' is not on the volume mounted at '%@'", canonical, mountPoint);
        return AddResult::NotAFolder;
    }

    const bool wholeVolume = canonical == mountPoint;
    for (const auto& existing : volume->sources()) {
        const auto source = std::dynamic_pointer_cast<SourceInstance>(existing);
        if (!source)
            continue;
        // Stored paths may end with "/", the new one does not: "Films/" is compared as "Films".
        // The volume kind goes along because how names compare is left to samePath.
        const bool same = wholeVolume ? source->mountPointIsRoot()
                                      : Catalogue::samePath(volume->volumeKind(),
                                          withoutTrailingSlash(source->pathFromMountPoint()), *below);
        if (same)
            return AddResult::AlreadyASource;
    }

    if (wholeVolume) {
        m_catalogue->createRootSourceForVolume(volume, true);
    } else {
        // Folders of other volumes are kept with a trailing "/"; the start-up
        // disk keeps the whole path.
        const bool startupDisk = mountPoint == QLatin1String("/");
        auto source = SourceInstance::create(volume, startupDisk ? *below : *below + QLatin1Char('/'));
        // Set before the source joins the volume, so that renumberSourcePositions already finds
        // this order on it.
        source->setUserSortOrder(kLastSourceOrder);
        volume->addSource(source);
        m_catalogue->renumberSourcePositions();
    }
    LGLogInfo("Added source '%@'", canonical);
    m_catalogue->saveLibraries();
    emit sourcesPaneWanted();
    emit outlineRefreshWanted(true);
    return AddResult::Added;
}

// A null item leaves early, with nothing saved or signalled. An item the catalogue already had is
// announced like a new one unless the caller passes Given::Moved.
std::shared_ptr<RootItem> SourcesController::addLibrary(const QString& bundlePath, Given given)
{
    auto item = m_catalogue->createOrReturnItemAtPath(QDir::cleanPath(bundlePath), true);
    if (!item)
        return nullptr;
    m_catalogue->saveLibraries();
    // Recent files name the library where it is, not the link that reached it.
    if (given == Given::New)
        emit libraryAdded(item->fullPath());
    emit outlineRefreshWanted(false);
    return item;
}

// Judges the paths as given, before links are resolved. A link "Films" to a library passes as a
// folder here, and addPaths then adds the library it leads to.
bool SourcesController::acceptsDrop(const QMimeData* data)
{
    const QStringList paths = droppedPaths(data);
    return std::any_of(
        paths.begin(), paths.end(), [](const QString& path) { return isBundle(path) || isFolderForSource(path); });
}

int SourcesController::performDrop(const QMimeData* data) { return addPaths(droppedPaths(data)); }

// Counts successes, not paths: a folder that is already a source adds 0, so giving the same new
// folder twice answers 1.
int SourcesController::addPaths(const QStringList& paths)
{
    int taken = 0;
    for (const QString& given : paths) {
        // What a link given leads to is what is added.
        const QString path = platform::realPath(given);
        if (isBundle(path))
            taken += addLibrary(path) ? 1 : 0;
        else if (isFolderForSource(path))
            taken += addSource(path) == AddResult::Added ? 1 : 0;
    }
    if (taken > 0)
        m_catalogue->saveLibraries();
    return taken;
}

void SourcesController::removeSources(const std::vector<std::shared_ptr<SourceInstance>>& sources)
{
    // A set, so a volume losing two sources is cleaned up once. That happens after the loop, when
    // all the given sources have gone and none of them can still hold on to a library.
    std::set<std::shared_ptr<VolumeInstance>> volumes;
    for (const auto& source : sources) {
        const auto volume = source->volume();
        if (!volume)
            continue;
        LGLogInfo("Removing source '%@'", source->path());
        volume->removeSource(source);
        if (source->mountPointIsRoot())
            volume->setRootSourceRemoved(true);
        volumes.insert(volume);
    }
    m_catalogue->renumberSourcePositions();
    for (const auto& volume : volumes)
        volume->removeOrphanedExternals();
    m_catalogue->saveLibraries();
    emit outlineRefreshWanted(true);
}

void SourcesController::setSourceActive(const std::shared_ptr<SourceInstance>& source, bool checked,
    Qt::KeyboardModifiers modifiers, const std::vector<std::shared_ptr<SourceInstance>>& all)
{
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier)) {
        // Read before the loop changes anything. With A and B on and C off, Alt on A leaves A
        // alone on; Alt on A again finds no other on and turns on all three. The new check state
        // plays no part here.
        const bool othersActive = std::any_of(all.begin(), all.end(),
            [&](const auto& other) { return other != source && other->active(); });
        for (const auto& other : all)
            other->setActive(!othersActive || other == source);
        // Covers a source that is not in the list passed as all, which the loop does not reach.
        source->setActive(true);
    } else if (modifiers & Qt::ControlModifier) {
        for (const auto& other : all)
            other->setActive(checked);
    } else {
        source->setActive(checked);
    }
    emit activationChanged();
    emit outlineRefreshWanted(true);
}

} // namespace qy
