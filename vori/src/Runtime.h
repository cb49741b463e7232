#pragma once

// Inner classes of the runtime: connections, remote objects and requests,
// the core, listeners and child processes.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Common/ConditionVariable.h"
#include "Common/LockImpl.h"
#include "Common/SmartPtr.h"
#include "Common/Time.h"
#include "ConfigImpl.h"
#include "VORI/Core.h"
#include "VORI/Exceptions.h"
#include "VORI/Object.h"
#include "Wire.h"

namespace VORI {

class CoreImpl;

// A one-shot wake-up between two threads. The waiter spins briefly before it
// sleeps, so a reply that arrives quickly costs no futex round trip. post()
// touches the object only through one atomic exchange (and a futex wake when
// the waiter sleeps), so the waiter may destroy it as soon as wait() returns.
class Signal {
public:
    // True once posted; false when the deadline passed first (a null
    // deadline waits without limit).
    bool wait(Common::Time deadline);
    void post();

private:
    std::atomic<int> state_{0}; // 0 idle, 1 posted, 2 waiter asleep
};

// A call waiting for its reply; lives on the caller's stack.
struct PendingCall {
    Signal signal;
    std::unique_ptr<wire::Frame> reply;
    bool lost = false;
    std::string lostReason;
};

class ConnectionImpl;

class CallContextImpl : public ICallContext {
public:
    CallContextImpl(ConnectionImpl* c, CoreImpl* core) : conn_(c), core_(core) {}
    IConnection* getConnection() override;
    ICore* getCore() override;

private:
    ConnectionImpl* conn_;
    CoreImpl* core_;
};

class ConnectionImpl : public IConnection, private wire::VectorSource {
public:
    enum class Role { Client, Server };
    enum class Level { Debug, Info, Warn };

    ConnectionImpl(CoreImpl* core, int fd, std::string peer, Role role, std::string token);
    ~ConnectionImpl() override;

    bool isOpen() const override { return open_.load(std::memory_order_acquire); }
    void close() override;
    void waitClosed() override;
    std::string peerName() const override { return peer_; }

    // Client side of the handshake, before start(); throws on refusal.
    void clientHandshake(const std::string& token, int32_t timeoutMs);
    void start();
    // Joins the threads (a thread of this connection detaches itself).
    void join();
    bool threadsFinished() const { return finished_.load() == 2; }
    void detachCore();

    // Closes once with a logged reason; local closes drop queued requests.
    void closeWith(const std::string& reason, Level level, bool local = false);

    // Sends a finished frame. Throws ConnectionLostException when closed and
    // TimeOutException (after closing) when the socket makes no progress
    // within timeoutMs.
    void send(const wire::FrameWriter& w, int32_t timeoutMs, const std::string& what);
    // Two-way call: sends w and runs the handler on this thread.
    void call(wire::FrameWriter& w, ICompletionHandler* handler, int32_t timeoutMs, const std::string& what);

    bool isAnnounced(int32_t id);
    CoreImpl* core();
    ConfigImpl& config() { return *config_; }
    int32_t effectiveTimeout(int32_t requested) const;

    // Exports a skeleton written by a writer of this connection.
    static int32_t exportForWrite(void* ctx, const IObject* object);

private:
    enum class ReadStatus { Ok, Eof, Error, Timeout, TooLarge, Bad };

    bool takeDoubles(uint32_t count, std::vector<double>& out) override;
    bool takeInts(uint32_t count, std::vector<int32_t>& out) override;
    void requestPrepare(const wire::Frame& f, size_t have);
    void prepare();

    // limit 0: the configured maxFrameSize.
    ReadStatus readFrame(wire::Frame& f, Common::Time deadline, std::string& reason, size_t limit = 0);
    ReadStatus fill(size_t n, Common::Time deadline, std::string& reason);
    ReadStatus recvSome(char* p, size_t n, Common::Time deadline, bool all, size_t& got, std::string& reason);

    bool serverHandshake();
    void refuse(wire::RefusalReason reason, const std::string& message, const std::string& logReason);
    void readerLoop();
    void dispatchLoop();
    void dispatch(wire::Frame& f);
    void lookupName(wire::Frame& f, CoreImpl* core);
    void sendFailure(const wire::Frame& f, wire::FailureKind kind, int32_t code, const std::string& message);
    void deliver(std::unique_ptr<wire::Frame> f);
    bool withdraw(uint32_t id, PendingCall* pc);
    void readFailure(const wire::Frame& f, ICompletionHandler* handler, const std::string& what);
    std::string lostMessage();
    void threadDone();

    mutable Common::LockImpl m_;
    CoreImpl* core_ GUARDED_BY(m_);
    Common::SmartPtr<ConfigImpl> config_;
    std::shared_ptr<const CharSet> charset_;
    const int fd_;
    const std::string peer_;
    const Role role_;
    const std::string token_;
    std::atomic<bool> open_{true};
    std::string closeReason_ GUARDED_BY(m_);
    std::unordered_map<uint32_t, PendingCall*> pending_ GUARDED_BY(m_);
    std::unordered_set<int32_t> announced_ GUARDED_BY(m_);
    std::atomic<uint32_t> nextRequest_{1};

    Common::LockImpl sendM_;
    int32_t sendTimeout_ GUARDED_BY(sendM_) = 0; // SO_SNDTIMEO in ms as last set

    // Incoming requests, dispatched in arrival order by one thread.
    Common::LockImpl qm_;
    Common::ConditionVariable qcv_;
    std::deque<std::unique_ptr<wire::Frame>> queue_ GUARDED_BY(qm_);
    std::atomic<size_t> queued_{0};
    bool qsleep_ GUARDED_BY(qm_) = false;
    bool qstop_ GUARDED_BY(qm_) = false;
    bool qdiscard_ GUARDED_BY(qm_) = false;

    Common::LockImpl cm_;
    Common::ConditionVariable ccv_;
    bool closed_ GUARDED_BY(cm_) = false;

    std::thread reader_;
    std::thread dispatcher_;
    std::atomic<int> finished_{0};
    bool started_ = false;

    // The body of the last large request, kept for the next one: a fresh
    // buffer costs a page fault per page.
    wire::Body spare_ GUARDED_BY(qm_);
    size_t spareSize_ GUARDED_BY(qm_) = 0;
    // The large vector leading a request that is still arriving: the
    // dispatcher, idle meanwhile, faults its pages in.
    bool prepWanted_ GUARDED_BY(qm_) = false;
    std::atomic<bool> prepPending_{false};
    wire::Tag prepTag_ GUARDED_BY(qm_) = wire::Tag::DoubleVector;
    uint32_t prepCount_ GUARDED_BY(qm_) = 0;
    std::vector<double> prepDoubles_ GUARDED_BY(qm_);
    std::vector<int32_t> prepInts_ GUARDED_BY(qm_);

    // Bytes received but not yet framed; the reader thread's own (the client
    // handshake's before the threads start).
    std::unique_ptr<char[]> rbuf_;
    size_t rpos_ = 0;
    size_t rlen_ = 0;
};

class RemoteObjectImpl : public IRemoteObject {
public:
    RemoteObjectImpl(ConnectionImpl* c, int32_t id) : conn_(c), id_(id) {}
    IRemoteRequest* createRequest(const MethodDescriptor& method, ICompletionHandler* handler,
                                  int32_t timeoutMs) override;
    bool equals(const IRemoteObject* other) const override;
    const int32_t* getObjectId() const override { return &id_; }
    IConnection* getConnection() const override { return conn_.get(); }

private:
    Common::SmartPtr<ConnectionImpl> conn_;
    int32_t id_;
};

class RemoteRequestImpl : public IRemoteRequest {
public:
    RemoteRequestImpl(ConnectionImpl* c, int32_t target, const MethodDescriptor& method,
                      ICompletionHandler* handler, int32_t timeoutMs);
    IArgumentWriter* arguments() override { return &writer_; }
    void invoke() override;

private:
    Common::SmartPtr<ConnectionImpl> conn_;
    ICompletionHandler* handler_;
    int32_t timeout_;
    std::string what_;
    wire::FrameWriter writer_;
    bool invoked_ = false;
};

class RegisterImpl : public IObjectRegister {
public:
    explicit RegisterImpl(ConnectionImpl* c) : conn_(c) {}
    IRemoteObject* lookup(const char* name) override;
    IConnection* getConnection() override { return conn_.get(); }

private:
    Common::SmartPtr<ConnectionImpl> conn_;
};

class ListenerImpl : public IListener {
public:
    ListenerImpl(CoreImpl* core, int fd, std::string url, bool tcp, std::string unixPath, std::string token);
    ~ListenerImpl() override;
    std::string getUrl() const override { return url_; }
    void close() override;
    void start();

private:
    void acceptLoop();

    CoreImpl* core_;
    int fd_;
    std::string url_;
    bool tcp_;
    std::string unixPath_;
    std::string token_;
    std::atomic<bool> closed_{false};
    Common::LockImpl m_;
    std::thread thread_ GUARDED_BY(m_);
};

class ChildProcessImpl : public IChildProcess {
public:
    ChildProcessImpl(ConnectionImpl* c, int pid, std::string path);
    ~ChildProcessImpl() override;
    IObjectRegister* getObjectRegister() override { return register_.get(); }
    void stop() override;
    int getPid() const override { return pid_; }
    int getExitStatus() const override;

private:
    Common::SmartPtr<ConnectionImpl> conn_;
    Common::SmartPtr<RegisterImpl> register_;
    const int pid_;
    const std::string path_;
    mutable Common::LockImpl m_;
    bool reaped_ GUARDED_BY(m_) = false;
    int status_ GUARDED_BY(m_) = -1;
};

class ChildProcessFactoryImpl : public IChildProcessFactory {
public:
    explicit ChildProcessFactoryImpl(CoreImpl* core);
    IChildProcess* createChildProcess(IProcessStartInfo* info) override;

private:
    Common::SmartPtr<CoreImpl> core_;
};

class CoreImpl : public ICore {
public:
    explicit CoreImpl(IConfig* config);
    ~CoreImpl() override;

    IObjectRegister* connect(const char* location, const char* extra) override;
    IChildProcessFactory* getChildProcessFactory() override;
    IConfig* getConfig() override { return config_.get(); }
    IRemoteObject* resolveObject(IConnection* connection, int32_t id) override;
    void exportObject(ISkeletonObject* object, void* reserved1, void* reserved2) override;
    void unexportObject(ISkeletonObject* object) override;
    void shutdown(int32_t flags) override;
    void registerName(const char* name, ISkeletonObject* object) override;
    IConnection* serveInheritedChannel() override;
    IListener* listen(const char* url, const std::string& token) override;
    void setConnectionClosedHandler(std::function<void(IConnection*)> handler) override;

    ConfigImpl* config() { return config_.get(); }
    // Adds a connection whose handshake (client side) is done and starts it.
    void adopt(ConnectionImpl* c);
    void connectionClosed(ConnectionImpl* c);
    Common::SmartPtr<ISkeletonObject> findExported(int32_t id);
    int32_t findName(const std::string& name);
    int32_t idForWrite(const IObject* object);
    // Throws RuntimeException once shut down.
    void checkOpen() EXCLUDES(m_);

private:
    void checkOpenLocked() REQUIRES(m_);

    Common::SmartPtr<ConfigImpl> config_;
    Common::LockImpl m_;
    bool shut_ GUARDED_BY(m_) = false;
    int32_t nextId_ GUARDED_BY(m_) = 1;
    std::map<int32_t, Common::SmartPtr<ISkeletonObject>> exported_ GUARDED_BY(m_);
    std::map<std::string, int32_t> names_ GUARDED_BY(m_);
    std::vector<Common::SmartPtr<ConnectionImpl>> connections_ GUARDED_BY(m_);
    std::vector<Common::SmartPtr<ListenerImpl>> listeners_ GUARDED_BY(m_);
    std::function<void(IConnection*)> closedHandler_ GUARDED_BY(m_);
};

// Splits "tcp://HOST:PORT" / "unix:///PATH"; throws RuntimeException.
struct Endpoint {
    bool tcp = false;
    std::string host;
    uint16_t port = 0;
    std::string path;
};
Endpoint parseEndpoint(const char* url);

} // namespace VORI
