#pragma once

#include "cleaning/contained_folder.h"

#include <QString>
#include <QStringList>

namespace qy {

// What one clean did, for the log and for callers that check it.
struct DisposalReport {
    QStringList removed; // paths trashed or deleted
    QStringList failed;  // paths that could not go
    QStringList kept;    // optimized files kept for their originals' sake
    void append(const DisposalReport& other);
};

// Removes single entries of contained folders: to the Trash when the user
// chose it and the item's disk has one, else outright. Never follows a
// symbolic link and never enters another mount; each failure is logged and
// only skips that entry.
class MediaDisposal {
public:
    explicit MediaDisposal(bool toTrash) : m_toTrash(toTrash) { }

    bool toTrash() const { return m_toTrash; }
    // Removes the entry of folder (a whole tree for a folder), working from
    // the folder's descriptor. An entry that is no longer the file examined
    // (a link or another folder swapped in) stays and counts as a failure.
    bool dispose(const ContainedFolder& folder, const ContainedFolder::Entry& entry);
    // Notes a kept optimized file.
    void keep(const QString& path) { m_report.kept.append(path); }
    void fail(const QString& path) { m_report.failed.append(path); }

    const DisposalReport& report() const { return m_report; }

private:
    bool m_toTrash;
    DisposalReport m_report;
};

} // namespace qy
