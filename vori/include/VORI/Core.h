#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Common/IRefCnt.h"
#include "VORI/Config.h"
#include "VORI/Export.h"
#include "VORI/Object.h"

namespace VORI {

class ICore;

// One peer connection of a core.
class VORI_API IConnection : public virtual Common::IRefCnt {
public:
    ~IConnection() override;
    virtual bool isOpen() const = 0;
    // Closes the connection; calls in progress get ConnectionLostException.
    virtual void close() = 0;
    // Blocks until the connection is closed (by either side).
    virtual void waitClosed() = 0;
    // A readable name of the peer for log lines ("child pid 42", "tcp 127.0.0.1:5000").
    virtual std::string peerName() const = 0;
};

// Where an incoming call came from.
class VORI_API ICallContext {
public:
    virtual ~ICallContext();
    virtual IConnection* getConnection() = 0;
    virtual ICore* getCore() = 0;
};

// The peer's named objects ("Server").
class VORI_API IObjectRegister : public virtual Common::IRefCnt {
public:
    ~IObjectRegister() override;
    // A new reference (count 0) to the object registered under name, or null.
    virtual IRemoteObject* lookup(const char* name) = 0;
    virtual IConnection* getConnection() = 0;
};

// How a child process is started; read by the runtime while it starts it.
class VORI_API IProcessStartInfo : public virtual Common::IRefCnt {
public:
    // Mode 0 puts the value in front of the inherited value of the variable,
    // mode 1 replaces it. For path lists (names ending in "PATH") the runtime
    // drops empty entries either way.
    enum EnvVarMode { Prepend = 0, Replace = 1 };

    ~IProcessStartInfo() override;
    // Argument 0 is the executable path.
    virtual size_t getNumberOfArguments() const = 0;
    virtual const char* getArgument(size_t i) const = 0;
    virtual size_t getNumberOfEnvVars() const = 0;
    // Whether the child inherits the parent's environment.
    virtual bool inheritEnvironment() const = 0;
    virtual const char* getEnvVarsKey(size_t i) const = 0;
    virtual const char* getEnvVarsVal(size_t i) const = 0;
    virtual EnvVarMode getEnvVarsMode(size_t i) const = 0;
};

// A started child process and its channel.
class VORI_API IChildProcess : public virtual Common::IRefCnt {
public:
    ~IChildProcess() override;
    virtual IObjectRegister* getObjectRegister() = 0;
    // Closes the channel, waits a grace period, then terminates the process;
    // always reaps it. Safe to call more than once. The destructor stops too.
    virtual void stop() = 0;
    virtual int getPid() const = 0;
    // Exit status as waitpid reports it once reaped, else -1.
    virtual int getExitStatus() const = 0;
};

class VORI_API IChildProcessFactory : public virtual Common::IRefCnt {
public:
    ~IChildProcessFactory() override;
    // Starts the process with posix_spawn (no shell) and connects to it
    // through an inherited socket. Throws RuntimeException when it cannot.
    virtual IChildProcess* createChildProcess(IProcessStartInfo* info) = 0;
};

class VORI_API IResourceResolver {
public:
    virtual ~IResourceResolver();
};

// A listening endpoint of a serving core.
class VORI_API IListener : public virtual Common::IRefCnt {
public:
    ~IListener() override;
    // The bound address, with the real port when 0 was asked for.
    virtual std::string getUrl() const = 0;
    virtual void close() = 0;
};

// The runtime instance of one process side.
class VORI_API ICore : public virtual Common::IRefCnt {
public:
    ~ICore() override;

    // A new configuration with the defaults (count 0).
    static IConfig* standardConfig();
    // A new core (count 0) working with a copy of the configuration.
    static ICore* createInstance(IResourceResolver* resolver, IConfig* config);

    // --- client side ---
    // Connects to a running peer at "tcp://HOST:PORT" or "unix:///PATH";
    // extra is the access token (may be null). Throws ConnectionLostException
    // when refused, RuntimeException for a bad location, TimeOutException
    // after the connect time-out.
    virtual IObjectRegister* connect(const char* location, const char* extra) = 0;
    virtual IChildProcessFactory* getChildProcessFactory() = 0;
    virtual IConfig* getConfig() = 0;
    // A new reference (count 0) to object id of the peer of connection, or
    // null when the peer never announced that id on this connection.
    virtual IRemoteObject* resolveObject(IConnection* connection, int32_t id) = 0;
    // Makes the object callable by peers; the core holds a reference until
    // the object is unregistered or the core shuts down.
    virtual void exportObject(ISkeletonObject* object, void* reserved1, void* reserved2) = 0;
    virtual void unexportObject(ISkeletonObject* object) = 0;
    // Closes every connection, drops every exported object. Idempotent.
    virtual void shutdown(int32_t flags) = 0;

    // --- serving side ---
    // Registers an object under a name for peers' lookup (exports it too).
    virtual void registerName(const char* name, ISkeletonObject* object) = 0;
    // Serves the channel inherited from the parent that started this process
    // (see IChildProcessFactory); null when there is none.
    virtual IConnection* serveInheritedChannel() = 0;
    // Listens at "tcp://HOST:PORT" (loopback unless HOST is given) or
    // "unix:///PATH". A non-empty token must be presented by every peer.
    virtual IListener* listen(const char* url, const std::string& token) = 0;
    // Called on a runtime thread after a connection closed.
    virtual void setConnectionClosedHandler(std::function<void(IConnection*)> handler) = 0;
};

} // namespace VORI
