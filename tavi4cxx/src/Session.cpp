#include "Session.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <strings.h>

#include "BaseData.h"
#include "BaseScalar.h"
#include "BaseSet.h"
#include "DefaultCallBack.h"
#include "ElementSpace.h"
#include "IntegerRootSet.h"
#include "InternalObject.h"
#include "LabelElementSpace.h"
#include "Logging.h"
#include "MultiDimAdmin.h"
#include "Procedure.h"
#include "TAVI/Stubs.h"
#include "TAVI/Tables.h"
#include "VORI/Exceptions.h"
#include "Wire/Codes.h"

KELVO_DEFINE_LOGGER("tavi4cxx.Session")

namespace kelvo {

ISession::~ISession() = default;

} // namespace kelvo

namespace tavi4cxx {

RegisteredObject::~RegisteredObject() = default;
FlushAdmin::~FlushAdmin() = default;

namespace {

// The heartbeat of isRemoteAlive: its own descriptor and a handler whose
// failures throw the runtime's exceptions.
const VORI::MethodDescriptor heartbeatMethod{0, "heartbeat"};

class Async_heartbeat_CompletionHandler : public VORI::ICompletionHandler {
public:
    void onResult(VORI::IArgumentReader* reply) override
    {
        reply->setFieldNames(TAVI::SessionTables::heartbeat_REPLY);
        reply->endFields();
    }
    void onTimeOut(const std::wstring& message) override { throw VORI::TimeOutException(message); }
    void onRemoteNullPointer(const std::wstring& message) override
    {
        throw VORI::RemoteNullPointerException(message);
    }
    void onRemoteException(const std::wstring& message) override { throw VORI::RemoteException(message); }
    void onUserException(const int32_t& code, const std::wstring& message) override
    {
        throw VORI::UserException(code, message);
    }
};

std::map<int32_t, Session::DataFactory>& dataFactories()
{
    static std::map<int32_t, Session::DataFactory> table;
    return table;
}

bool isSetType(int32_t type)
{
    return type == Wire::RootSet || type == Wire::LabelSubSet || type == Wire::IntegerSubSet;
}

} // namespace

int caseInsensitiveCompare(const std::string& a, const std::string& b)
{
    const int c = strncasecmp(a.c_str(), b.c_str(), std::min(a.size(), b.size()));
    if (c != 0)
        return c;
    const long long diff = static_cast<long long>(a.size()) - static_cast<long long>(b.size());
    return static_cast<int>(std::clamp<long long>(diff, INT_MIN, INT_MAX));
}

// ---------------------------------------------------------------- callback

Session::SessionCallback::SessionCallback(Session* session) : session_(session) {}

Session::SessionCallback::~SessionCallback() = default;

void Session::SessionCallback::heartbeat()
{
    session_->heartbeat();
}

void Session::SessionCallback::onStatusMessage(const TAVI::Status&) {}

void Session::SessionCallback::serverShutdown()
{
    session_->serverShutdown();
}

// ------------------------------------------------------------ construction

Session::Session(VORI::ICore* coreIn, TAVI::IServer* serverIn, const kelvo::IConfig* configIn,
                 VORI::IChildProcess* childProcessIn)
    : core(coreIn),
      server(serverIn),
      childProcess(childProcessIn),
      callBack(DefaultCallBack::instance()),
      timeout(0),
      lastTupleId(-1),
      lastFilterId(-1),
      lastElementId(-1),
      dataChanged(false),
      activeFlushCount(0),
      epoch(0),
      bufferInUse(0),
      deletesPending(false),
      pendingNewLabels(0),
      awaitedNewLabels(0),
      lastElNr_(0),
      closed(false),
      remoteDropped(false)
{
    sessionCallback = new SessionCallback(this);
    config.copyFrom(*configIn);
    timeout = static_cast<int64_t>(config.getTimeout()) * 1000000;
    errorHandler = new ErrorHandler(&callBack, "Session");
    KELVO_TRACE(logger, "ctor");
    if (core)
        core->exportObject(sessionCallback.get(), nullptr, nullptr);
    createIntegers();
}

Session::Session(const kelvo::IConfig* configIn, VORI::ICore* coreIn, TAVI::ISession* remote)
    : Session(coreIn, nullptr, configIn, nullptr)
{
    remoteSession = remote;
}

Session::~Session()
{
    KELVO_TRACE(logger, "dtor");
    // Without a close the objects of the registries are left alone, except the
    // built-in "Integers", which the session made itself and no host knows.
    auto integers = dataRegistry.find("Integers");
    if (integers != dataRegistry.end() && dynamic_cast<IntegerRootSet*>(integers->second.data))
        delete integers->second.data;
    auto integerSpace = elementSpaceRegistry.find("Integers");
    if (integerSpace != elementSpaceRegistry.end() && integerSpace->second->isIntegerSpace())
        delete integerSpace->second;
    sessionCallback.reset();
    renumberArray.clear();
    errorReceivers.clear();
    flushAdmins.clear();
}

void Session::createIntegers()
{
    auto* space = new IntegerElementSpace(this);
    elementSpaceRegistry["Integers"] = space;
    auto* integers = new IntegerRootSet(this, space);
    integers->addRef();
    registerData(integers);
}

void Session::checkName(const char* name) const
{
    if (!name)
        errorHandler->localError(kelvo::MessageInvalidUse, "The name argument cannot be null.");
}

TAVI::ISession* Session::requireRemote() const
{
    if (!remoteSession)
        errorHandler->localError(kelvo::MessageCommunication, "The connection to the host was lost.");
    return remoteSession.get();
}

void Session::throwNoObject(const char* operation) const
{
    errorHandler->localError(kelvo::MessageGeneral,
                             (std::string(operation) + ": The host returned no object.").c_str());
}

// ------------------------------------------------------------ public simple

void Session::setCallBack(kelvo::ICallBack* cb)
{
    KELVO_TRACE(logger, "setCallBack()");
    callBack = cb ? cb : DefaultCallBack::instance();
}

const kelvo::IConfig* Session::getConfig()
{
    KELVO_TRACE(logger, "getConfig");
    return &config;
}

// --------------------------------------------------------------- registries

void Session::registerDataKind(int32_t type, DataFactory factory)
{
    dataFactories()[type] = factory;
}

void Session::unregisterDataKind(int32_t type)
{
    dataFactories().erase(type);
}

void Session::registerData(BaseData* d)
{
    dataRegistry[d->getName()].data = d;
    d->setClosedBySession(false);
}

void Session::registerProcedure(Procedure* p)
{
    procedureRegistry[p->getName()] = p;
    p->setClosedBySession(false);
}

void Session::unregisterObject(InternalObject* o)
{
    if (!o)
        return;
    const std::string name = o->getName();
    if (auto* data = dynamic_cast<BaseData*>(o)) {
        auto it = dataRegistry.find(name);
        // Only the registered object itself gives its name up.
        if (it != dataRegistry.end() && it->second.data == data)
            dataRegistry.erase(it);
    } else if (auto* procedure = dynamic_cast<Procedure*>(o)) {
        auto it = procedureRegistry.find(name);
        if (it != procedureRegistry.end() && it->second == procedure)
            procedureRegistry.erase(it);
    }
}

int Session::registerTuple(ElementHolder* tuple)
{
    tupleRegistry[++lastTupleId] = tuple;
    return lastTupleId;
}

int Session::registerFilter(RegisteredObject* filter)
{
    filterRegistry[++lastFilterId] = filter;
    return lastFilterId;
}

int Session::registerElement(ElementHolder* element)
{
    elementRegistry[++lastElementId] = element;
    return lastElementId;
}

namespace {
template <class Registry>
void removeAndDelete(Registry& registry, int id)
{
    auto it = registry.find(id);
    if (it == registry.end())
        return;
    auto* object = it->second;
    registry.erase(it);
    delete object;
}

template <class Registry>
void deleteAll(Registry& registry)
{
    Registry taken;
    taken.swap(registry);
    for (auto& entry : taken)
        delete entry.second;
}
} // namespace

void Session::removeTuple(int id)
{
    removeAndDelete(tupleRegistry, id);
}
void Session::removeFilter(int id)
{
    removeAndDelete(filterRegistry, id);
}
void Session::removeElement(int id)
{
    removeAndDelete(elementRegistry, id);
}

void Session::deleteIdObjects()
{
    deleteAll(tupleRegistry);
    deleteAll(filterRegistry);
    deleteAll(elementRegistry);
}

Common::SmartPtr<Procedure> Session::getLocalProcedure(const char* name)
{
    auto it = procedureRegistry.find(name);
    if (it == procedureRegistry.end())
        return nullptr;
    KELVO_TRACE(logger, "get already open procedure " << name);
    return it->second;
}

// ------------------------------------------------------------------ opening

BaseData* Session::createData(TAVI::IData* remote, int32_t type, const char* name)
{
    KELVO_TRACE(logger, "createData");
    if (!remote)
        throwNoObject("createData");
    auto factory = dataFactories().find(type);
    if (factory == dataFactories().end()) {
        // The host's object is not used: close it again.
        errorHandler->convertFailures("close", [&] { remote->close(); });
        std::ostringstream text;
        text << "Unexpected identifier type: " << type << " for identifier " << name << ".";
        errorHandler->localError(kelvo::MessageGeneral, text.str().c_str());
    }
    // An object whose init fails has closed its host object and deleted itself.
    BaseData* data = factory->second(remote, this, name);
    data->init();
    registerData(data);
    return data;
}

BaseData* Session::internalGetData(const char* name)
{
    auto it = dataRegistry.find(name);
    if (it != dataRegistry.end())
        return it->second.data;
    TAVI::ISession* remote = requireRemote();
    std::string returnedName = name;
    int32_t type = Wire::AnyKind;
    KELVO_TRACE(logger, "wrapped.getData( " << name << ")");
    Common::SmartPtr<TAVI::IData> data(errorHandler->callHost(
        "openData", [&](TAVI::Status& status) { return remote->getData(returnedName, type, status); }));
    if (!data)
        throwNoObject("openData");
    auto again = dataRegistry.find(returnedName);
    if (again != dataRegistry.end()) {
        errorHandler->convertFailures("close", [&] { data->close(); });
        return again->second.data;
    }
    return createData(data.get(), type, returnedName.c_str());
}

BaseSet* Session::internalGetSet(const char* name)
{
    if (BaseSet* set = getLocalData<BaseSet>(name))
        return set;
    TAVI::ISession* remote = requireRemote();
    std::string returnedName = name;
    int32_t type = Wire::SetKind;
    KELVO_TRACE(logger, "wrapped.getData( " << name << ")");
    Common::SmartPtr<TAVI::IData> data(errorHandler->callHost(
        "internalGetSet", [&](TAVI::Status& status) { return remote->getData(returnedName, type, status); }));
    if (!data)
        throwNoObject("internalGetSet");
    if (BaseSet* set = getLocalData<BaseSet>(returnedName.c_str())) {
        errorHandler->convertFailures("close", [&] { data->close(); });
        return set;
    }
    if (!isSetType(type)) {
        errorHandler->convertFailures("close", [&] { data->close(); });
        std::ostringstream text;
        text << "Unexpected identifier type: " << type << " for identifier " << returnedName << ".";
        errorHandler->localError(kelvo::MessageGeneral, text.str().c_str());
    }
    BaseData* created = createData(data.get(), type, returnedName.c_str());
    BaseSet* set = dynamic_cast<BaseSet*>(created);
    if (!set)
        errorHandler->localError(kelvo::MessageInvalidUse,
                                 "Symbol (already retrieved) is not of requested type.");
    return set;
}

kelvo::IData* Session::openData(const char* name)
{
    return errorHandler->guard([&]() -> kelvo::IData* {
        checkName(name);
        BaseData* data = internalGetData(name);
        data->_addRef();
        return data;
    });
}

kelvo::ISetData* Session::openSet(const char* name)
{
    return errorHandler->guard([&]() -> kelvo::ISetData* {
        checkName(name);
        BaseSet* set = internalGetSet(name);
        set->_addRef();
        return set;
    });
}

// The open of a scalar or a multi-dimensional identifier: an open object
// that ofKind accepts, else the host's identifier made by createData, which
// is returned when ofKind accepts it and null otherwise. An open object of
// another kind is refused.
BaseData* Session::openOfKind(const char* name, int32_t requestType, const char* operation,
                              bool (*ofKind)(const BaseData*))
{
    checkName(name);
    auto open = [&](const std::string& key) -> BaseData* {
        auto it = dataRegistry.find(key);
        if (it == dataRegistry.end())
            return nullptr;
        if (!it->second.data || !ofKind(it->second.data))
            errorHandler->localError(kelvo::MessageInvalidUse,
                                     "Symbol (already retrieved) is not of requested type.");
        return it->second.data;
    };
    if (BaseData* found = open(name))
        return found;
    TAVI::ISession* remote = requireRemote();
    std::string returnedName = name;
    int32_t type = requestType;
    KELVO_TRACE(logger, "wrapped.getData( " << name << ")");
    Common::SmartPtr<TAVI::IData> data(errorHandler->callHost(
        operation, [&](TAVI::Status& status) { return remote->getData(returnedName, type, status); }));
    if (!data)
        throwNoObject(operation);
    if (dataRegistry.find(returnedName) != dataRegistry.end()) {
        errorHandler->convertFailures("close", [&] { data->close(); });
        return open(returnedName);
    }
    BaseData* created = createData(data.get(), type, returnedName.c_str());
    return ofKind(created) ? created : nullptr;
}

kelvo::IScalarData* Session::openScalar(const char* name)
{
    return errorHandler->guard([&]() -> kelvo::IScalarData* {
        auto isScalar = [](const BaseData* d) { return dynamic_cast<const BaseScalar*>(d) != nullptr; };
        auto* scalar = dynamic_cast<BaseScalar*>(openOfKind(name, Wire::ScalarKind, "openScalar", isScalar));
        if (scalar)
            scalar->_addRef();
        return scalar;
    });
}

kelvo::IMultiDimData* Session::openMultiDim(const char* name)
{
    return errorHandler->guard([&]() -> kelvo::IMultiDimData* {
        auto isMultiDim = [](const BaseData* d) { return dynamic_cast<const MultiDimAdmin*>(d) != nullptr; };
        auto* data =
            dynamic_cast<MultiDimAdmin*>(openOfKind(name, Wire::MultiDimKind, "openMultiDim", isMultiDim));
        if (data)
            data->_addRef();
        return data;
    });
}

kelvo::IProcedure* Session::openProcedure(const char* name)
{
    return errorHandler->guard([&]() -> kelvo::IProcedure* {
        checkName(name);
        if (Common::SmartPtr<Procedure> open = getLocalProcedure(name)) {
            open->_addRef();
            return open.get();
        }
        TAVI::ISession* remote = requireRemote();
        std::string returnedName = name;
        KELVO_TRACE(logger, "wrapped.openProcedure( " << name << ")");
        Common::SmartPtr<TAVI::IProcedure> stub(
            errorHandler->callHost("getProcedure", [&](TAVI::Status& status) {
                return remote->getProcedure(returnedName, status);
            }));
        if (!stub)
            throwNoObject("getProcedure");
        if (Common::SmartPtr<Procedure> open = getLocalProcedure(returnedName.c_str())) {
            errorHandler->convertFailures("close", [&] { stub->close(); });
            open->_addRef();
            return open.get();
        }
        // The internal reference destroys a procedure whose init failed.
        Common::SmartPtr<Procedure> procedure(new Procedure(stub.get(), this, returnedName.c_str()));
        procedure->init();
        registerProcedure(procedure.get());
        procedure->_addRef();
        return procedure.get();
    });
}

ElementSpace* Session::getCreateElementSpace(const char* name)
{
    auto it = elementSpaceRegistry.find(name);
    if (it != elementSpaceRegistry.end()) {
        KELVO_TRACE(logger, "get already open elementspace " << name);
        return it->second;
    }
    TAVI::ISession* remote = requireRemote();
    auto* data = new LabelElementSpaceData(&callBack, name);
    std::unique_ptr<LabelElementSpace> space(new LabelElementSpace(data, this, name));
    Common::SmartPtr<LabelElementSpaceCallBack> cb(new LabelElementSpaceCallBack(data));
    space->setCallBack(cb.get());
    if (core)
        core->exportObject(cb.get(), nullptr, nullptr);
    KELVO_DEBUG(logger, "wrapped.getElementSpace(" << name << ")");
    Common::SmartPtr<TAVI::IElementSpace> hostSpace(
        errorHandler->callHost("getElementSpace", [&](TAVI::Status& status) {
            return remote->getElementSpace(name, cb.get(), status);
        }));
    if (!hostSpace)
        throwNoObject("getElementSpace");
    space->init(hostSpace.get());
    ElementSpace* result = space.release();
    elementSpaceRegistry[name] = result;
    return result;
}

// ---------------------------------------------------------- closing, clearing

void Session::closeProceduresArgumentCaches()
{
    for (auto& entry : procedureRegistry)
        entry.second->dropArguments();
}

void Session::closeAllData()
{
    KELVO_INFO(logger, "closeAllData");
    if (!errorHandler->guard([&] {
            requireRemote();
            return true;
        }))
        return;
    std::vector<kelvo::Message> collected;
    // Procedures hold identifiers in their argument caches: they let go
    // before the identifiers are deleted, and fetch them again when asked.
    closeProceduresArgumentCaches();
    deleteIdObjects();
    ErrorHandler::collect(collected, [&] { flushAll(false, -1); });
    flushAdmins.clear();
    // A failed flush does not stop the local teardown: nothing may point at
    // deleted objects afterwards.
    DataRegistry taken;
    taken.swap(dataRegistry);
    for (auto& entry : taken) {
        BaseData* data = entry.second.data;
        if (!data)
            continue;
        data->setClosedBySession(true);
        ErrorHandler::collect(collected, [&] { data->onSessionClose(); });
        delete data;
    }
    ElementSpaceRegistry spaces;
    spaces.swap(elementSpaceRegistry);
    for (auto& entry : spaces)
        delete entry.second;
    createIntegers();
    ErrorHandler::collect(collected, [&] {
        TAVI::ISession* remote = requireRemote();
        errorHandler->callHost("closeAllData", [&](TAVI::Status& status) { remote->closeAllData(status); });
    });
    if (!collected.empty())
        errorHandler->reportToCallback(InternalException(std::move(collected)));
}

void Session::clearBuffers()
{
    KELVO_DEBUG(logger, "clearBuffers");
    for (auto it = flushAdmins.rbegin(); it != flushAdmins.rend(); ++it)
        (*it)->clearBuffers();
    flushAdmins.clear();
    for (auto& entry : tupleRegistry)
        entry.second->invalidate();
    for (auto& entry : elementRegistry)
        entry.second->invalidate();
    for (auto& entry : elementSpaceRegistry)
        entry.second->clearBuffers();
    bufferInUse = 0;
    pendingNewLabels = 0;
    std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
    awaitedNewLabels = 0;
    std::vector<ElNr>().swap(renumberArray);
}

// ------------------------------------------------------------- life cycle

void Session::activate()
{
    KELVO_TRACE(logger, "wrapped.createSession()");
    errorHandler->guard([&] {
        if (!server)
            errorHandler->localError(kelvo::MessageCommunication, "The connection to the host was lost.");
        remoteSession = errorHandler->callHost("activate", [&](TAVI::Status& status) {
            return server->createSession(Wire::ApiVersion, sessionCallback.get(), status);
        });
        if (!remoteSession)
            throwNoObject("activate");
    });
}

void Session::openProject(const char* projectName)
{
    KELVO_INFO(logger, "openProject('" << (projectName ? projectName : "") << "')");
    errorHandler->guard([&] {
        if (!projectName || !*projectName)
            errorHandler->localError(kelvo::MessageInvalidUse, "No projectname provided.");
        TAVI::SessionOptions options;
        options.KelvoCommandline = config.getKelvoCommandLine();
        options.MaxTransmitSize = config.getMaxTransmitSize();
        TAVI::ISession* remote = requireRemote();
        errorHandler->callHost(
            "openProject", [&](TAVI::Status& status) { remote->openProject(projectName, options, status); });
    });
}

void Session::updateDataImpl(std::vector<kelvo::IData*>* changed, int timeoutSeconds)
{
    errorHandler->guard([&] {
        flushAll(true, timeoutSeconds);
        for (auto& entry : dataRegistry) {
            if (changed && entry.second.changed && entry.second.data)
                changed->push_back(entry.second.data);
            entry.second.changed = false;
        }
        // Only emptied buffers go: writes a flush left unsent stay for the next.
        std::vector<FlushAdmin*> kept;
        for (FlushAdmin* admin : flushAdmins)
            if (admin->releaseEmptyBuffers())
                kept.push_back(admin);
        flushAdmins.swap(kept);
    });
}

void Session::updateData(int timeoutSeconds)
{
    KELVO_TRACE(logger, "updateData");
    updateDataImpl(nullptr, timeoutSeconds);
}

void Session::updateData(std::vector<kelvo::IData*>& changed, int timeoutSeconds)
{
    KELVO_TRACE(logger, "updateData(changed)");
    updateDataImpl(&changed, timeoutSeconds);
}

void Session::getChangedData()
{
    KELVO_TRACE(logger, "wrapped.getChangedData()");
    TAVI::ISession* remote = requireRemote();
    std::vector<TAVI::DataChange> changes;
    std::vector<std::string> spaces;
    errorHandler->callHost("getChanged",
                           [&](TAVI::Status& status) { remote->getChanged(changes, spaces, status); });
    onDataChange(changes);
    onElementSpaceChange(spaces);
}

void Session::onDataChange(const std::vector<TAVI::DataChange>& changes)
{
    KELVO_TRACE(logger, "onDataChange");
    {
        std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
        dataChanged = false;
    }
    for (const TAVI::DataChange& change : changes) {
        auto it = dataRegistry.find(change.DataName);
        if (it == dataRegistry.end() || !it->second.data) {
            KELVO_WARN(logger, "data '" << change.DataName << "' is no longer active, ignoring onDataChange");
            continue;
        }
        it->second.changed = it->second.data->hasUserReferences();
        it->second.data->onChanged(change.DataVersion);
    }
}

void Session::onElementSpaceChange(const std::vector<std::string>& names)
{
    KELVO_TRACE(logger, "onElementSpaceChange");
    for (const std::string& name : names) {
        auto it = elementSpaceRegistry.find(name);
        if (it != elementSpaceRegistry.end())
            it->second->onChanged();
    }
}

bool Session::isRemoteAlive()
{
    const int32_t heartbeatTimeout = core ? core->getConfig()->getHeartbeatTimeout() : 0;
    Common::SmartPtr<TAVI::ISession> remote(remoteSession);
    if (!remote)
        return false;
    auto* stub = dynamic_cast<TAVI::SessionStub*>(remote.get());
    if (!stub)
        return true;
    try {
        Async_heartbeat_CompletionHandler handler;
        Common::SmartPtr<VORI::IRemoteRequest> request(
            stub->getRemoteObject()->createRequest(heartbeatMethod, &handler, heartbeatTimeout));
        VORI::IArgumentWriter* writer = request->arguments();
        writer->setFieldNames(TAVI::SessionTables::heartbeat_REQUEST);
        writer->endFields();
        request->invoke();
        return true;
    } catch (const VORI::TimeOutException& e) {
        KELVO_ERROR(logger, "isRemoteAlive: timeout: " << e.what());
    } catch (const VORI::ConnectionLostException& e) {
        KELVO_ERROR(logger, "isRemoteAlive: connection lost: " << e.what());
    } catch (const std::exception& e) {
        KELVO_ERROR(logger, "isRemoteAlive: exception occured: " << e.what());
    } catch (...) {
        KELVO_ERROR(logger, "isRemoteAlive: an unknown exception occured ");
    }
    return false;
}

void Session::dropRemote()
{
    remoteDropped = true;
    remoteSession.reset();
    childProcess.reset();
}

void Session::heartbeat()
{
    KELVO_INFO(logger, "heartbeat");
}

void Session::serverShutdown()
{
    KELVO_INFO(logger, "serverShutdown");
}

void Session::close()
{
    KELVO_INFO(logger, "close");
    if (closed)
        return;
    closed = true;
    std::vector<kelvo::Message> collected;
    // Every step runs; a failure of one becomes a message of the list.
    auto step = [&](const char* operation, auto&& body) {
        ErrorHandler::collect(collected, [&] { errorHandler->convertFailures(operation, body); });
    };
    closeProceduresArgumentCaches();
    deleteIdObjects();
    step("flush", [&] {
        try {
            flushAllStore(Common::Time());
        } catch (const FlushException&) {
            handleMessages();
        }
    });
    flushAdmins.clear();
    ProcedureRegistry procedures;
    procedures.swap(procedureRegistry);
    for (auto& entry : procedures) {
        Procedure* procedure = entry.second;
        procedure->setClosedBySession(true);
        step("close", [&] { procedure->onSessionClose(); });
        delete procedure;
    }
    ElementSpaceRegistry spaces;
    spaces.swap(elementSpaceRegistry);
    for (auto& entry : spaces)
        delete entry.second;
    DataRegistry data;
    data.swap(dataRegistry);
    for (auto& entry : data) {
        BaseData* object = entry.second.data;
        if (!object)
            continue;
        object->setClosedBySession(true);
        step("close", [&] { object->onSessionClose(); });
        delete object;
    }
    if (remoteSession) {
        Common::SmartPtr<TAVI::ISession> remote(std::move(remoteSession));
        step("close",
             [&] { errorHandler->callHost("close", [&](TAVI::Status& status) { remote->close(status); }); });
    }
    if (childProcess) {
        Common::SmartPtr<VORI::IChildProcess> child(std::move(childProcess));
        step("stop", [&] {
            child->stop();
            errorHandler->handleStatus(TAVI::Status());
        });
    }
    step("unregister", [&] { sessionCallback->unregister(); });
    if (core) {
        Common::SmartPtr<VORI::ICore> ending(std::move(core));
        step("shutdown", [&] { ending->shutdown(0); });
    }
    if (!collected.empty()) {
        // The session is deleted also when the callback throws.
        std::unique_ptr<Session> self(this);
        errorHandler->reportToCallback(InternalException(std::move(collected)));
        return;
    }
    delete this;
}

// ----------------------------------------------------------------- budget

bool Session::reserveBuffer(int bytes)
{
    KELVO_TRACE(logger, "reserveBuffer (" << bytes << ")");
    const int maximum = config.getMaxBufferSize();
    if (static_cast<int64_t>(bufferInUse) + bytes <= maximum) {
        bufferInUse += bytes;
        return true;
    }
    if (bufferInUse != 0) {
        flibAll();
        return false;
    }
    std::ostringstream text;
    text << "The configured maximum size for buffers (" << maximum << ") is too small for the first request ("
         << bytes << ").";
    errorHandler->localError(kelvo::MessageGeneral, text.str().c_str());
}

bool Session::reserveTransmit(int pending, int bytes)
{
    if (static_cast<int64_t>(pending) + bytes > config.getMaxTransmitSize())
        flibAll();
    return reserveBuffer(bytes);
}

void Session::returnBufferSize(int bytes)
{
    KELVO_TRACE(logger, "returnBufferSize (" << bytes << ")");
    // A full flush since the reservation already set the budget back.
    bufferInUse = std::max(0, bufferInUse - bytes);
}

Common::Time Session::deadlineOrDefault(const Common::Time& deadline) const
{
    return deadline.isNull() ? Common::Time::now() + Common::TimeDelta(timeout) : deadline;
}

void Session::increaseActiveFlushCount(const Common::Time& deadlineIn)
{
    Common::UniqueLock guard(errorHandler->getLock());
    const Common::Time deadline = deadlineOrDefault(deadlineIn);
    while (activeFlushCount >= config.getMaxFlush()) {
        KELVO_TRACE(logger, "waitForFlushesInBackGround");
        if (!errorHandler->waitUntil(deadline) && activeFlushCount >= config.getMaxFlush()) {
            activeFlushCount = 0;
            ++epoch;
            errorHandler->broadcast();
            guard.unlock();
            for (FlushAdmin* admin : flushAdmins)
                admin->cancelFlushes();
            errorHandler->storeLocalError(kelvo::MessageCommunication,
                                          "Timeout while waiting for flushes to return.");
            throw FlushException();
        }
    }
    ++activeFlushCount;
}

void Session::flushComplete(const int32_t& requestNumber, const TAVI::Status& status)
{
    std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
    if (requestNumber != epoch)
        return;
    errorHandler->setStatus_nolock(status, "flushComplete");
    if (activeFlushCount > 0)
        --activeFlushCount;
    errorHandler->signal();
}

bool Session::flushComplete(const int32_t& requestNumber, const TAVI::Status& status, ErrorHandler* receiver)
{
    std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
    if (requestNumber != epoch)
        return false;
    if (!receiver->setStatus_nolock(status, "flushComplete"))
        errorReceivers.emplace_back(receiver);
    if (activeFlushCount > 0)
        --activeFlushCount;
    errorHandler->signal();
    return true;
}

bool Session::setStatus(const int32_t& requestNumber, const TAVI::Status& status)
{
    std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
    if (requestNumber != epoch)
        return false;
    return errorHandler->setStatus_nolock(status, "newElementNumbers");
}

void Session::cancelOtherFlushes(FlushAdmin* except)
{
    {
        std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
        ++epoch;
        activeFlushCount = 0;
        errorHandler->signal();
    }
    for (FlushAdmin* admin : flushAdmins)
        if (admin != except)
            admin->cancelFlushes();
}

int Session::getEpoch()
{
    std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
    return epoch;
}

int Session::getActiveFlushCount()
{
    std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
    return activeFlushCount;
}

void Session::waitForFlushes()
{
    internalWaitForFlushes(deadlineOrDefault(Common::Time()));
}

void Session::waitForFlushes(const Common::Time& deadline)
{
    internalWaitForFlushes(deadlineOrDefault(deadline));
}

void Session::internalWaitForFlushes(const Common::Time& deadline)
{
    Common::UniqueLock guard(errorHandler->getLock());
    while (activeFlushCount != 0) {
        KELVO_TRACE(logger, "waitForFlushes");
        if (!errorHandler->waitUntil(deadline) && activeFlushCount != 0) {
            ++epoch;
            activeFlushCount = 0;
            guard.unlock();
            for (auto& entry : dataRegistry)
                if (entry.second.data)
                    entry.second.data->clearFlushes();
            errorHandler->storeLocalError(kelvo::MessageCommunication,
                                          "Timeout while waiting for flushes to return.");
            throw FlushException();
        }
    }
    const bool failed = errorHandler->hasError() || !errorReceivers.empty();
    guard.unlock();
    if (failed)
        throw FlushException();
}

void Session::addFlushAdmin(FlushAdmin* admin)
{
    flushAdmins.push_back(admin);
}

void Session::removeFlushAdmin(FlushAdmin* admin)
{
    auto it = std::find(flushAdmins.begin(), flushAdmins.end(), admin);
    if (it != flushAdmins.end())
        flushAdmins.erase(it);
}

void Session::handleMessages()
{
    std::vector<Common::SmartPtr<ErrorHandler>> receivers;
    {
        std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
        receivers.swap(errorReceivers);
    }
    if (receivers.empty()) {
        errorHandler->handleMessages();
        return;
    }
    std::vector<kelvo::Message> list;
    for (auto& receiver : receivers)
        receiver->moveMessagesTo(list);
    errorHandler->moveMessagesTo(list);
    if (!list.empty())
        throw InternalException(std::move(list));
}

void Session::raiseFlushFailure()
{
    handleMessages();
    // The flush stopped, yet no message is left to say why: it must not
    // pass as a flush that sent everything.
    errorHandler->localError(kelvo::MessageGeneral, "A flush was interrupted.");
}

void Session::removeErrorReceiver(ErrorHandler* receiver)
{
    std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
    errorReceivers.erase(
        std::remove_if(errorReceivers.begin(), errorReceivers.end(),
                       [&](const Common::SmartPtr<ErrorHandler>& r) { return r.get() == receiver; }),
        errorReceivers.end());
}

void Session::markDataChanged(BaseData* data)
{
    auto it = dataRegistry.find(data->getName());
    if (it != dataRegistry.end())
        it->second.changed = true;
    dataChanged = true;
}

void Session::storeProtocolError(const char* text)
{
    errorHandler->storeLocalError(kelvo::MessageGeneral, text);
}

// ------------------------------------------------------------- new labels

ElNr Session::newTemporaryElNr()
{
    return --pendingNewLabels;
}

int Session::getPendingNewLabels()
{
    std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
    return pendingNewLabels;
}

void Session::resizeRenumberArray()
{
    std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
    const size_t wanted = static_cast<size_t>(-static_cast<int64_t>(pendingNewLabels));
    // Indexed from the end: growing inserts at the front, so entries that a
    // timed-out renumbering already received stay where they are.
    if (wanted > renumberArray.size())
        renumberArray.insert(renumberArray.begin(), wanted - renumberArray.size(), 0);
}

void Session::expectNewElementNumbers(int count)
{
    std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
    awaitedNewLabels += count;
}

void Session::waitForRealizeLabels()
{
    internalWaitForRealizeLabels(deadlineOrDefault(Common::Time()));
}

void Session::waitForRealizeLabels(const Common::Time& deadline)
{
    internalWaitForRealizeLabels(deadlineOrDefault(deadline));
}

void Session::internalWaitForRealizeLabels(const Common::Time& deadline)
{
    Common::UniqueLock guard(errorHandler->getLock());
    for (;;) {
        if (errorHandler->hasError()) {
            // A refused answer ends this realization: later answers of it are
            // dropped, and the labels not renumbered go with the next flush.
            ++epoch;
            awaitedNewLabels = 0;
            throw FlushException();
        }
        if (awaitedNewLabels == 0)
            return;
        KELVO_TRACE(logger, "waiting for new labels return");
        if (!errorHandler->waitUntil(deadline) && awaitedNewLabels != 0 && !errorHandler->hasError()) {
            // The labels stay pending in their spaces and keep their numbers:
            // the next full flush sends them again and the host answers the
            // same numbers; new labels meanwhile get numbers below them.
            ++epoch;
            awaitedNewLabels = 0;
            guard.unlock();
            errorHandler->storeLocalError(kelvo::MessageCommunication,
                                          "Timeout while waiting for new elementnumbers.");
            throw FlushException();
        }
    }
}

ElNr* Session::getRenumberArray(const int32_t& requestNumber, int* size)
{
    KELVO_TRACE(logger, "getRenumberArray()");
    std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
    if (requestNumber != epoch || renumberArray.empty())
        return nullptr;
    if (size)
        *size = static_cast<int>(renumberArray.size());
    return renumberArray.data() + renumberArray.size();
}

void Session::renumbered(const int32_t& requestNumber, int count)
{
    KELVO_TRACE(logger, "renumbered()");
    std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
    if (requestNumber != epoch)
        return;
    awaitedNewLabels = std::max(0, awaitedNewLabels - count);
    errorHandler->broadcast();
}

void Session::realizeLabels(const Common::Time& deadline)
{
    KELVO_DEBUG(logger, "realizeLabels()");
    const ElNr* table = nullptr;
    if (pendingNewLabels != 0) {
        resizeRenumberArray();
        const int requestNumber = getEpoch();
        for (auto& entry : elementSpaceRegistry)
            entry.second->realizeLabels(requestNumber);
        internalWaitForRealizeLabels(deadlineOrDefault(deadline));
        KELVO_DEBUG(logger, "start renumbering");
        table = renumberArray.data() + renumberArray.size();
        if (isTemporaryElNr(lastElNr_) && -lastElNr_ <= static_cast<int64_t>(renumberArray.size()))
            lastElNr_ = table[lastElNr_];
        const int size = static_cast<int>(renumberArray.size());
        for (FlushAdmin* admin : flushAdmins)
            admin->renumberBuffers(table, size);
    }
    for (auto& entry : tupleRegistry)
        entry.second->renumber(table);
    for (auto& entry : elementRegistry)
        entry.second->renumber(table);
    if (table) {
        std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
        pendingNewLabels = 0;
        std::vector<ElNr>().swap(renumberArray);
    }
}

// ---------------------------------------------------------------- flushing

void Session::flushAllStore(const Common::Time& deadline)
{
    KELVO_DEBUG(logger, "flushAllStore");
    auto fresh = [&] { return deadlineOrDefault(deadline); };
    internalWaitForFlushes(fresh());
    {
        std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
        ++epoch;
    }
    realizeLabels(deadline);
    const int requestNumber = getEpoch();
    for (auto& entry : elementSpaceRegistry)
        entry.second->flushSetInserts(requestNumber, deadline);
    internalWaitForFlushes(fresh());
    for (auto it = flushAdmins.rbegin(); it != flushAdmins.rend(); ++it)
        (*it)->storeCurrentFlusher(requestNumber, deadline);
    internalWaitForFlushes(fresh());
    if (deletesPending) {
        for (auto& entry : elementSpaceRegistry)
            entry.second->flushSetDeletes(requestNumber, deadline);
        deletesPending = false;
        internalWaitForFlushes(fresh());
    }
    bufferInUse = 0;
}

void Session::flushAll(bool getChanges, int timeoutSeconds)
{
    KELVO_TRACE(logger, "flushAll");
    const Common::Time deadline = timeoutSeconds > 0
                                      ? Common::Time::now() + Common::TimeDelta::fromSeconds(timeoutSeconds)
                                      : Common::Time();
    try {
        if (bufferInUse != 0 || pendingNewLabels != 0) {
            flushAllStore(deadline);
            if (getChanges)
                getChangedData();
        } else if (dataChanged) {
            internalWaitForFlushes(deadlineOrDefault(deadline));
            if (getChanges)
                getChangedData();
        }
    } catch (const FlushException&) {
        raiseFlushFailure();
    }
}

void Session::flibAll()
{
    KELVO_DEBUG(logger, "flibAll");
    try {
        internalWaitForFlushes(deadlineOrDefault(Common::Time()));
        {
            std::lock_guard<Common::LockImpl> guard(errorHandler->getLock());
            ++epoch;
        }
        realizeLabels(Common::Time());
        const int requestNumber = getEpoch();
        int setsSent = 0;
        for (auto& entry : elementSpaceRegistry)
            setsSent += entry.second->flushSetInserts(requestNumber, Common::Time());
        internalWaitForFlushes(deadlineOrDefault(Common::Time()));
        if (deletesPending) {
            for (auto it = flushAdmins.rbegin(); it != flushAdmins.rend(); ++it)
                (*it)->storeCurrentFlusher(requestNumber, Common::Time());
            internalWaitForFlushes(deadlineOrDefault(Common::Time()));
            for (auto& entry : elementSpaceRegistry)
                entry.second->flushSetDeletes(requestNumber, Common::Time());
            deletesPending = false;
            internalWaitForFlushes(deadlineOrDefault(Common::Time()));
            bufferInUse = 0;
            getChangedData();
        } else {
            if (setsSent > 0)
                getChangedData();
            for (auto it = flushAdmins.rbegin(); it != flushAdmins.rend(); ++it)
                (*it)->storeCurrentFlusher(requestNumber, Common::Time());
            bufferInUse = 0;
        }
    } catch (const FlushException&) {
        raiseFlushFailure();
    }
}

} // namespace tavi4cxx
