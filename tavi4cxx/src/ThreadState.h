#pragma once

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
    void signal() { condition_.signal(); }
    void broadcast() { condition_.broadcast(); }

private:
    Common::LockImpl lock_;
    Common::ConditionVariable condition_;
};

} // namespace tavi4cxx
