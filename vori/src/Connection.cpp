/*
 * Runs one peer connection: opens it, sends frames, matches replies to waiting calls and passes
 * requests on for execution. A call registers in calls_, sends its frame, then either reads the
 * socket itself while holding turn_ or sleeps until another reader delivers the answer through
 * route(). The reader thread takes the turn when no caller has it, and the dispatch thread works
 * through queued requests. The closed state is entered through closeWith(), which fails waiting
 * calls and stops the dispatcher. When both threads have ended, threadDone() takes the connection
 * out of its core.
 */
#include "Connection.h"

#include <log4cxx/logger.h>
#include <system_error>

#include "Runtime.h"
#include "Spin.h"

namespace VORI {

namespace {

log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("VORI.Connection");

std::atomic<ThreadStartHook> threadStartHook{nullptr};

// How long a listener's thread may wait to hand a handshake answer to the
// socket (a fresh socket takes it at once).
constexpr int32_t kListenerSendMs = 1000;

} // namespace

void setThreadStartHook(ThreadStartHook hook)
{
    threadStartHook.store(hook);
}

IConnection* CallContextImpl::getConnection()
{
    return conn_;
}

// Can be null: call() builds its context from core(), which is empty after detachCore().
ICore* CallContextImpl::getCore()
{
    return core_;
}

// The character set is taken once, so a later change in the configuration does not reach this
// connection, while frame limits and timeouts are read from config_ at each use. The invoker,
// dispatcher and stream are built in that order because each later one is given the one before it.
ConnectionImpl::ConnectionImpl(CoreImpl* core, int fd, std::string peer, Role role, std::string token)
    : core_(core),
      config_(core->config()),
      charset_(core->config()->charset()),
      peer_(std::move(peer)),
      role_(role),
      token_(std::move(token)),
      invoker_(*this),
      dispatcher_(invoker_),
      stream_(new SocketStream(fd, &dispatcher_))
{}

ConnectionImpl::~ConnectionImpl()
{
    // Closing comes first because it stops the dispatcher and shuts the socket down, which lets
    // the threads end; joining before that could wait forever.
    closeWith("released", Level::Debug, true);
    join();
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
    return core_.load(std::memory_order_acquire);
}

void ConnectionImpl::detachCore()
{
    core_.store(nullptr, std::memory_order_release);
}

bool ConnectionImpl::isAnnounced(int32_t id)
{
    Common::LockGuard g(m_);
    return announced_.count(id) != 0;
}

// Zero or a negative request selects the configured timeout: with 10000 configured, 0 gives 10000
// and 250 stays 250. If the configured value is not positive either, call() waits for its reply
// without a deadline.
int32_t ConnectionImpl::effectiveTimeout(int32_t requested) const
{
    return requested > 0 ? requested : config_->getTimeout();
}

std::string ConnectionImpl::lostMessage() const
{
    Common::LockGuard g(m_);
    return "connection to " + peer_ + " lost: " + closeReason_;
}

void ConnectionImpl::closeWith(const std::string& reason, Level level, bool local)
{
    {
        // The first close wins and later ones return here, so the reason stays the original one.
        // It is written before open_ turns false, so a thread that sees the connection closed
        // finds the reason in lostMessage().
        Common::LockGuard g(m_);
        if (!open_.load())
            return;
        closeReason_ = reason;
        open_.store(false, std::memory_order_release);
    }
    const std::string line = "connection " + peer_ + " closed: " + reason;
    if (level == Level::Warn)
        LOG4CXX_WARN(logger, line);
    else if (level == Level::Info)
        LOG4CXX_INFO(logger, line);
    else
        LOG4CXX_DEBUG(logger, line);
    // Calls fail before a reader wakes; the descriptor itself is closed with
    // the object.
    calls_.close("connection to " + peer_ + " lost: " + reason);
    stream_->shutdown();
    turn_.hurry();
    dispatcher_.stop(local);
    {
        // Set last, so waitClosed() returns after the calls have failed and the dispatcher was
        // told to stop. Changing it under cm_ keeps a waiter from missing the broadcast between
        // its test and its wait.
        Common::LockGuard g(cm_);
        closed_ = true;
    }
    ccv_.broadcast();
}

std::vector<std::thread> ConnectionImpl::takeThreads()
{
    // Moving the handles out gives each thread to one taker; a second call finds them no longer
    // joinable and returns an empty list.
    std::vector<std::thread> threads;
    Common::LockGuard g(threadsM_);
    for (std::thread* t : {&reader_, &dispatchThread_})
        if (t->joinable())
            threads.push_back(std::move(*t));
    return threads;
}

void joinThreads(std::vector<std::thread>& threads)
{
    for (std::thread& t : threads) {
        // A thread cannot join itself. This happens when the connection's last reference goes away
        // on one of its own threads.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
}

void ConnectionImpl::join()
{
    // takeThreads() has released threadsM_ before the joining starts, so a thread that is ending
    // can still get that lock.
    std::vector<std::thread> threads = takeThreads();
    joinThreads(threads);
}

std::thread ConnectionImpl::startThread(void (ConnectionImpl::*body)())
{
    const ThreadStartHook hook = threadStartHook.load();
    if (hook && !hook())
        throw std::system_error(EAGAIN, std::generic_category(), "thread start refused");
    // The thread's own reference keeps the connection alive until the body and threadDone() have
    // finished, even if everyone else has let go.
    Common::SmartPtr<ConnectionImpl> self(this);
    return std::thread([self, body] {
        (self.get()->*body)();
        self->threadDone();
    });
}

void ConnectionImpl::start()
{
    std::string failure;
    {
        Common::LockGuard g(threadsM_);
        // The dispatch thread first: without a reader it is stopped again
        // without touching the socket, which then still carries a refusal.
        try {
            dispatchThread_ = startThread(&ConnectionImpl::dispatchLoop);
        } catch (const std::exception& e) {
            throw RuntimeException(std::string("cannot start a thread: ") + e.what());
        }
        try {
            reader_ = startThread(&ConnectionImpl::readerLoop);
            return;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    // The dispatch thread is already running and will count itself in threadDone() as it ends. The
    // call below stands in for the reader that did not start, so the count still reaches two. Both
    // happen outside threadsM_, which the core needs to take the handles.
    dispatcher_.stop(true);
    threadDone(); // the reader's share
    throw RuntimeException("cannot start a thread: " + failure);
}

void ConnectionImpl::threadDone()
{
    // fetch_add returns the old value: the first thread gets 0 and leaves, the second gets 1,
    // reaches 2 and goes on. So one thread alone drops the connection.
    if (finished_.fetch_add(1) + 1 < 2)
        return;
    if (CoreImpl* c = core())
        c->dropConnection(this);
}

void ConnectionImpl::clientHandshake(const std::string& token, int32_t timeoutMs)
{
    Handshake::Failure failure;
    try {
        Handshake::greet(*this, peer_, token, timeoutMs, config_->maxFrameBytes(), failure);
    } catch (...) {
        if (!failure.reason.empty())
            closeWith(failure.reason, failure.severity, true);
        throw;
    }
    stream_->setFrameTimeout(config_->getFrameTimeout());
}

ConnectionImpl::Hello ConnectionImpl::takeHello(Handshake::Failure& failure)
{
    wire::Frame f;
    // With the current time as deadline the read does not wait, and a timeout means that the hello
    // is not complete yet. A refusal fills failure but closes nothing here; that is left to the
    // caller. Once accepted, welcomed_ makes readerLoop() skip its own handshake.
    const ReadStatus st = Handshake::readHello(*stream_, Common::Time::now(), f, failure);
    if (st == ReadStatus::Timeout)
        return Hello::Incomplete;
    if (st != ReadStatus::Ok ||
        !Handshake::check(*this, f, token_, kListenerSendMs, config_->maxFrameBytes(), failure))
        return Hello::Refused;
    welcomed_ = true;
    stream_->setFrameTimeout(config_->getFrameTimeout());
    return Hello::Accepted;
}

bool ConnectionImpl::acknowledgeHello()
{
    Handshake::Failure failure;
    if (!Handshake::acknowledge(*this, kListenerSendMs, config_->maxFrameBytes(), failure)) {
        closeWith(failure.reason, failure.severity);
        return false;
    }
    LOG4CXX_DEBUG(logger, "connection " << peer_ << " accepted");
    return true;
}

void ConnectionImpl::refuseHello(const std::string& message, const std::string& reason)
{
    // The refusal has to go out before closeWith() shuts the socket down.
    Handshake::refuse(*this, wire::RefusalReason::Busy, message, kListenerSendMs, config_->maxFrameBytes());
    closeWith(reason, Level::Warn, true);
}

void ConnectionImpl::send(const wire::FrameWriter& w, int32_t timeoutMs, What what)
{
    if (!isOpen())
        throw ConnectionLostException(lostMessage());
    const int32_t limit = effectiveTimeout(timeoutMs);
    std::string reason;
    switch (stream_->send(w, limit, reason)) {
    case SendStatus::Ok: return;
    case SendStatus::Stalled:
        closeWith("sending " + what.str() + " " + reason, Level::Warn);
        throw TimeOutException("sending " + what.str() + " to " + peer_ + " " + reason +
                               "; the connection was closed");
    case SendStatus::Failed:
        // Another thread may have closed the connection and so caused the failure. lostMessage()
        // then reports that first reason instead of the send error.
        if (isOpen())
            closeWith("send failed: " + reason, Level::Info);
        throw ConnectionLostException(lostMessage());
    }
}

void ConnectionImpl::sendOneWay(const wire::FrameWriter& w, int32_t timeoutMs, What what)
{
    send(w, timeoutMs, what);
    // Its answer, if any, is a request of the peer's, read by the reader
    // thread.
    turn_.hurry();
}

// -------------------------------------------------------------------- calls

void ConnectionImpl::call(wire::FrameWriter& w, ICompletionHandler* handler, int32_t timeoutMs, What what)
{
    // The id goes into the frame before finish(), and the call is registered before the send. A
    // reply that arrived ahead of its entry would be dropped by route() as late.
    const uint32_t id = calls_.nextId();
    w.setRequestId(id);
    w.finish(config_->maxFrameBytes());

    PendingCall pc;
    if (!isOpen() || !calls_.add(id, &pc))
        throw ConnectionLostException(lostMessage());
    const int32_t limit = effectiveTimeout(timeoutMs);
    try {
        send(w, limit, what);
    } catch (...) {
        // pc lives on this stack, so the table must give it up before the function is left.
        calls_.withdraw(id, &pc);
        throw;
    }
    // The wait for the reply is timed from the end of the send: a limit of 10000 leaves ten
    // seconds from here. A null time means no deadline.
    const Common::Time deadline =
        limit > 0 ? Common::Time::now() + Common::TimeDelta::fromMilliseconds(limit) : Common::Time();
    // Both tests are needed. If withdraw() fails at the deadline, a reply or a close has just
    // claimed the call, and pc is then used below as answered.
    if (!awaitReply(pc, deadline) && calls_.withdraw(id, &pc)) {
        handler->onTimeOut(
            utf8ToWide(what.str() + " to " + peer_ + " timed out after " + std::to_string(limit) + " ms"));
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
    r.setAnnouncer(&ConnectionImpl::announceForRead, this);
    try {
        handler->onResult(&r);
    } catch (...) {
        // Separates two causes: if the reply itself could not be decoded, the connection is
        // closed; if the handler threw for its own reasons, it stays open. The exception reaches
        // the caller in both cases.
        if (r.failed())
            closeWith("unusable reply to " + what.str(), Level::Warn);
        throw;
    }
    if (r.failed())
        closeWith("unusable reply to " + what.str(), Level::Warn);
}

void ConnectionImpl::readFailure(const wire::Frame& f, ICompletionHandler* handler, What what)
{
    int32_t kind = 0, code = 0;
    std::string message;
    try {
        wire::FrameReader r(f, charset_, nullptr);
        r.setFieldNames(wire::kFailureFields);
        const int32_t i0 = 0, i1 = 1, i2 = 2;
        r.readInt(&i0, &kind);
        r.readInt(&i1, &code);
        r.readString(&i2, &message);
    } catch (const Exception& e) {
        closeWith("unusable failure reply to " + what.str() + ": " + e.what(), Level::Warn);
        throw RuntimeException("unusable failure reply to " + what.str() + " from " + peer_ + ": " +
                               e.what());
    }
    const std::wstring text = utf8ToWide(message);
    // UnknownMethod and kind values not listed here end up in onRemoteException() as well, so the
    // handler still hears of the failure.
    switch (static_cast<wire::FailureKind>(kind)) {
    case wire::FailureKind::RemoteNullPointer: handler->onRemoteNullPointer(text); return;
    case wire::FailureKind::User: handler->onUserException(code, text); return;
    case wire::FailureKind::RemoteException:
    case wire::FailureKind::UnknownMethod: break;
    }
    handler->onRemoteException(text);
}

// ------------------------------------------------------------------ reading

void ConnectionImpl::announceForRead(void* ctx, int32_t id)
{
    auto* self = static_cast<ConnectionImpl*>(ctx);
    Common::LockGuard g(self->m_);
    self->announced_.insert(id);
}

bool ConnectionImpl::route(std::unique_ptr<wire::Frame> f)
{
    const wire::Kind kind = f->decoded.header.kind;
    if (kind == wire::Kind::Reply || kind == wire::Kind::Failure) {
        // Read before the move, since f is empty by the time of the log line. A reply without a
        // waiting call, such as one that came after the timeout, does not stop reading.
        const uint32_t id = f->decoded.header.requestId;
        if (!calls_.complete(std::move(f)))
            LOG4CXX_DEBUG(logger, "connection " << peer_ << ": dropped a late reply to request " << id);
        return true;
    }
    if (kind == wire::Kind::TwoWay || kind == wire::Kind::OneWay) {
        turn_.hurry(); // the peer calls: more may follow after this turn
        return dispatcher_.push(std::move(f));
    }
    closeWith(std::string("unexpected ") + wire::kindName(kind) + " frame", Level::Warn);
    return false;
}

void ConnectionImpl::readFailed(ReadStatus st, const std::string& reason)
{
    closeWith(reason, st == ReadStatus::Eof || st == ReadStatus::Error ? Level::Info : Level::Warn);
}

bool ConnectionImpl::awaitReply(PendingCall& call, Common::Time deadline)
{
    bool mine = false;
    // The answer is tested first, so the turn is not taken for a call already answered. mine
    // records which of the two ended the spin.
    spinUntil(spinEnd(deadline), kPollsPerLook, kForever,
              [&] { return call.signal.posted() || (mine = turn_.tryTake(true)); });
    if (!mine) // answered, or the turn stayed taken: its holder reads the reply
        return call.signal.wait(deadline);
    if (turn_.wakeSleeper())
        stream_->wake();
    readFor(call, deadline);
    // What the socket still holds woke nobody (its wake-up was ours); a
    // reply another caller sleeps for may still come.
    const bool left = !stream_->drained();
    // left was worked out while the turn was still held; after the release another thread may be
    // reading the stream.
    turn_.release();
    if (left)
        stream_->wake();
    if (left || !calls_.empty())
        turn_.hurry();
    // A reply may have been posted right at the deadline, so the signal is asked once more instead
    // of returning false outright.
    if (call.signal.posted() || (!deadline.isNull() && !(Common::Time::now() < deadline)))
        return call.signal.posted();
    // Reading failed: the close posts the call.
    return call.signal.wait(deadline);
}

void ConnectionImpl::readFor(PendingCall& call, Common::Time deadline)
{
    std::string reason;
    while (!call.signal.posted()) {
        auto f = std::make_unique<wire::Frame>();
        const ReadStatus st = stream_->read(*f, deadline, readLimit(), reason);
        if (st == ReadStatus::Timeout)
            return;
        if (st != ReadStatus::Ok)
            return readFailed(st, reason); // posts the call as lost
        if (!route(std::move(f)))
            return;
    }
    // Once the turn is free, only bytes on the socket wake a reader: frames
    // that came with the reply are handed on now.
    while (stream_->pending()) {
        auto f = std::make_unique<wire::Frame>();
        // The current time as deadline takes what is already there and does not hold up the
        // answered caller.
        const ReadStatus st = stream_->read(*f, Common::Time::now(), readLimit(), reason);
        if (st == ReadStatus::Timeout)
            return;
        if (st != ReadStatus::Ok)
            return readFailed(st, reason);
        if (!route(std::move(f)))
            return;
    }
}

// Returns true with frames at 0 when nothing came, and with runHere set when the caller is to run
// a request after giving up the turn. Frames handed on before that are counted too. False means
// the connection has been closed or route() refused a frame.
bool ConnectionImpl::readArrived(std::unique_ptr<wire::Frame>& runHere, size_t& frames,
                                 Common::Time pollUntil)
{
    std::string reason;
    for (;;) {
        if (dispatcher_.full())
            return true; // the caller waits for room before it reads on
        auto f = std::make_unique<wire::Frame>();
        const auto read = [&] { return stream_->read(*f, Common::Time::now(), readLimit(), reason); };
        ReadStatus st = read();
        if (st == ReadStatus::Timeout && frames == 0 && !pollUntil.isNull())
            spinUntil(pollUntil, kSocketPollsPerLook,
                      Common::Time::now() + Common::TimeDelta::fromMicroseconds(kKeepMicros),
                      [&] { return turn_.wanted() || (st = read()) != ReadStatus::Timeout; });
        if (st == ReadStatus::Timeout && stream_->pending())
            st = stream_->read(*f, Common::Time(), readLimit(), reason); // the rest of a frame that has begun
        if (st == ReadStatus::Timeout)
            return true;
        if (st != ReadStatus::Ok) {
            readFailed(st, reason);
            return false;
        }
        ++frames;
        // The order of the tests matters: a successful claimIdle() obliges this thread to run the
        // request through runClaimed(), so it is tried for two-way requests alone.
        if (f->decoded.header.kind == wire::Kind::TwoWay && dispatcher_.claimIdle()) {
            runHere = std::move(f);
            return true;
        }
        if (!route(std::move(f)))
            return false;
    }
}

void ConnectionImpl::readerLoop()
{
    Handshake::Failure failure;
    bool welcome = true;
    if (role_ == Role::Server && !welcomed_) {
        // Another thread may take the turn between waitFree() and the next attempt, hence the
        // loop.
        while (!turn_.tryTake())
            turn_.waitFree();
        welcome = Handshake::welcome(*this, token_, config_->getConnectTimeout(), config_->maxFrameBytes(),
                                     failure);
        if (welcome)
            stream_->setFrameTimeout(config_->getFrameTimeout());
        turn_.release();
        if (welcome)
            LOG4CXX_DEBUG(logger, "connection " << peer_ << " accepted");
    }
    if (!welcome) {
        closeWith(failure.reason, failure.severity);
    } else {
        // look: frames may wait in the stream's buffer or, after a caller's
        // turn, in the socket (the wake-up for them may have been the
        // caller's), else only the socket tells that something came.
        // pollUntil: after frames came, more may follow soon, and the thread
        // polls the socket a while (holding the turn unless a caller asks for
        // it) before it sleeps; when callers read their replies themselves,
        // it sleeps at once.
        bool look = true;
        Common::Time pollUntil;
        for (;;) {
            if (dispatcher_.full()) {
                // The peer sends faster than its requests run: it waits in
                // the socket until the queue has room. A close while the
                // queue is full (a send to this peer timed out) ends reading.
                if (!dispatcher_.waitForRoom())
                    break;
                look = true;
                pollUntil = Common::Time();
            }
            // Sleeping is right only when no frames can be waiting unseen and no polling time is
            // left; otherwise the thread goes straight for the turn.
            const bool slept = !look && pollUntil.isNull();
            if (slept) {
                turn_.waitIdle();
                turn_.sleepsOnSocket(true);
                stream_->waitReadable();
                turn_.sleepsOnSocket(false);
            }
            if (!turn_.tryTake()) {
                // A caller reads: the bytes that woke this thread may be
                // its reply, and it may sleep.
                if (slept) {
                    stream_->handOn();
                    stream_->settle();
                }
                turn_.waitFree();
                look = true;
                pollUntil = Common::Time();
                continue;
            }
            std::unique_ptr<wire::Frame> runHere;
            size_t frames = 0;
            const bool more = readArrived(runHere, frames, pollUntil);
            // A request to run here ends readArrived() early, so frames behind it may still sit in
            // the buffer, and no socket event would announce them. The stream is asked before the
            // turn is released.
            look = (runHere && stream_->pending()) || dispatcher_.full();
            turn_.release();
            if (!more)
                break;
            if (runHere) {
                // Runs without the turn, so that a call the request makes back to the peer can
                // take it and read its own reply.
                dispatcher_.runClaimed(*runHere);
                stream_->settle();
            }
            if (frames > 0)
                turn_.hurry(); // the peer sends on its own: look often
            // Example: a pass with three frames sets a polling time, so the next pass polls
            // instead of sleeping. If that pass finds nothing, frames is 0 and pollUntil becomes
            // null, and with look false the pass after it sleeps on the socket.
            pollUntil = frames > 0 ? spinEnd(Common::Time()) : Common::Time();
        }
    }
    // Reached on each way out of the loop and after a failed handshake. It comes before
    // threadDone(), which startThread() calls once this body has returned.
    if (CoreImpl* c = core())
        c->connectionClosed(this);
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
