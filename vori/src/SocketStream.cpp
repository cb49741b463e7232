#include "SocketStream.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Spin.h"

namespace VORI {

namespace {

constexpr size_t kReadBuffer = 64 * 1024;

// Waits until fd is readable or the deadline passes (a null one never
// does); false at the deadline.
bool readable(int fd, Common::Time deadline)
{
    for (;;) {
        timespec ts{};
        const timespec* tsp = nullptr;
        if (!deadline.isNull()) {
            const int64_t left = (deadline - Common::Time::now()).microseconds();
            if (left > 0) {
                ts.tv_sec = left / 1000000;
                ts.tv_nsec = (left % 1000000) * 1000;
            }
            tsp = &ts;
        }
        pollfd pfd{fd, POLLIN, 0};
        const int pr = ::ppoll(&pfd, 1, tsp, nullptr);
        if (pr < 0 && errno == EINTR)
            continue;
        return pr != 0;
    }
}

// An epoll set holding wakeFd, edge-triggered; -1 when wakeFd is missing.
int epollOf(int wakeFd)
{
    if (wakeFd < 0)
        return -1;
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0)
        return -1;
    epoll_event w{};
    w.events = EPOLLIN | EPOLLET;
    w.data.fd = wakeFd;
    if (::epoll_ctl(ep, EPOLL_CTL_ADD, wakeFd, &w) != 0) {
        ::close(ep);
        return -1;
    }
    return ep;
}

// Counts a thread among the sleepers while it lives.
class Sleeping {
public:
    explicit Sleeping(std::atomic<int>& n) : n_(n) { n_.fetch_add(1); }
    ~Sleeping() { n_.fetch_sub(1); }
    Sleeping(const Sleeping&) = delete;
    Sleeping& operator=(const Sleeping&) = delete;

private:
    std::atomic<int>& n_;
};

} // namespace

SocketStream::SocketStream(int fd, FrameHooks* hooks)
    : fd_(fd),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      epollFd_(epollOf(wakeFd_)),
      hooks_(hooks),
      rbuf_(new char[kReadBuffer])
{}

SocketStream::~SocketStream()
{
    ::close(fd_);
    if (epollFd_ >= 0)
        ::close(epollFd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

// The end wakes one sleeper; each one woken wakes the next (sleep()).
void SocketStream::shutdown()
{
    shut_.store(true);
    ::shutdown(fd_, SHUT_RDWR);
    wake();
}

void SocketStream::wake()
{
    // The counter is never read: with edge triggering each write is a
    // wake-up of its own.
    const uint64_t one = 1;
    if (epollFd_ >= 0)
        (void)!::write(wakeFd_, &one, sizeof one);
}

void SocketStream::handOn()
{
    if (sleepers_.load() > 0)
        wake();
}

// Adding the socket to the set reports bytes that came before.
bool SocketStream::watch()
{
    Common::LockGuard g(watchM_);
    if (!inSet_.load(std::memory_order_relaxed)) {
        epoll_event e{};
        e.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        e.data.fd = fd_;
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd_, &e) != 0)
            return false;
        inSet_.store(true, std::memory_order_relaxed);
    }
    ++watchers_;
    return true;
}

void SocketStream::unwatch()
{
    Common::LockGuard g(watchM_);
    --watchers_;
}

// Called after most requests: the set is left alone unless the socket is in
// it (changed under the lock only).
void SocketStream::settle()
{
    if (!inSet_.load(std::memory_order_relaxed))
        return;
    Common::LockGuard g(watchM_);
    if (inSet_.load(std::memory_order_relaxed) && watchers_ == 0 &&
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd_, nullptr) == 0)
        inSet_.store(false, std::memory_order_relaxed);
}

void SocketStream::sleep(Common::Time deadline)
{
    if (epollFd_ < 0 || !watch()) {
        readable(fd_, deadline);
        return;
    }
    int timeoutMs = -1;
    if (!deadline.isNull()) {
        const int64_t left = (deadline - Common::Time::now()).microseconds();
        timeoutMs = left > 0 ? static_cast<int>(std::min<int64_t>((left + 999) / 1000, INT_MAX)) : 0;
    }
    epoll_event events[2];
    ::epoll_wait(epollFd_, events, 2, timeoutMs);
    unwatch();
    if (shut_.load())
        wake();
}

bool SocketStream::peerAwake() const
{
    // A margin below the peer's own window: a peer that went to sleep
    // meanwhile would be kept waiting for a processor by the spin.
    return !lastData_.isNull() && (Common::Time::now() - lastData_).microseconds() < kSpinMicros * 3 / 4;
}

void SocketStream::waitReadable()
{
    sleep(Common::Time());
}

Common::Time SocketStream::limitFor(Common::Time deadline) const
{
    if (frameTimeout_ <= 0 || frameStart_.isNull())
        return deadline;
    const Common::Time end = frameStart_ + Common::TimeDelta::fromMilliseconds(frameTimeout_);
    return deadline.isNull() || end < deadline ? end : deadline;
}

void SocketStream::setReceiveTimeout(int64_t micros)
{
    if (micros == receiveTimeout_)
        return;
    timeval tv{};
    tv.tv_sec = micros / 1000000;
    tv.tv_usec = micros % 1000000;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    receiveTimeout_ = micros;
}

// Receives into [p, p + n): with all, until n bytes are in (keeping what came
// in got on any return), else whatever one receive brings. Without all, and
// while the peer is awake, the socket is polled a while before sleeping,
// which saves a thread wake-up per frame. The frame time-out cuts the wait
// once a frame has begun.
ReadStatus SocketStream::receive(char* p, size_t n, Common::Time deadline, bool all, size_t& got,
                                 std::string& reason)
{
    ssize_t r = 0;
    int err = 0;
    // False while the socket has nothing to give.
    const auto take = [&](int flags) {
        r = ::recv(fd_, p + got, n - got, flags);
        err = r < 0 ? errno : 0;
        if (err == EAGAIN || err == EWOULDBLOCK)
            drained_ = true;
        return !(r < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR));
    };
    for (;;) {
        const Common::Time limit = limitFor(deadline);
        if (!take(MSG_DONTWAIT) &&
            !(!all && peerAwake() &&
              spinUntil(spinEnd(limit), kSocketPollsPerLook, kForever, [&] { return take(MSG_DONTWAIT); }))) {
            const Common::Time now = Common::Time::now();
            if (limit.isNull()) {
                setReceiveTimeout(0);
                if (!take(all ? MSG_WAITALL : 0))
                    continue;
            } else if (!(now < limit)) {
                if (limit == deadline) {
                    reason = "no data within the time-out";
                    return ReadStatus::Timeout;
                }
                reason = "frame stalled: no whole frame within " + std::to_string(frameTimeout_) + " ms";
                return ReadStatus::Stalled;
            } else if (all) {
                // The kernel gathers the rest: one wake-up, not one per segment.
                setReceiveTimeout(std::max<int64_t>((limit - now).microseconds(), 1));
                if (!take(MSG_WAITALL))
                    continue;
            } else {
                // Counted before the last look: bytes that arrive after it
                // and wake the reader thread are handed on to this one.
                const Sleeping counted(sleepers_);
                if (!take(MSG_DONTWAIT)) {
                    sleep(limit);
                    continue;
                }
            }
        }
        if (r > 0) {
            // A receive that filled the space it had may have left more.
            drained_ = !all && static_cast<size_t>(r) < n - got;
            lastData_ = Common::Time::now();
            if (frameStart_.isNull())
                frameStart_ = lastData_;
            got += static_cast<size_t>(r);
            if (!all || got == n)
                return ReadStatus::Ok;
            continue;
        }
        if (r == 0) {
            const bool inside = got || inFrame_;
            reason = inside ? "peer closed the connection inside a frame" : "peer closed the connection";
            return inside ? ReadStatus::Bad : ReadStatus::Eof;
        }
        reason = std::string("receive failed: ") + std::strerror(err);
        return ReadStatus::Error;
    }
}

// Until the buffer holds n unread bytes.
ReadStatus SocketStream::fill(size_t n, Common::Time deadline, std::string& reason)
{
    while (rlen_ - rpos_ < n) {
        if (rpos_ > 0) {
            std::memmove(rbuf_.get(), rbuf_.get() + rpos_, rlen_ - rpos_);
            rlen_ -= rpos_;
            rpos_ = 0;
        }
        size_t got = 0;
        const ReadStatus st = receive(rbuf_.get() + rlen_, kReadBuffer - rlen_, deadline, false, got, reason);
        rlen_ += got;
        if (st != ReadStatus::Ok) {
            if (st == ReadStatus::Eof && rlen_ > rpos_) {
                reason = "peer closed the connection inside a frame";
                return ReadStatus::Bad;
            }
            return st;
        }
    }
    return ReadStatus::Ok;
}

ReadStatus SocketStream::startFrame(Common::Time deadline, const ReadLimit& limit, std::string& reason)
{
    const ReadStatus st = fill(wire::kPrefixSize, deadline, reason);
    if (st != ReadStatus::Ok)
        return st;
    uint32_t len = 0;
    std::memcpy(&len, rbuf_.get() + rpos_, wire::kPrefixSize);
    if (len > limit.bytes) {
        reason = "frame of " + std::to_string(len) + " bytes exceeds " + limit.name + " " +
                 std::to_string(limit.bytes);
        return ReadStatus::TooLarge;
    }
    rpos_ += wire::kPrefixSize;
    partial_ = wire::Frame();
    if (len >= kLargeFrame && hooks_)
        partial_.body = hooks_->reuseBody(len);
    if (!partial_.body)
        partial_.body = wire::allocateBody(len);
    partial_.size = len;
    have_ = std::min<size_t>(rlen_ - rpos_, len);
    std::memcpy(partial_.body.get(), rbuf_.get() + rpos_, have_);
    rpos_ += have_;
    inFrame_ = true;
    if (len >= kLargeFrame && have_ < len && hooks_)
        hooks_->arriving(partial_.body.get(), have_, len);
    return ReadStatus::Ok;
}

ReadStatus SocketStream::finishBody(Common::Time deadline, std::string& reason)
{
    while (have_ < partial_.size) {
        const size_t left = partial_.size - have_;
        if (rlen_ > rpos_) {
            const size_t n = std::min(left, rlen_ - rpos_);
            std::memcpy(partial_.body.get() + have_, rbuf_.get() + rpos_, n);
            rpos_ += n;
            have_ += n;
            continue;
        }
        ReadStatus st;
        if (left < kReadBuffer / 2) {
            st = fill(left, deadline, reason);
        } else {
            // Large bodies go straight into their own buffer.
            size_t got = 0;
            st = receive(partial_.body.get() + have_, left, deadline, true, got, reason);
            have_ += got;
        }
        if (st != ReadStatus::Ok)
            return st == ReadStatus::Eof ? ReadStatus::Bad : st;
    }
    return ReadStatus::Ok;
}

ReadStatus SocketStream::read(wire::Frame& f, Common::Time deadline, const ReadLimit& limit,
                              std::string& reason)
{
    if (!inFrame_) {
        // A frame counts from the read that begins it: bytes of it that came
        // while nobody read (a paused connection) are not its peer's delay.
        frameStart_ = rlen_ > rpos_ ? Common::Time::now() : Common::Time();
        const ReadStatus st = startFrame(deadline, limit, reason);
        if (st != ReadStatus::Ok)
            return st;
    }
    const ReadStatus st = finishBody(deadline, reason);
    if (st != ReadStatus::Ok)
        return st;
    inFrame_ = false;
    frameStart_ = Common::Time();
    if (rpos_ == rlen_)
        rpos_ = rlen_ = 0;
    f = std::move(partial_);
    std::string err;
    if (!wire::decodeFrame(f.body.get(), f.size, f.decoded, err)) {
        reason = "malformed frame: " + err;
        return ReadStatus::Bad;
    }
    return ReadStatus::Ok;
}

SendStatus SocketStream::send(const wire::FrameWriter& w, int32_t timeoutMs, std::string& reason)
{
    Common::LockGuard g(sendM_);
    // The writer's pieces, copied only once a send leaves a part of one.
    const wire::FrameWriter::Pieces all = w.pieces();
    std::vector<iovec> rest;
    iovec* iov = const_cast<iovec*>(all.data); // sendmsg only reads them
    const size_t count = all.count;
    size_t first = 0;
    bool blocking = false;
    while (first < count) {
        const int flags = blocking ? MSG_NOSIGNAL : MSG_DONTWAIT | MSG_NOSIGNAL;
        ssize_t n;
        if (count - first == 1) {
            // One piece (most calls and replies): send() skips the copy in of
            // a message header and its vector that sendmsg() pays.
            n = ::send(fd_, iov[first].iov_base, iov[first].iov_len, flags);
        } else {
            msghdr msg{};
            msg.msg_iov = &iov[first];
            msg.msg_iovlen = std::min<size_t>(count - first, IOV_MAX);
            n = ::sendmsg(fd_, &msg, flags);
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!blocking) {
                    // A full socket: wait in the kernel (cheaper than poll and
                    // retry for bulk data), bounded by the send time-out.
                    const int32_t limit = timeoutMs > 0 ? timeoutMs : 0;
                    if (sendTimeout_ != limit) {
                        timeval tv{};
                        tv.tv_sec = limit / 1000;
                        tv.tv_usec = (limit % 1000) * 1000;
                        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
                        sendTimeout_ = limit;
                    }
                    blocking = true;
                    continue;
                }
                reason = "made no progress for " + std::to_string(timeoutMs) + " ms";
                return SendStatus::Stalled;
            }
            reason = std::strerror(errno);
            return SendStatus::Failed;
        }
        size_t left = static_cast<size_t>(n);
        while (left > 0 && first < count) {
            if (left >= iov[first].iov_len) {
                left -= iov[first].iov_len;
                ++first;
            } else {
                if (rest.empty()) {
                    rest.assign(all.data, all.data + count);
                    iov = rest.data();
                }
                iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
                iov[first].iov_len -= left;
                left = 0;
            }
        }
    }
    return SendStatus::Ok;
}

} // namespace VORI
