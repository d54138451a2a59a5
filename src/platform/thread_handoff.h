#pragma once

#include <utility>

#ifdef QY_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace qy::platform {

// Work handed to another thread through Qt (its event queue, its thread pool)
// passes Qt's locks, which ThreadSanitizer cannot see as Qt is not built with
// it: what the giving thread wrote would look raced with what the work reads.
// handedOver(work) returns the work telling the sanitizer that its giving
// happens before its running; in other builds it returns the work itself.
//
// Qt moves the work into storage of its own after the giving code returns,
// and reads it there before the work runs. So the mark is the work's last
// member and every copy or move of it marks the hand-over at its own new
// address, after the rest of the work is in place; the run takes the
// hand-over at that same address before touching the work's fields, and so
// does the destruction of the work. Qt may destroy the work on the giving
// thread once it has run (the poster's reference to it goes last), so the
// run marks its end for that destruction in turn.
#ifdef QY_TSAN

class HappensBefore {
public:
    HappensBefore() { give(); }
    HappensBefore(const HappensBefore&) { give(); }
    HappensBefore& operator=(const HappensBefore&)
    {
        give();
        return *this;
    }
    ~HappensBefore() { take(); }

    void give() { __tsan_release(this); }
    void take() const { __tsan_acquire(const_cast<HappensBefore*>(this)); }
};

template <class Work>
class HandedOver {
public:
    explicit HandedOver(Work work) : m_work(std::move(work)) {}

    void operator()()
    {
        m_mark.take();
        m_work();
        m_mark.give();
    }

private:
    Work m_work;
    HappensBefore m_mark; // last: see above
};

template <class Work>
HandedOver<Work> handedOver(Work work)
{
    return HandedOver<Work>(std::move(work));
}

#else

template <class Work>
Work handedOver(Work work)
{
    return work;
}

#endif

} // namespace qy::platform
