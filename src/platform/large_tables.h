#pragma once

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <span>
#include <thread>
#include <utility>
#include <vector>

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
// Memory for size bytes about to be written, in out: out's own when no copy
// of it is held and it is large enough, else made anew (not copied) in huge
// pages where the kernel allows.
char* memoryIn(QByteArray& out, size_t size);

// Part of a table's memory, about to be written.
struct TableRoom {
    void* start = nullptr;
    size_t bytes = 0;
};
// Faults in memory about to be written, on several threads at once: the
// kernel clears each fresh page on the thread that first touches it, which
// for the hundreds of megabytes of a large archive's tables was a second of
// the one thread writing it. Whole pages only; pages already there cost
// next to nothing.
void faultIn(std::span<const TableRoom> rooms);
// Faults in rooms that a writer fills from their starts, all of them
// together, on threads of their own while the writer goes on: a slice of
// each room in turn, in proportion to its size, so that the fronts of all
// stay ahead of the writer instead of one room being done before the next
// is begun; then the room it needs afterwards. By the kernel only, never
// by a write: the writer may be there first. Stops when destroyed.
class FaultingAhead {
public:
    FaultingAhead(std::span<const TableRoom> together, TableRoom afterwards, size_t threads);
    ~FaultingAhead();

private:
    std::vector<TableRoom> m_pieces; // in the order they are faulted in
    std::atomic<size_t> m_next = 0;
    std::vector<std::jthread> m_threads; // last: they stop first
};
// The room of a table's next count elements, within what it has reserved.
template <typename Table> TableRoom roomOf(Table& table, size_t count)
{
    const size_t spare = table.capacity() - table.size();
    return { static_cast<void*>(table.data() + table.size()), std::min(count, spare) * sizeof(table[0]) };
}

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
