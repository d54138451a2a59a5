/*
 * Checks that the media behind event links still lies where the catalogue holds it. A mount change
 * leads through lookAgain() and schedule() to look() on the queue, whose Outcome goes back to
 * looked() on the main thread. looked() asks for rescans and schedules another look while media is
 * out of place; once all is settled, or the looks are used up, dropEmptiedVolumes() runs. Each
 * delayed step locks a weak pointer to the catalogue before it touches this object, because the
 * catalogue owns it and may be gone by then.
 */
#include "catalogue/media_places.h"

#include "catalogue/catalogue.h"
#include "logging/log.h"
#include "model/bundle_layout.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/external_media_group_instance.h"
#include "model/library_instance.h"
#include "model/physical_external_file.h"
#include "model/physical_group.h"
#include "model/physical_originals_group.h"
#include "model/placeholder_instance.h"
#include "model/volume_physical_media.h"
#include "platform/dispatch.h"
#include "platform/mount_table.h"
#include "platform/operation_queue.h"
#include "platform/path_bytes.h"
#include "platform/real_path.h"
#include "volumes/mount_events.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"

#include <algorithm>
#include <typeinfo>

namespace qy {

namespace {

// The folder inside an event that holds the links of this media type; look() builds the link paths
// from it.
QString folderOfLinks(ExternalFileType type)
{
    switch (type) {
    case ExternalFileType::Original:
        return BundleLayout::OriginalMedia;
    case ExternalFileType::HQ:
        return BundleLayout::TranscodedHighQualityMedia;
    case ExternalFileType::Proxy:
        return BundleLayout::TranscodedProxyMedia;
    }
    return {};
}

// A volume that holds no bundle, no media and no source folder of the
// user's: only rows made of what it held, and its root source.
bool holdsNothing(const std::shared_ptr<VolumeInstance>& volume)
{
    // Any item other than an external media group or a placeholder keeps the volume, whether or
    // not it is a library.
    for (const auto& item : volume->rootItems()) {
        if (!dynamic_cast<const ExternalMediaGroupInstance*>(item.get())
            && !dynamic_cast<const PlaceholderInstance*>(item.get()))
            return false;
    }
    // A source at the mount point itself does not count; one on a folder below it does.
    for (const auto& source : volume->sources()) {
        const auto folder = std::dynamic_pointer_cast<SourceInstance>(source);
        if (folder && !folder->mountPointIsRoot())
            return false;
    }
    const auto media = VolumePhysicalMedia::of(volume);
    return media->physicalMediaFolders().empty() && media->externalMediaGroup()->physicalFiles().empty();
}

} // namespace

MediaPlaces::MediaPlaces(Catalogue& catalogue)
    : m_catalogue(catalogue)
    , m_queue(std::make_unique<platform::OperationQueue>(QStringLiteral("Media places")))
{
    MountEvents::Observer observer;
    observer.changed = [this] { lookAgain(); };
    m_mountObserver = MountEvents::shared().addObserver(std::move(observer));
}

MediaPlaces::~MediaPlaces()
{
    // The observer goes first, so that no mount change can ask for a look while the queue is being
    // torn down.
    MountEvents::shared().removeObserver(m_mountObserver);
    m_queue.reset();
}

void MediaPlaces::lookAgain()
{
    // exchange() sets the flag and tells its former value in one step, so of several threads
    // asking at once just one starts the delay.
    if (m_requested.exchange(true))
        return;
    schedule(DelayMs);
}

void MediaPlaces::schedule(int delayMs)
{
    std::weak_ptr<Catalogue> weak = m_catalogue.weak_from_this();
    platform::onMainAfter(delayMs, [weak, this] {
        const auto self = weak.lock();
        if (!self)
            return;
        // Cleared before the look starts, not after it: a change that arrives during the look may
        // concern something already read and must bring another look.
        m_requested = false;
        m_queue->addOperation([weak, this](platform::Operation& operation) {
            // The locked pointer keeps the catalogue alive until look() has returned.
            const auto self = weak.lock();
            if (!self)
                return;
            auto outcome = std::make_shared<Outcome>(look([&] { return operation.isCancelled(); }));
            platform::onMain([weak, this, outcome] {
                if (const auto self = weak.lock())
                    looked(*outcome);
            });
        });
    });
}

MediaPlaces::Outcome MediaPlaces::look(const std::function<bool()>& cancelled) const
{
    Outcome outcome;
    const platform::MountTable::Pin pin; // one look at the mount table for all
    const auto table = platform::MountTable::current();
    static constexpr ExternalFileType kTypes[]
        = { ExternalFileType::Original, ExternalFileType::HQ, ExternalFileType::Proxy };
    for (const auto& volume : m_catalogue.volumes()) {
        if (!volume->online())
            continue;
        // The entry belongs to `table`, which has to outlive it. A volume with no entry is passed
        // over like the network and FUSE ones.
        const platform::MountEntry* mount = table->entryForMountPoint(volume->mountPoint());
        if (!mount || mount->network || mount->fsType.startsWith(QLatin1String("fuse")))
            continue;
        for (const auto& item : volume->rootItems()) {
            // Just the exact class: types derived from it are skipped, and the cast below is sure
            // to fit.
            if (typeid(*item) != typeid(LibraryInstance))
                continue;
            for (const auto& event : std::static_pointer_cast<LibraryInstance>(item)->events()) {
                // A cancelled look gives back an empty outcome rather than the part gathered so
                // far.
                if (cancelled())
                    return {};
                const QString path = event->fullPath();
                if (path.isEmpty())
                    continue;
                const QString canonical = platform::canonicalPath(path);
                const QString folder = canonical.isEmpty() ? path : canonical;
                bool unsettled = false;
                // The loops go on after the first misplaced file, since every volume holding such
                // media has to reach `left`, not just the first.
                for (const ExternalFileType type : kTypes) {
                    const QString links = folder + QLatin1Char('/') + folderOfLinks(type) + QLatin1Char('/');
                    for (const auto& reference : event->externalMedia().references(type)) {
                        const auto file = reference->physicalFile();
                        const auto group = file ? file->physicalGroup() : nullptr;
                        const auto holder = group ? group->volume() : nullptr;
                        // Without a file, group or volume there is no place to confirm, so the
                        // event counts as unsettled, though no volume is noted for it.
                        if (holder && isInPlace(links + reference->internalLeafName(), *file, *holder))
                            continue;
                        unsettled = true;
                        if (holder)
                            outcome.left.push_back(holder);
                    }
                }
                if (unsettled)
                    outcome.unsettled.push_back(event);
            }
        }
    }
    return outcome;
}

// All the tests must hold: the link has a target, its real path is the one the catalogue holds,
// and the catalogue assigns that path to the same volume. A link now leading to "/mnt/b/clip.mov"
// while the file is held as "/mnt/a/clip.mov" fails the second.
bool MediaPlaces::isInPlace(const QString& link, const PhysicalExternalFile& file, const Volume& holder) const
{
    const QString target = platform::linkTarget(link);
    if (target.isEmpty())
        return false;
    const QString real = platform::realPath(target);
    if (file.fullPath() != real)
        return false;
    // A path that does not exist passes here, so media that is merely absent is not out of place;
    // a folder or other special file at that path is.
    if (platform::pathExists(real) && !platform::isRegularFile(real))
        return false;
    return m_catalogue.placesOn(real, holder);
}

void MediaPlaces::looked(const Outcome& outcome)
{
    ++m_looksDone;
    // Gathered over several looks: the volumes are judged only after the rescans have had their
    // chance to move the media away.
    m_left.insert(m_left.end(), outcome.left.begin(), outcome.left.end());
    if (!outcome.unsettled.empty()) {
        LGLogInfo("%@ events hold media no longer where the catalogue has it: they are scanned again",
            QString::number(outcome.unsettled.size()));
        for (const auto& event : outcome.unsettled)
            EventExternalMedia::requestRescan(event, 0, true);
        // With SettleLooks at 8, the first eight unsettled looks in a row each schedule another;
        // the ninth gives up and falls through to the reset. A settled look resets the count as
        // well.
        if (++m_settleLooks <= SettleLooks) {
            schedule(SettleDelayMs);
            return;
        }
        LGLogInfo("Media still not where the catalogue has it after %@ looks: left for the next change",
            QString::number(SettleLooks));
    }
    m_settleLooks = 0;
    dropEmptiedVolumes();
}

void MediaPlaces::dropEmptiedVolumes()
{
    std::vector<std::shared_ptr<VolumeInstance>> emptied;
    // Taking the list leaves m_left empty for the next round. A volume appears once per misplaced
    // reference, hence the search for duplicates, and one that is gone by now fails to lock and is
    // skipped.
    for (const auto& weak : std::exchange(m_left, {})) {
        const auto volume = std::dynamic_pointer_cast<VolumeInstance>(weak.lock());
        if (volume && std::find(emptied.begin(), emptied.end(), volume) == emptied.end() && holdsNothing(volume))
            emptied.push_back(volume);
    }
    // Being noted in m_left is not enough: only volumes found empty just now get here.
    for (const auto& volume : emptied)
        m_catalogue.dropVolume(volume);
}

} // namespace qy
