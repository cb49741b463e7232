#pragma once

#include <atomic>
#include <vector>

#include "Common/IRefCnt.h"
#include "Common/LockImpl.h"
#include "Common/ThreadAnnotations.h"
#include "ThreadState.h"

namespace tavi4cxx {

// The text of every message that reports the lost connection.
inline constexpr const char* connectionLostText = "The connection to the host was lost.";

// Whether the connection of a session to its host was lost. The runtime
// tells it on one of its threads (markLost) as soon as the connection
// closes; each wait of the library for the host watches it (Watch) for as
// long as it waits, so that the loss ends the wait at once instead of at its
// time-out. Shared by the session and the runtime's close handler.
class ConnectionLoss : public Common::IRefCnt {
public:
    ConnectionLoss();
    ~ConnectionLoss() override;
    ConnectionLoss(const ConnectionLoss&) = delete;
    ConnectionLoss& operator=(const ConnectionLoss&) = delete;

    bool happened() const { return lost_.load(std::memory_order_acquire); }
    // Marks the loss and wakes every watching wait. Idempotent.
    void markLost();

    // A wait on the condition variable of state, watching the loss: made
    // before the wait takes state's lock and ended after it released it
    // (the loss takes each watched lock to wake its waiter, so a waiter that
    // tests happened() under its lock and then sleeps cannot miss it). loss
    // may be null: nothing is watched.
    class Watch {
    public:
        Watch(ConnectionLoss* loss, ThreadState& state);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        ConnectionLoss* loss_;
        ThreadState& state_;
    };

private:
    std::atomic<bool> lost_{false};
    // Taken before any watched lock.
    Common::LockImpl lock_;
    std::vector<ThreadState*> watching_ GUARDED_BY(lock_);
};

} // namespace tavi4cxx
