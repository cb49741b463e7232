/*
 * Limits how many flush requests are under way and gathers the errors their acknowledgements
 * bring. begin() counts a request and hands out the epoch, acknowledge() or withdraw() takes it
 * off again, and waitForAll() waits for zero. A timeout or lost connection starts a new epoch,
 * which drops the count, and throwErrors() later raises what was collected. Counters and receiver
 * list are shared between threads under the session lock.
 */
#include "FlushCounter.h"

#include <algorithm>
#include <utility>

#include "InternalException.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.Session")

namespace tavi4cxx {

FlushCounter::FlushCounter(ErrorHandler& session, int maxFlush, ConnectionLoss* loss)
    : session_(session),
      maxFlush_(maxFlush),
      loss_(loss)
{}

FlushCounter::Wait FlushCounter::begin(const Common::Time& deadline, int32_t& epoch)
{
    // Declared before the guard and so destroyed after it: the session lock is already released
    // when the watch ends.
    ConnectionLoss::Watch watch(loss_, session_);
    Common::LockGuard guard(session_.getLock());
    for (;;) {
        // Nothing is counted once the connection is lost.
        if (loss_ && loss_->happened()) {
            newEpoch_nolock();
            return Wait::Lost;
        }
        if (inFlight_ < maxFlush_)
            break;
        KELVO_TRACE(logger, "waitForFlushesInBackGround");
        // A wait that ran out still succeeds if a slot came free meanwhile, so the count is tested
        // again before giving up.
        if (!session_.waitUntil(deadline) && inFlight_ >= maxFlush_) {
            newEpoch_nolock();
            return Wait::TimedOut;
        }
    }
    ++inFlight_;
    // Copied under the same lock as the count, so a later withdraw() can tell whether this request
    // still belongs to the current generation.
    epoch = epoch_;
    return Wait::Done;
}

void FlushCounter::withdraw(int32_t epoch)
{
    Common::LockGuard guard(session_.getLock());
    // A new epoch has already set the count to zero; subtracting again would take off a request of
    // the newer generation.
    if (epoch != epoch_ || inFlight_ == 0)
        return;
    --inFlight_;
    session_.signal();
}

FlushCounter::Wait FlushCounter::waitForAll(const Common::Time& deadline)
{
    ConnectionLoss::Watch watch(loss_, session_);
    Common::LockGuard guard(session_.getLock());
    while (inFlight_ != 0) {
        KELVO_TRACE(logger, "waitForFlushes");
        if (loss_ && loss_->happened()) {
            newEpoch_nolock();
            return Wait::Lost;
        }
        if (!session_.waitUntil(deadline) && inFlight_ != 0) {
            newEpoch_nolock();
            return Wait::TimedOut;
        }
    }
    // Zero in flight says only that every request came back, so errors are looked up separately,
    // both the session's and the receivers'.
    return session_.hasError() || !failedReceivers_.empty() ? Wait::Failed : Wait::Done;
}

void FlushCounter::acknowledge(int32_t requestNumber, const TAVI::Status& status)
{
    Common::LockGuard guard(session_.getLock());
    // An outdated acknowledgement is dropped together with its status, so its error is not
    // recorded either.
    if (requestNumber != epoch_)
        return;
    session_.setStatus_nolock(status, "flushComplete");
    if (inFlight_ > 0)
        --inFlight_;
    session_.signal();
}

bool FlushCounter::acknowledge(int32_t requestNumber, const TAVI::Status& status, ErrorHandler* receiver)
{
    Common::LockGuard guard(session_.getLock());
    if (requestNumber != epoch_)
        return false;
    // The receiver keeps the message itself; the list only remembers whom throwErrors() must ask,
    // and can name a receiver more than once.
    if (!receiver->setStatus_nolock(status, "flushComplete"))
        failedReceivers_.emplace_back(receiver);
    if (inFlight_ > 0)
        --inFlight_;
    session_.signal();
    return true;
}

int32_t FlushCounter::newEpoch()
{
    Common::LockGuard guard(session_.getLock());
    newEpoch_nolock();
    return epoch_;
}

void FlushCounter::newEpoch_nolock()
{
    // If epoch 4 is abandoned with two requests in flight, epoch 5 starts at 0 and late
    // acknowledgements numbered 4 no longer match. The broadcast wakes all waiters to look at the
    // new count.
    ++epoch_;
    inFlight_ = 0;
    session_.broadcast();
}

int32_t FlushCounter::epoch()
{
    Common::LockGuard guard(session_.getLock());
    return epoch_;
}

int FlushCounter::inFlight()
{
    Common::LockGuard guard(session_.getLock());
    return inFlight_;
}

void FlushCounter::throwErrors()
{
    std::vector<Common::SmartPtr<ErrorHandler>> receivers;
    {
        Common::LockGuard guard(session_.getLock());
        // Swapped out so that the receivers are called without the session lock. acknowledge()
        // runs with a receiver's lock held and then takes the session lock; calling receivers
        // under it here could take the two in the opposite order.
        receivers.swap(failedReceivers_);
    }
    if (receivers.empty()) {
        session_.handleMessages();
        return;
    }
    std::vector<kelvo::Message> list;
    for (auto& receiver : receivers)
        receiver->moveMessagesTo(list);
    session_.moveMessagesTo(list);
    if (!list.empty())
        throw InternalException(std::move(list));
}

void FlushCounter::throwFailure()
{
    // Comes back only when there was nothing to throw.
    throwErrors();
    // The flush stopped, yet no message is left to say why: it must not pass
    // as a flush that sent everything.
    session_.localError(kelvo::MessageGeneral, "A flush was interrupted.");
}

void FlushCounter::forget(ErrorHandler* receiver)
{
    Common::LockGuard guard(session_.getLock());
    // Removes every entry of the receiver, as each failed acknowledgement added one.
    failedReceivers_.erase(
        std::remove_if(failedReceivers_.begin(), failedReceivers_.end(),
                       [&](const Common::SmartPtr<ErrorHandler>& r) { return r.get() == receiver; }),
        failedReceivers_.end());
}

} // namespace tavi4cxx
