#pragma once

#include <QString>

#include <map>
#include <memory>
#include <mutex>

namespace qy {

// One mutex per key (a disk, a volume identity), made when first locked and
// dropped once nobody holds or waits for it. Thread-safe.
class KeyedMutex {
public:
    class Guard {
    public:
        explicit Guard(std::shared_ptr<std::mutex> mutex)
            : m_mutex(std::move(mutex))
            , m_lock(*m_mutex)
        {
        }

    private:
        std::shared_ptr<std::mutex> m_mutex; // outlives m_lock
        std::unique_lock<std::mutex> m_lock;
    };

    [[nodiscard]] Guard lock(const QString& key)
    {
        std::shared_ptr<std::mutex> mutex;
        {
            std::lock_guard lock(m_mapMutex);
            std::erase_if(m_mutexes, [](const auto& entry) { return entry.second.expired(); });
            std::weak_ptr<std::mutex>& slot = m_mutexes[key];
            mutex = slot.lock();
            if (!mutex) {
                mutex = std::make_shared<std::mutex>();
                slot = mutex;
            }
        }
        return Guard(std::move(mutex));
    }

private:
    std::mutex m_mapMutex;
    std::map<QString, std::weak_ptr<std::mutex>> m_mutexes;
};

} // namespace qy
