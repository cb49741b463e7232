#pragma once

#include <cstdint>
#include <sched.h>

#include "Common/Time.h"

namespace VORI {

// How long a thread that waits for the peer polls before it sleeps. A round
// trip between two processes usually completes within it, and a sleeping
// thread costs a futex or socket wake-up (tens of microseconds on a virtual
// machine). Each wait that ends in a sleep has cost up to this much processor
// time, though hardly any that another thread wanted: the spinner yields the
// processor between polls.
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

// Polls ready() until it is true (true) or the window ends (false); after
// keep, it yields the processor every `every` polls. The scheduler often
// wakes a sleeping peer thread onto the waker's processor (expecting the
// waker to sleep), and a spin that kept the processor would delay the answer
// by the whole window. A spin for a peer that is awake anyway (it polls
// itself) keeps the processor: on a busy machine a yield gives it away for a
// time slice.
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

// How long the reader thread keeps the processor while it polls for the
// next request after one came.
constexpr int64_t kKeepMicros = 30;

// Polls between two yields: of memory, and of a socket (system calls).
constexpr unsigned kPollsPerYield = 32;
constexpr unsigned kSocketPollsPerYield = 4;

} // namespace VORI
