#pragma once

#include <atomic>
#include <cstdint>

#include "Common/Export.h"

namespace Common {

// Intrusive reference count. A new object starts at 0; the first SmartPtr
// that takes it owns it, and it deletes itself when the count drops to 0.
class COMMON_API IRefCnt {
public:
    IRefCnt() noexcept : count_(0) {}
    // Copies get a fresh count: the count belongs to the object, not its value.
    IRefCnt(const IRefCnt&) noexcept : count_(0) {}
    IRefCnt& operator=(const IRefCnt&) noexcept { return *this; }
    virtual ~IRefCnt();

    void addRef() const noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept
    {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    int32_t refCount() const noexcept { return count_.load(std::memory_order_acquire); }

private:
    mutable std::atomic<int32_t> count_;
};

} // namespace Common
