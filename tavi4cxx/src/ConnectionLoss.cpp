/*
 * Records the loss of the connection once and wakes the threads registered at that moment. A Watch
 * lists its thread state for as long as it lives; markLost() broadcasts to the listed states, and
 * later calls return early.
 */
#include "ConnectionLoss.h"

#include <algorithm>

#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.Session")

namespace tavi4cxx {

ConnectionLoss::ConnectionLoss() = default;
ConnectionLoss::~ConnectionLoss() = default;

void ConnectionLoss::markLost()
{
    Common::LockGuard guard(lock_);
    if (lost_.exchange(true, std::memory_order_acq_rel))
        return;
    KELVO_ERROR(logger, connectionLostText);
    for (ThreadState* state : watching_) {
        // Taken while lock_ is held, so a thread holding its state's lock must not create or
        // destroy a Watch.
        Common::LockGuard woken(state->getLock());
        state->broadcast();
    }
}

ConnectionLoss::Watch::Watch(ConnectionLoss* loss, ThreadState& state) : loss_(loss), state_(state)
{
    if (!loss_)
        return;
    Common::LockGuard guard(loss_->lock_);
    loss_->watching_.push_back(&state_);
}

ConnectionLoss::Watch::~Watch()
{
    if (!loss_)
        return;
    Common::LockGuard guard(loss_->lock_);
    auto& watching = loss_->watching_;
    auto it = std::find(watching.begin(), watching.end(), &state_);
    if (it != watching.end())
        watching.erase(it);
}

} // namespace tavi4cxx
