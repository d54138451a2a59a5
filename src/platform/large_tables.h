#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace qy::platform {

// Memory for tables of hundreds of megabytes written once from start to end
// (an archive being written): taken from the system in huge pages where the
// kernel allows it, so that writing it faults a page in every 2 MB instead
// of every 4 KB (a quarter of a large archive's time went to page faults).
// Smaller tables come from the heap as usual.
void* allocateLargeTable(size_t bytes);
void releaseLargeTable(void* table, size_t bytes);
// Asks for huge pages over memory not yet touched (a large QByteArray).
void adviseHugePages(void* memory, size_t bytes);

template <typename T> struct LargeTableAllocator {
    using value_type = T;
    LargeTableAllocator() = default;
    template <typename U> LargeTableAllocator(const LargeTableAllocator<U>&) { }
    T* allocate(size_t count) { return static_cast<T*>(allocateLargeTable(count * sizeof(T))); }
    void deallocate(T* table, size_t count) { releaseLargeTable(table, count * sizeof(T)); }
    // Room made by resize() is left as it is (bytes about to be written over).
    template <typename U> void construct(U* at) { ::new (static_cast<void*>(at)) U; }
    template <typename U, typename... Args> void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    template <typename U> bool operator==(const LargeTableAllocator<U>&) const { return true; }
};

} // namespace qy::platform
