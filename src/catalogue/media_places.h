#pragma once

#include <QString>

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace qy {

namespace platform {
class OperationQueue;
}

class Catalogue;
class EventInstance;
class PhysicalExternalFile;
class Volume;
class VolumeInstance;

// Keeps the media that libraries reach through links (external originals,
// files in media folders) on the disk each lies on, as disks come and go. A
// look reads every media link of the catalogued libraries again, off the
// main thread: an event whose media no longer lies where the catalogue holds
// it (a disk mounted or unmounted since took its path, its link leads
// elsewhere or nowhere, it is no media file) is scanned again, which places
// it anew, and the catalogue looks again shortly after, until every place
// holds. A volume that media left and that then holds nothing (no bundle,
// media or source folder) leaves the catalogue.
//
// Libraries on network and FUSE disks are left as they are: a share that
// stopped answering would hold the look.
//
// Owned by the catalogue; main thread, the looks on a queue of their own.
class MediaPlaces {
public:
    explicit MediaPlaces(Catalogue& catalogue);
    // Cancels the look under way and waits for it: it uses the catalogue.
    ~MediaPlaces();
    MediaPlaces(const MediaPlaces&) = delete;
    MediaPlaces& operator=(const MediaPlaces&) = delete;

    // Looks again soon; requests made meanwhile are one look. Any thread.
    void lookAgain();
    // Looks done so far (tests).
    int looksDone() const { return m_looksDone; }

    // Looks again this long after a request, so that the mounts and volumes
    // that changed together are seen together.
    static constexpr int DelayMs = 300;
    // While events scanned again still hold media out of place, the next look
    // comes this long after one, up to this many times in a row.
    static constexpr int SettleDelayMs = 1500;
    static constexpr int SettleLooks = 8;

private:
    struct Outcome {
        std::vector<std::shared_ptr<EventInstance>> unsettled;
        std::vector<std::weak_ptr<Volume>> left; // the volumes unsettled media lies on
    };
    void schedule(int delayMs);
    Outcome look(const std::function<bool()>& cancelled) const;
    // Whether the media file the link leads to lies where the catalogue has it.
    bool isInPlace(const QString& link, const PhysicalExternalFile& file, const Volume& holder) const;
    // Main thread.
    void looked(const Outcome& outcome);
    void dropEmptiedVolumes();

    Catalogue& m_catalogue;
    std::unique_ptr<platform::OperationQueue> m_queue;
    quint64 m_mountObserver = 0;
    std::atomic<bool> m_requested = false;
    std::atomic<int> m_looksDone = 0;
    int m_settleLooks = 0; // main thread
    std::vector<std::weak_ptr<Volume>> m_left; // main thread
};

} // namespace qy
