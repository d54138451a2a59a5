#pragma once

#include <QList>

#include <mutex>
#include <set>

namespace qy {

// A set of context numbers that may be changed from any thread while loggers
// read it.
class LGLoggingContextSet {
public:
    void addToSet(int context);
    void removeFromSet(int context);
    QList<int> currentSet() const;
    bool isInSet(int context) const;

private:
    mutable std::mutex m_mutex;
    std::set<int> m_set;
};

} // namespace qy
