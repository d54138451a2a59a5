#pragma once

#include "cleaning/contained_folder.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace qy {

// What one clean did, for the log and for callers that check it.
struct DisposalReport {
    QStringList removed; // paths trashed or deleted
    QStringList failed;  // paths that could not go
    QStringList kept;    // optimized files kept for their originals' sake
    void append(const DisposalReport& other);
};

// Set, from any thread, to stop a clean between two of its removals (the
// application quits): what was removed stays removed, the rest stays.
using CleanStop = std::shared_ptr<const std::atomic<bool>>;

// Removes single entries of contained folders: to the Trash when the user
// chose it and the item's disk has one, else outright. Never follows a
// symbolic link and never enters another mount; each failure is logged and
// only skips that entry.
class MediaDisposal {
public:
    explicit MediaDisposal(bool toTrash, CleanStop stop = {}) : m_toTrash(toTrash), m_stop(std::move(stop)) { }

    bool toTrash() const { return m_toTrash; }
    // The clean was asked to stop: nothing more is removed.
    bool stopped() const { return m_stop && m_stop->load(); }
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
