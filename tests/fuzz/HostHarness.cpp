#include "HostHarness.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "TAVI/Stubs.h"
#include "VORI/VORI.h"
#include "Wire.h"
#include "kvhost/Host.h"
#include "kvhost/Service.h"

namespace fuzzhost {

namespace {

using namespace VORI;

constexpr size_t kMaxFrame = 64 * 1024 * 1024;
// Objects of the client side are numbered from here.
constexpr int32_t kFirstClientId = 1000;

std::runtime_error unused(const char* what)
{
    return std::runtime_error(std::string(what) + " is not part of the harness");
}

// The one connection of the loop.
class LoopConnection : public IConnection {
public:
    bool isOpen() const override { return true; }
    void close() override {}
    void waitClosed() override {}
    std::string peerName() const override { return "fuzz loop"; }
};

// The parts of a core a side of the loop needs: its objects by id, and the
// references the other side may use.
class LoopCore : public ICore {
public:
    LoopCore() : config_(ICore::standardConfig()) {}

    IObjectRegister* connect(const char*, const char*) override { throw unused("connect"); }
    IChildProcessFactory* getChildProcessFactory() override { throw unused("child processes"); }
    IConfig* getConfig() override { return config_.get(); }
    IConnection* serveInheritedChannel() override { throw unused("an inherited channel"); }
    IListener* listen(const char*, const std::string&) override { throw unused("listening"); }
    void setConnectionClosedHandler(std::function<void(IConnection*)>) override {}
    void registerName(const char*, ISkeletonObject* object) override
    {
        exportObject(object, nullptr, nullptr);
    }
    void exportObject(ISkeletonObject* object, void*, void*) override
    {
        std::lock_guard<std::mutex> g(m_);
        if (object->isRegistered())
            return;
        const int32_t id = next_++;
        objects_[id] = object;
        object->setRegistration(id, this);
    }
    void unexportObject(ISkeletonObject* object) override
    {
        Common::SmartPtr<ISkeletonObject> dropped;
        std::lock_guard<std::mutex> g(m_);
        if (object->getCore() != this)
            return;
        auto it = objects_.find(*object->getObjectId());
        if (it != objects_.end() && it->second.get() == object) {
            dropped = it->second;
            objects_.erase(it);
        }
        object->setRegistration(0, nullptr);
    }
    void shutdown(int32_t) override
    {
        std::map<int32_t, Common::SmartPtr<ISkeletonObject>> objects;
        {
            std::lock_guard<std::mutex> g(m_);
            objects.swap(objects_);
        }
        for (auto& o : objects)
            o.second->setRegistration(0, nullptr);
    }

    Common::SmartPtr<ISkeletonObject> find(int32_t id)
    {
        std::lock_guard<std::mutex> g(m_);
        auto it = objects_.find(id);
        return it == objects_.end() ? Common::SmartPtr<ISkeletonObject>() : it->second;
    }
    void announce(int32_t id)
    {
        std::lock_guard<std::mutex> g(m_);
        announced_.insert(id);
    }
    bool announced(int32_t id)
    {
        std::lock_guard<std::mutex> g(m_);
        return announced_.count(id) != 0;
    }

    static void announceRead(void* ctx, int32_t id) { static_cast<LoopCore*>(ctx)->announce(id); }
    static int32_t exportWritten(void* ctx, const IObject* object)
    {
        auto* self = static_cast<LoopCore*>(ctx);
        auto* sk = dynamic_cast<ISkeletonObject*>(const_cast<IObject*>(object));
        if (!sk)
            throw RuntimeException("writeObject: only skeleton objects can be sent");
        self->exportObject(sk, nullptr, nullptr);
        return *sk->getObjectId();
    }

    // Counted like every runtime object: callers hold references to it.
    const Common::SmartPtr<LoopConnection> connection{new LoopConnection};

protected:
    explicit LoopCore(int32_t first) : config_(ICore::standardConfig()), next_(first) {}

private:
    Common::SmartPtr<IConfig> config_;
    std::mutex m_;
    int32_t next_ = 1;
    std::map<int32_t, Common::SmartPtr<ISkeletonObject>> objects_;
    std::set<int32_t> announced_;
};

class LoopContext : public ICallContext {
public:
    explicit LoopContext(LoopCore* core) : core_(core) {}
    IConnection* getConnection() override { return core_->connection.get(); }
    ICore* getCore() override { return core_; }

private:
    LoopCore* core_;
};

wire::Frame parse(const std::string& bytes, bool& ok)
{
    wire::Frame f;
    ok = false;
    if (bytes.size() < wire::kPrefixSize)
        return f;
    f.size = bytes.size() - wire::kPrefixSize;
    f.body = wire::allocateBody(f.size);
    std::memcpy(f.body.get(), bytes.data() + wire::kPrefixSize, f.size);
    std::string error;
    ok = wire::decodeFrame(f.body.get(), f.size, f.decoded, error);
    return f;
}

std::string failureFrame(uint32_t requestId, wire::FailureKind kind, int32_t code, const std::string& message)
{
    wire::FrameWriter w(wire::Kind::Failure, requestId, 0, 0, "", nullptr, false);
    const int32_t i0 = 0, i1 = 1, i2 = 2;
    w.writeInt(&i0, static_cast<int32_t>(kind));
    w.writeInt(&i1, code);
    w.writeString(&i2, message);
    w.finish(kMaxFrame);
    return w.bytes();
}

// A request of the host to a client object: written in full, answered by
// nobody (the client of the fuzz target sends only).
class HostRequest : public IRemoteRequest {
public:
    HostRequest(LoopCore* core, int32_t target, const MethodDescriptor& m, ICompletionHandler* handler)
        : handler_(handler),
          writer_(handler ? wire::Kind::TwoWay : wire::Kind::OneWay, 1, target, m.index, m.name ? m.name : "",
                  nullptr, false)
    {
        writer_.setExporter(&LoopCore::exportWritten, core);
    }
    IArgumentWriter* arguments() override { return &writer_; }
    void invoke() override
    {
        writer_.finish(kMaxFrame);
        if (handler_)
            handler_->onRemoteNullPointer(L"the fuzz client answers nothing");
    }

private:
    ICompletionHandler* handler_;
    wire::FrameWriter writer_;
};

class HostRemote : public IRemoteObject {
public:
    HostRemote(LoopCore* core, int32_t id) : core_(core), id_(id) {}
    IRemoteRequest* createRequest(const MethodDescriptor& m, ICompletionHandler* handler, int32_t) override
    {
        return new HostRequest(core_, id_, m, handler);
    }
    bool equals(const IRemoteObject* other) const override
    {
        return other && *other->getObjectId() == id_ && other->getConnection() == getConnection();
    }
    const int32_t* getObjectId() const override { return &id_; }
    IConnection* getConnection() const override { return core_->connection.get(); }

private:
    LoopCore* core_;
    int32_t id_;
};

// The host's core: its servants, and the client's objects once announced.
class HostCore : public LoopCore {
public:
    IRemoteObject* resolveObject(IConnection*, int32_t id) override
    {
        return id != 0 && announced(id) ? new HostRemote(this, id) : nullptr;
    }
};

} // namespace

// --------------------------------------------------------------- host side

class HostSide {
public:
    explicit HostSide(const std::string& projectRoot)
        : host_(options(projectRoot)),
          service_(host_),
          core_(new HostCore)
    {
        core_->registerName(TAVI::ServerTables::NAME, service_.server());
    }
    ~HostSide()
    {
        service_.closeAll();
        core_->shutdown(0);
    }

    // The reply of a two-way request (empty for one-way); close: the
    // runtime would close the connection here.
    std::string run(const std::string& bytes, bool& close)
    {
        close = true;
        bool ok = false;
        const wire::Frame f = parse(bytes, ok);
        if (!ok)
            return "";
        const wire::Header& h = f.decoded.header;
        const bool twoWay = h.kind == wire::Kind::TwoWay;
        if (!twoWay && h.kind != wire::Kind::OneWay)
            return "";
        close = false;
        const std::string name(f.name());
        if (h.target == wire::kRegisterId) {
            if (!twoWay || name != wire::kLookupMethod)
                return twoWay ? failureFrame(h.requestId, wire::FailureKind::UnknownMethod, 0, name) : "";
            std::string wanted;
            try {
                wire::FrameReader r(f, nullptr, nullptr);
                const int32_t i0 = 0;
                r.readString(&i0, &wanted);
            } catch (const Exception&) {
                close = true;
                return "";
            }
            wire::FrameWriter w(wire::Kind::Reply, h.requestId, 0, 0, "", nullptr, false);
            w.writeObjectId(0, wanted == TAVI::ServerTables::NAME ? Harness::kServerId : 0);
            w.finish(kMaxFrame);
            return w.bytes();
        }
        Common::SmartPtr<ISkeletonObject> target = core_->find(h.target);
        if (!target)
            return twoWay ? failureFrame(h.requestId, wire::FailureKind::RemoteNullPointer, 0, "no object")
                          : "";
        int32_t number = 0;
        try {
            number = target->getMethodIndex(name.c_str());
        } catch (const std::exception& e) {
            return twoWay ? failureFrame(h.requestId, wire::FailureKind::UnknownMethod, 0, e.what()) : "";
        }
        if (number != h.method)
            return twoWay ? failureFrame(h.requestId, wire::FailureKind::UnknownMethod, 0, name) : "";
        LoopContext ctx(core_.get());
        wire::FrameReader r(f, nullptr, &ctx);
        r.setAnnouncer(&LoopCore::announceRead, core_.get());
        wire::FrameWriter w(wire::Kind::Reply, h.requestId, 0, 0, "", nullptr, false);
        w.setExporter(&LoopCore::exportWritten, core_.get());
        try {
            if (!twoWay) {
                target->invokeOneWay(&number, &r);
                close = r.failed();
                return "";
            }
            target->invokeTwoWay(&number, &r, &w);
            close = r.failed();
            if (close)
                return "";
            w.finish(kMaxFrame);
            return w.bytes();
        } catch (const UserException& e) {
            close = r.failed();
            return twoWay && !close ? failureFrame(h.requestId, wire::FailureKind::User, e.code(), e.what())
                                    : "";
        } catch (const std::exception& e) {
            close = r.failed();
            return twoWay && !close
                       ? failureFrame(h.requestId, wire::FailureKind::RemoteException, 0, e.what())
                       : "";
        }
    }

private:
    static kvhost::Options options(const std::string& projectRoot)
    {
        kvhost::Options o;
        o.settings.projectRoot = projectRoot;
        return o;
    }

    kvhost::Host host_;
    kvhost::Service service_;
    Common::SmartPtr<HostCore> core_;
};

// ------------------------------------------------------------- client side

namespace {

class ClientCore;

class ClientRequest : public IRemoteRequest {
public:
    ClientRequest(Harness& loop, ClientCore* core, int32_t target, const MethodDescriptor& m,
                  ICompletionHandler* handler, uint32_t requestId);
    IArgumentWriter* arguments() override { return &writer_; }
    void invoke() override;

private:
    Harness& loop_;
    ClientCore* core_;
    ICompletionHandler* handler_;
    wire::FrameWriter writer_;
};

class ClientRemote : public IRemoteObject {
public:
    ClientRemote(Harness& loop, ClientCore* core, int32_t id) : loop_(loop), core_(core), id_(id) {}
    IRemoteRequest* createRequest(const MethodDescriptor& m, ICompletionHandler* handler, int32_t) override;
    bool equals(const IRemoteObject* other) const override
    {
        return other && *other->getObjectId() == id_ && other->getConnection() == getConnection();
    }
    const int32_t* getObjectId() const override { return &id_; }
    IConnection* getConnection() const override;

private:
    Harness& loop_;
    ClientCore* core_;
    int32_t id_;
};

// The client's core: its callback objects, and every host object it is told of.
class ClientCore : public LoopCore {
public:
    explicit ClientCore(Harness& loop) : LoopCore(kFirstClientId), loop_(loop) {}
    IRemoteObject* resolveObject(IConnection*, int32_t id) override
    {
        return id != 0 ? new ClientRemote(loop_, this, id) : nullptr;
    }
    uint32_t nextRequest() { return ++requests_; }
    std::vector<std::string> recorded;

private:
    Harness& loop_;
    uint32_t requests_ = 0;
};

IRemoteRequest* ClientRemote::createRequest(const MethodDescriptor& m, ICompletionHandler* handler, int32_t)
{
    return new ClientRequest(loop_, core_, id_, m, handler, core_->nextRequest());
}

IConnection* ClientRemote::getConnection() const
{
    return core_->connection.get();
}

ClientRequest::ClientRequest(Harness& loop, ClientCore* core, int32_t target, const MethodDescriptor& m,
                             ICompletionHandler* handler, uint32_t requestId)
    : loop_(loop),
      core_(core),
      handler_(handler),
      writer_(handler ? wire::Kind::TwoWay : wire::Kind::OneWay, handler ? requestId : 0, target, m.index,
              m.name ? m.name : "", nullptr, false)
{
    writer_.setExporter(&LoopCore::exportWritten, core);
}

void ClientRequest::invoke()
{
    writer_.finish(kMaxFrame);
    const std::string bytes = writer_.bytes();
    core_->recorded.push_back(bytes);
    const std::string reply = loop_.dispatch(bytes);
    if (!handler_)
        return;
    if (reply.empty()) {
        handler_->onTimeOut(L"the host closed the loop");
        return;
    }
    bool ok = false;
    const wire::Frame f = parse(reply, ok);
    if (!ok)
        throw RuntimeException("the host's reply does not decode");
    LoopContext ctx(core_);
    wire::FrameReader r(f, nullptr, &ctx);
    if (f.decoded.header.kind == wire::Kind::Reply) {
        handler_->onResult(&r);
        return;
    }
    int32_t kind = 0, code = 0;
    std::string message;
    const int32_t i0 = 0, i1 = 1, i2 = 2;
    r.readInt(&i0, &kind);
    r.readInt(&i1, &code);
    r.readString(&i2, &message);
    const std::wstring text(message.begin(), message.end());
    if (kind == static_cast<int32_t>(wire::FailureKind::User))
        handler_->onUserException(code, text);
    else if (kind == static_cast<int32_t>(wire::FailureKind::RemoteNullPointer))
        handler_->onRemoteNullPointer(text);
    else
        handler_->onRemoteException(text);
}

} // namespace

class ClientSide {
public:
    explicit ClientSide(Harness& loop) : core(new ClientCore(loop)) {}
    ~ClientSide() { core->shutdown(0); }
    Common::SmartPtr<ClientCore> core;
    Common::SmartPtr<TAVI::IServer> server;
};

// ---------------------------------------------------------------- harness

Harness::Harness(const std::string& projectRoot)
    : host_(new HostSide(projectRoot)),
      client_(new ClientSide(*this))
{}

Harness::~Harness()
{
    client_.reset();
    host_.reset();
}

std::string Harness::dispatch(const std::string& frame)
{
    bool close = false;
    return host_->run(frame, close);
}

void Harness::dispatchAll(const char* bytes, size_t size)
{
    size_t at = 0;
    while (size - at >= wire::kPrefixSize) {
        uint32_t len = 0;
        std::memcpy(&len, bytes + at, 4);
        if (len > size - at - wire::kPrefixSize || len > kMaxFrame)
            return;
        bool close = false;
        host_->run(std::string(bytes + at, wire::kPrefixSize + len), close);
        if (close)
            return;
        at += wire::kPrefixSize + len;
    }
}

TAVI::IServer* Harness::server()
{
    if (!client_->server) {
        Common::SmartPtr<IRemoteObject> remote(client_->core->resolveObject(nullptr, kServerId));
        client_->server = TAVI::ServerStub::create(remote.get());
    }
    return client_->server.get();
}

const std::vector<std::string>& Harness::recorded() const
{
    return client_->core->recorded;
}

} // namespace fuzzhost
