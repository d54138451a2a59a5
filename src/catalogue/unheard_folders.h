#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qy {

// The folders where bundles may arrive without inotify telling: past the
// watches a source's tree may take, refused a watch by the kernel, or on a
// file system other machines write too (a share, a FUSE mount). They are
// looked at in turn by their dates: adding, removing or renaming an entry
// moves a folder's modification and change times, so only the folders whose
// dates moved are reported, for the caller to list.
//
// A turn is taken every TurnMs on a background thread, within a share of one
// core charged with the processor time the looks took: a round of every
// folder that costs more than a turn earns goes on at the next turns from
// where it stopped, so the time to go round grows with the number of folders
// while the processor time stays bounded. A folder is looked at once a turn
// at most. Main thread.
class UnheardFolders {
public:
    // A folder's dates: inode, modification and change times (ns); zeros
    // where it cannot be read. Dates within a second of their reading are
    // recent: the clock that gives them moves in ticks, and a change in the
    // same tick would leave them as they are, so such a folder is reported
    // again at its next look.
    struct Stamp {
        qint64 inode = 0;
        qint64 modified = 0;
        qint64 changed = 0;
        bool recent = false;

        bool sameDates(const Stamp& other) const
        {
            return inode == other.inode && modified == other.modified && changed == other.changed;
        }
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // A two-hundredth of one core: 0.3 processor seconds a minute, which
    // goes round some 50,000 folders of a local disk within a minute.
    static constexpr double DefaultShare = 0.005;
    static constexpr int TurnMs = 3000;
    // Budget that goes unused is kept for at most this long.
    static constexpr std::chrono::seconds MaxSaved { 15 };

    // Called with the folders whose dates moved since their last look (or
    // that had no dates yet), after each turn that found some.
    using Changed = std::function<void(const QStringList& folders)>;
    explicit UnheardFolders(Changed changed, double share = DefaultShare, Clock clock = {});
    ~UnheardFolders();
    UnheardFolders(const UnheardFolders&) = delete;
    UnheardFolders& operator=(const UnheardFolders&) = delete;

    // Looks at the folder from now on, or gives it new dates; without dates
    // its first look reports it.
    void add(const QString& folder, std::optional<Stamp> stamp = std::nullopt);
    void remove(const QString& folder);
    bool contains(const QString& folder) const;
    qsizetype size() const;
    // In the order they are looked at.
    QStringList folders() const;

    // Takes a turn now (the timer takes them every TurnMs while there are
    // folders); nothing when one runs.
    void takeTurn();
    bool looking() const;

    struct Figures {
        quint64 looks = 0;
        quint64 rounds = 0; // every folder looked at once
        qint64 processorNs = 0; // that the looks took
        // The last round, from its first look to its last (wall time).
        std::chrono::milliseconds lastRound { 0 };
        // The folder looked at last: the last to have its turn again.
        QString lastLooked;
    };
    Figures figures() const;

    static Stamp stampOf(const QByteArray& path);
    // Of the entry name in the folder open as folderFd, not following a link.
    static Stamp stampAt(int folderFd, const char* name);

private:
    struct State;
    std::shared_ptr<State> m_state; // shared with the look under way
};

} // namespace qy
