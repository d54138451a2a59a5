#pragma once

#include <QString>

#include <functional>
#include <memory>

class QTimer;

namespace qy {

class ESEvents;

// A bundle that has just appeared and may still be being written (a copy
// makes the folder first and fills it afterwards). It watches the bundle's
// tree and calls settled once nothing in it has changed for the quiet time,
// and again after each later burst of changes or reminder; a move or removal
// of the bundle counts as a change. Main thread.
class SettlingBundle {
public:
    SettlingBundle(const QString& path, int quietMs, std::function<void()> settled);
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

private:
    QString m_path;
    std::unique_ptr<QTimer> m_quiet;
    std::unique_ptr<ESEvents> m_stream;
    int m_looks = 0;
    int m_changes = 0;
};

} // namespace qy
