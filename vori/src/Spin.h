#pragma once

#include <cstdint>

#include "Common/Time.h"

namespace VORI {

// How long a thread that waits for the peer polls before it sleeps. A round
// trip between two processes usually completes within it, and a sleeping
// thread costs a futex or socket wake-up (tens of microseconds on a virtual
// machine). Each wait that ends in a sleep has cost one core this long.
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

} // namespace VORI
