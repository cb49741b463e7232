#pragma once

#include <mutex>

#include "Common/Export.h"
#include "Common/ThreadAnnotations.h"

namespace Common {

// A plain (non-recursive) mutex, known to clang's thread-safety analysis.
// Take it with LockGuard or UniqueLock; it also satisfies Lockable, but
// std::lock_guard is invisible to the analysis.
class CAPABILITY("mutex") COMMON_API LockImpl {
public:
    LockImpl() = default;
    LockImpl(const LockImpl&) = delete;
    LockImpl& operator=(const LockImpl&) = delete;

    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

    std::mutex& native() { return m_; }

private:
    std::mutex m_;
};

// Holds a LockImpl for its scope.
class SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(LockImpl& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~LockGuard() RELEASE() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    LockImpl& lock_;
};

// Holds a LockImpl for its scope, with unlock() and lock() in between (for
// work done without the lock, such as a spin before a wait).
class SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(LockImpl& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~UniqueLock() RELEASE()
    {
        if (owns_)
            lock_.unlock();
    }
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() ACQUIRE()
    {
        lock_.lock();
        owns_ = true;
    }
    void unlock() RELEASE()
    {
        owns_ = false;
        lock_.unlock();
    }
    // The lock, for ConditionVariable waits.
    LockImpl& mutex() RETURN_CAPABILITY(lock_) { return lock_; }

private:
    LockImpl& lock_;
    bool owns_ = true;
};

} // namespace Common
