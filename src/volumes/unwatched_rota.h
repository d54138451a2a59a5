#pragma once

#include "model/root_item.h"

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace qy {

class VolumeInstance;

// The looks for what the volumes' watches do not report, taken in turn
// within a budget of processor time. Each library is compared with its disk
// (whole where the watches leave it out, else below the folders they reach),
// those looked at longest ago first, one look at a time, while the processor
// time the looks took stays within a share of one core on average. Where the
// comparison costs more than the budget of a minute, the libraries take
// several minutes to go round: the delay before a change in an unwatched
// part shows grows with the entries there to compare, and the processor time
// stays the same. Main thread only.
class UnwatchedRota {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // A fortieth of one core on average: 1.5 processor seconds a minute.
    static constexpr double DefaultShare = 0.025;
    // Budget that goes unused is kept for at most this long.
    static constexpr std::chrono::seconds MaxSaved { 60 };

    explicit UnwatchedRota(double share = DefaultShare, Clock clock = {});
    ~UnwatchedRota();
    UnwatchedRota(const UnwatchedRota&) = delete;
    UnwatchedRota& operator=(const UnwatchedRota&) = delete;

    // Adds the budget earned since the last call and looks at the items of
    // the volumes in turn, one after the other on their disk queues, while
    // it lasts; called again, it goes on from where the last call stopped.
    void takeTurns(const std::vector<std::shared_ptr<VolumeInstance>>& volumes);
    // Whether a look runs now.
    bool looking() const;

    struct Figures {
        quint64 looks = 0;
        qint64 processorNs = 0; // that the looks took
    };
    Figures figures() const;
    // The item whose look began last: the last to have its turn again.
    std::shared_ptr<RootItem> lastLooked() const;

private:
    struct State;
    std::shared_ptr<State> m_state; // shared with the looks under way
};

} // namespace qy
