#pragma once

#include <functional>
#include <mutex>

namespace qy {

// Runs a recomputation so that requests never overlap and are never lost: a
// request made while a pass runs (on any thread) makes the running pass go
// once more instead of starting a second one.
class CoalescedRun {
public:
    void run(const std::function<void()>& pass)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_running) {
                m_again = true;
                return;
            }
            m_running = true;
        }
        for (;;) {
            pass();
            std::lock_guard lock(m_mutex);
            if (!m_again) {
                m_running = false;
                return;
            }
            m_again = false;
        }
    }

private:
    std::mutex m_mutex;
    bool m_running = false;
    bool m_again = false;
};

} // namespace qy
