// Linked into every program of the ThreadSanitizer build (scripts/tsan).
//
// QProcess starts a child with clone(CLONE_VM | CLONE_VFORK): until its exec
// the child runs in this process's memory, on the sanitizer's state of the
// thread that started it. The sanitizer handles the clone as a fork, and its
// child side then turns off, for good, that thread's view of locks and
// atomics (the state is shared): every later hand-off through that thread
// looks like a race. Here such a clone becomes a plain one, whose child has
// a copy of the memory to spoil; the child only sets up and execs, as after a
// fork.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    auto* parentTid = va_arg(rest, pid_t*);
    auto* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    constexpr int vfork = CLONE_VM | CLONE_VFORK;
    if ((flags & vfork) == vfork && !(flags & CLONE_THREAD))
        flags &= ~vfork;
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
