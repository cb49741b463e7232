/*
 * Queues one connection's requests and runs them one at a time, on the thread in run() or on a
 * caller that won claimIdle(). The loop in run() asks next() what to do: prepare a vector, run a
 * request or return. running_ keeps the two ways of running from overlapping, and finished() must
 * follow each run to clear it. The threads share state under m_, while atomics let the spin and
 * full() look without the lock. For large requests, arriving() leaves a note that prepare() turns
 * into a ready vector, and recycle() keeps a body for reuseBody().
 */
#include "Dispatcher.h"

#include "Spin.h"

namespace VORI {

namespace {

// Bodies up to this size are kept for the next large request.
constexpr size_t kSpareMax = 256 * 1024 * 1024;

} // namespace

bool Dispatcher::push(std::unique_ptr<wire::Frame> request)
{
    bool wake = false;
    {
        Common::LockGuard g(m_);
        if (discard_)
            return false;
        queuedBytes_.fetch_add(cost(*request), std::memory_order_release);
        queue_.push_back(std::move(request));
        queued_.fetch_add(1, std::memory_order_release);
        wake = asleep_;
    }
    if (wake)
        cv_.signal();
    return true;
}

void Dispatcher::stop(bool discard)
{
    // Declared outside the lock's block, so the dropped frames are freed after m_ is released.
    std::deque<std::unique_ptr<wire::Frame>> dropped;
    {
        Common::LockGuard g(m_);
        stopped_ = true;
        if (discard) {
            discard_ = true;
            dropped.swap(queue_);
            queued_.store(0, std::memory_order_release);
            queuedBytes_.store(0, std::memory_order_release);
        }
    }
    cv_.broadcast();
    roomCv_.broadcast();
}

bool Dispatcher::waitForRoom()
{
    Common::LockGuard g(m_);
    // next() clears roomWanted_ before it signals, so each round sets it again. Three queued
    // bodies of 3 MiB exceed the 8 MiB bound, and the reader waits until one is taken.
    while (full() && !stopped_) {
        roomWanted_ = true;
        roomCv_.wait(m_);
    }
    return !stopped_;
}

void Dispatcher::sleep()
{
    // Set and tested under m_, so a push either sees the sleeper and signals it, or queued its
    // request before the sleeper last checked the queue.
    asleep_ = true;
    cv_.wait(m_);
    asleep_ = false;
}

Dispatcher::Next Dispatcher::next(std::unique_ptr<wire::Frame>& request)
{
    Common::UniqueLock g(m_);
    if (prepWanted_ && !discard_)
        return Next::Prepare;
    if ((queue_.empty() || running_) && !stopped_) {
        // A request usually follows soon after a reply: spin first.
        g.unlock();
        spinUntil(spinEnd(Common::Time()), kPollsPerLook, kForever, [this] {
            return queued_.load(std::memory_order_acquire) != 0 ||
                   prepPending_.load(std::memory_order_acquire);
        });
        g.lock();
        while ((queue_.empty() || running_) && !stopped_ && !prepWanted_)
            sleep();
        if (prepWanted_ && !discard_)
            return Next::Prepare;
    }
    // Stopped while a claimed request runs: those queued after it wait.
    while (running_ && !discard_)
        sleep();
    // The waits above end with an empty queue only once stopped_ is set. After a stop without
    // discard, the queued requests still come out here, one per call.
    if (queue_.empty() || discard_)
        return Next::Quit;
    request = std::move(queue_.front());
    queue_.pop_front();
    queued_.fetch_sub(1, std::memory_order_release);
    queuedBytes_.fetch_sub(cost(*request), std::memory_order_release);
    running_ = true;
    if (roomWanted_ && !full()) {
        roomWanted_ = false;
        roomCv_.signal();
    }
    return Next::Run;
}

bool Dispatcher::claimIdle()
{
    Common::LockGuard g(m_);
    if (running_ || !queue_.empty() || stopped_ || prepWanted_)
        return false;
    running_ = true;
    return true;
}

void Dispatcher::runClaimed(wire::Frame& request)
{
    runner_.run(request, this);
    finished(request);
}

void Dispatcher::finished(wire::Frame& request)
{
    recycle(request);
    bool wake = false;
    {
        Common::LockGuard g(m_);
        running_ = false;
        wake = asleep_ && (!queue_.empty() || stopped_); // the dispatch thread waits for this run
    }
    if (wake)
        cv_.signal();
}

void Dispatcher::run()
{
    for (;;) {
        std::unique_ptr<wire::Frame> request;
        switch (next(request)) {
        case Next::Quit: return;
        case Next::Prepare: prepare(); continue;
        case Next::Run: break;
        }
        runner_.run(*request, this);
        finished(*request);
    }
}

void Dispatcher::recycle(wire::Frame& request)
{
    if (request.size < kLargeFrame || request.size > kSpareMax || !request.body)
        return;
    Common::LockGuard g(m_);
    if (request.size > spareSize_) {
        spare_ = std::move(request.body);
        spareSize_ = request.size;
    }
}

wire::Body Dispatcher::reuseBody(size_t size)
{
    Common::LockGuard g(m_);
    if (!spare_ || spareSize_ < size)
        return nullptr;
    // With the size at 0, the next large body to come back is kept even if it is smaller than this
    // one.
    spareSize_ = 0;
    return std::move(spare_);
}

void Dispatcher::arriving(const char* body, size_t have, size_t size)
{
    const auto kind = static_cast<wire::Kind>(body[0]);
    if (kind != wire::Kind::TwoWay && kind != wire::Kind::OneWay)
        return;
    wire::Tag tag;
    uint32_t count = 0;
    if (!wire::leadingBulkVector(body, have, kLargeFrame, tag, count))
        return;
    // Widened before multiplying: 536,870,913 doubles are 4,294,967,304 bytes, which would wrap to
    // 8 in 32 bits and pass the test below.
    const uint64_t bytes = uint64_t(count) * (tag == wire::Tag::IntVector ? 4 : 8);
    if (bytes > size || bytes > kSpareMax)
        return;
    bool wake = false;
    {
        Common::LockGuard g(m_);
        prepWanted_ = true;
        prepTag_ = tag;
        prepCount_ = count;
        prepPending_.store(true, std::memory_order_release);
        wake = asleep_;
    }
    if (wake)
        cv_.signal();
}

void Dispatcher::prepare()
{
    wire::Tag tag;
    uint32_t count = 0;
    {
        Common::LockGuard g(m_);
        prepPending_.store(false, std::memory_order_release);
        if (!prepWanted_)
            return;
        prepWanted_ = false;
        tag = prepTag_;
        count = prepCount_;
    }
    std::vector<double> d;
    std::vector<int32_t> i;
    if (tag == wire::Tag::DoubleVector) {
        d.reserve(count);
        // The advice goes between reserve() and resize(), because resize() writes the elements and
        // so touches the pages. All of this runs without m_, so push() is not held up by it.
        wire::adviseHugePages(d.data(), size_t(count) * sizeof(double));
        d.resize(count);
    } else {
        i.reserve(count);
        wire::adviseHugePages(i.data(), size_t(count) * sizeof(int32_t));
        i.resize(count);
    }
    // Both are swapped, so an unused vector from an earlier request goes too. It is freed after
    // the unlock, since d and i were declared before the guard.
    Common::LockGuard g(m_);
    prepDoubles_.swap(d);
    prepInts_.swap(i);
}

bool Dispatcher::takeDoubles(uint32_t count, std::vector<double>& out)
{
    Common::LockGuard g(m_);
    // Only an exact match is handed out; otherwise the vector stays until a later take or the next
    // prepare().
    if (prepDoubles_.size() != count)
        return false;
    out.swap(prepDoubles_);
    std::vector<double>().swap(prepDoubles_);
    return true;
}

bool Dispatcher::takeInts(uint32_t count, std::vector<int32_t>& out)
{
    Common::LockGuard g(m_);
    if (prepInts_.size() != count)
        return false;
    out.swap(prepInts_);
    std::vector<int32_t>().swap(prepInts_);
    return true;
}

} // namespace VORI
