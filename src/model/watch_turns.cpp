/*
 * One atomic counter gives concurrent callers of next() distinct, rising numbers.
 */
#include "model/watch_turns.h"

#include <atomic>

namespace qy::WatchTurns {

namespace {
std::atomic<quint64> turns = 0;
}

quint64 next()
{
    return ++turns;
}

quint64 last()
{
    return turns.load();
}

} // namespace qy::WatchTurns
