#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Common/LockImpl.h"
#include "Signal.h"
#include "VORI/Export.h"
#include "Wire.h"

namespace VORI {

// A two-way call waiting for its reply; lives on the caller's stack. Its
// signal is posted once: with the reply, or with lost set when the
// connection closed first.
struct PendingCall {
    Signal signal;
    std::unique_ptr<wire::Frame> reply;
    bool lost = false;
    std::string lostReason;
};

// The calls of one connection that wait for their replies, by request id.
class VORI_API CallTable {
public:
    // A fresh request id; never 0.
    uint32_t nextId();
    // Adds a call under id; false once the table is closed (lostReason()
    // says why).
    bool add(uint32_t id, PendingCall* call);
    // Hands a reply to the call of its request id and posts it; false when
    // no call waits for it (it timed out).
    bool complete(std::unique_ptr<wire::Frame> reply);
    // Takes back a call that gave up waiting: true when it was still waiting;
    // false when a reply or close took it first, after its post arrived.
    bool withdraw(uint32_t id, PendingCall* call);
    // Posts every waiting call as lost and refuses later ones; only the
    // first close counts.
    void close(const std::string& lostReason);
    std::string lostReason() const;
    // No call waits for its reply (at the moment of looking; takes no lock).
    bool empty() const;

private:
    std::atomic<uint32_t> next_{1};
    mutable Common::LockImpl m_;
    // Rarely more than a few (one per thread waiting on the connection): a
    // flat list, searched from the back, allocates only when it grows.
    using Waiting = std::vector<std::pair<uint32_t, PendingCall*>>;
    // The call waiting under id, or nullptr; removed from the list.
    PendingCall* take(uint32_t id) REQUIRES(m_);
    Waiting waiting_ GUARDED_BY(m_);
    // waiting_.size(), for empty(); written under m_.
    std::atomic<size_t> count_{0};
    bool closed_ GUARDED_BY(m_) = false;
    std::string lostReason_ GUARDED_BY(m_);
};

} // namespace VORI
