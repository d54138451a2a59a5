// Keyed archives from arbitrary bytes.

#include "fuzz_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qy::fuzz::runKeyedUnarchiver(data, size);
    return 0;
}
