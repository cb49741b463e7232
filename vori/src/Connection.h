#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "CallTable.h"
#include "CharSet.h"
#include "Common/ConditionVariable.h"
#include "Common/LockImpl.h"
#include "Common/SmartPtr.h"
#include "ConfigImpl.h"
#include "Dispatcher.h"
#include "Handshake.h"
#include "Invoker.h"
#include "ReadTurn.h"
#include "SocketStream.h"
#include "VORI/Core.h"
#include "VORI/Object.h"

namespace VORI {

class CoreImpl;
class ConnectionImpl;

// Asked before each thread a connection starts; false makes that start fail
// as when the system refuses a thread. For tests; null (the default) asks
// nothing.
using ThreadStartHook = bool (*)();
VORI_API void setThreadStartHook(ThreadStartHook hook);

// Joins each thread; the calling thread, if among them, is detached.
void joinThreads(std::vector<std::thread>& threads);

class CallContextImpl : public ICallContext {
public:
    CallContextImpl(ConnectionImpl* c, CoreImpl* core) : conn_(c), core_(core) {}
    IConnection* getConnection() override;
    ICore* getCore() override;

private:
    ConnectionImpl* conn_;
    CoreImpl* core_;
};

// One connection to a peer, in layers: a SocketStream cuts the socket into
// frames; whoever has the ReadTurn reads them, handing replies to the
// CallTable, where their callers wait, and requests to the Dispatcher, whose
// thread runs them in arrival order through the Invoker. The Handshake opens
// the connection.
//
// The turn keeps a two-way call to one sleep and wake-up per side after
// idle, like a blocking ping-pong: a caller waiting for its reply reads it
// itself, and the reader thread runs a two-way request itself when nothing
// is queued or running before it. The reader thread reads whatever arrives
// while nobody else does (callbacks, replies of callers that found the turn
// taken).
class ConnectionImpl : public IConnection, private HandshakeChannel {
public:
    enum class Role { Client, Server };
    using Level = Severity;

    ConnectionImpl(CoreImpl* core, int fd, std::string peer, Role role, std::string token);
    ~ConnectionImpl() override;

    bool isOpen() const override { return open_.load(std::memory_order_acquire); }
    void close() override;
    void waitClosed() override;
    std::string peerName() const override { return peer_; }

    // Client side of the handshake, before start(); throws on refusal.
    void clientHandshake(const std::string& token, int32_t timeoutMs);

    // Server side of the handshake on a listener, before start(): what has
    // come of the hello, taken without waiting. Accepted: the hello is good
    // and the connection waits for start() and acknowledgeHello().
    enum class Hello { Incomplete, Accepted, Refused };
    Hello takeHello(Handshake::Failure& failure);
    // After start(): answers the accepted hello; false (closed) when the
    // answer cannot be sent.
    bool acknowledgeHello();
    // Refuses an accepted hello (the server is busy) and closes with reason.
    void refuseHello(const std::string& message, const std::string& reason);
    int descriptor() const { return stream_->descriptor(); }

    // Starts the reader and dispatch threads; throws RuntimeException (the
    // connection closed) when a thread cannot be started. Once both have
    // ended, the connection leaves its core.
    void start() EXCLUDES(threadsM_);
    // Joins the threads (a thread of this connection detaches itself).
    void join() EXCLUDES(threadsM_);
    // Hands over the threads that have not been joined yet, for the core to
    // join once this connection's last thread has left it.
    std::vector<std::thread> takeThreads() EXCLUDES(threadsM_);
    void detachCore();

    // Closes once with a logged reason; local closes drop queued requests.
    void closeWith(const std::string& reason, Level level, bool local = false);

    // Sends a finished frame. Throws ConnectionLostException when closed and
    // TimeOutException (after closing) when the socket makes no progress
    // within timeoutMs.
    void send(const wire::FrameWriter& w, int32_t timeoutMs, What what) override;
    // A one-way request: send() and a hurry for the reader thread.
    void sendOneWay(const wire::FrameWriter& w, int32_t timeoutMs, What what);
    // Two-way call: sends w and runs the handler on this thread.
    void call(wire::FrameWriter& w, ICompletionHandler* handler, int32_t timeoutMs, What what);

    bool isAnnounced(int32_t id);
    CoreImpl* core();
    ConfigImpl& config() { return *config_; }
    const std::shared_ptr<const CharSet>& charset() const { return charset_; }
    int32_t effectiveTimeout(int32_t requested) const;
    std::string lostMessage() const;

    // Exports a skeleton written by a writer of this connection.
    static int32_t exportForWrite(void* ctx, const IObject* object);
    // An object reference read from the peer: resolveObject accepts its id
    // from now on.
    static void announceForRead(void* ctx, int32_t id);

private:
    FrameStream& frames() override { return *stream_; }
    ReadLimit readLimit() const { return {config_->maxFrameBytes(), "maxFrameSize"}; }
    void readerLoop();
    // Reads, holding the turn, what has arrived (counting the frames); when
    // nothing has, polls the socket until pollUntil (if set) or a caller asks
    // for the turn. Stops early at a two-way request the dispatcher leaves to
    // this thread. False when reading has to stop.
    bool readArrived(std::unique_ptr<wire::Frame>& runHere, size_t& frames, Common::Time pollUntil);
    // Waits for the reply of call: reads while it has the turn, else waits
    // for whoever reads. False at the deadline.
    bool awaitReply(PendingCall& call, Common::Time deadline);
    // Reads until call is answered or the deadline, then what has already
    // arrived beyond it.
    void readFor(PendingCall& call, Common::Time deadline);
    // A read failed: closes with its reason.
    void readFailed(ReadStatus st, const std::string& reason);
    // Hands a frame to its layer; false when reading has to stop.
    bool route(std::unique_ptr<wire::Frame> f);
    void readFailure(const wire::Frame& f, ICompletionHandler* handler, What what);
    // A thread of this connection has ended (or never started): the last
    // one takes the connection out of its core.
    void threadDone();
    std::thread startThread(void (ConnectionImpl::*body)());
    void dispatchLoop() { dispatcher_.run(); }

    mutable Common::LockImpl m_;
    // Read by every request, cleared once when the core lets go.
    std::atomic<CoreImpl*> core_;
    std::string closeReason_ GUARDED_BY(m_);
    std::unordered_set<int32_t> announced_ GUARDED_BY(m_);

    Common::SmartPtr<ConfigImpl> config_;
    std::shared_ptr<const CharSet> charset_;
    const std::string peer_;
    const Role role_;
    const std::string token_;
    std::atomic<bool> open_{true};

    ReadTurn turn_;
    CallTable calls_;
    Invoker invoker_;
    Dispatcher dispatcher_;
    std::unique_ptr<SocketStream> stream_;

    Common::LockImpl cm_;
    Common::ConditionVariable ccv_;
    bool closed_ GUARDED_BY(cm_) = false;

    // Set by a listener that took the hello, before the threads start.
    bool welcomed_ = false;

    // The core takes the handles from the connection's last thread, which
    // may end while start() still stores them.
    Common::LockImpl threadsM_;
    std::thread reader_ GUARDED_BY(threadsM_);
    std::thread dispatchThread_ GUARDED_BY(threadsM_);
    std::atomic<int> finished_{0};
};

} // namespace VORI
