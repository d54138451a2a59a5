#include "platform/large_tables.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace qy::platform {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

} // namespace

void* allocateLargeTable(size_t bytes)
{
    if (bytes < kHugePage)
        return ::operator new(bytes);
    void* table = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (table == MAP_FAILED)
        throw std::bad_alloc();
    adviseHugePages(table, bytes);
    return table;
}

void releaseLargeTable(void* table, size_t bytes)
{
    if (bytes < kHugePage)
        ::operator delete(table);
    else
        ::munmap(table, bytes);
}

void adviseHugePages(void* memory, size_t bytes)
{
    // Only whole huge pages can be huge: the part of the memory they cover.
    const auto start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (start + bytes) & ~(kHugePage - 1);
    if (first < end)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

} // namespace qy::platform
