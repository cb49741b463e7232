/*
 * Keeps the process-wide state of a host, its armed faults, optional trace, hang flag and stop
 * flag, and runs delayed work on a timer thread. Timer holds its entries in a heap under a mutex,
 * and its loop sleeps until the earliest is due. Once the hang flag is set, a thread that enters
 * the gate does not come out. Stopping wakes holdUntilStopped and ends the timer, dropping what is
 * still queued.
 */
#include "kvhost/Host.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace kvhost {

bool Timer::later(const Entry& a, const Entry& b)
{
    // The standard heap puts the greatest entry in front, so ordering by later brings the earliest
    // there. Of two entries due at the same moment, order 3 runs before order 4.
    return a.when != b.when ? a.when > b.when : a.order > b.order;
}

Timer::Timer() : thread_([this] { loop(); }) {}

Timer::~Timer()
{
    stop();
}

void Timer::after(int32_t ms, std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return;
    queue_.push_back(
        {std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), next_++, std::move(fn)});
    std::push_heap(queue_.begin(), queue_.end(), &Timer::later);
    cv_.notify_all();
}

void Timer::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
        cv_.notify_all();
    }
    if (thread_.joinable()) {
        // A thread can't join itself, so a stop called from a timer function detaches instead.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void Timer::loop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_)
            return;
        if (queue_.empty()) {
            cv_.wait(lock);
            continue;
        }
        // An early wake, perhaps for a new and earlier entry, starts over with whatever is now in
        // front.
        if (cv_.wait_until(lock, queue_.front().when) != std::cv_status::timeout &&
            std::chrono::steady_clock::now() < queue_.front().when)
            continue;
        if (stopping_ || queue_.empty())
            continue;
        std::pop_heap(queue_.begin(), queue_.end(), &Timer::later);
        std::function<void()> fn = std::move(queue_.back().fn);
        queue_.pop_back();
        // Released so that the function may itself call after or stop without deadlock.
        lock.unlock();
        fn();
        lock.lock();
    }
}

Host::Host(Options options) : options_(std::move(options)), faults_(std::make_shared<kelvo3::FaultSet>())
{
    for (const kelvo3::Fault& f : options_.faults)
        faults_->arm(f);
    if (!options_.tracePath.empty()) {
        trace_ = std::make_unique<kelvo3::TraceWriter>(options_.tracePath);
        if (!trace_->ok())
            throw std::runtime_error("cannot open the trace file '" + options_.tracePath + "'");
    }
}

Host::~Host()
{
    stop();
}

void Host::trace(const char* kind, const std::string& object, const std::string& method,
                 const nlohmann::json& fields)
{
    if (trace_)
        trace_->write(kind, object, method, fields);
}

void Host::gate()
{
    if (!hung_.load(std::memory_order_acquire))
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting gives up the mutex, so other threads can still take it.
    cv_.wait(lock, [] { return false; });
    for (;;)
        pause();
}

void Host::hang()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hung_.store(true, std::memory_order_release);
    }
    trace("event", "Host", "hang");
    gate();
    for (;;)
        pause();
}

bool Host::hung() const
{
    return hung_.load(std::memory_order_acquire);
}

void Host::crash()
{
    exitNow(70);
}

void Host::exitNow(int status)
{
    ::syscall(SYS_exit_group, status);
    ::_exit(status); // not reached
}

void Host::holdUntilStopped()
{
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return stopped_; });
}

void Host::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
    timer_.stop();
}

} // namespace kvhost
