#include "platform/large_tables.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

using namespace qy;
using platform::FaultingAhead;
using platform::TableRoom;

namespace {

constexpr size_t kMiB = size_t(1) << 20;

char patternByte(size_t offset)
{
    return char(offset * 13 + offset / 4096 + 1);
}

// Whether every whole page of a room is in memory.
bool resident(const TableRoom& room)
{
    const auto pageSize = uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<uintptr_t>(room.start) + pageSize - 1) & ~(pageSize - 1);
    const auto end = (reinterpret_cast<uintptr_t>(room.start) + room.bytes) & ~(pageSize - 1);
    std::vector<unsigned char> pages((end - start) / pageSize);
    if (::mincore(reinterpret_cast<void*>(start), end - start, pages.data()) != 0)
        return false;
    for (unsigned char page : pages) {
        if ((page & 1) == 0)
            return false;
    }
    return true;
}

} // namespace

// The rooms of one table, their starts and ends off the pages, filled by a
// writer together while threads fault them in ahead: whichever comes first
// to a page, the bytes are the writer's, and the room faulted in afterwards
// (never written here) ends up in memory, still empty.
TEST(FaultingAhead, PagesFaultedInAheadKeepWhatTheWriterWroteThere)
{
    const size_t tableBytes = 48 * kMiB;
    char* table = static_cast<char*>(platform::allocateLargeTable(tableBytes));
    const TableRoom rooms[] = {
        { table + 100, 20 * kMiB + 5 },
        { table + 24 * kMiB + 3 * 4096 + 7, 9 * kMiB },
        { table + 34 * kMiB + 1, 2 * 4096 + 3 },
    };
    const TableRoom afterwards { table + 36 * kMiB + 1, 10 * kMiB };
    {
        FaultingAhead faulting(rooms, afterwards, 3);
        // The writer fills the rooms a slice of each in turn, as the
        // faulting threads do, now ahead of them, now behind.
        constexpr size_t kSlice = 64 * 1024;
        std::vector<size_t> written(std::size(rooms), 0);
        for (bool more = true; more;) {
            more = false;
            for (size_t i = 0; i < std::size(rooms); ++i) {
                const size_t to = std::min(rooms[i].bytes, written[i] + kSlice);
                char* bytes = static_cast<char*>(rooms[i].start);
                for (size_t at = written[i]; at < to; ++at)
                    bytes[at] = patternByte(at);
                written[i] = to;
                more = more || to < rooms[i].bytes;
            }
        }
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!resident(afterwards) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(resident(afterwards));
    }
    for (const TableRoom& room : rooms) {
        const char* bytes = static_cast<const char*>(room.start);
        size_t wrong = 0;
        for (size_t at = 0; at < room.bytes; ++at)
            wrong += bytes[at] != patternByte(at);
        EXPECT_EQ(wrong, 0U);
    }
    const char* empty = static_cast<const char*>(afterwards.start);
    EXPECT_TRUE(std::all_of(empty, empty + afterwards.bytes, [](char c) { return c == 0; }));
    platform::releaseLargeTable(table, tableBytes);
}

// Stopped as soon as it is destroyed, however much is left: a writer done
// early does not wait for hundreds of megabytes it will never use.
TEST(FaultingAhead, EndsWhenDestroyedWithMostOfItsRoomsLeft)
{
    const size_t tableBytes = 1024 * kMiB;
    void* table = platform::allocateLargeTable(tableBytes);
    {
        const TableRoom room { table, tableBytes };
        FaultingAhead faulting({ &room, 1 }, {}, 2);
    }
    // Far less than the whole gigabyte came in.
    const TableRoom last { static_cast<char*>(table) + tableBytes - 64 * kMiB, 64 * kMiB };
    EXPECT_FALSE(resident(last));
    platform::releaseLargeTable(table, tableBytes);
}
