#include "ReadTurn.h"

#include <climits>
#include <cstdint>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Spin.h"

namespace VORI {

namespace {

long futex(std::atomic<int>* addr, int op, int val)
{
    return syscall(SYS_futex, reinterpret_cast<int*>(addr), op, val, nullptr, nullptr, 0);
}

} // namespace

bool ReadTurn::tryTake(bool ask)
{
    int expected = kFree;
    if (state_.load(std::memory_order_relaxed) == kFree &&
        state_.compare_exchange_strong(expected, kTaken, std::memory_order_acquire)) {
        wanted_.store(false, std::memory_order_relaxed);
        return true;
    }
    if (ask && !wanted())
        wanted_.store(true, std::memory_order_relaxed);
    return false;
}

void ReadTurn::release()
{
    if (state_.exchange(kFree, std::memory_order_release) == kWaited)
        futex(&state_, FUTEX_WAKE_PRIVATE, INT32_MAX);
}

void ReadTurn::waitFree()
{
    // Holders are quick (a caller reading its reply): a short spin.
    spinUntil(Common::Time::now() + Common::TimeDelta::fromMicroseconds(kKeepMicros), kPollsPerYield,
              Common::Time(), [this] { return state_.load(std::memory_order_acquire) == kFree; });
    for (;;) {
        int s = state_.load(std::memory_order_acquire);
        if (s == kFree)
            return;
        if (s == kTaken && !state_.compare_exchange_strong(s, kWaited, std::memory_order_acq_rel))
            continue;
        futex(&state_, FUTEX_WAIT_PRIVATE, kWaited);
    }
}

} // namespace VORI
