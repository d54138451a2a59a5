#pragma once

#include <memory>
#include <utility>

namespace qy {

// A value filled in by work handed to a queue, given to done exactly once:
// when its last copy goes, whether the work ran or the queue dropped it.
template <typename Value, typename Done>
std::shared_ptr<Value> reportedWhenGone(Value initial, Done done)
{
    return std::shared_ptr<Value>(new Value(std::move(initial)), [done = std::move(done)](Value* value) {
        done(*value);
        delete value;
    });
}

} // namespace qy
