#pragma once

#include <atomic>
#include <cstdint>

#include "Common/ConditionVariable.h"
#include "Common/LockImpl.h"
#include "Common/Time.h"

namespace tavi4cxx {

// One lock with one condition variable: the unit of synchronisation between
// an application thread that waits and the runtime threads that deliver host
// callbacks. Lock with Common::LockGuard / Common::UniqueLock over getLock().
class ThreadState {
public:
    ThreadState();
    ~ThreadState();
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;

    Common::LockImpl& getLock() RETURN_CAPABILITY(lock_) { return lock_; }

    // Both waits expect the lock to be held by the caller and may wake
    // spuriously.
    void wait() REQUIRES(lock_) { condition_.wait(lock_); }
    // False when the deadline passed without a signal.
    bool waitUntil(const Common::Time& deadline) REQUIRES(lock_) { return condition_.wait(lock_, deadline); }
    void signal()
    {
        signals_.fetch_add(1, std::memory_order_release);
        condition_.signal();
    }
    void broadcast()
    {
        signals_.fetch_add(1, std::memory_order_release);
        condition_.broadcast();
    }
    // Counts every signal and broadcast; read without the lock, so that a
    // waiter can look for news before it sleeps.
    uint32_t signalCount() const { return signals_.load(std::memory_order_acquire); }

private:
    Common::LockImpl lock_;
    Common::ConditionVariable condition_;
    std::atomic<uint32_t> signals_{0};
};

} // namespace tavi4cxx
