// "Server" and "Session", and the service that tracks sessions per connection.
#include <map>

#include <log4cxx/logger.h>

#include "Servants.h"
#include "TAVI/Stubs.h"

namespace kvhost {

namespace {
log4cxx::LoggerPtr logger(log4cxx::Logger::getLogger("kvhost.Session"));
} // namespace

// Shared state behind Service. ServerServant receives it as a weak_ptr because Impl owns that
// servant, and a strong pointer back would keep both alive forever. The mutex guards closing and
// sessions.
struct Service::Impl {
    explicit Impl(Host& h) : host(h) {}
    Host& host;
    Common::SmartPtr<ServerServant> server;
    std::mutex mutex;
    // Set by take(nullptr) and never cleared, so add refuses every session from then on.
    bool closing = false;
    // A multimap, because one connection may carry several sessions. The key is a raw address, and
    // each value holds a SmartPtr to the connection its key points at.
    std::multimap<VORI::IConnection*, CtxPtr> sessions;

    // Checks and inserts under one lock, so a concurrent take(nullptr) either returns this ctx or
    // makes add return false. On false the caller still owns the ctx and has to shut it down
    // itself.
    bool add(const CtxPtr& ctx)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closing || !ctx->connection->isOpen())
            return false;
        sessions.emplace(ctx->connection.get(), ctx);
        return true;
    }
    // Removes and returns the sessions of one connection, or all of them for null. With entries A,
    // A, B, take(A) returns two and leaves B. The callers run shutdown on the result after the
    // lock is gone, so closing engines and unregistering servants doesn't block add.
    std::vector<CtxPtr> take(VORI::IConnection* connection)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<CtxPtr> out;
        for (auto it = sessions.begin(); it != sessions.end();) {
            if (!connection || it->first == connection) {
                out.push_back(it->second);
                // erase invalidates the iterator but returns the next one, so only the other
                // branch increments.
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
        // Done under the same lock as the sweep, so no session can be added between emptying the
        // map and refusing new ones.
        if (!connection)
            closing = true;
        return out;
    }
};

Service::Service(Host& host) : impl_(std::make_shared<Impl>(host))
{
    // Needs impl_ to exist already, since the servant's weak_ptr is made from it.
    impl_->server = new ServerServant(host, impl_);
}

Service::~Service()
{
    // Sessions go down first, and this also bars new ones while the server object is still
    // registered.
    closeAll();
    if (impl_->server)
        impl_->server->unregister();
}

VORI::ISkeletonObject* Service::server()
{
    return impl_->server.get();
}

void Service::connectionClosed(VORI::IConnection* connection)
{
    // A second report for the same connection finds no entries and does nothing.
    for (const CtxPtr& ctx : impl_->take(connection))
        ctx->shutdown();
}

void Service::closeAll()
{
    for (const CtxPtr& ctx : impl_->take(nullptr))
        ctx->shutdown();
}

// ---------------- Server ----------------

ServerServant::ServerServant(Host& host, std::weak_ptr<Service::Impl> service)
    : host_(host),
      service_(std::move(service))
{}

std::string ServerServant::getVersion()
{
    // The null ctx makes received match against the host's faults, as no session is involved.
    // There is no Status parameter here, so a failing fault leaves as an exception.
    proceedOrThrow(host_, received(host_, nullptr, "Server", "getVersion", {}));
    return host_.options().serverVersion;
}

void ServerServant::heartbeat()
{
    proceedOrThrow(host_, received(host_, nullptr, "Server", "heartbeat", {}));
}

TAVI::ISession* ServerServant::createSession(const char* apiVersion, TAVI::ISessionCallback* callback,
                                             TAVI::Status& status)
{
    // The lambda builds the trace fields and is called only while the host is tracing.
    auto fault = received(host_, nullptr, "Server", "createSession", {}, [&] {
        return nlohmann::json{{"apiVersion", apiVersion}};
    });
    if (!proceed(host_, fault, status))
        return nullptr;
    // The connection is reached through the stub, so a null callback, or one that isn't a stub,
    // ends here with InvalidUse.
    auto* stub = dynamic_cast<TAVI::SessionCallbackStub*>(callback);
    if (!stub) {
        status = toTavi(kelvo3::Status::error(kelvo3::InvalidUse, "createSession: no callback object."));
        return nullptr;
    }
    // Holding the locked pointer keeps Impl alive until add below has run, even if Service is
    // destroyed meanwhile.
    auto service = service_.lock();
    if (!service) {
        status = toTavi(kelvo3::Status::error(kelvo3::StateConflict, "The host is stopping."));
        return nullptr;
    }
    Common::SmartPtr<VORI::IConnection> connection(stub->getRemoteObject()->getConnection());
    auto ctx =
        std::make_shared<SessionCtx>(host_, Common::SmartPtr<TAVI::ISessionCallback>(callback), connection);
    // The ctx owns the engine and the engine is given the hooks, so a strong capture would be a
    // cycle and ~SessionCtx would never run.
    std::weak_ptr<SessionCtx> weak = ctx;
    kelvo3::Hooks hooks;
    Host* host = &host_;
    hooks.hang = [host] { host->hang(); };
    hooks.crash = [] { Host::crash(); };
    // Looks up its own fault instead of going through deliver. A Delay sleeps on the calling
    // thread, and an Error fault has no branch, so the callback is still sent.
    hooks.shutdown = [weak] {
        auto ctx = weak.lock();
        if (!ctx)
            return;
        auto fault = ctx->fault("serverShutdown", {});
        if (fault && fault->action == kelvo3::Fault::Action::Crash)
            Host::crash();
        if (fault && fault->action == kelvo3::Fault::Action::Hang)
            ctx->host.hang();
        if (fault && fault->action == kelvo3::Fault::Action::Drop)
            return;
        if (fault && fault->action == kelvo3::Fault::Action::Delay)
            std::this_thread::sleep_for(std::chrono::milliseconds(fault->ms));
        ctx->host.gate();
        ctx->host.trace("callback", "SessionCallback", "serverShutdown");
        // A client that can't be reached must not throw into the engine code that called the hook.
        try {
            ctx->callback->serverShutdown();
        } catch (const std::exception& e) {
            LOG4CXX_WARN(logger, "serverShutdown failed: " << e.what());
        }
    };
    ctx->engine =
        std::make_shared<kelvo3::Session>(host_.options().settings, host_.faults(), std::move(hooks));
    // Registered before the servant is made, so a refused session needs only its ctx shut down and
    // no object reaches the client.
    if (!service->add(ctx)) {
        ctx->shutdown();
        status = toTavi(kelvo3::Status::error(kelvo3::StateConflict, "The connection is closed."));
        return nullptr;
    }
    auto* session = new SessionServant(ctx);
    // The ctx keeps a reference for later unregistering, and the reply slot keeps another while
    // the raw pointer is returned.
    ctx->setSessionServant(session);
    LOG4CXX_INFO(logger, "session created for " << connection->peerName());
    return session;
}

// ---------------- Session ----------------

SessionServant::SessionServant(CtxPtr ctx) : ctx_(std::move(ctx)) {}

void SessionServant::heartbeat()
{
    proceedOrThrow(ctx_->host, received(ctx_->host, ctx_.get(), "Session", "heartbeat", {}));
}

void SessionServant::openProject(const char* projectName, const TAVI::SessionOptions& options,
                                 TAVI::Status& status)
{
    auto fault = received(ctx_->host, ctx_.get(), "Session", "openProject", projectName, [&] {
        return nlohmann::json{{"maxTransmitSize", options.MaxTransmitSize}};
    });
    if (!proceed(ctx_->host, fault, status))
        return;
    status = toTavi(ctx_->engine->openProject(projectName, options.MaxTransmitSize));
}

TAVI::IData* SessionServant::getData(std::string& Name, int32_t& type, TAVI::Status& status)
{
    auto fault = received(ctx_->host, ctx_.get(), "Session", "getData", Name, [&] {
        return nlohmann::json{{"type", type}};
    });
    if (!proceed(ctx_->host, fault, status))
        return nullptr;
    kelvo3::DataPtr data;
    kelvo3::Status s = ctx_->engine->getData(Name, type, data);
    status = toTavi(s);
    if (!s.ok())
        return nullptr;
    // proceed lets TypeCode through, so it is applied here, after the engine succeeded. With value
    // 7 the client is told type 7 while the data object stays the real one.
    if (fault && fault->action == kelvo3::Fault::Action::TypeCode)
        type = fault->value;
    // Group::Data means that closeAllData withdraws this servant too.
    return ctx_->adopt(new DataServant(ctx_, std::move(data)), SessionCtx::Group::Data);
}

TAVI::IProcedure* SessionServant::getProcedure(std::string& Name, TAVI::Status& status)
{
    auto fault = received(ctx_->host, ctx_.get(), "Session", "getProcedure", Name);
    if (!proceed(ctx_->host, fault, status))
        return nullptr;
    kelvo3::ProcedurePtr procedure;
    kelvo3::Status s = ctx_->engine->getProcedure(Name, procedure);
    status = toTavi(s);
    if (!s.ok())
        return nullptr;
    // Procedures are a group of their own: they survive closeAllData and go with close.
    return ctx_->adopt(new ProcedureServant(ctx_, std::move(procedure)), SessionCtx::Group::Procedure);
}

TAVI::IElementSpace* SessionServant::getElementSpace(const char* elementSpaceName,
                                                     TAVI::IElementSpaceCallBack* esCallBack,
                                                     TAVI::Status& status)
{
    auto fault = received(ctx_->host, ctx_.get(), "Session", "getElementSpace", elementSpaceName);
    if (!proceed(ctx_->host, fault, status))
        return nullptr;
    // Checked before the engine is asked, so a call without a callback opens no element space.
    if (!esCallBack) {
        status = toTavi(kelvo3::Status::error(kelvo3::InvalidUse,
                                              std::string(elementSpaceName) + ": no callback object."));
        return nullptr;
    }
    kelvo3::ElementSpacePtr space;
    kelvo3::Status s = ctx_->engine->getElementSpace(elementSpaceName, space);
    status = toTavi(s);
    if (!s.ok())
        return nullptr;
    return ctx_->adopt(new ElementSpaceServant(ctx_, std::move(space),
                                               Common::SmartPtr<TAVI::IElementSpaceCallBack>(esCallBack)),
                       SessionCtx::Group::Data);
}

void SessionServant::getChanged(std::vector<TAVI::DataChange>& ChangedData,
                                std::vector<std::string>& ChangedElementSpaces, TAVI::Status& status)
{
    auto fault = received(ctx_->host, ctx_.get(), "Session", "getChanged", {});
    if (!proceed(ctx_->host, fault, status))
        return;
    std::vector<kelvo3::DataChange> data;
    std::vector<std::string> spaces;
    // Both output lists are replaced whatever this status says. Only a fault that stops the call
    // above leaves them untouched.
    status = toTavi(ctx_->engine->getChanged(data, spaces));
    ChangedData.clear();
    for (const auto& d : data) {
        TAVI::DataChange c;
        c.DataName = d.name;
        c.DataVersion = d.version;
        ChangedData.push_back(std::move(c));
    }
    ChangedElementSpaces = std::move(spaces);
}

void SessionServant::closeAllData(TAVI::Status& status)
{
    auto fault = received(ctx_->host, ctx_.get(), "Session", "closeAllData", {});
    if (!proceed(ctx_->host, fault, status))
        return;
    kelvo3::Status s = ctx_->engine->closeAllData();
    status = toTavi(s);
    // Servants are withdrawn only after the engine agreed; on an error they stay registered and
    // usable. False spares the procedures.
    if (s.ok())
        ctx_->releaseGroup(false);
}

void SessionServant::close(TAVI::Status& status)
{
    auto fault = received(ctx_->host, ctx_.get(), "Session", "close", {});
    if (!proceed(ctx_->host, fault, status))
        return;
    kelvo3::Status s = ctx_->engine->close();
    status = toTavi(s);
    // The session object itself stays until its connection closes, so later calls get an error status.
    if (s.ok())
        ctx_->releaseGroup(true);
}

} // namespace kvhost
