#include "volumes/unwatched_rota.h"

#include "platform/dispatch.h"
#include "volumes/volume_instance.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace qy {

namespace {

struct Candidate {
    std::weak_ptr<VolumeInstance> volume;
    std::weak_ptr<RootItem> item;
    quint64 lastLook;
};

} // namespace

struct UnwatchedRota::State : std::enable_shared_from_this<State> {
    double share;
    Clock clock;
    std::chrono::steady_clock::time_point earnedUntil {};
    bool started = false;
    qint64 creditNs = 0;
    std::unordered_set<const VolumeInstance*> looking; // the volumes with a look under way
    quint64 lookSerial = 0;
    // When each item was last looked at (a serial); entries of items gone are dropped.
    struct Turn {
        std::weak_ptr<RootItem> item;
        quint64 lastLook = 0;
    };
    std::unordered_map<const RootItem*, Turn> turns;
    std::deque<Candidate> queue; // the items still to look at, in turn
    std::weak_ptr<RootItem> lastLooked;
    Figures figures;

    void earn()
    {
        const auto now = clock ? clock() : std::chrono::steady_clock::now();
        const qint64 maxSaved = qint64(share * double(std::chrono::nanoseconds(MaxSaved).count()));
        if (!started) {
            started = true;
            creditNs = maxSaved;
        } else {
            const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - earnedUntil).count();
            creditNs = std::min(maxSaved, creditNs + qint64(share * double(std::max<qint64>(elapsed, 0))));
        }
        earnedUntil = now;
    }

    void list(const std::vector<std::shared_ptr<VolumeInstance>>& volumes)
    {
        std::erase_if(turns, [](const auto& entry) { return entry.second.item.expired(); });
        std::vector<Candidate> candidates;
        for (const auto& volume : volumes) {
            if (!volume->online())
                continue;
            for (const auto& item : volume->rootItems()) {
                if (!item->followsFileEvents())
                    continue;
                const auto found = turns.find(item.get());
                candidates.push_back({ volume, item, found == turns.end() ? 0 : found->second.lastLook });
            }
        }
        // Those looked at longest ago (or never) first, in the volumes' order otherwise.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.lastLook < b.lastLook; });
        queue.assign(candidates.begin(), candidates.end());
    }

    // Starts the next looks while the budget lasts: one per volume at a
    // time, so that a disk that does not answer holds up only its own items.
    void lookAtNext()
    {
        for (auto next = queue.begin(); next != queue.end() && creditNs > 0;) {
            const auto volume = next->volume.lock();
            const auto item = next->item.lock();
            if (!volume || !item || !volume->online()) {
                next = queue.erase(next);
                continue;
            }
            if (looking.contains(volume.get())) {
                ++next;
                continue;
            }
            next = queue.erase(next);
            turns[item.get()] = Turn { item, ++lookSerial };
            lastLooked = item;
            looking.insert(volume.get());
            volume->refreshUnwatched(*item, [weak = weak_from_this(), disk = volume.get()](qint64 processorNs) {
                platform::onMain([weak, disk, processorNs] {
                    if (const auto self = weak.lock())
                        self->lookDone(disk, processorNs);
                });
            });
            // The look may have ended at once (nothing to look at).
            next = queue.begin();
        }
    }

    void lookDone(const VolumeInstance* volume, qint64 processorNs)
    {
        looking.erase(volume);
        creditNs -= processorNs;
        ++figures.looks;
        figures.processorNs += processorNs;
        lookAtNext();
    }
};

UnwatchedRota::UnwatchedRota(double share, Clock clock) : m_state(std::make_shared<State>())
{
    m_state->share = share;
    m_state->clock = std::move(clock);
}

UnwatchedRota::~UnwatchedRota() = default;

void UnwatchedRota::takeTurns(const std::vector<std::shared_ptr<VolumeInstance>>& volumes)
{
    // The looks found what changed since the last turns: the watches go first
    // to the libraries changed or opened most recently.
    for (const auto& volume : volumes)
        volume->rebalanceWatches();
    m_state->earn();
    m_state->list(volumes);
    m_state->lookAtNext();
}

bool UnwatchedRota::looking() const
{
    return !m_state->looking.empty();
}

std::shared_ptr<RootItem> UnwatchedRota::lastLooked() const
{
    return m_state->lastLooked.lock();
}

UnwatchedRota::Figures UnwatchedRota::figures() const
{
    return m_state->figures;
}

} // namespace qy
