#include "volumes/unwatched_rota.h"

#include "platform/dispatch.h"
#include "volumes/volume_instance.h"

#include <QString>

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>

namespace qy {

namespace {

using TimePoint = std::chrono::steady_clock::time_point;
// The turns are numbered from 1; what was never looked at, at turn 0.
constexpr quint64 kNever = 0;

// The two parts of the budget.
enum Part : size_t { Watched, Others };

// Whether what was last looked at in turn `last` has its turn again in turn
// `now`, looked at every `interval` with turns taken every TurnInterval.
bool due(quint64 last, quint64 now, std::chrono::seconds interval)
{
    return last == kNever || now - last >= quint64(interval / UnwatchedRota::TurnInterval);
}

} // namespace

struct UnwatchedRota::State : std::enable_shared_from_this<State> {
    double share;
    Clock clock;
    size_t originalsPerLook;
    TimePoint earnedUntil {};
    bool started = false;
    std::array<qint64, 2> creditNs {};
    quint64 turn = kNever;
    // The turn in which each item's look last began; entries of items gone are dropped.
    struct Turn {
        std::weak_ptr<RootItem> item;
        quint64 last = kNever;
    };
    std::unordered_map<const RootItem*, Turn> turns;
    // A volume's looks: one at a time.
    struct Disk {
        std::weak_ptr<VolumeInstance> volume;
        bool looking = false;
        // The items whose watches came after their last whole comparison
        // began, those whose watches came last first; then the items due,
        // those looked at longest ago first, per part.
        std::deque<std::weak_ptr<RootItem>> fresh;
        std::array<std::deque<std::weak_ptr<RootItem>>, 2> queues;
        // The external originals go round in slices, in the order of their
        // identifiers: the last one looked at, the slice next, and when
        // each slice was last looked at.
        QString originalsAfter;
        size_t slice = 0;
        std::vector<quint64> slicesLooked;

        quint64 sliceLastLooked() const { return slice < slicesLooked.size() ? slicesLooked[slice] : kNever; }
    };
    std::unordered_map<const VolumeInstance*, Disk> disks;
    std::array<std::weak_ptr<RootItem>, 2> lastLooked;
    Figures figures;

    TimePoint now() const { return clock ? clock() : std::chrono::steady_clock::now(); }

    // What the watched libraries' part cannot keep goes to the others: where
    // nothing lies below the watches' reach their looks cost next to nothing,
    // and the libraries the watches leave out go round sooner. Both parts
    // keep at most what the whole budget may keep.
    void earn()
    {
        const TimePoint time = now();
        const double savedNs = share * double(std::chrono::nanoseconds(MaxSaved).count());
        const qint64 watchedMax = qint64(WatchedPart * savedNs);
        if (!started) {
            creditNs[Watched] = watchedMax;
            creditNs[Others] = qint64(savedNs) - watchedMax;
            started = true;
            earnedUntil = time;
            return;
        }
        const double elapsed = double(std::max<qint64>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(time - earnedUntil).count(), 0));
        const qint64 watched = creditNs[Watched] + qint64(share * WatchedPart * elapsed);
        creditNs[Watched] = std::min(watchedMax, watched);
        const qint64 others = creditNs[Others] + qint64(share * (1 - WatchedPart) * elapsed)
            + std::max<qint64>(watched - watchedMax, 0);
        creditNs[Others] = std::min(qint64(savedNs) - std::max<qint64>(creditNs[Watched], 0), others);
        earnedUntil = time;
    }

    void list(const std::vector<std::shared_ptr<VolumeInstance>>& volumes)
    {
        std::erase_if(turns, [](const auto& entry) { return entry.second.item.expired(); });
        std::erase_if(disks, [](const auto& entry) { return entry.second.volume.expired(); });
        for (const auto& volume : volumes) {
            if (!volume->online())
                continue;
            Disk& disk = disks[volume.get()];
            disk.volume = volume;
            std::array<std::vector<std::pair<quint64, std::shared_ptr<RootItem>>>, 2> due;
            std::vector<std::pair<quint64, std::shared_ptr<RootItem>>> fresh;
            for (const auto& item : volume->rootItems()) {
                if (!item->followsFileEvents())
                    continue;
                const auto found = turns.find(item.get());
                const quint64 last = found == turns.end() ? kNever : found->second.last;
                const quint64 watchTurn = volume->reportingWatchTurn(item->fullPath());
                const Part part = watchTurn != 0 ? Watched : Others;
                // A change made before its watches came shows only in a
                // whole comparison: now, not at its turn.
                if (watchTurn > item->lookedWholeSince())
                    fresh.emplace_back(watchTurn, item);
                else if (qy::due(last, turn, part == Watched ? WatchedCadence : LeastInterval))
                    due[part].emplace_back(last, item);
            }
            std::stable_sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            disk.fresh.clear();
            for (const auto& [watchTurn, item] : fresh)
                disk.fresh.push_back(item);
            for (const Part part : { Watched, Others }) {
                // Those looked at longest ago (or never) first, in the volume's order otherwise.
                std::stable_sort(due[part].begin(), due[part].end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                disk.queues[part].clear();
                for (const auto& [last, item] : due[part])
                    disk.queues[part].push_back(item);
            }
        }
    }

    void lookAtNext()
    {
        for (auto& [volume, disk] : disks)
            lookAtNext(disk);
    }

    // Starts the disk's next look: the libraries whose watches just came
    // first, as the watches ask, whatever the budget; then while the budget
    // lasts the libraries the watches follow whole, from their part; from
    // the other part, what was looked at longest ago among the other
    // libraries and the slice of external originals.
    void lookAtNext(Disk& disk)
    {
        const auto volume = disk.volume.lock();
        if (disk.looking || !volume || !volume->online())
            return;
        const auto next = [](std::deque<std::weak_ptr<RootItem>>& queue) {
            while (!queue.empty() && queue.front().expired())
                queue.pop_front();
            return queue.empty() ? nullptr : queue.front().lock();
        };
        if (const auto item = next(disk.fresh)) {
            disk.fresh.pop_front();
            ++figures.freshLooks;
            lookAt(disk, *volume, item, Watched, false);
            return;
        }
        if (creditNs[Watched] > 0) {
            if (const auto item = next(disk.queues[Watched])) {
                disk.queues[Watched].pop_front();
                lookAt(disk, *volume, item, Watched);
                return;
            }
        }
        if (creditNs[Others] <= 0)
            return;
        const auto item = next(disk.queues[Others]);
        const auto found = item ? turns.find(item.get()) : turns.end();
        const quint64 itemLast = found == turns.end() ? kNever : found->second.last;
        const quint64 sliceLast = disk.sliceLastLooked();
        if (qy::due(sliceLast, turn, LeastInterval) && (!item || sliceLast < itemLast) && volume->hasExternalOriginals()) {
            lookAtOriginals(disk, *volume);
        } else if (item) {
            disk.queues[Others].pop_front();
            lookAt(disk, *volume, item, Others);
        }
    }

    void lookAt(Disk& disk, VolumeInstance& volume, const std::shared_ptr<RootItem>& item, Part part, bool charged = true)
    {
        turns[item.get()] = Turn { item, turn };
        lastLooked[part] = item;
        disk.looking = true;
        ++figures.looks;
        volume.refreshUnwatched(*item, [weak = weak_from_this(), key = &volume, part, charged](qint64 processorNs) {
            platform::onMain([weak, key, part, charged, processorNs] {
                if (const auto self = weak.lock())
                    self->lookDone(key, part, processorNs, charged);
            });
        });
    }

    void lookAtOriginals(Disk& disk, VolumeInstance& volume)
    {
        if (disk.slicesLooked.size() <= disk.slice)
            disk.slicesLooked.resize(disk.slice + 1);
        disk.slicesLooked[disk.slice] = turn;
        disk.looking = true;
        ++figures.originalsLooks;
        volume.checkExternalOriginals(disk.originalsAfter, originalsPerLook,
            [weak = weak_from_this(), key = &volume](const QString& last, qint64 processorNs) {
                platform::onMain([weak, key, last, processorNs] {
                    if (const auto self = weak.lock())
                        self->originalsDone(key, last, processorNs);
                });
            });
    }

    void originalsDone(const VolumeInstance* key, const QString& last, qint64 processorNs)
    {
        if (const auto found = disks.find(key); found != disks.end()) {
            Disk& disk = found->second;
            disk.originalsAfter = last;
            if (last.isEmpty()) {
                // The round is over: the next begins with the first slice.
                disk.slicesLooked.resize(disk.slice + 1);
                disk.slice = 0;
                ++figures.originalsRounds;
            } else {
                ++disk.slice;
            }
        }
        lookDone(key, Others, processorNs);
    }

    void lookDone(const VolumeInstance* key, Part part, qint64 processorNs, bool charged = true)
    {
        if (charged)
            creditNs[part] -= processorNs;
        figures.processorNs += processorNs;
        const auto found = disks.find(key);
        if (found == disks.end())
            return;
        found->second.looking = false;
        lookAtNext(found->second);
    }
};

UnwatchedRota::UnwatchedRota(double share, Clock clock, size_t originalsPerLook) : m_state(std::make_shared<State>())
{
    m_state->share = share;
    m_state->clock = std::move(clock);
    m_state->originalsPerLook = std::max<size_t>(originalsPerLook, 1);
}

UnwatchedRota::~UnwatchedRota() = default;

void UnwatchedRota::takeTurns(const std::vector<std::shared_ptr<VolumeInstance>>& volumes)
{
    // The looks found what changed since the last turns: the watches go first
    // to the libraries changed or opened most recently.
    for (const auto& volume : volumes)
        volume->rebalanceWatches();
    m_state->earn();
    ++m_state->turn;
    m_state->list(volumes);
    m_state->lookAtNext();
}

bool UnwatchedRota::looking() const
{
    return std::ranges::any_of(m_state->disks, [](const auto& disk) { return disk.second.looking; });
}

std::shared_ptr<RootItem> UnwatchedRota::lastLooked(bool watchedWhole) const
{
    return m_state->lastLooked[watchedWhole ? Watched : Others].lock();
}

UnwatchedRota::Figures UnwatchedRota::figures() const
{
    return m_state->figures;
}

} // namespace qy
