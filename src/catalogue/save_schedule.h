#pragma once

#include <QElapsedTimer>

#include <functional>
#include <memory>

class QTimer;

namespace qy {

// When the catalogue is written: a while after the last change, yet never
// later than the longest wait after the first change not saved.
//
// Main thread.
class SaveSchedule {
public:
    explicit SaveSchedule(std::function<void()> save, int delayMs, int longestWaitMs);
    ~SaveSchedule();
    SaveSchedule(const SaveSchedule&) = delete;
    SaveSchedule& operator=(const SaveSchedule&) = delete;

    void setDelays(int delayMs, int longestWaitMs);
    // A change: each one puts the save off, but never past the longest wait.
    void request();

private:
    std::function<void()> m_save;
    int m_delayMs;
    int m_longestWaitMs;
    QElapsedTimer m_unsavedSince; // running while a save is pending
    std::unique_ptr<QTimer> m_timer;
};

} // namespace qy
