#pragma once

#include <mutex>

#include "Common/Export.h"

namespace Common {

// A plain (non-recursive) mutex. Satisfies Lockable, so std::lock_guard and
// std::unique_lock work with it.
class COMMON_API LockImpl {
public:
    LockImpl() = default;
    LockImpl(const LockImpl&) = delete;
    LockImpl& operator=(const LockImpl&) = delete;

    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }

    std::mutex& native() { return m_; }

private:
    std::mutex m_;
};

} // namespace Common
