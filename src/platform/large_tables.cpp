#include "platform/large_tables.h"

#include <sys/mman.h>
#include <unistd.h>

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
    // Aligned to a huge page, so that all of it can be in huge pages: a
    // huge page more is mapped, and what lies outside the alignment unmapped.
    const size_t mapped = bytes + kHugePage;
    void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    const size_t pageSize = size_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t end = (aligned + bytes + pageSize - 1) & ~(pageSize - 1);
    if (aligned > start)
        ::munmap(memory, aligned - start);
    if (start + mapped > end)
        ::munmap(reinterpret_cast<void*>(end), start + mapped - end);
    adviseHugePages(reinterpret_cast<void*>(aligned), bytes);
    return reinterpret_cast<void*>(aligned);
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
