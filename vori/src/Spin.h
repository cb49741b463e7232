#pragma once

#include <cstdint>
#include <sched.h>

#include "Common/Time.h"

namespace VORI {

// How long a thread that waits for the peer polls before it sleeps. A round
// trip between two processes usually completes within it, and a sleeping
// thread costs a futex or socket wake-up (tens of microseconds on a virtual
// machine). Each wait that ends in a sleep has cost up to this much processor
// time.
constexpr int64_t kSpinMicros = 200;

inline void cpuRelax()
{
    __builtin_ia32_pause();
}

// The end of a spin window starting now, cut at deadline (a null deadline
// cuts nothing).
inline Common::Time spinEnd(Common::Time deadline)
{
    const Common::Time end = Common::Time::now() + Common::TimeDelta::fromMicroseconds(kSpinMicros);
    return !deadline.isNull() && deadline < end ? deadline : end;
}

// Polls ready() until it is true (true) or the window ends (false), looking
// at the clock every `every` polls; after keep, it also yields the processor
// there. A thread woken while a spinner holds the processor it was placed
// on (the scheduler places a woken thread on the waker's processor when it
// expects the waker to sleep) runs only once the spinner yields, but a yield
// on a busy machine gives the processor away for a time slice.
template <class Ready>
bool spinUntil(Common::Time end, unsigned every, Common::Time keep, Ready&& ready)
{
    for (unsigned i = 1;; ++i) {
        if (ready())
            return true;
        if (i % every == 0) {
            const Common::Time now = Common::Time::now();
            if (!(now < end))
                return false;
            if (!(now < keep))
                sched_yield();
        } else {
            cpuRelax();
        }
    }
}

// A keep that never ends: the spin never yields.
constexpr Common::Time kForever{INT64_MAX};

// How long the reader thread keeps the processor while it polls for the
// next request after one came (the gap between back-to-back calls); after
// it, it yields, so that a woken peer placed on its processor (the caller of
// the reply just sent, when it slept) runs at once.
constexpr int64_t kKeepMicros = 15;

// Polls between two looks at the clock: of memory, and of a socket (system
// calls).
constexpr unsigned kPollsPerLook = 32;
constexpr unsigned kSocketPollsPerLook = 4;

} // namespace VORI
