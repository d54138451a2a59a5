#pragma once

#include "model/root_item.h"

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace qy {

class VolumeInstance;

// The looks for what the volumes' watches do not report, taken in turns
// (every 30 seconds, the window's periodic refresh) within a budget of
// processor time, one look per disk at a time:
// - a library the watches follow whole is compared with its disk below the
//   folders they reach (folders inside render items or inside the
//   originals' folder, where Final Cut Pro's own libraries keep little)
//   every third turn, so that a change there shows within 2 minutes, from
//   one part of the budget;
// - a library they leave out, whole or in part, or on a disk others may
//   write behind the watches' back (a share, a FUSE file system), is
//   compared whole, and the volume's external originals (the files outside
//   the bundles the events link to) are looked at a slice at a time, from
//   the rest of it: what was looked at longest ago first, nothing more often
//   than every other turn;
// - a library whose watches came after its last whole comparison began
//   (after a start, where the first measure ran before them; when the
//   watches are handed to it, or set up again after events were lost) is
//   compared whole at the next turn, ahead of the others and outside the
//   budget, as the watches ask: a change made before they came went
//   unreported. It happens once per coming of the watches.
// Each part is a share of one core on average, charged with the processor
// time its looks took; what the watched libraries' part cannot keep goes to
// the rest. Where the comparisons cost more than a part earns, they take
// longer to go round: the delay before such a change shows grows with the
// entries there to compare, and the processor time stays the same.
// Main thread only.
class UnwatchedRota {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // An eightieth of one core on average: 0.75 processor seconds a minute.
    // With what the looks set going beside them (handing them to the disk
    // queues and back, the watches' ranking), an idle minute at a thousand
    // libraries of 2,500 entries stays within a tenth of one status walk of
    // every entry on a quiet machine, as it would not at twice that share.
    static constexpr double DefaultShare = 0.0125;
    // The part of it for the libraries the watches follow whole.
    static constexpr double WatchedPart = 0.4;
    // Budget that goes unused is kept for at most this long.
    static constexpr std::chrono::seconds MaxSaved { 60 };
    // How often the turns are taken (the window's periodic refresh); the
    // intervals below are counted in turns.
    static constexpr std::chrono::seconds TurnInterval { 30 };
    // How often a library the watches follow whole is looked at.
    static constexpr std::chrono::seconds WatchedCadence { 90 };
    // Nothing else is looked at more often.
    static constexpr std::chrono::seconds LeastInterval { 60 };
    // External originals looked at in one look.
    static constexpr size_t OriginalsPerLook = 1000;

    explicit UnwatchedRota(double share = DefaultShare, Clock clock = {}, size_t originalsPerLook = OriginalsPerLook);
    ~UnwatchedRota();
    UnwatchedRota(const UnwatchedRota&) = delete;
    UnwatchedRota& operator=(const UnwatchedRota&) = delete;

    // Takes a turn: adds the budget earned since the last one (by the clock)
    // and starts the looks that are due, those looked at longest ago first,
    // one after the other on their disk queues, while it lasts; the looks
    // left when it runs out wait for the next turns.
    void takeTurns(const std::vector<std::shared_ptr<VolumeInstance>>& volumes);
    // Whether a look runs now.
    bool looking() const;

    struct Figures {
        quint64 looks = 0;       // at libraries
        quint64 freshLooks = 0;  // of those, at libraries whose watches had just come
        quint64 originalsLooks = 0;
        quint64 originalsRounds = 0; // every external original of a volume looked at once
        qint64 processorNs = 0;  // that the looks took
    };
    Figures figures() const;
    // Of the libraries the watches follow whole, or of the others, the one
    // whose look began last: the last to have its turn again.
    std::shared_ptr<RootItem> lastLooked(bool watchedWhole) const;

private:
    struct State;
    std::shared_ptr<State> m_state; // shared with the looks under way
};

} // namespace qy
