/*
 * Keeps one exclusive turn in a single atomic word, a taken bit below a count of takes, so one
 * compare-and-swap both claims the turn and records it. release() wakes nobody: the waiting thread
 * naps on a second word and looks again. waitIdle() compares the count around a nap to see whether
 * callers are still active, while wakeSleeper() and hurry() set how long the next naps are.
 */
#include "ReadTurn.h"

#include <algorithm>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace VORI {

ReadTurn::ReadTurn(int64_t napMicros, int64_t longNapMicros)
    : firstNap_(napMicros),
      longNap_(std::max(napMicros, longNapMicros)),
      nap_(napMicros)
{}

bool ReadTurn::tryTake(bool ask)
{
    uint32_t s = state_.load(std::memory_order_relaxed);
    // Counts and claims in one step: 4 (free, two takes so far) becomes 7, and release() leaves 6.
    if (!(s & kTaken) &&
        state_.compare_exchange_strong(s, (s + kOneTake) | kTaken, std::memory_order_acquire)) {
        wanted_.store(false, std::memory_order_relaxed);
        return true;
    }
    if (ask && !wanted())
        wanted_.store(true, std::memory_order_relaxed);
    return false;
}

void ReadTurn::release()
{
    // Nobody else changes the state while it is taken.
    state_.store(state_.load(std::memory_order_relaxed) & ~kTaken, std::memory_order_release);
}

bool ReadTurn::wakeSleeper()
{
    // The caller's own take counts: with 10 saved before the sleep, the third take makes the state
    // 17, and (17 - 10) / 2 gives the 3 required.
    if (!onSocket_.load(std::memory_order_relaxed) ||
        (state_.load(std::memory_order_relaxed) - takesBeforeSleep_.load(std::memory_order_relaxed)) /
                kOneTake <
            kBackToBack ||
        !onSocket_.exchange(false))
        return false;
    nap_.store(longNap_, std::memory_order_relaxed);
    return true;
}

void ReadTurn::sleepsOnSocket(bool asleep)
{
    if (asleep)
        takesBeforeSleep_.store(state_.load(std::memory_order_relaxed) & ~kTaken, std::memory_order_relaxed);
    onSocket_.store(asleep);
}

bool ReadTurn::nap()
{
    // Read before sleeping: if hurry() bumps the word in between, the futex wait returns at once
    // instead of missing it.
    const uint32_t wakes = wakes_.load();
    const int64_t length = nap_.load(std::memory_order_relaxed);
    const timespec ts{static_cast<time_t>(length / 1000000), static_cast<long>(length % 1000000 * 1000)};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wakes_), FUTEX_WAIT_PRIVATE, wakes, &ts, nullptr, 0);
    if (wakes_.load() != wakes)
        return false;
    // A hurry() that found the naps short did not wake this one, but keeps
    // the next short.
    nap_.store(hurried_.exchange(false) ? firstNap_ : std::min(length * 2, longNap_),
               std::memory_order_relaxed);
    return true;
}

void ReadTurn::waitFree()
{
    while (state_.load(std::memory_order_acquire) & kTaken)
        nap();
}

void ReadTurn::waitIdle()
{
    for (;;) {
        if (nap_.load(std::memory_order_relaxed) == firstNap_)
            return;
        const uint32_t before = state_.load(std::memory_order_acquire);
        if (!nap())
            return;
        // A take and release during the nap would have left the word 2 higher.
        if (state_.load(std::memory_order_acquire) == before) {
            nap_.store(firstNap_, std::memory_order_relaxed); // the calls stopped
            return;
        }
    }
}

void ReadTurn::hurry()
{
    if (!hurried_.load(std::memory_order_relaxed))
        hurried_.store(true);
    if (nap_.load() == firstNap_)
        return;
    // Stored before the bump, so a nap ended by it finds the length already short.
    nap_.store(firstNap_);
    wakes_.fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wakes_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
            0);
}

} // namespace VORI
