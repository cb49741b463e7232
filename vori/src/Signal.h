#pragma once

#include <atomic>

#include "Common/Time.h"
#include "VORI/Export.h"

namespace VORI {

// A one-shot wake-up between two threads. The waiter spins briefly before it
// sleeps, so a post that comes quickly costs no futex round trip. post()
// touches the object only through one atomic exchange (and a futex wake when
// the waiter sleeps), so the waiter may destroy it as soon as wait() returns.
class VORI_API Signal {
public:
    // True once posted; false when the deadline passed first (a null
    // deadline waits without limit).
    bool wait(Common::Time deadline);
    void post();
    bool posted() const { return state_.load(std::memory_order_acquire) == kPosted; }

private:
    static constexpr int kIdle = 0;
    static constexpr int kPosted = 1;
    static constexpr int kAsleep = 2;
    std::atomic<int> state_{kIdle};
};

} // namespace VORI
