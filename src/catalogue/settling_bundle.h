#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace qy {

class ESEvents;

// A bundle that has just appeared and may still be being written (a copy
// makes the folder first and fills it afterwards). It watches the bundle's
// tree and calls settled once nothing in it has changed for the quiet time,
// and again after each later burst of changes or reminder; a move or removal
// of the bundle counts as a change. Where the watches cannot reach the whole
// tree (no inotify watch left), the tree is compared with what it was at
// the end of each quiet time instead, in the background, a difference
// counting as a change; while nothing changes, those comparisons grow
// further apart, up to MaxUnwatchedMs. So it is too for a bundle on a file
// system other machines write, whose watches hear only this one. Main thread.
class SettlingBundle {
public:
    static constexpr int MaxUnwatchedMs = 30000;

    // heard: whether watches hear every change made in the bundle (not on a
    // share another machine writes).
    SettlingBundle(const QString& path, int quietMs, std::function<void()> settled, bool heard = true);
    ~SettlingBundle();
    SettlingBundle(const SettlingBundle&) = delete;
    SettlingBundle& operator=(const SettlingBundle&) = delete;

    const QString& path() const { return m_path; }
    // Looks taken at the bundle once it had settled.
    int looks() const { return m_looks; }
    void countLook() { ++m_looks; }
    // The changes seen in the bundle so far.
    int changes() const { return m_changes; }
    // Calls settled again after the quiet time, changes or not.
    void remind();
    // Whether the watches reach the bundle's whole tree and hear every
    // change there; the first time no watch is left for it, the log says so.
    bool watched();
    // Whether no change is to be expected soon: the watches reach the whole
    // tree, or the comparisons with the disk found none for the longest time
    // between two of them.
    bool resting();

private:
    void quietTimeEnded();
    void compared(uint64_t mark);

    QString m_path;
    int m_quietMs;
    bool m_heard;
    std::function<void()> m_settled;
    std::unique_ptr<QTimer> m_quiet;
    std::unique_ptr<ESEvents> m_stream;
    int m_looks = 0;
    int m_changes = 0;
    // The tree as the last comparison found it, where it is not watched.
    std::optional<uint64_t> m_mark;
    bool m_toldUnwatched = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qy
