/*
 * Blocks one thread until another posts, first by spinning and then on a futex over the state
 * word. Both sides change that word atomically, so wait() learns of a post at each step, and
 * post() makes the wake call only when it replaced kAsleep.
 */
#include "Signal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "Spin.h"

namespace VORI {

namespace {

long futex(std::atomic<int>* addr, int op, int val, const timespec* ts)
{
    return syscall(SYS_futex, reinterpret_cast<int*>(addr), op, val, ts, nullptr, 0);
}

} // namespace

bool Signal::wait(Common::Time deadline)
{
    if (spinUntil(spinEnd(Common::Time()), kPollsPerLook, kForever, [this] { return posted(); }))
        return true;
    int expected = kIdle;
    if (!state_.compare_exchange_strong(expected, kAsleep, std::memory_order_acq_rel))
        return true; // posted meanwhile
    for (;;) {
        timespec ts{};
        const timespec* tsp = nullptr;
        if (!deadline.isNull()) {
            const int64_t left = (deadline - Common::Time::now()).microseconds();
            if (left <= 0) {
                expected = kAsleep;
                // A failed exchange means a post came just as the time ran out, and it counts as
                // posted.
                if (state_.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel))
                    return false;
                return true;
            }
            ts.tv_sec = left / 1000000;
            ts.tv_nsec = (left % 1000000) * 1000;
            tsp = &ts;
        }
        // Returns at once if the state is no longer kAsleep; after a stray wake-up the loop works
        // out the time left again.
        futex(&state_, FUTEX_WAIT_PRIVATE, kAsleep, tsp);
        if (posted())
            return true;
    }
}

void Signal::post()
{
    if (state_.exchange(kPosted, std::memory_order_acq_rel) == kAsleep)
        futex(&state_, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

} // namespace VORI
