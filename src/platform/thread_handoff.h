#pragma once

#ifdef QY_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace qy::platform {

// Work handed to another thread through Qt (its thread pool, its event queue)
// passes Qt's locks, which ThreadSanitizer cannot see as Qt is not built with
// it. The giving thread calls handOver(token) once the work is made, the
// taking thread takeOver(token) before running it, token being an address
// that stays the work's own until then; the sanitizer then knows that the one
// happens before the other. They do nothing in other builds.
inline void handOver([[maybe_unused]] const void* token)
{
#ifdef QY_TSAN
    __tsan_release(const_cast<void*>(token));
#endif
}

inline void takeOver([[maybe_unused]] const void* token)
{
#ifdef QY_TSAN
    __tsan_acquire(const_cast<void*>(token));
#endif
}

} // namespace qy::platform
