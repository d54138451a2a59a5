// Bookmark data written by macOS, from arbitrary bytes.

#include "fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qy::fuzz::runMacBookmark(data, size);
    return 0;
}
