#pragma once

#include "model/folder_measure.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace qy {

class EventInstance;

// Measures event folders: the event's total size, the five kinds of generated
// media, the originals stored inside it, the optimized files whose original
// is not inside it (their records, see below), and the media it reaches
// through symbolic links (external file references). Full scans run on the
// volume's disk queue as reads: scans of different events side by side where
// the disk allows it, never beside the queue's other work and never two of
// one event at once; a burst of requests
// is thinned out, the newest request always runs.
//
// Optimized-media records ("hqMediaWithoutInternalOriginal") are keyed by the
// file name without extension; when two optimized files share that name
// (e.g. "A.mov" and "A.mxf") each keeps its own record under its whole file
// name, so that neither is forgotten.
class EventScanner {
public:
    // A scan superseded by a later request is dropped while the last scan of
    // the event began less than this long ago.
    static constexpr double kThinningSeconds = 3.0;

    // Asks the event to scan itself. Nothing while its volume is offline. A
    // quick request re-evaluates the external media and the can-delete flags
    // at once; a full one measures the folder on the volume's disk queue,
    // after the delay (handed over from the main thread), or inline when the
    // volume has no queue.
    static void scanEventAfter(const std::shared_ptr<EventInstance>& event, double seconds, bool fullScan);

    // Whether the event's folder differs from what its sizes were measured
    // from, by a walk of the given reach (a whole one where the unwatched
    // signature is not known); true when that is not known either. A whole
    // walk that finds it the same notes its unwatched signature and brings
    // the projects online where coming online deferred them. A folder that
    // cannot be read counts as unchanged: there is nothing to measure.
    static bool changedSinceMeasured(const std::shared_ptr<EventInstance>& event, FolderMeasure::Reach reach);

    // Makes scanEventAfter() the way external references ask for rescans.
    static void install();

    // The count of full requests made for the event so far.
    static uint32_t scanReference(const EventInstance& event);

    // The clock read for the thinning (tests replace it; null restores the system clock).
    using Clock = std::function<QDateTime()>;
    static void setClock(Clock clock);

    // The scan body for one request: measures and stores, then tells the
    // library. Public for the disk queue's block and for tests.
    static void runScan(const std::shared_ptr<EventInstance>& event, uint32_t reference);

private:
    static QDateTime now();
};

} // namespace qy
