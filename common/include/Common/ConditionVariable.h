#pragma once

#include <condition_variable>

#include "Common/Export.h"
#include "Common/LockImpl.h"
#include "Common/ThreadAnnotations.h"
#include "Common/Time.h"

namespace Common {

// Condition variable over a LockImpl that the caller holds (through a
// LockGuard or UniqueLock). The lock is released during the wait and held
// again when the wait returns.
class COMMON_API ConditionVariable {
public:
    ConditionVariable() = default;
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    // Waits for a signal; may wake spuriously, like every condition variable.
    void wait(LockImpl& lock) REQUIRES(lock);
    // Waits for a signal until the absolute deadline; false when the deadline
    // passed without a signal.
    bool wait(LockImpl& lock, const Time& deadline) REQUIRES(lock);

    void signal() { cv_.notify_one(); }
    void broadcast() { cv_.notify_all(); }

private:
    std::condition_variable cv_;
};

} // namespace Common
