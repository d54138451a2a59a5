#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace qy::platform {

// Threads for work cut into parts: as many as the machine has, up to 8
// (beyond that, memory rather than processors bounds the work cut so).
inline size_t partsForMachine()
{
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// Runs work(part) for each of parts, on threads of their own but the first,
// and returns once every part has run.
template <typename Work> void inParallel(size_t parts, const Work& work)
{
    std::vector<std::thread> others;
    others.reserve(parts);
    for (size_t part = 1; part < parts; ++part)
        others.emplace_back([&work, part] { work(part); });
    work(0);
    for (std::thread& other : others)
        other.join();
}

} // namespace qy::platform
