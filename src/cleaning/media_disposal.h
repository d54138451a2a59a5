#pragma once

#include "cleaning/contained_folder.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>

namespace qy {

// What one clean did, for the log and for callers that check it.
struct DisposalReport {
    QStringList removed; // paths trashed or deleted
    QStringList failed;  // paths that could not go
    QStringList kept;    // optimized files kept for their originals' sake
    void append(const DisposalReport& other);
};

// How the main thread stops a clean (the application quits), shared with the
// thread that removes. Stopped, the clean removes nothing more: what was
// removed stays removed, the rest stays. Abandoned (the quit went on without
// waiting for it, to save the catalogue and end), it changes no catalogue
// value any more, so that the last save holds values no clean was changing
// and nothing changes them after it. A default one never stops.
class CleanStop {
public:
    CleanStop() = default;
    static CleanStop make() { return CleanStop(std::make_shared<State>()); }

    void stop() const;
    bool stopped() const { return m_state && m_state->stop.load(); }
    // For removals that look at it between entries; null for a default one.
    const std::atomic<bool>* flag() const { return m_state ? &m_state->stop : nullptr; }
    // Stops the clean and waits up to limit for the values it is changing;
    // false when it was still changing them then.
    bool abandon(std::chrono::milliseconds limit) const;
    // Changes the catalogue's values by change unless the clean was
    // abandoned; abandon() waits for it.
    void changeValues(const std::function<void()>& change) const;

private:
    struct State {
        std::atomic<bool> stop = false;
        std::shared_mutex values;
        bool abandoned = false; // guarded by values
    };
    explicit CleanStop(std::shared_ptr<State> state) : m_state(std::move(state)) { }
    std::shared_ptr<State> m_state;
};

// Removes single entries of contained folders: to the Trash when the user
// chose it and the item's disk has one, else outright. Never follows a
// symbolic link and never enters another mount; each failure is logged and
// only skips that entry.
class MediaDisposal {
public:
    explicit MediaDisposal(bool toTrash, CleanStop stop = {}) : m_toTrash(toTrash), m_stop(std::move(stop)) { }

    bool toTrash() const { return m_toTrash; }
    // The clean was asked to stop: nothing more is removed.
    bool stopped() const { return m_stop.stopped(); }
    // Changes the catalogue's values after removals, unless the clean was abandoned.
    void changeValues(const std::function<void()>& change) const { m_stop.changeValues(change); }
    // Removes the entry of folder (a whole tree for a folder), working from
    // the folder's descriptor. An entry that is no longer the file examined
    // (a link or another folder swapped in) stays and counts as a failure.
    // Once stopped, nothing is removed; a tree being deleted loses no more
    // entries and counts neither as removed nor as failed.
    bool dispose(const ContainedFolder& folder, const ContainedFolder::Entry& entry);
    // Notes a kept optimized file.
    void keep(const QString& path) { m_report.kept.append(path); }
    void fail(const QString& path) { m_report.failed.append(path); }

    const DisposalReport& report() const { return m_report; }

private:
    bool m_toTrash;
    CleanStop m_stop;
    DisposalReport m_report;
};

} // namespace qy
