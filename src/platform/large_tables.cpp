#include "platform/large_tables.h"
#include "platform/parallel_parts.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

namespace qy::platform {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// Faults in [start, end) (whole pages): by the kernel where it can, else
// by a write to each page, which holds nothing yet.
void faultInPages(uintptr_t start, uintptr_t end, size_t pageSize)
{
    if (start >= end)
        return;
    if (::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0)
        return;
    for (uintptr_t page = start; page < end; page += pageSize)
        *reinterpret_cast<volatile char*>(page) = 0;
}

// The whole pages within a room: where the first begins and the last ends.
std::pair<uintptr_t, uintptr_t> wholePages(const TableRoom& room, uintptr_t pageSize)
{
    const auto start = reinterpret_cast<uintptr_t>(room.start);
    return { (start + pageSize - 1) & ~(pageSize - 1), (start + room.bytes) & ~(pageSize - 1) };
}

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

char* memoryIn(QByteArray& out, size_t size)
{
    if (out.isDetached() && size_t(out.capacity()) >= size) {
        out.resize(qsizetype(size));
    } else {
        out = QByteArray(qsizetype(size), Qt::Uninitialized);
        adviseHugePages(out.data(), size);
    }
    return out.data();
}

void faultIn(std::span<const TableRoom> rooms)
{
    const auto pageSize = uintptr_t(::sysconf(_SC_PAGESIZE));
    struct Pages {
        uintptr_t start;
        uintptr_t end;
    };
    std::vector<Pages> pages;
    uintptr_t total = 0;
    for (const TableRoom& room : rooms) {
        const auto [start, end] = wholePages(room, pageSize);
        if (start < end) {
            pages.push_back({ start, end });
            total += end - start;
        }
    }
    // Below a few huge pages, threads cost more than they save.
    if (total < 8 * kHugePage)
        return;
    const size_t threads = partsForMachine();
    // Each thread takes an equal share of the bytes, in huge pages.
    const uintptr_t share = ((total / threads) + kHugePage - 1) & ~(kHugePage - 1);
    const auto faultShare = [&](size_t thread) {
        const uintptr_t from = share * thread;
        const uintptr_t to = std::min(total, from + share);
        uintptr_t passed = 0;
        for (const Pages& range : pages) {
            const uintptr_t size = range.end - range.start;
            const uintptr_t first = std::max(from, passed);
            const uintptr_t last = std::min(to, passed + size);
            if (first < last)
                faultInPages(range.start + (first - passed), range.start + (last - passed), pageSize);
            passed += size;
        }
    };
    inParallel(threads, faultShare);
}

FaultingAhead::FaultingAhead(std::span<const TableRoom> together, TableRoom afterwards, size_t threads)
{
    const auto pageSize = uintptr_t(::sysconf(_SC_PAGESIZE));
    // Pieces of whole pages within a huge page each: the kernel holds the
    // process's mappings for reading while it faults a piece in, and a
    // thread that maps memory (a heap growing) waits for it to let go.
    const auto cut = [&](uintptr_t& front, uintptr_t to) {
        for (uintptr_t from = front; from < to; from = front) {
            front = std::min(to, (from + kHugePage) & ~(kHugePage - 1));
            m_pieces.push_back({ reinterpret_cast<void*>(from), front - from });
        }
    };
    size_t total = 0;
    std::vector<std::pair<uintptr_t, uintptr_t>> pages; // the front and end of each room
    for (const TableRoom& room : together) {
        total += room.bytes;
        pages.push_back(wholePages(room, pageSize));
    }
    // Rounds of about this many bytes over all the rooms.
    constexpr size_t kRound = 16 * kHugePage;
    for (bool more = total > 0; more;) {
        more = false;
        for (size_t i = 0; i < pages.size(); ++i) {
            auto& [front, end] = pages[i];
            const auto slice = std::max<size_t>(kHugePage, size_t(double(together[i].bytes) / double(total) * kRound));
            cut(front, std::min(end, (front + slice) & ~(kHugePage - 1)));
            more = more || front < end;
        }
    }
    auto [front, end] = wholePages(afterwards, pageSize);
    cut(front, end);
    for (size_t i = 0; i < threads; ++i) {
        m_threads.emplace_back([this](const std::stop_token& stop) {
            for (size_t piece = m_next++; piece < m_pieces.size() && !stop.stop_requested(); piece = m_next++) {
                if (::madvise(m_pieces[piece].start, m_pieces[piece].bytes, MADV_POPULATE_WRITE) != 0)
                    return; // not on this kernel: the writer faults its pages itself
            }
        });
    }
}

FaultingAhead::~FaultingAhead() = default;

} // namespace qy::platform
