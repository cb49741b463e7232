#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "Common/ConditionVariable.h"
#include "Common/LockImpl.h"
#include "FrameStream.h"
#include "VORI/Export.h"
#include "Wire.h"

namespace VORI {

// Runs one incoming request on an exported object.
class RequestRunner {
public:
    virtual ~RequestRunner() = default;
    // vectors hands out memory made ready for the request's large vector.
    virtual void run(wire::Frame& request, wire::VectorSource* vectors) = 0;
};

// The incoming requests of one connection, run one after the other in
// arrival order by the thread in run(): one-way calls take effect in the
// order they were sent, and a call made from inside a request is answered
// while the request waits. A request that finds nothing queued or running
// before it may instead run on the thread that read it (claimIdle,
// runClaimed), which saves waking the dispatch thread.
//
// The queue is bounded: while it holds kQueueBytes or more, the thread that
// reads the connection stops reading (full, waitForRoom), so a peer that
// sends faster than its requests run is paused in its socket instead of
// buffered here.
//
// While a large request still arrives, the dispatcher (idle meanwhile)
// faults in the pages of the vector that leads it, and it keeps the body of
// the last large request for the next one.
class VORI_API Dispatcher : public FrameHooks, private wire::VectorSource {
public:
    // Queued requests (not counting the one running) of this many bytes or
    // more pause the reading: a connection's queue holds less than this plus
    // one frame.
    static constexpr size_t kQueueBytes = 8 * 1024 * 1024;
    // What a queued request counts against that bound: its body, its frame
    // and their allocations, so that a flood of tiny requests is bounded in
    // memory too, not only in bytes received.
    static size_t cost(const wire::Frame& request) { return request.size + sizeof(wire::Frame) + kPerFrame; }

    explicit Dispatcher(RequestRunner& runner) : runner_(runner) {}
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // The dispatch thread: runs requests until stop() and the queue's end
    // (the queue is dropped when stop discards).
    void run() EXCLUDES(m_);
    // Queues a request; false (dropping it) once stopped with discard.
    bool push(std::unique_ptr<wire::Frame> request) EXCLUDES(m_);
    // No more requests: run() returns after those queued, or at once when
    // discard drops them.
    void stop(bool discard) EXCLUDES(m_);
    // True while the queue holds kQueueBytes or more: read no further.
    bool full() const { return queuedBytes_.load(std::memory_order_acquire) >= kQueueBytes; }
    // Returns once the queue is below its bound (true) or the dispatcher
    // stopped (false: the connection is closing and nothing more is read).
    bool waitForRoom() EXCLUDES(m_);

    // True when nothing is queued or running: the caller then runs the next
    // request itself with runClaimed, and requests pushed meanwhile wait for
    // it. Call both in arrival order, as push.
    bool claimIdle() EXCLUDES(m_);
    void runClaimed(wire::Frame& request) EXCLUDES(m_);

    wire::Body reuseBody(size_t size) override EXCLUDES(m_);
    void arriving(const char* body, size_t have, size_t size) override EXCLUDES(m_);

private:
    enum class Next { Run, Prepare, Quit };

    Next next(std::unique_ptr<wire::Frame>& request) EXCLUDES(m_);
    void finished(wire::Frame& request) EXCLUDES(m_);
    void sleep() REQUIRES(m_);
    void prepare() EXCLUDES(m_);
    void recycle(wire::Frame& request) EXCLUDES(m_);
    bool takeDoubles(uint32_t count, std::vector<double>& out) override EXCLUDES(m_);
    bool takeInts(uint32_t count, std::vector<int32_t>& out) override EXCLUDES(m_);

    RequestRunner& runner_;

    Common::LockImpl m_;
    Common::ConditionVariable cv_;
    Common::ConditionVariable roomCv_; // the reader waits for room
    std::deque<std::unique_ptr<wire::Frame>> queue_ GUARDED_BY(m_);
    // The queue's length, read while spinning without the lock, and its
    // bytes; both change under m_.
    std::atomic<size_t> queued_{0};
    std::atomic<size_t> queuedBytes_{0};
    // The allocator's share of a request: two blocks (frame, body, the
    // body's alignment) and the queue's slot.
    static constexpr size_t kPerFrame = 64;
    bool roomWanted_ GUARDED_BY(m_) = false;
    bool asleep_ GUARDED_BY(m_) = false;
    bool running_ GUARDED_BY(m_) = false; // a request runs, here or in runClaimed
    bool stopped_ GUARDED_BY(m_) = false;
    bool discard_ GUARDED_BY(m_) = false;

    wire::Body spare_ GUARDED_BY(m_);
    size_t spareSize_ GUARDED_BY(m_) = 0;

    // The leading vector of a large request still arriving.
    bool prepWanted_ GUARDED_BY(m_) = false;
    std::atomic<bool> prepPending_{false};
    wire::Tag prepTag_ GUARDED_BY(m_) = wire::Tag::DoubleVector;
    uint32_t prepCount_ GUARDED_BY(m_) = 0;
    std::vector<double> prepDoubles_ GUARDED_BY(m_);
    std::vector<int32_t> prepInts_ GUARDED_BY(m_);
};

} // namespace VORI
