#pragma once

// Inner classes of the runtime: remote objects and requests, the core,
// listeners and child processes (connections in Connection.h).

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
#include "Connection.h"
#include "VORI/Core.h"
#include "VORI/Exceptions.h"
#include "VORI/Object.h"
#include "Wire.h"

namespace VORI {

class CoreImpl;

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
    What what_;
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

// Accepts connections and runs their handshakes on one thread, many at a
// time without waiting on any: a connection gets its own threads only once
// its hello is accepted, so those that never complete a handshake cost a
// descriptor and a read buffer each, and at most maxPendingConnections of
// them are held. The listener refuses (and logs) what it cannot take: more
// pending connections, a connection whose threads cannot start, connections
// while the process is out of descriptors; it serves on.
class ListenerImpl : public IListener {
public:
    ListenerImpl(CoreImpl* core, int fd, std::string url, bool tcp, std::string unixPath, std::string token);
    ~ListenerImpl() override;
    std::string getUrl() const override { return url_; }
    void close() override;
    // Throws RuntimeException when the listener's thread cannot start.
    void start();

private:
    struct Pending {
        Common::SmartPtr<ConnectionImpl> conn;
        Common::Time deadline;
    };

    void acceptLoop();
    // Accepts what waits; false when the listening socket failed for good.
    bool acceptReady(std::vector<Pending>& pending, Common::Time& acceptAgain);
    // Reads what came of a pending connection's hello; true when it is done
    // with (served or refused).
    bool step(Pending& p);
    void refuseRaw(int fd, const std::string& message);
    // A warning at most once per period of each kind; repeats are counted.
    void warnThrottled(int kind, const std::string& text);

    CoreImpl* core_;
    int fd_;
    std::string url_;
    bool tcp_;
    std::string unixPath_;
    std::string token_;
    std::atomic<bool> closed_{false};
    int wakeFd_ = -1;  // an eventfd: close() wakes the loop
    int spareFd_ = -1; // held back for refusing a connection when descriptors run out
    Common::Time nextWarning_[2];
    size_t unlogged_[2] = {0, 0};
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
    // Adds a connection whose handshake is done and starts it; throws
    // RuntimeException when the core is shut down or its threads cannot
    // start (the connection is then not added).
    void adopt(ConnectionImpl* c);
    // Takes out a connection whose threads have ended, called by the last
    // of them (or by adopt); joins the threads of the one taken out before.
    void dropConnection(ConnectionImpl* c) EXCLUDES(m_);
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
    // Hashed: every request finds its target here.
    std::unordered_map<int32_t, Common::SmartPtr<ISkeletonObject>> exported_ GUARDED_BY(m_);
    std::map<std::string, int32_t> names_ GUARDED_BY(m_);
    std::vector<Common::SmartPtr<ConnectionImpl>> connections_ GUARDED_BY(m_);
    // The threads of the connection taken out last: that connection's last
    // thread cannot join itself, so the next drop or the shutdown joins them
    // and no thread of ours outlives shutdown().
    std::vector<std::thread> endedThreads_ GUARDED_BY(m_);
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
