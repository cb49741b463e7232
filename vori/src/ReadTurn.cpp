#include "ReadTurn.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace VORI {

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
    state_.store(kFree, std::memory_order_release);
}

void ReadTurn::waitFree()
{
    const timespec nap{0, kNapMicros * 1000};
    while (state_.load(std::memory_order_acquire) != kFree)
        syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAIT_PRIVATE, kTaken, &nap, nullptr, 0);
}

} // namespace VORI
