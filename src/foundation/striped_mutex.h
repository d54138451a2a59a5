#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qy {

// Mutexes shared by many small objects (hundreds of thousands of file
// references on an editor's disks): each object locks the one its address
// picks, instead of carrying a mutex of its own. Two objects may pick the
// same one, so an object never holds its mutex while locking another object
// of the same stripes.
template <size_t Count = 64>
class StripedMutex {
public:
    std::mutex& of(const void* object)
    {
        return m_mutexes[(reinterpret_cast<uintptr_t>(object) >> 4) % Count];
    }

private:
    std::array<std::mutex, Count> m_mutexes;
};

} // namespace qy
