/*
 * Runs the client side of a host session: it opens identifiers and procedures by name, limits
 * buffered writes by a budget, flushes them and tears everything down in order. Opened objects are
 * kept in one registry, which is asked before the host is. Writers reserve bytes here, and a full
 * budget triggers a flush; updateData flushes and then fetches changes. A flush waits for earlier
 * ones, starts a new epoch, replaces temporary label numbers and then sends the buffers. Host
 * calls need a remote session, from activate or the second constructor, and close ends by deleting
 * the session.
 */
#include "Session.h"

#include <sstream>

#include "BaseData.h"
#include "BaseScalar.h"
#include "BaseSet.h"
#include "DataKinds.h"
#include "DefaultCallBack.h"
#include "ElementSpace.h"
#include "HeartbeatProbe.h"
#include "IntegerRootSet.h"
#include "InternalObject.h"
#include "LabelElementSpace.h"
#include "Logging.h"
#include "MultiDimAdmin.h"
#include "Procedure.h"
#include "TAVI/Stubs.h"
#include "Wire/Codes.h"

KELVO_DEFINE_LOGGER("tavi4cxx.Session")

namespace kelvo {

ISession::~ISession() = default;

} // namespace kelvo

namespace tavi4cxx {

namespace {

const char* const wrongKindText = "Symbol (already retrieved) is not of requested type.";

} // namespace

// ------------------------------------------------------------ construction

Session::Session(VORI::ICore* coreIn, TAVI::IServer* serverIn, const kelvo::IConfig* configIn,
                 VORI::IChildProcess* childProcessIn)
    : core(coreIn),
      server(serverIn),
      childProcess(childProcessIn),
      config(Config::copyOf(*configIn)),
      callBack(DefaultCallBack::instance()),
      timeout(static_cast<int64_t>(config.getTimeout()) * 1000000),
      errorHandler(new ErrorHandler(&callBack, "Session")),
      loss(new ConnectionLoss()),
      budget(config.getMaxBufferSize(), config.getMaxTransmitSize()),
      deletesPending(false),
      flushes(*errorHandler, config.getMaxFlush(), loss.get()),
      labels(*errorHandler, loss.get()),
      dataChanged(false),
      lastElNr_(0),
      closed(false),
      remoteDropped(false)
{
    // The callback object must exist before activate, which passes it to the server when the host
    // session is created.
    sessionCallback = new SessionCallback(this);
    KELVO_TRACE(logger, "ctor");
    if (core)
        core->exportObject(sessionCallback.get(), nullptr, nullptr);
    if (auto* stub = dynamic_cast<TAVI::ServerStub*>(server.get()))
        watchConnection(stub->getRemoteObject());
    createIntegers();
}

// Wraps a host session that already exists. The delegated constructor gets no server, so it
// watches no connection, and this body watches the one of the remote session instead. activate
// reports an error on such a session.
Session::Session(const kelvo::IConfig* configIn, VORI::ICore* coreIn, TAVI::ISession* remote)
    : Session(coreIn, nullptr, configIn, nullptr)
{
    remoteSession = remote;
    if (auto* stub = dynamic_cast<TAVI::SessionStub*>(remote))
        watchConnection(stub->getRemoteObject());
}

void Session::watchConnection(VORI::IRemoteObject* remote)
{
    VORI::IConnection* connection = remote ? remote->getConnection() : nullptr;
    if (!core || !connection)
        return;
    // The handler outlives the session in the core: it holds the loss, and
    // compares the connection without using it.
    Common::SmartPtr<ConnectionLoss> watched(loss);
    // Closes of other connections in the same core are ignored.
    core->setConnectionClosedHandler([watched, connection](VORI::IConnection* closed) {
        if (closed == connection)
            watched->markLost();
    });
    // Tested after the handler is set: a connection that closed earlier would not trigger it, and
    // testing first would leave a gap in which a close goes unnoticed.
    if (!connection->isOpen())
        loss->markLost();
}

// An empty handler replaces the watching one, so a close made on purpose is not recorded as a
// loss.
void Session::stopWatchingConnection()
{
    if (core)
        core->setConnectionClosedHandler({});
}

Session::~Session()
{
    KELVO_TRACE(logger, "dtor");
    // Without a close the objects of the registries are left alone, except the
    // built-in "Integers", which the session made itself and no host knows.
    objects.deleteBuiltInIntegers();
    sessionCallback.reset();
}

// The space comes first because the root set is built on it. closeAllData calls this again after
// it has deleted the spaces.
void Session::createIntegers()
{
    auto* space = new IntegerElementSpace(this);
    objects.addSpace("Integers", space);
    auto* integers = new IntegerRootSet(this, space);
    integers->addRef();
    registerData(integers);
}

void Session::checkName(const char* name) const
{
    if (!name)
        errorHandler->localError(kelvo::MessageInvalidUse, "The name argument cannot be null.");
}

// Reports the same error for a missing remote session and for a lost connection, so callers can
// use the result without a null test. The pointer is borrowed: remoteSession keeps the reference.
TAVI::ISession* Session::requireRemote() const
{
    if (!remoteSession)
        errorHandler->localError(kelvo::MessageCommunication, connectionLostText);
    checkConnection();
    return remoteSession.get();
}

void Session::checkConnection() const
{
    if (loss->happened())
        errorHandler->localError(kelvo::MessageCommunication, connectionLostText);
}

void Session::throwNoObject(const char* operation) const
{
    errorHandler->localError(kelvo::MessageGeneral,
                             (std::string(operation) + ": The host returned no object.").c_str());
}

// The error handler was given the address of the callBack member, so a new callback takes effect
// for its reports without telling it. Null brings back the default one.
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

// Null when no procedure of that name is open. The returned pointer holds a reference while the
// caller works with the procedure.
Common::SmartPtr<Procedure> Session::getLocalProcedure(const char* name)
{
    Procedure* open = objects.findProcedure(name);
    if (open)
        KELVO_TRACE(logger, "get already open procedure " << name);
    return open;
}

// ------------------------------------------------------------------ opening

void Session::refuseType(TAVI::IData* remote, int32_t type, const char* name)
{
    // The host's object is not used: close it again.
    errorHandler->convertFailures("close", [&] { remote->close(); });
    std::ostringstream text;
    text << "Unexpected identifier type: " << type << " for identifier " << name << ".";
    errorHandler->localError(kelvo::MessageGeneral, text.str().c_str());
}

BaseData* Session::createData(TAVI::IData* remote, int32_t type, const char* name)
{
    KELVO_TRACE(logger, "createData");
    if (!remote)
        throwNoObject("createData");
    const DataKinds::Factory factory = DataKinds::find(type);
    if (!factory)
        refuseType(remote, type, name);
    // An object whose init fails has closed its host object and deleted itself.
    BaseData* data = factory(remote, this, name);
    data->init();
    // Registered after init, so an object whose init failed is never found by name.
    registerData(data);
    return data;
}

// name and type go both ways: they carry the requested name and kind to the host and come back
// with the name and kind of the object it returned. Callers must go on with the returned values.
Common::SmartPtr<TAVI::IData> Session::getHostData(std::string& name, int32_t& type, const char* operation)
{
    TAVI::ISession* remote = requireRemote();
    KELVO_TRACE(logger, "wrapped.getData( " << name << ")");
    Common::SmartPtr<TAVI::IData> data(errorHandler->callHost(
        operation, [&](TAVI::Status& status) { return remote->getData(name, type, status); }));
    if (!data)
        throwNoObject(operation);
    return data;
}

BaseData* Session::internalGetData(const char* name)
{
    if (const SessionRegistry::DataEntry* open = objects.findData(name))
        return open->data;
    std::string returnedName = name;
    int32_t type = Wire::AnyKind;
    Common::SmartPtr<TAVI::IData> data = getHostData(returnedName, type, "openData");
    // The host may answer with another name than the one asked for. If "a" is requested, the host
    // returns "A" and "A" is already open, the second host object is closed and the open one is
    // used, so a name keeps a single object.
    if (const SessionRegistry::DataEntry* again = objects.findData(returnedName)) {
        errorHandler->convertFailures("close", [&] { data->close(); });
        return again->data;
    }
    return createData(data.get(), type, returnedName.c_str());
}

BaseSet* Session::internalGetSet(const char* name)
{
    if (BaseSet* set = getLocalData<BaseSet>(name))
        return set;
    std::string returnedName = name;
    int32_t type = Wire::SetKind;
    Common::SmartPtr<TAVI::IData> data = getHostData(returnedName, type, "internalGetSet");
    if (BaseSet* set = getLocalData<BaseSet>(returnedName.c_str())) {
        errorHandler->convertFailures("close", [&] { data->close(); });
        return set;
    }
    // Tested before createData, so no local object is built or registered for a kind that is no
    // set; refuseType closes the host's object and raises the error.
    if (!DataKinds::isSet(type))
        refuseType(data.get(), type, returnedName.c_str());
    BaseSet* set = dynamic_cast<BaseSet*>(createData(data.get(), type, returnedName.c_str()));
    if (!set)
        errorHandler->localError(kelvo::MessageInvalidUse, wrongKindText);
    return set;
}

kelvo::IData* Session::openData(const char* name)
{
    return errorHandler->guard([&]() -> kelvo::IData* {
        checkName(name);
        BaseData* data = internalGetData(name);
        // One user reference per call: an identifier opened twice is the same object with two
        // references.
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
    // Null means just that nothing is open under the key. An open object of another kind raises
    // the error instead, so the code below never asks the host for it.
    auto open = [&](const std::string& key) -> BaseData* {
        const SessionRegistry::DataEntry* entry = objects.findData(key);
        if (!entry)
            return nullptr;
        if (!entry->data || !ofKind(entry->data))
            errorHandler->localError(kelvo::MessageInvalidUse, wrongKindText);
        return entry->data;
    };
    if (BaseData* found = open(name))
        return found;
    std::string returnedName = name;
    int32_t type = requestType;
    Common::SmartPtr<TAVI::IData> data = getHostData(returnedName, type, operation);
    if (objects.findData(returnedName)) {
        // The surplus host object is closed before open runs, because open may raise the error for
        // a wrong kind.
        errorHandler->convertFailures("close", [&] { data->close(); });
        return open(returnedName);
    }
    BaseData* created = createData(data.get(), type, returnedName.c_str());
    // A created object of another kind stays registered although the caller gets null.
    return ofKind(created) ? created : nullptr;
}

kelvo::IScalarData* Session::openScalar(const char* name)
{
    return errorHandler->guard([&]() -> kelvo::IScalarData* {
        auto isScalar = [](const BaseData* d) { return dynamic_cast<const BaseScalar*>(d) != nullptr; };
        auto* scalar = dynamic_cast<BaseScalar*>(openOfKind(name, Wire::ScalarKind, "openScalar", isScalar));
        // A null result is passed on without a reference.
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
        // One more user reference to the procedure handed out.
        auto handOut = [](Procedure* procedure) {
            procedure->_addRef();
            return procedure;
        };
        if (Common::SmartPtr<Procedure> open = getLocalProcedure(name))
            return handOut(open.get());
        TAVI::ISession* remote = requireRemote();
        std::string returnedName = name;
        KELVO_TRACE(logger, "wrapped.openProcedure( " << name << ")");
        Common::SmartPtr<TAVI::IProcedure> stub(
            errorHandler->callHost("getProcedure", [&](TAVI::Status& status) {
                return remote->getProcedure(returnedName, status);
            }));
        if (!stub)
            throwNoObject("getProcedure");
        // Same second lookup as for identifiers, by the name the host returned. The stub just
        // received is closed and the procedure already open is handed out.
        if (Common::SmartPtr<Procedure> open = getLocalProcedure(returnedName.c_str())) {
            errorHandler->convertFailures("close", [&] { stub->close(); });
            return handOut(open.get());
        }
        // The internal reference destroys a procedure whose init failed.
        Common::SmartPtr<Procedure> procedure(new Procedure(stub.get(), this, returnedName.c_str()));
        procedure->init();
        registerProcedure(procedure.get());
        return handOut(procedure.get());
    });
}

// The registry keeps the space and deletes it in deleteSpaces, so callers must not delete it or
// hold it past closeAllData or close.
ElementSpace* Session::getCreateElementSpace(const char* name)
{
    if (ElementSpace* open = objects.findSpace(name)) {
        KELVO_TRACE(logger, "get already open elementspace " << name);
        return open;
    }
    KELVO_DEBUG(logger, "wrapped.getElementSpace(" << name << ")");
    ElementSpace* space = LabelElementSpace::open(this, name);
    objects.addSpace(name, space);
    return space;
}

// ---------------------------------------------------------- closing, clearing

void Session::closeAllData()
{
    KELVO_INFO(logger, "closeAllData");
    // Checked before anything is torn down: without a usable host session the error is reported
    // and local data stays as it is.
    if (!errorHandler->guard([&] {
            requireRemote();
            return true;
        }))
        return;
    std::vector<kelvo::Message> collected;
    auto step = [&](const std::function<void()>& body) { ErrorHandler::collect(collected, body); };
    // Procedures hold identifiers in their argument caches: they let go
    // before the identifiers are deleted, and fetch them again when asked.
    objects.dropProcedureArguments();
    objects.deleteIdObjects();
    // Buffered writes go out while their objects still exist. The -1 sets no deadline, so each
    // wait gets the configured timeout; changes are not fetched, as the data is about to be
    // closed.
    step([&] { flushAll(false, -1); });
    objects.forgetFlushAdmins();
    // A failed flush does not stop the local teardown: nothing may point at
    // deleted objects afterwards.
    objects.closeData(step);
    objects.deleteSpaces();
    // Must follow deleteSpaces, which would otherwise remove the new space as well.
    createIntegers();
    step([&] {
        // Asked for again, since the connection can be lost during the steps above; the failure
        // then joins the collected messages.
        TAVI::ISession* remote = requireRemote();
        errorHandler->callHost("closeAllData", [&](TAVI::Status& status) { remote->closeAllData(status); });
    });
    if (!collected.empty())
        errorHandler->reportToCallback(InternalException(std::move(collected)));
}

// Drops buffered writes without sending them. The budget is reset with them, since the bytes it
// counted are no longer held, and new labels waiting for numbers are forgotten.
void Session::clearBuffers()
{
    KELVO_DEBUG(logger, "clearBuffers");
    objects.clearAdminBuffers();
    objects.invalidateHolders();
    objects.clearSpaceBuffers();
    budget.reset();
    labels.clear();
}

// ------------------------------------------------------------- life cycle

void Session::activate()
{
    KELVO_TRACE(logger, "wrapped.createSession()");
    errorHandler->guard([&] {
        if (!server)
            errorHandler->localError(kelvo::MessageCommunication, connectionLostText);
        checkConnection();
        // The session is stored before the null test; if the host returned none, requireRemote
        // goes on reporting the missing session.
        remoteSession = errorHandler->callHost("activate", [&](TAVI::Status& status) {
            return server->createSession(Wire::ApiVersion, sessionCallback.get(), status);
        });
        if (!remoteSession)
            throwNoObject("activate");
    });
}

void Session::openProject(const char* projectName)
{
    // The null case is handled here because streaming a null character pointer is undefined, and
    // the argument is validated below.
    KELVO_INFO(logger, "openProject('" << (projectName ? projectName : "") << "')");
    errorHandler->guard([&] {
        if (!projectName || !*projectName)
            errorHandler->localError(kelvo::MessageInvalidUse, "No projectname provided.");
        TAVI::SessionOptions options;
        options.KelvoCommandline = config.getKelvoCommandLine();
        // The same configured limit that the budget uses for transmissions.
        options.MaxTransmitSize = config.getMaxTransmitSize();
        TAVI::ISession* remote = requireRemote();
        errorHandler->callHost(
            "openProject", [&](TAVI::Status& status) { remote->openProject(projectName, options, status); });
    });
}

// The list is null when the caller does not want the changed identifiers. They are taken after
// flushAll, which has applied the host's changes by then.
void Session::updateDataImpl(std::vector<kelvo::IData*>* changed, int timeoutSeconds)
{
    errorHandler->guard([&] {
        flushAll(true, timeoutSeconds);
        objects.takeChanged(changed);
        objects.releaseEmptyAdminBuffers();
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

// One host call fills both lists; data changes are applied before element space changes. A missing
// session or a failed call leaves the changed flag as it was.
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
        // The flag is guarded by the error handler's lock, as in setDataChanged and isDataChanged.
        // It is cleared before the changes are applied, so a mark set meanwhile survives and leads
        // to another query.
        Common::LockGuard guard(errorHandler->getLock());
        dataChanged = false;
    }
    objects.applyDataChanges(changes);
}

void Session::onElementSpaceChange(const std::vector<std::string>& names)
{
    KELVO_TRACE(logger, "onElementSpaceChange");
    objects.applySpaceChanges(names);
}

bool Session::isRemoteAlive(int32_t limitMs)
{
    if (loss->happened())
        return false;
    // The extra reference keeps the host session alive during the probe even if the member is
    // reset.
    Common::SmartPtr<TAVI::ISession> remote(remoteSession);
    int32_t timeoutMs = core ? core->getConfig()->getHeartbeatTimeout() : 0;
    // The smaller positive limit wins: a configured 5000 with limitMs 2000 gives 2000, and so does
    // a configured 0. With limitMs 0 the configured value stays.
    if (limitMs > 0 && (timeoutMs <= 0 || limitMs < timeoutMs))
        timeoutMs = limitMs;
    return HeartbeatProbe::answers(remote.get(), timeoutMs);
}

// Lets go of the host session and the child process without calling close or stop on them. Later
// host calls fail in requireRemote.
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

// Tears down from the local objects outwards: procedures, spaces and data first, then the host
// session, the child process, the callback and last the core. Ends in delete this on both ways
// out, so the caller must not use the session afterwards.
void Session::close()
{
    KELVO_INFO(logger, "close");
    if (closed)
        return;
    // Set before the steps run, so a close called from within one of them returns at once.
    closed = true;
    std::vector<kelvo::Message> collected;
    // Every step runs; a failure of one becomes a message of the list.
    auto step = [&](const char* operation, const std::function<void()>& body) {
        ErrorHandler::collect(collected, [&] { errorHandler->convertFailures(operation, body); });
    };
    auto closeStep = [&](const std::function<void()>& body) { step("close", body); };
    objects.dropProcedureArguments();
    objects.deleteIdObjects();
    // After a loss nothing can be sent: the close of the host session
    // reports it.
    if (!loss->happened()) {
        step("flush", [&] {
            try {
                flushAllStore(Common::Time());
            } catch (const FlushException&) {
                // The exception itself has no text. The stored messages are raised here, inside
                // the step, and so reach the collected list.
                handleMessages();
            }
        });
    }
    // From here on the connection closes on purpose.
    stopWatchingConnection();
    objects.forgetFlushAdmins();
    objects.closeProcedures(closeStep);
    objects.deleteSpaces();
    objects.closeData(closeStep);
    if (remoteSession) {
        // Moved out of the member first, so the session no longer has a host session even if the
        // close call fails.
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
        // The core goes last because the steps above still talk to the host and unregister the
        // callback.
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
    // True means the bytes are reserved. False means the budget was full and the buffers were
    // flushed instead, so the caller has no reservation.
    switch (budget.reserve(bytes)) {
    case WriteBudget::Reservation::Granted: return true;
    case WriteBudget::Reservation::Full: flibAll(); return false;
    case WriteBudget::Reservation::TooLarge: break;
    }
    // Has to leave by exception: no return value follows it.
    errorHandler->localError(kelvo::MessageGeneral, budget.refusal(bytes).c_str());
}

// When the pending bytes and the new ones do not fit one transmission, the flush comes first, so
// the new bytes are counted against the budget as it stands afterwards.
bool Session::reserveTransmit(int pending, int bytes)
{
    if (budget.overflowsTransmission(pending, bytes))
        flibAll();
    return reserveBuffer(bytes);
}

void Session::returnBufferSize(int bytes)
{
    KELVO_TRACE(logger, "returnBufferSize (" << bytes << ")");
    budget.giveBack(bytes);
}

// ------------------------------------------------------- flushes in flight

Common::Time Session::deadlineOrDefault(const Common::Time& deadline) const
{
    // A given deadline is shared by the waits of one operation. A null one starts the configured
    // timeout afresh at each call, so with a timeout of 30 seconds three waits in a row may take
    // up to 90.
    return deadline.isNull() ? Common::Time::now() + Common::TimeDelta(timeout) : deadline;
}

// The text goes into the error handler and the exception just unwinds, so the message must be
// stored before the throw.
void Session::flushTimedOut(const char* text)
{
    errorHandler->storeLocalError(kelvo::MessageCommunication, text);
    throw FlushException();
}

void Session::flushLost()
{
    errorHandler->storeLocalError(kelvo::MessageCommunication, connectionLostText);
    throw FlushException();
}

// Counts one more flush in flight and returns the epoch its answer belongs to. If no place comes
// free in time or the connection is lost, the flushes are cancelled; both ways out below throw.
int32_t Session::increaseActiveFlushCount(const Common::Time& deadline)
{
    int32_t epoch = 0;
    const FlushCounter::Wait wait = flushes.begin(deadlineOrDefault(deadline), epoch);
    if (wait == FlushCounter::Wait::Done)
        return epoch;
    objects.cancelFlushes();
    if (wait == FlushCounter::Wait::Lost)
        flushLost();
    flushTimedOut("Timeout while waiting for flushes to return.");
}

// The new epoch makes answers to earlier requests outdated before the flushes themselves are
// cancelled.
void Session::cancelOtherFlushes(FlushAdmin* except)
{
    flushes.newEpoch();
    objects.cancelFlushes(except);
}

void Session::internalWaitForFlushes(const Common::Time& deadline)
{
    const FlushCounter::Wait wait = flushes.waitForAll(deadline);
    switch (wait) {
    case FlushCounter::Wait::Done: return;
    // A failed flush throws without adding a message; a timeout or a loss goes on to the common
    // cleanup below, which adds one.
    case FlushCounter::Wait::Failed: throw FlushException();
    case FlushCounter::Wait::TimedOut:
    case FlushCounter::Wait::Lost: break;
    }
    objects.clearFlushes();
    if (wait == FlushCounter::Wait::Lost)
        flushLost();
    flushTimedOut("Timeout while waiting for flushes to return.");
}

void Session::setDataChanged()
{
    Common::LockGuard guard(errorHandler->getLock());
    dataChanged = true;
}

bool Session::isDataChanged()
{
    Common::LockGuard guard(errorHandler->getLock());
    return dataChanged;
}

// Marks both the identifier and the session. The session's flag makes the next flushAll ask the
// host for changes even when nothing was written locally.
void Session::markDataChanged(BaseData* data)
{
    data->setChanged(true);
    setDataChanged();
}

void Session::storeProtocolError(const char* text)
{
    errorHandler->storeLocalError(kelvo::MessageGeneral, text);
}

// ------------------------------------------------------------- new labels

void Session::internalWaitForRealizeLabels(const Common::Time& deadline)
{
    const LabelRenumbering::Wait wait = labels.waitForAnswers(deadline);
    if (wait == LabelRenumbering::Wait::Answered)
        return;
    // Given up: later answers of this realization are dropped. The labels
    // stay pending in their spaces with their numbers; the next full flush
    // sends them again (the host answers the same numbers).
    flushes.newEpoch();
    if (wait == LabelRenumbering::Wait::Failed)
        throw FlushException();
    if (wait == LabelRenumbering::Wait::Lost)
        flushLost();
    flushTimedOut("Timeout while waiting for new elementnumbers.");
}

// Takes the current epoch as request number, so callers start a new epoch first. The label
// requests go out, the answers are awaited, and then the numbers are replaced.
void Session::realizeLabels(const Common::Time& deadline)
{
    KELVO_DEBUG(logger, "realizeLabels()");
    const int requestNumber = flushes.epoch();
    const bool pending = labels.begin(requestNumber);
    RenumberTable table;
    if (pending) {
        objects.realizeLabels(requestNumber);
        internalWaitForRealizeLabels(deadlineOrDefault(deadline));
        KELVO_DEBUG(logger, "start renumbering");
        table = labels.finish();
        // With -1 and -2 answered as 57 and 58, a last number of -2 becomes 58, while a number
        // that was not temporary stays the same.
        lastElNr_ = table.map(lastElNr_);
        // Must happen before the buffers are sent, since they may still hold temporary numbers.
        objects.renumberBuffers(table);
    }
    // Runs without new labels too; null then says that there is no table to map through.
    objects.renumberHolders(pending ? &table : nullptr);
}

// ---------------------------------------------------------------- flushing

void Session::flushAllStore(const Common::Time& deadline)
{
    KELVO_DEBUG(logger, "flushAllStore");
    auto fresh = [&] { return deadlineOrDefault(deadline); };
    // Earlier flushes must be answered before the epoch changes, or their answers would count as
    // outdated.
    internalWaitForFlushes(fresh());
    const int requestNumber = flushes.newEpoch();
    realizeLabels(deadline);
    // The order is inserts, then values, then deletes, with a wait after each, so the host has
    // finished one group before it gets a later one that may depend on it.
    objects.flushSetInserts(requestNumber, deadline);
    internalWaitForFlushes(fresh());
    objects.storeCurrentFlushers(requestNumber, deadline);
    internalWaitForFlushes(fresh());
    if (deletesPending) {
        objects.flushSetDeletes(requestNumber, deadline);
        // Cleared after the deletes were sent, so an exception before this point leaves them
        // pending.
        deletesPending = false;
        internalWaitForFlushes(fresh());
    }
    // Reached when nothing threw; after a failure the bytes still count as in use.
    budget.reset();
}

void Session::flushAll(bool getChanges, int timeoutSeconds)
{
    KELVO_TRACE(logger, "flushAll");
    checkConnection();
    // Zero or a negative timeout gives the null time, which each wait replaces by the configured
    // timeout.
    const Common::Time deadline = timeoutSeconds > 0
                                      ? Common::Time::now() + Common::TimeDelta::fromSeconds(timeoutSeconds)
                                      : Common::Time();
    try {
        // Buffered bytes or new labels need a full flush. If just the changed flag is set, the
        // writes are already under way and waiting for them is enough.
        if (budget.inUse() != 0 || getPendingNewLabels() != 0)
            flushAllStore(deadline);
        else if (isDataChanged())
            internalWaitForFlushes(deadlineOrDefault(deadline));
        else
            return; // nothing was written: the host is not asked for changes
        if (getChanges)
            getChangedData();
    } catch (const FlushException&) {
        raiseFlushFailure();
    }
}

void Session::flibAll()
{
    KELVO_DEBUG(logger, "flibAll");
    const Common::Time none;
    try {
        internalWaitForFlushes(deadlineOrDefault(none));
        const int requestNumber = flushes.newEpoch();
        realizeLabels(none);
        const int setsSent = objects.flushSetInserts(requestNumber, none);
        internalWaitForFlushes(deadlineOrDefault(none));
        // Deletes must not overtake values still in flight, so this branch waits for the values
        // before it sends the deletes and for the deletes before it asks for changes.
        if (deletesPending) {
            objects.storeCurrentFlushers(requestNumber, none);
            internalWaitForFlushes(deadlineOrDefault(none));
            objects.flushSetDeletes(requestNumber, none);
            deletesPending = false;
            internalWaitForFlushes(deadlineOrDefault(none));
            budget.reset();
            getChangedData();
        } else {
            if (setsSent > 0)
                getChangedData();
            // Sent without a wait: these flushes are still in flight on return, and the next flush
            // waits for them at its start. The budget is free again because the buffers have been
            // handed over.
            objects.storeCurrentFlushers(requestNumber, none);
            budget.reset();
        }
    } catch (const FlushException&) {
        raiseFlushFailure();
    }
}

} // namespace tavi4cxx
