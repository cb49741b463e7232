#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/futex.h>
#include <log4cxx/logger.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Runtime.h"

namespace VORI {

namespace {

log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("VORI.Connection");

constexpr size_t kReadBuffer = 64 * 1024;
// Request bodies at least this large are recycled, up to the cap.
constexpr size_t kSpareMin = 4 * 1024 * 1024;
constexpr size_t kSpareMax = 256 * 1024 * 1024;
// Frames of a peer that has not passed the handshake stay small.
constexpr size_t kHandshakeLimit = 64 * 1024;
// How long a waiter spins before it sleeps: covers a quick round trip.
constexpr int64_t kSpinMicros = 200;

long futex(std::atomic<int>* addr, int op, int val, const timespec* ts)
{
    return syscall(SYS_futex, reinterpret_cast<int*>(addr), op, val, ts, nullptr, 0);
}

inline void cpuRelax()
{
    __builtin_ia32_pause();
}

// Milliseconds left until deadline for poll(); -1 without a deadline.
int pollTimeout(Common::Time deadline)
{
    if (deadline.isNull())
        return -1;
    const int64_t left = (deadline - Common::Time::now()).microseconds();
    if (left <= 0)
        return 0;
    const int64_t ms = (left + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool constantTimeEquals(const std::string& a, const std::string& b)
{
    // Runs over the expected token whatever the presented one is.
    unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
    for (size_t i = 0; i < b.size(); ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        diff |= x ^ static_cast<unsigned char>(b[i]);
    }
    return diff == 0;
}

const char* const kFailureNames[] = {"kind", "code", "message", ""};
const char* const kRefusalNames[] = {"reason", "message", ""};
const char* const kHelloNames[] = {"token", ""};
const char* const kLookupNames[] = {"name", ""};
const char* const kLookupReply[] = {"returnValue", ""};

} // namespace

// ------------------------------------------------------------------ Signal

bool Signal::wait(Common::Time deadline)
{
    const auto spinEnd = Common::Time::now() + Common::TimeDelta::fromMicroseconds(kSpinMicros);
    for (unsigned i = 0;; ++i) {
        if (state_.load(std::memory_order_acquire) == 1)
            return true;
        if ((i & 63) == 63 && Common::Time::now() >= spinEnd)
            break;
        cpuRelax();
    }
    int expected = 0;
    if (!state_.compare_exchange_strong(expected, 2, std::memory_order_acq_rel))
        return true; // posted meanwhile
    for (;;) {
        timespec ts{};
        const timespec* tsp = nullptr;
        if (!deadline.isNull()) {
            const int64_t left = (deadline - Common::Time::now()).microseconds();
            if (left <= 0) {
                expected = 2;
                if (state_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
                    return false;
                return true;
            }
            ts.tv_sec = left / 1000000;
            ts.tv_nsec = (left % 1000000) * 1000;
            tsp = &ts;
        }
        futex(&state_, FUTEX_WAIT_PRIVATE, 2, tsp);
        if (state_.load(std::memory_order_acquire) == 1)
            return true;
    }
}

void Signal::post()
{
    if (state_.exchange(1, std::memory_order_acq_rel) == 2)
        futex(&state_, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

// --------------------------------------------------------------- contexts

IConnection* CallContextImpl::getConnection()
{
    return conn_;
}
ICore* CallContextImpl::getCore()
{
    return core_;
}

// ------------------------------------------------------------- connection

ConnectionImpl::ConnectionImpl(CoreImpl* core, int fd, std::string peer, Role role, std::string token)
    : core_(core),
      config_(core->config()),
      charset_(core->config()->charset()),
      fd_(fd),
      peer_(std::move(peer)),
      role_(role),
      token_(std::move(token)),
      rbuf_(new char[kReadBuffer])
{}

ConnectionImpl::~ConnectionImpl()
{
    closeWith("released", Level::Debug, true);
    join();
    ::close(fd_);
}

void ConnectionImpl::close()
{
    closeWith("closed locally", Level::Debug, true);
}

void ConnectionImpl::waitClosed()
{
    Common::LockGuard g(cm_);
    while (!closed_)
        ccv_.wait(cm_);
}

CoreImpl* ConnectionImpl::core()
{
    Common::LockGuard g(m_);
    return core_;
}

void ConnectionImpl::detachCore()
{
    Common::LockGuard g(m_);
    core_ = nullptr;
}

bool ConnectionImpl::isAnnounced(int32_t id)
{
    Common::LockGuard g(m_);
    return announced_.count(id) != 0;
}

int32_t ConnectionImpl::effectiveTimeout(int32_t requested) const
{
    return requested > 0 ? requested : config_->getTimeout();
}

std::string ConnectionImpl::lostMessage()
{
    Common::LockGuard g(m_);
    return "connection to " + peer_ + " lost: " + closeReason_;
}

void ConnectionImpl::closeWith(const std::string& reason, Level level, bool local)
{
    std::vector<PendingCall*> waiting;
    {
        Common::LockGuard g(m_);
        if (!open_.load())
            return;
        closeReason_ = reason;
        open_.store(false, std::memory_order_release);
        for (auto& p : pending_)
            waiting.push_back(p.second);
        pending_.clear();
    }
    const std::string line = "connection " + peer_ + " closed: " + reason;
    if (level == Level::Warn)
        LOG4CXX_WARN(logger, line);
    else if (level == Level::Info)
        LOG4CXX_INFO(logger, line);
    else
        LOG4CXX_DEBUG(logger, line);
    // Wakes the reader; the descriptor itself is closed with the object.
    ::shutdown(fd_, SHUT_RDWR);
    const std::string lost = "connection to " + peer_ + " lost: " + reason;
    for (PendingCall* pc : waiting) {
        pc->lost = true;
        pc->lostReason = lost;
        pc->signal.post();
    }
    {
        Common::LockGuard g(qm_);
        qstop_ = true;
        if (local) {
            qdiscard_ = true;
            queue_.clear();
        }
    }
    qcv_.broadcast();
    {
        Common::LockGuard g(cm_);
        closed_ = true;
    }
    ccv_.broadcast();
}

void ConnectionImpl::join()
{
    for (std::thread* t : {&reader_, &dispatcher_}) {
        if (!t->joinable())
            continue;
        if (t->get_id() == std::this_thread::get_id())
            t->detach();
        else
            t->join();
    }
}

void ConnectionImpl::threadDone()
{
    finished_.fetch_add(1);
}

void ConnectionImpl::start()
{
    started_ = true;
    Common::SmartPtr<ConnectionImpl> self(this);
    reader_ = std::thread([self] {
        self->readerLoop();
        self->threadDone();
    });
    dispatcher_ = std::thread([self] {
        self->dispatchLoop();
        self->threadDone();
    });
}

// ------------------------------------------------------------------ reading

ConnectionImpl::ReadStatus ConnectionImpl::recvSome(char* p, size_t n, Common::Time deadline, bool all,
                                                    size_t& got, std::string& reason)
{
    got = 0;
    for (;;) {
        if (!deadline.isNull()) {
            pollfd pfd{fd_, POLLIN, 0};
            const int pr = ::poll(&pfd, 1, pollTimeout(deadline));
            if (pr < 0 && errno == EINTR)
                continue;
            if (pr == 0) {
                reason = "no data within the time-out";
                return ReadStatus::Timeout;
            }
        }
        ssize_t r = -1;
        if (!all && deadline.isNull()) {
            // Frames come in bursts: poll the socket briefly before sleeping
            // in recv, which saves a thread wake-up per frame.
            const auto spinEnd = Common::Time::now() + Common::TimeDelta::fromMicroseconds(kSpinMicros);
            do {
                r = ::recv(fd_, p + got, n - got, MSG_DONTWAIT);
            } while (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Common::Time::now() < spinEnd);
        }
        if (r < 0 && (all || !deadline.isNull() || errno == EAGAIN || errno == EWOULDBLOCK))
            r = ::recv(fd_, p + got, n - got, all && deadline.isNull() ? MSG_WAITALL : 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
            if (!all || got == n)
                return ReadStatus::Ok;
            continue;
        }
        if (r == 0) {
            reason = got ? "peer closed the connection inside a frame" : "peer closed the connection";
            return got ? ReadStatus::Bad : ReadStatus::Eof;
        }
        if (errno == EINTR)
            continue;
        reason = std::string("receive failed: ") + std::strerror(errno);
        return ReadStatus::Error;
    }
}

ConnectionImpl::ReadStatus ConnectionImpl::fill(size_t n, Common::Time deadline, std::string& reason)
{
    while (rlen_ - rpos_ < n) {
        if (rpos_ > 0) {
            std::memmove(rbuf_.get(), rbuf_.get() + rpos_, rlen_ - rpos_);
            rlen_ -= rpos_;
            rpos_ = 0;
        }
        size_t got = 0;
        const ReadStatus st =
            recvSome(rbuf_.get() + rlen_, kReadBuffer - rlen_, deadline, false, got, reason);
        if (st != ReadStatus::Ok) {
            if (st == ReadStatus::Eof && rlen_ > rpos_) {
                reason = "peer closed the connection inside a frame";
                return ReadStatus::Bad;
            }
            return st;
        }
        rlen_ += got;
    }
    return ReadStatus::Ok;
}

ConnectionImpl::ReadStatus ConnectionImpl::readFrame(wire::Frame& f, Common::Time deadline,
                                                     std::string& reason, size_t limit)
{
    const size_t maxSize = limit ? limit : config_->maxFrameBytes();
    ReadStatus st = fill(wire::kPrefixSize, deadline, reason);
    if (st != ReadStatus::Ok)
        return st;
    uint32_t len = 0;
    std::memcpy(&len, rbuf_.get() + rpos_, 4);
    rpos_ += 4;
    if (len > maxSize) {
        reason = "frame of " + std::to_string(len) + " bytes exceeds " +
                 (limit ? "the handshake limit " : "maxFrameSize ") + std::to_string(maxSize);
        return ReadStatus::TooLarge;
    }
    if (len >= kSpareMin) {
        Common::LockGuard g(qm_);
        if (spare_ && spareSize_ >= len) {
            f.body = std::move(spare_);
            spareSize_ = 0;
        }
    }
    if (!f.body)
        f.body = wire::allocateBody(len);
    f.size = len;
    const size_t have = std::min<size_t>(rlen_ - rpos_, len);
    std::memcpy(f.body.get(), rbuf_.get() + rpos_, have);
    rpos_ += have;
    if (len >= kSpareMin && have < len)
        requestPrepare(f, have);
    if (have < len) {
        if (len - have < kReadBuffer / 2) {
            st = fill(len - have, deadline, reason);
            if (st != ReadStatus::Ok)
                return st == ReadStatus::Eof ? ReadStatus::Bad : st;
            std::memcpy(f.body.get() + have, rbuf_.get() + rpos_, len - have);
            rpos_ += len - have;
        } else {
            // Large frames go straight into their own buffer.
            size_t got = 0;
            st = recvSome(f.body.get() + have, len - have, deadline, true, got, reason);
            if (st != ReadStatus::Ok)
                return st == ReadStatus::Eof ? ReadStatus::Bad : st;
        }
    }
    if (rpos_ == rlen_)
        rpos_ = rlen_ = 0;
    std::string err;
    if (!wire::decodeFrame(f.body.get(), f.size, f.decoded, err)) {
        reason = "malformed frame: " + err;
        return ReadStatus::Bad;
    }
    return ReadStatus::Ok;
}

void ConnectionImpl::requestPrepare(const wire::Frame& f, size_t have)
{
    const auto kind = static_cast<wire::Kind>(f.body[0]);
    if (kind != wire::Kind::TwoWay && kind != wire::Kind::OneWay)
        return;
    wire::Tag tag;
    uint32_t count = 0;
    if (!wire::leadingBulkVector(f.body.get(), have, kSpareMin, tag, count))
        return;
    const uint64_t bytes = uint64_t(count) * (tag == wire::Tag::IntVector ? 4 : 8);
    if (bytes > f.size || bytes > kSpareMax)
        return;
    bool wake = false;
    {
        Common::LockGuard g(qm_);
        prepWanted_ = true;
        prepTag_ = tag;
        prepCount_ = count;
        prepPending_.store(true, std::memory_order_release);
        wake = qsleep_;
    }
    if (wake)
        qcv_.signal();
}

void ConnectionImpl::prepare()
{
    wire::Tag tag;
    uint32_t count = 0;
    {
        Common::LockGuard g(qm_);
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
        wire::adviseHugePages(d.data(), size_t(count) * sizeof(double));
        d.resize(count);
    } else {
        i.reserve(count);
        wire::adviseHugePages(i.data(), size_t(count) * sizeof(int32_t));
        i.resize(count);
    }
    Common::LockGuard g(qm_);
    prepDoubles_.swap(d);
    prepInts_.swap(i);
}

bool ConnectionImpl::takeDoubles(uint32_t count, std::vector<double>& out)
{
    Common::LockGuard g(qm_);
    if (prepDoubles_.size() != count)
        return false;
    out.swap(prepDoubles_);
    std::vector<double>().swap(prepDoubles_);
    return true;
}

bool ConnectionImpl::takeInts(uint32_t count, std::vector<int32_t>& out)
{
    Common::LockGuard g(qm_);
    if (prepInts_.size() != count)
        return false;
    out.swap(prepInts_);
    std::vector<int32_t>().swap(prepInts_);
    return true;
}

// ---------------------------------------------------------------- handshake

void ConnectionImpl::clientHandshake(const std::string& token, int32_t timeoutMs)
{
    wire::FrameWriter hello(wire::Kind::Hello, 0, 0, static_cast<int32_t>(wire::kProtocolVersion),
                            wire::kMagic, nullptr, false);
    hello.setFieldNames(kHelloNames);
    const int32_t i0 = 0;
    hello.writeString(&i0, token);
    hello.finish(config_->maxFrameBytes());
    send(hello, timeoutMs, "hello");

    wire::Frame f;
    std::string reason;
    const Common::Time deadline = Common::Time::now() + Common::TimeDelta::fromMilliseconds(timeoutMs);
    const ReadStatus st = readFrame(f, deadline, reason);
    if (st == ReadStatus::Timeout) {
        closeWith("no answer to the handshake", Level::Info, true);
        throw TimeOutException(peer_ + " did not answer the handshake within " + std::to_string(timeoutMs) +
                               " ms");
    }
    if (st != ReadStatus::Ok) {
        closeWith("handshake failed: " + reason, Level::Info, true);
        throw ConnectionLostException("connection to " + peer_ + " closed during the handshake: " + reason);
    }
    if (f.decoded.header.kind == wire::Kind::HelloAck)
        return;
    if (f.decoded.header.kind == wire::Kind::HelloRefused) {
        int32_t why = 0;
        std::string message;
        try {
            wire::FrameReader r(f, nullptr, nullptr);
            r.setFieldNames(kRefusalNames);
            const int32_t i1 = 1;
            r.readInt(&i0, &why);
            r.readString(&i1, &message);
        } catch (const Exception&) {
            message = "refused";
        }
        closeWith("handshake refused: " + message, Level::Info, true);
        if (why == static_cast<int32_t>(wire::RefusalReason::VersionMismatch))
            throw VersionMismatchException(peer_ + " refused the connection: " + message);
        throw ConnectionLostException(peer_ + " refused the connection: " + message);
    }
    closeWith(std::string("unexpected ") + wire::kindName(f.decoded.header.kind) + " during the handshake",
              Level::Warn, true);
    throw ConnectionLostException("connection to " + peer_ + ": protocol error during the handshake");
}

void ConnectionImpl::refuse(wire::RefusalReason reason, const std::string& message,
                            const std::string& logReason)
{
    try {
        wire::FrameWriter w(wire::Kind::HelloRefused, 0, 0, 0, "", nullptr, false);
        w.setFieldNames(kRefusalNames);
        const int32_t i0 = 0, i1 = 1;
        w.writeInt(&i0, static_cast<int32_t>(reason));
        w.writeString(&i1, message);
        w.finish(config_->maxFrameBytes());
        send(w, config_->getConnectTimeout(), "hello-refused");
    } catch (const Exception&) {
        // The peer may be gone already; it is refused either way.
    }
    closeWith("handshake refused: " + logReason, Level::Warn);
}

bool ConnectionImpl::serverHandshake()
{
    wire::Frame f;
    std::string reason;
    const int32_t timeoutMs = config_->getConnectTimeout();
    const Common::Time deadline =
        Common::Time::now() + Common::TimeDelta::fromMilliseconds(timeoutMs > 0 ? timeoutMs : 1);
    const ReadStatus st = readFrame(f, deadline, reason, kHandshakeLimit);
    if (st != ReadStatus::Ok) {
        closeWith("handshake failed: " + reason, st == ReadStatus::Eof ? Level::Info : Level::Warn);
        return false;
    }
    const wire::Header& h = f.decoded.header;
    if (h.kind != wire::Kind::Hello || f.name() != wire::kMagic) {
        refuse(wire::RefusalReason::BadHello, "expected a hello frame", "the first frame is not a hello");
        return false;
    }
    if (h.method != static_cast<int32_t>(wire::kProtocolVersion)) {
        const std::string m = "protocol version " + std::to_string(h.method) +
                              " is not supported, expected " + std::to_string(wire::kProtocolVersion);
        refuse(wire::RefusalReason::VersionMismatch, m, m);
        return false;
    }
    std::string token;
    try {
        wire::FrameReader r(f, nullptr, nullptr);
        r.setFieldNames(kHelloNames);
        const int32_t i0 = 0;
        r.readString(&i0, &token);
    } catch (const Exception& e) {
        refuse(wire::RefusalReason::BadHello, "malformed hello", std::string("malformed hello: ") + e.what());
        return false;
    }
    if (!token_.empty() && !constantTimeEquals(token, token_)) {
        // The presented token is never logged.
        refuse(wire::RefusalReason::AccessDenied, "access denied", "access denied (wrong or missing token)");
        return false;
    }
    try {
        wire::FrameWriter ack(wire::Kind::HelloAck, 0, 0, static_cast<int32_t>(wire::kProtocolVersion),
                              wire::kMagic, nullptr, false);
        ack.finish(config_->maxFrameBytes());
        send(ack, timeoutMs, "hello-ack");
    } catch (const Exception&) {
        return false;
    }
    LOG4CXX_DEBUG(logger, "connection " << peer_ << " accepted");
    return true;
}

// ------------------------------------------------------------------ sending

void ConnectionImpl::send(const wire::FrameWriter& w, int32_t timeoutMs, const std::string& what)
{
    Common::LockGuard g(sendM_);
    if (!isOpen())
        throw ConnectionLostException(lostMessage());
    std::vector<iovec> iov = w.pieces();
    size_t first = 0;
    const int32_t limit = effectiveTimeout(timeoutMs);
    bool blocking = false;
    while (first < iov.size()) {
        msghdr msg{};
        msg.msg_iov = &iov[first];
        msg.msg_iovlen = std::min<size_t>(iov.size() - first, IOV_MAX);
        const ssize_t n = ::sendmsg(fd_, &msg, blocking ? MSG_NOSIGNAL : MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!blocking) {
                    // A full socket: wait in the kernel (cheaper than poll and
                    // retry for bulk data), bounded by the send time-out.
                    if (sendTimeout_ != limit) {
                        timeval tv{};
                        tv.tv_sec = limit > 0 ? limit / 1000 : 0;
                        tv.tv_usec = limit > 0 ? (limit % 1000) * 1000 : 0;
                        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
                        sendTimeout_ = limit;
                    }
                    blocking = true;
                    continue;
                }
                closeWith("sending " + what + " made no progress for " + std::to_string(limit) + " ms",
                          Level::Warn);
                throw TimeOutException("sending " + what + " to " + peer_ + " made no progress for " +
                                       std::to_string(limit) + " ms; the connection was closed");
            }
            if (!isOpen())
                throw ConnectionLostException(lostMessage());
            const std::string err = std::strerror(errno);
            closeWith("send failed: " + err, Level::Info);
            throw ConnectionLostException(lostMessage());
        }
        size_t left = static_cast<size_t>(n);
        while (left > 0 && first < iov.size()) {
            if (left >= iov[first].iov_len) {
                left -= iov[first].iov_len;
                ++first;
            } else {
                iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
                iov[first].iov_len -= left;
                left = 0;
            }
        }
    }
}

// -------------------------------------------------------------------- calls

bool ConnectionImpl::withdraw(uint32_t id, PendingCall* pc)
{
    {
        Common::LockGuard g(m_);
        if (pending_.erase(id))
            return true;
    }
    // The reader (or a close) took the call and posts it at once.
    pc->signal.wait(Common::Time());
    return false;
}

void ConnectionImpl::call(wire::FrameWriter& w, ICompletionHandler* handler, int32_t timeoutMs,
                          const std::string& what)
{
    uint32_t id = nextRequest_.fetch_add(1);
    if (id == 0)
        id = nextRequest_.fetch_add(1);
    w.setRequestId(id);
    w.finish(config_->maxFrameBytes());

    PendingCall pc;
    {
        Common::LockGuard g(m_);
        if (!open_.load())
            throw ConnectionLostException("connection to " + peer_ + " lost: " + closeReason_);
        pending_[id] = &pc;
    }
    const int32_t limit = effectiveTimeout(timeoutMs);
    try {
        send(w, limit, what);
    } catch (...) {
        withdraw(id, &pc);
        throw;
    }
    const Common::Time deadline =
        limit > 0 ? Common::Time::now() + Common::TimeDelta::fromMilliseconds(limit) : Common::Time();
    if (!pc.signal.wait(deadline) && withdraw(id, &pc)) {
        handler->onTimeOut(
            utf8ToWide(what + " to " + peer_ + " timed out after " + std::to_string(limit) + " ms"));
        return;
    }
    if (pc.lost)
        throw ConnectionLostException(pc.lostReason);

    wire::Frame& reply = *pc.reply;
    if (reply.decoded.header.kind == wire::Kind::Failure) {
        readFailure(reply, handler, what);
        return;
    }
    CallContextImpl ctx(this, core());
    wire::FrameReader r(reply, charset_, &ctx);
    try {
        handler->onResult(&r);
    } catch (...) {
        if (r.failed())
            closeWith("unusable reply to " + what, Level::Warn);
        throw;
    }
    if (r.failed())
        closeWith("unusable reply to " + what, Level::Warn);
}

void ConnectionImpl::readFailure(const wire::Frame& f, ICompletionHandler* handler, const std::string& what)
{
    int32_t kind = 0, code = 0;
    std::string message;
    try {
        wire::FrameReader r(f, charset_, nullptr);
        r.setFieldNames(kFailureNames);
        const int32_t i0 = 0, i1 = 1, i2 = 2;
        r.readInt(&i0, &kind);
        r.readInt(&i1, &code);
        r.readString(&i2, &message);
    } catch (const Exception& e) {
        closeWith("unusable failure reply to " + what + ": " + e.what(), Level::Warn);
        throw RuntimeException("unusable failure reply to " + what + " from " + peer_ + ": " + e.what());
    }
    const std::wstring text = utf8ToWide(message);
    switch (static_cast<wire::FailureKind>(kind)) {
    case wire::FailureKind::RemoteNullPointer: handler->onRemoteNullPointer(text); return;
    case wire::FailureKind::User: handler->onUserException(code, text); return;
    case wire::FailureKind::RemoteException:
    case wire::FailureKind::UnknownMethod: break;
    }
    handler->onRemoteException(text);
}

void ConnectionImpl::deliver(std::unique_ptr<wire::Frame> f)
{
    PendingCall* pc = nullptr;
    {
        Common::LockGuard g(m_);
        auto it = pending_.find(f->decoded.header.requestId);
        if (it != pending_.end()) {
            pc = it->second;
            pending_.erase(it);
        }
    }
    if (!pc) {
        LOG4CXX_DEBUG(logger, "connection " << peer_ << ": dropped a late reply to request "
                                            << f->decoded.header.requestId);
        return;
    }
    pc->reply = std::move(f);
    pc->signal.post();
}

// --------------------------------------------------------------- threads

void ConnectionImpl::readerLoop()
{
    if (role_ == Role::Server && !serverHandshake()) {
        closeWith("handshake failed", Level::Info);
    } else {
        for (;;) {
            auto f = std::make_unique<wire::Frame>();
            std::string reason;
            const ReadStatus st = readFrame(*f, Common::Time(), reason);
            if (st != ReadStatus::Ok) {
                closeWith(reason,
                          st == ReadStatus::Eof || st == ReadStatus::Error ? Level::Info : Level::Warn);
                break;
            }
            if (!f->decoded.objectIds.empty()) {
                Common::LockGuard g(m_);
                announced_.insert(f->decoded.objectIds.begin(), f->decoded.objectIds.end());
            }
            const wire::Kind kind = f->decoded.header.kind;
            if (kind == wire::Kind::Reply || kind == wire::Kind::Failure) {
                deliver(std::move(f));
            } else if (kind == wire::Kind::TwoWay || kind == wire::Kind::OneWay) {
                bool wake = false;
                {
                    Common::LockGuard g(qm_);
                    if (qdiscard_)
                        break;
                    queue_.push_back(std::move(f));
                    queued_.fetch_add(1, std::memory_order_release);
                    wake = qsleep_;
                }
                if (wake)
                    qcv_.signal();
            } else {
                closeWith(std::string("unexpected ") + wire::kindName(kind) + " frame", Level::Warn);
                break;
            }
        }
    }
    if (CoreImpl* c = core())
        c->connectionClosed(this);
}

void ConnectionImpl::dispatchLoop()
{
    for (;;) {
        std::unique_ptr<wire::Frame> f;
        {
            Common::UniqueLock g(qm_);
            if (prepWanted_) {
                g.unlock();
                prepare();
                continue;
            }
            if (queue_.empty() && !qstop_) {
                // A request usually follows soon after a reply: spin first.
                g.unlock();
                const auto spinEnd = Common::Time::now() + Common::TimeDelta::fromMicroseconds(kSpinMicros);
                for (unsigned i = 0; queued_.load(std::memory_order_acquire) == 0 &&
                                     !prepPending_.load(std::memory_order_acquire);
                     ++i) {
                    if ((i & 63) == 63 && Common::Time::now() >= spinEnd)
                        break;
                    cpuRelax();
                }
                g.lock();
                if (prepWanted_)
                    continue;
                while (queue_.empty() && !qstop_ && !prepWanted_) {
                    qsleep_ = true;
                    qcv_.wait(qm_);
                    qsleep_ = false;
                }
            }
            if (prepWanted_ && !qdiscard_)
                continue;
            if (queue_.empty() || qdiscard_)
                return;
            f = std::move(queue_.front());
            queue_.pop_front();
            queued_.fetch_sub(1, std::memory_order_release);
        }
        dispatch(*f);
        if (f->size >= kSpareMin && f->size <= kSpareMax) {
            Common::LockGuard g(qm_);
            if (f->size > spareSize_) {
                spare_ = std::move(f->body);
                spareSize_ = f->size;
            }
        }
    }
}

void ConnectionImpl::sendFailure(const wire::Frame& f, wire::FailureKind kind, int32_t code,
                                 const std::string& message)
{
    const wire::Header& h = f.decoded.header;
    if (h.kind != wire::Kind::TwoWay) {
        LOG4CXX_WARN(logger, "connection " << peer_ << ": one-way call '" << f.name() << "' on object "
                                           << h.target << " failed: " << message);
        return;
    }
    try {
        wire::FrameWriter w(wire::Kind::Failure, h.requestId, h.target, h.method, "", charset_, false);
        w.setFieldNames(kFailureNames);
        const int32_t i0 = 0, i1 = 1, i2 = 2;
        w.writeInt(&i0, static_cast<int32_t>(kind));
        w.writeInt(&i1, code);
        w.writeString(&i2, message);
        w.finish(config_->maxFrameBytes());
        send(w, 0, "failure reply");
    } catch (const Exception& e) {
        LOG4CXX_DEBUG(logger, "connection " << peer_ << ": failure reply not sent: " << e.what());
    }
}

void ConnectionImpl::lookupName(wire::Frame& f, CoreImpl* core)
{
    std::string name;
    try {
        wire::FrameReader r(f, charset_, nullptr);
        r.setFieldNames(kLookupNames);
        const int32_t i0 = 0;
        r.readString(&i0, &name);
    } catch (const Exception& e) {
        closeWith(std::string("bad lookup request: ") + e.what(), Level::Warn);
        return;
    }
    const int32_t id = core->findName(name);
    try {
        const wire::Header& h = f.decoded.header;
        wire::FrameWriter w(wire::Kind::Reply, h.requestId, 0, 0, "", charset_, false);
        w.setFieldNames(kLookupReply);
        w.writeObjectId(0, id);
        w.finish(config_->maxFrameBytes());
        send(w, 0, "lookup reply");
    } catch (const Exception& e) {
        LOG4CXX_DEBUG(logger, "connection " << peer_ << ": lookup reply not sent: " << e.what());
    }
}

void ConnectionImpl::dispatch(wire::Frame& f)
{
    CoreImpl* core = this->core();
    if (!core)
        return;
    const wire::Header& h = f.decoded.header;
    const bool twoWay = h.kind == wire::Kind::TwoWay;
    if (twoWay && !isOpen())
        return; // nobody to answer
    const std::string name = f.name();
    if (h.target == wire::kRegisterId) {
        if (name == "lookup" && twoWay)
            lookupName(f, core);
        else
            sendFailure(f, wire::FailureKind::UnknownMethod, 0,
                        "unknown method '" + name + "' of the object register");
        return;
    }
    Common::SmartPtr<ISkeletonObject> target = core->findExported(h.target);
    if (!target) {
        sendFailure(f, wire::FailureKind::RemoteNullPointer, 0,
                    "no object with id " + std::to_string(h.target) + " (method '" + name + "')");
        return;
    }
    int32_t number = 0;
    try {
        number = target->getMethodIndex(name.c_str());
    } catch (const std::exception& e) {
        sendFailure(f, wire::FailureKind::UnknownMethod, 0,
                    "unknown method '" + name + "' of interface '" + target->getInterfaceName() +
                        "': " + e.what());
        return;
    }
    if (number != h.method) {
        sendFailure(f, wire::FailureKind::UnknownMethod, 0,
                    "method '" + name + "' of interface '" + target->getInterfaceName() + "' has number " +
                        std::to_string(number) + ", the request carries " + std::to_string(h.method));
        return;
    }
    CallContextImpl ctx(this, core);
    wire::FrameReader r(f, charset_, &ctx);
    r.setVectorSource(this);
    const std::string what = std::string(twoWay ? "two-way" : "one-way") + " call '" + name +
                             "' of interface '" + target->getInterfaceName() + "'";
    auto failed = [&](wire::FailureKind kind, int32_t code, const std::string& message) {
        if (r.failed()) {
            closeWith("unusable request (" + what + "): " + message, Level::Warn);
            return;
        }
        sendFailure(f, kind, code, message);
    };
    if (!twoWay) {
        try {
            target->invokeOneWay(&number, &r);
        } catch (const UserException& e) {
            failed(wire::FailureKind::User, e.code(), e.what());
        } catch (const std::exception& e) {
            failed(wire::FailureKind::RemoteException, 0, e.what());
        } catch (...) {
            failed(wire::FailureKind::RemoteException, 0, "unknown exception");
        }
        return;
    }
    wire::FrameWriter w(wire::Kind::Reply, h.requestId, 0, 0, "", charset_, false);
    w.setExporter(&ConnectionImpl::exportForWrite, this);
    try {
        target->invokeTwoWay(&number, &r, &w);
        if (r.failed()) {
            closeWith("unusable request (" + what + ")", Level::Warn);
            return;
        }
        w.finish(config_->maxFrameBytes());
    } catch (const UserException& e) {
        failed(wire::FailureKind::User, e.code(), e.what());
        return;
    } catch (const std::exception& e) {
        failed(wire::FailureKind::RemoteException, 0, e.what());
        return;
    } catch (...) {
        failed(wire::FailureKind::RemoteException, 0, "unknown exception");
        return;
    }
    try {
        send(w, 0, "reply");
    } catch (const Exception& e) {
        LOG4CXX_DEBUG(logger, "connection " << peer_ << ": reply to " << what << " not sent: " << e.what());
    }
}

int32_t ConnectionImpl::exportForWrite(void* ctx, const IObject* object)
{
    auto* self = static_cast<ConnectionImpl*>(ctx);
    CoreImpl* core = self->core();
    if (!core)
        throw ConnectionLostException(self->lostMessage());
    return core->idForWrite(object);
}

} // namespace VORI
