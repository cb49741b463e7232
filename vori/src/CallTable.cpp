/*
 * Pairs replies with the threads that wait for them. A caller takes an id, adds a call that lives
 * on its own stack and waits on its signal. complete, withdraw and close compete for that entry
 * under one lock, and whichever removes it decides the outcome, so a call is posted at most once.
 * Posting happens after the lock is released.
 */
#include "CallTable.h"

#include <vector>

namespace VORI {

uint32_t CallTable::nextId()
{
    uint32_t id = next_.fetch_add(1, std::memory_order_relaxed);
    // After 4294967295 the counter wraps to 0; the second fetch then yields 1.
    if (id == 0)
        id = next_.fetch_add(1, std::memory_order_relaxed);
    return id;
}

bool CallTable::add(uint32_t id, PendingCall* call)
{
    Common::LockGuard g(m_);
    if (closed_)
        return false;
    waiting_.emplace_back(id, call);
    count_.store(waiting_.size(), std::memory_order_release);
    return true;
}

PendingCall* CallTable::take(uint32_t id)
{
    for (size_t i = waiting_.size(); i-- > 0;) {
        if (waiting_[i].first == id) {
            PendingCall* call = waiting_[i].second;
            // The last entry fills the gap, so removal shifts nothing but the list loses its
            // order.
            waiting_[i] = waiting_.back();
            waiting_.pop_back();
            count_.store(waiting_.size(), std::memory_order_release);
            return call;
        }
    }
    return nullptr;
}

bool CallTable::complete(std::unique_ptr<wire::Frame> reply)
{
    PendingCall* call = nullptr;
    {
        Common::LockGuard g(m_);
        call = take(reply->decoded.header.requestId);
        if (!call)
            return false;
    }
    call->reply = std::move(reply);
    // Must come last: once posted, the caller may return and its call is gone.
    call->signal.post();
    return true;
}

bool CallTable::withdraw(uint32_t id, PendingCall* call)
{
    {
        Common::LockGuard g(m_);
        if (take(id))
            return true;
    }
    // A reply or a close took the call and posts it at once.
    call->signal.wait(Common::Time());
    return false;
}

void CallTable::close(const std::string& lostReason)
{
    std::vector<PendingCall*> calls;
    {
        Common::LockGuard g(m_);
        if (closed_)
            return;
        // Set under the same lock that empties the list, so a concurrent add is either copied here
        // or refused.
        closed_ = true;
        lostReason_ = lostReason;
        calls.reserve(waiting_.size());
        for (auto& w : waiting_)
            calls.push_back(w.second);
        waiting_.clear();
        count_.store(0, std::memory_order_release);
    }
    for (PendingCall* call : calls) {
        call->lost = true;
        call->lostReason = lostReason;
        call->signal.post();
    }
}

std::string CallTable::lostReason() const
{
    Common::LockGuard g(m_);
    return lostReason_;
}

bool CallTable::empty() const
{
    return count_.load(std::memory_order_acquire) == 0;
}

} // namespace VORI
