/*
 * Keeps a sorted set of context numbers behind one mutex, which each call locks for itself.
 */
#include "logging/lg_logging_context_set.h"

namespace qy {

void LGLoggingContextSet::addToSet(int context)
{
    std::lock_guard lock(m_mutex);
    m_set.insert(context);
}

void LGLoggingContextSet::removeFromSet(int context)
{
    std::lock_guard lock(m_mutex);
    m_set.erase(context);
}

QList<int> LGLoggingContextSet::currentSet() const
{
    std::lock_guard lock(m_mutex);
    // A copy in ascending order; later changes do not show in it.
    return QList<int>(m_set.begin(), m_set.end());
}

bool LGLoggingContextSet::isInSet(int context) const
{
    std::lock_guard lock(m_mutex);
    return m_set.count(context) > 0;
}

} // namespace qy
