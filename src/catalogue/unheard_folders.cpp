/*
 * Polls folders for changes by comparing their dates with the last ones seen, on a budget that is
 * a share of the time passed. A timer calls takeTurn() on State, which earns credit, hands the
 * next stretch of the round to a background thread and gets the stamps back on the main thread in
 * looked(). There the cost is taken off the credit, the cursor moves on and the folders that
 * differ are reported. One batch runs at a time, and entries keep their positions meanwhile,
 * because the results refer to them by index.
 */
#include "catalogue/unheard_folders.h"

#include "platform/dispatch.h"
#include "platform/path_bytes.h"
#include "platform/processor_time.h"

#include <QHash>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace qy {

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// Looks taken between two readings of the processor time.
constexpr size_t kLooksPerReading = 16;
// Looks handed to a turn at least, whatever the cost of the last ones.
constexpr size_t kLeastLooks = 64;

} // namespace

// Held by a shared_ptr so that a batch can carry a weak reference: once the owner is gone the lock
// fails and the results are dropped.
struct UnheardFolders::State : std::enable_shared_from_this<State> {
    Changed changed;
    double share = DefaultShare;
    Clock clock;
    QTimer timer;

    struct Entry {
        QString folder;
        Stamp stamp {};
        // While this is false there is no stamp to compare with, and the next look reports the
        // folder whatever its dates.
        bool stamped = false;
        bool gone = false;
    };
    // In the order they are looked at; removed ones are marked gone, and
    // dropped between turns once they are most of them.
    std::vector<Entry> entries;
    QHash<QString, size_t> index;
    size_t goneEntries = 0;
    size_t cursor = 0; // the next to look at in the round

    bool looking = false;
    bool started = false;
    // Processor time that may still be spent. It falls below zero when a batch costs more than its
    // budget, and turns are then skipped until it is earned back.
    qint64 creditNs = 0;
    TimePoint earnedUntil {};
    double nsPerLook = 0;
    TimePoint roundStarted {};
    bool roundUnderWay = false;
    Figures figures;

    TimePoint now() const { return clock ? clock() : std::chrono::steady_clock::now(); }

    qsizetype live() const { return qsizetype(entries.size() - goneEntries); }

    void earn()
    {
        const TimePoint time = now();
        const qint64 mostNs = qint64(share * double(std::chrono::nanoseconds(MaxSaved).count()));
        if (!started) {
            started = true;
            creditNs = qint64(share * double(std::chrono::nanoseconds(std::chrono::milliseconds(TurnMs)).count()));
        } else {
            // With a share of 0.01, 2 s since the last call earn 20 ms. The total stops at the
            // share of MaxSaved, so a long pause does not end in one long burst, and a clock that
            // went backwards earns nothing.
            const qint64 elapsed = std::max<qint64>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(time - earnedUntil).count(), 0);
            creditNs = std::min(mostNs, creditNs + qint64(share * double(elapsed)));
        }
        earnedUntil = time;
    }

    void compact()
    {
        // Of 10 entries, 5 gone ones are left in place and 6 are dropped, so the copying is spread
        // over many removals.
        if (goneEntries * 2 <= entries.size())
            return;
        std::vector<Entry> kept;
        kept.reserve(entries.size() - goneEntries);
        size_t cursorAfter = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].gone)
                continue;
            // The cursor becomes the number of kept entries before it, so it still points at the
            // same next folder.
            if (i < cursor)
                ++cursorAfter;
            index[entries[i].folder] = kept.size();
            kept.push_back(std::move(entries[i]));
        }
        entries = std::move(kept);
        goneEntries = 0;
        cursor = cursorAfter;
    }

    void takeTurn()
    {
        if (looking || live() == 0)
            return;
        earn();
        if (creditNs <= 0)
            return;
        // Positions may change here because no batch is out that refers to them.
        compact();
        if (cursor >= entries.size())
            cursor = 0;
        if (!roundUnderWay) {
            roundUnderWay = true;
            roundStarted = now();
        }
        // What the credit pays for, by the cost of the last looks, and some more.
        size_t count = entries.size() - cursor;
        // With 3 ms of credit and 20000 ns a look, this hands over 225 folders. Before any cost is
        // measured, the whole rest of the round is handed over and the budget ends the batch.
        if (nsPerLook > 0)
            count = std::min(count, std::max(kLeastLooks, size_t(1.5 * double(creditNs) / nsPerLook)));
        std::vector<std::pair<size_t, QString>> looks;
        looks.reserve(count);
        for (size_t i = cursor; i < cursor + count; ++i) {
            if (!entries[i].gone)
                looks.emplace_back(i, entries[i].folder);
        }
        if (looks.empty()) {
            // Only removed folders were left in this round.
            endRound(entries.size());
            return;
        }
        looking = true;
        // The last position covered, gone entries included, so it can lie past the last folder in
        // looks.
        const size_t last = cursor + count - 1;
        platform::onBackground([looks = std::move(looks), budget = creditNs, last, weak = weak_from_this()] {
            const qint64 start = platform::threadProcessorNs();
            std::vector<Stamp> stamps;
            stamps.reserve(looks.size());
            for (const auto& [entry, path] : looks) {
                stamps.push_back(stampOf(platform::pathBytes(path)));
                // The processor time is read only after every 16 looks to keep that cost low, so a
                // batch can overrun its budget a little.
                if (stamps.size() % kLooksPerReading == 0 && platform::threadProcessorNs() - start >= budget)
                    break;
            }
            const qint64 processorNs = platform::threadProcessorNs() - start;
            platform::onMain([weak, looks, stamps = std::move(stamps), processorNs, last] {
                if (const auto self = weak.lock())
                    self->looked(looks, stamps, processorNs, last);
            });
        });
    }

    void looked(const std::vector<std::pair<size_t, QString>>& looks, const std::vector<Stamp>& stamps,
        qint64 processorNs, size_t last)
    {
        looking = false;
        creditNs -= processorNs;
        figures.processorNs += processorNs;
        figures.looks += stamps.size();
        nsPerLook = double(processorNs) / double(std::max<size_t>(stamps.size(), 1));
        QStringList moved;
        for (size_t k = 0; k < stamps.size(); ++k) {
            Entry& entry = entries[looks[k].first];
            // Removed while the batch was running.
            if (entry.gone)
                continue;
            if (!entry.stamped || !entry.stamp.sameDates(stamps[k]))
                moved.append(entry.folder);
            entry.stamp = stamps[k];
            // A folder changed within the last second could change again and keep the same dates,
            // so its stamp does not count and the next look reports it once more.
            entry.stamped = !stamps[k].recent;
            figures.lastLooked = entry.folder;
        }
        // Every folder handed over was looked at: the round goes on after the last.
        endRound(stamps.size() == looks.size() ? last + 1 : looks[stamps.size()].first);
        // Called last, with the cursor and entries up to date, as the handler may add or remove
        // folders.
        if (!moved.isEmpty() && changed)
            changed(moved);
    }

    void endRound(size_t next)
    {
        cursor = next;
        if (cursor < entries.size())
            return;
        cursor = 0;
        roundUnderWay = false;
        ++figures.rounds;
        figures.lastRound = std::chrono::duration_cast<std::chrono::milliseconds>(now() - roundStarted);
    }
};

UnheardFolders::UnheardFolders(Changed changed, double share, Clock clock) : m_state(std::make_shared<State>())
{
    m_state->changed = std::move(changed);
    m_state->share = share;
    m_state->clock = std::move(clock);
    m_state->timer.setInterval(TurnMs);
    // A raw pointer, since the timer is part of State: a shared_ptr held here would keep State
    // alive for ever.
    QObject::connect(&m_state->timer, &QTimer::timeout, [state = m_state.get()] { state->takeTurn(); });
}

UnheardFolders::~UnheardFolders() = default;

void UnheardFolders::add(const QString& folder, std::optional<Stamp> stamp)
{
    State& state = *m_state;
    if (const auto found = state.index.constFind(folder); found != state.index.cend()) {
        // A known folder given a stamp is compared with that one from now on; without one it keeps
        // what it had.
        if (stamp) {
            state.entries[*found].stamp = *stamp;
            state.entries[*found].stamped = !stamp->recent;
        }
        return;
    }
    state.index.insert(folder, state.entries.size());
    state.entries.push_back({ folder, stamp.value_or(Stamp {}), stamp && !stamp->recent, false });
    if (!state.timer.isActive())
        state.timer.start();
}

void UnheardFolders::remove(const QString& folder)
{
    State& state = *m_state;
    const auto found = state.index.find(folder);
    if (found == state.index.end())
        return;
    State::Entry& entry = state.entries[*found];
    // Only marked, since a batch in progress may refer to entries by position; compact() drops it
    // later. Adding the folder again makes a new entry at the end.
    entry.gone = true;
    ++state.goneEntries;
    state.index.erase(found);
    if (state.live() == 0)
        state.timer.stop();
}

bool UnheardFolders::contains(const QString& folder) const
{
    return m_state->index.contains(folder);
}

qsizetype UnheardFolders::size() const
{
    return m_state->live();
}

QStringList UnheardFolders::folders() const
{
    QStringList folders;
    folders.reserve(m_state->live());
    for (const State::Entry& entry : m_state->entries) {
        if (!entry.gone)
            folders.append(entry.folder);
    }
    return folders;
}

void UnheardFolders::takeTurn()
{
    m_state->takeTurn();
}

bool UnheardFolders::looking() const
{
    return m_state->looking;
}

UnheardFolders::Figures UnheardFolders::figures() const
{
    return m_state->figures;
}

namespace {

UnheardFolders::Stamp stampFrom(const struct stat& st)
{
    UnheardFolders::Stamp stamp { qint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
        qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec, false };
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 nowNs = qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    // At 11.0 s, a change made at 10.4 s is recent and one made at 9.9 s is not. Dates in the
    // future count as recent too.
    stamp.recent = std::max(stamp.modified, stamp.changed) > nowNs - 1'000'000'000;
    return stamp;
}

} // namespace

UnheardFolders::Stamp UnheardFolders::stampOf(const QByteArray& path)
{
    struct stat st { };
    // Follows a symbolic link, unlike stampAt(). A failure gives a default-made stamp, not an
    // error.
    return ::stat(path.constData(), &st) == 0 ? stampFrom(st) : Stamp {};
}

UnheardFolders::Stamp UnheardFolders::stampAt(int folderFd, const char* name)
{
    struct stat st { };
    return ::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? stampFrom(st) : Stamp {};
}

} // namespace qy
