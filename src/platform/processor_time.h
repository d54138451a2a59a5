#pragma once

#include <QtGlobal>

#include <time.h>

namespace qy::platform {

// The processor time the calling thread has used so far, in nanoseconds.
inline qint64 threadProcessorNs()
{
    timespec time {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace qy::platform
