#include "CallTable.h"

#include <vector>

namespace VORI {

uint32_t CallTable::nextId()
{
    uint32_t id = next_.fetch_add(1, std::memory_order_relaxed);
    if (id == 0)
        id = next_.fetch_add(1, std::memory_order_relaxed);
    return id;
}

bool CallTable::add(uint32_t id, PendingCall* call)
{
    Common::LockGuard g(m_);
    if (closed_)
        return false;
    waiting_[id] = call;
    return true;
}

bool CallTable::complete(std::unique_ptr<wire::Frame> reply)
{
    PendingCall* call = nullptr;
    {
        Common::LockGuard g(m_);
        auto it = waiting_.find(reply->decoded.header.requestId);
        if (it == waiting_.end())
            return false;
        call = it->second;
        waiting_.erase(it);
    }
    call->reply = std::move(reply);
    call->signal.post();
    return true;
}

bool CallTable::withdraw(uint32_t id, PendingCall* call)
{
    {
        Common::LockGuard g(m_);
        if (waiting_.erase(id))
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
        closed_ = true;
        lostReason_ = lostReason;
        calls.reserve(waiting_.size());
        for (auto& w : waiting_)
            calls.push_back(w.second);
        waiting_.clear();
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

} // namespace VORI
