#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Common/SmartPtr.h"
#include "Common/Time.h"
#include "Config.h"
#include "ConnectionLoss.h"
#include "DataKinds.h"
#include "ElNr.h"
#include "ErrorHandler.h"
#include "FlushCounter.h"
#include "LabelRenumbering.h"
#include "SessionObjects.h"
#include "SessionRegistry.h"
#include "TAVI/Interfaces.h"
#include "TAVI/Skeletons.h"
#include "VORI/Core.h"
#include "WriteBudget.h"
#include "kelvo/ICallBack.h"
#include "kelvo/IConfig.h"
#include "kelvo/ISession.h"

namespace tavi4cxx {

class BaseData;
class BaseSet;
class ElementSpace;
class InternalObject;
class Procedure;

// The client-side session. Owns its copy of the configuration, the current
// callback, the session error handler (whose ThreadState is the session lock)
// and the registries of every open object (SessionRegistry). Used by one
// application thread at a time; the registries are not locked. The write
// budget (WriteBudget), the flushes in flight with their epoch and errors
// (FlushCounter) and the numbering of new labels (LabelRenumbering) are its
// parts; the last two and dataChanged are under the session lock, which the
// runtime threads take when they deliver the host's acknowledgements.
class Session : public virtual kelvo::ISession {
public:
    using DataEntry = SessionRegistry::DataEntry;

    // Thrown by the waits of a flush that ended in an error; the messages
    // are in the session handler or the error receivers.
    class FlushException {};

    // Answers the host's calls to the session (logging only).
    class SessionCallback : public TAVI::SessionCallbackSkeleton {
    public:
        explicit SessionCallback(Session* session);
        ~SessionCallback() override;
        void heartbeat() override;
        void onStatusMessage(const TAVI::Status& status) override;
        void serverShutdown() override;

    private:
        Session* session_;
    };

    // Makes the object of one identifier type code; see registerDataKind.
    using DataFactory = DataKinds::Factory;

    // core, server and childProcess may be null; a counted reference is taken
    // to each. config is copied (and validated) into the session's own copy.
    Session(VORI::ICore* core, TAVI::IServer* server, const kelvo::IConfig* config,
            VORI::IChildProcess* childProcess);
    // Attaches to an existing host session (no server, no host process).
    Session(const kelvo::IConfig* config, VORI::ICore* core, TAVI::ISession* remoteSession);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // --- kelvo::ISession ---
    void close() override;
    void closeAllData() override;
    // cb null restores the default callback; every handler of the session
    // reports to the new one from then on.
    void setCallBack(kelvo::ICallBack* cb) override;
    kelvo::IData* openData(const char* name) override;
    kelvo::ISetData* openSet(const char* name) override;
    kelvo::IScalarData* openScalar(const char* name) override;
    kelvo::IMultiDimData* openMultiDim(const char* name) override;
    kelvo::IProcedure* openProcedure(const char* name) override;
    void updateData(int timeoutSeconds) override;
    void updateData(std::vector<kelvo::IData*>& changed, int timeoutSeconds) override;
    void clearBuffers() override;
    const kelvo::IConfig* getConfig() override;

    // --- life cycle ---
    // Creates the host session; failures go to the callback.
    void activate();
    void openProject(const char* projectName);
    void getChangedData();
    void onDataChange(const std::vector<TAVI::DataChange>& changes);
    void onElementSpaceChange(const std::vector<std::string>& names);
    // One synchronous heartbeat to the host session, answered within the
    // runtime's heartbeat time-out or limitMs when that is shorter (0: no
    // limit of its own); false on any failure and after the connection was
    // lost.
    bool isRemoteAlive(int32_t limitMs = 0);
    // Releases the host session and the host process: later host calls
    // report MessageCommunication and change nothing.
    void dropRemote();
    void heartbeat();
    void serverShutdown();
    // The host session; throws MessageCommunication "The connection to the host was lost."
    // when it was dropped or the connection was lost. Borrowed.
    TAVI::ISession* requireRemote() const;
    // Throws MessageCommunication "The connection to the host was lost." once
    // the connection was lost.
    void checkConnection() const;
    // Whether the connection to the host was lost, and the waits watching
    // it; borrowed (counted by whoever keeps it).
    ConnectionLoss* getConnectionLoss() const { return loss.get(); }
    // Throws MessageGeneral "<operation>: The host returned no object.".
    [[noreturn]] void throwNoObject(const char* operation) const;
    bool hasRemote() const { return remoteSession.get() != nullptr; }
    // dropRemote gave the host up, or the connection was lost: nobody is
    // told of closes any more.
    bool isRemoteDropped() const { return remoteDropped || loss->happened(); }
    // The host process the library started, null otherwise; borrowed.
    VORI::IChildProcess* getChildProcess() const { return childProcess.get(); }

    // --- services ---
    VORI::ICore* getCore() { return core.get(); }
    const Config& getSessionConfig() const { return config; }
    // The session error handler, named "Session"; borrowed.
    ErrorHandler* getErrorHandler() const { return errorHandler.get(); }
    // Address of the current-callback member, given to every handler of the
    // session.
    kelvo::ICallBack** getCallBackField() { return &callBack; }
    int64_t getTimeoutMicros() const { return timeout; }

    template <class T>
    T* getLocalData(const char* name);
    BaseData* internalGetData(const char* name);
    BaseSet* internalGetSet(const char* name);
    BaseData* createData(TAVI::IData* remote, int32_t type, const char* name);
    ElementSpace* getCreateElementSpace(const char* name);
    Common::SmartPtr<Procedure> getLocalProcedure(const char* name);

    // The object made for a host type code; later kinds add themselves here.
    // Until a kind is registered its code is an unexpected identifier type.
    static void registerDataKind(int32_t type, DataFactory factory) { DataKinds::add(type, factory); }
    static void unregisterDataKind(int32_t type) { DataKinds::remove(type); }

    // The registry entry of d's name holds d; d is then no longer closed by
    // the session.
    void registerData(BaseData* d) { objects.addData(d); }
    void registerProcedure(Procedure* p) { objects.addProcedure(p); }
    // Erases the object's registry entry when that entry is this object; null,
    // a missing entry and an entry of another object do nothing.
    void unregisterObject(InternalObject* o) { objects.remove(o); }

    // Tuples, filters and stand-alone elements: the id they are registered
    // under; remove erases the entry and deletes the object.
    int registerTuple(ElementHolder* tuple) { return objects.tuples().add(tuple); }
    int registerFilter(RegisteredObject* filter) { return objects.filters().add(filter); }
    int registerElement(ElementHolder* element) { return objects.elements().add(element); }
    void removeTuple(int id) { objects.tuples().remove(id); }
    void removeFilter(int id) { objects.filters().remove(id); }
    void removeElement(int id) { objects.elements().remove(id); }

    // --- write budget (WriteBudget) ---
    // True: reserved. False: the budget was full, and flibAll has sent every
    // buffer; the caller reserves again for its new state.
    bool reserveBuffer(int bytes);
    // For a caller holding pending bytes of one transmission: flibAll first
    // when bytes more would exceed MaxTransmitSize.
    bool reserveTransmit(int pending, int bytes);
    void returnBufferSize(int bytes);
    int getBufferInUse() const { return budget.inUse(); }
    // How many element numbers one transmission of MaxTransmitSize carries.
    size_t elementNumbersPerTransmission() const { return budget.elementNumbersPerTransmission(); }

    // --- flushes in flight and the errors of their acknowledgements (FlushCounter) ---
    // Before each one-way flush request: waits while MaxFlush are in flight,
    // then counts it; the epoch it is counted in. A wait that times out or
    // sees the connection lost stores its message and throws FlushException.
    int32_t increaseActiveFlushCount(const Common::Time& deadline);
    // One counted one-way flush request: increaseActiveFlushCount, then
    // send() (which converts its runtime failures); a send that fails is
    // counted out again before its error passes on.
    template <class Send>
    void sendFlush(const Common::Time& deadline, Send&& send);
    void flushComplete(const int32_t& requestNumber, const TAVI::Status& status)
    {
        flushes.acknowledge(requestNumber, status);
    }
    bool flushComplete(const int32_t& requestNumber, const TAVI::Status& status, ErrorHandler* receiver)
        REQUIRES(receiver->getLock())
    {
        return flushes.acknowledge(requestNumber, status, receiver);
    }
    // Abandons every flush in flight; the other admins cancel theirs.
    void cancelOtherFlushes(FlushAdmin* except);
    int getEpoch() { return flushes.epoch(); }
    int getActiveFlushCount() { return flushes.inFlight(); }
    void waitForFlushes() { internalWaitForFlushes(deadlineOrDefault(Common::Time())); }
    void waitForFlushes(const Common::Time& deadline) { internalWaitForFlushes(deadlineOrDefault(deadline)); }
    void addFlushAdmin(FlushAdmin* admin) { objects.addFlushAdmin(admin); }
    void removeFlushAdmin(FlushAdmin* admin) { objects.removeFlushAdmin(admin); }
    // Throws every error collected since the last call as one
    // InternalException, the receivers' first; returns when there is none.
    void handleMessages() { flushes.throwErrors(); }
    void removeErrorReceiver(ErrorHandler* receiver) { flushes.forget(receiver); }
    // After a flush wait threw FlushException: throws the collected
    // messages, or MessageGeneral "A flush was interrupted." when there are none.
    [[noreturn]] void raiseFlushFailure() { flushes.throwFailure(); }
    void setDataChanged();
    // The identifier's changed flag (kept on it: a write needs no lookup by
    // name), then dataChanged.
    void markDataChanged(BaseData* data);
    void setDeletesPending() { deletesPending = true; }
    bool isDataChanged();

    // --- new labels (LabelRenumbering) ---
    ElNr newTemporaryElNr() { return labels.newTemporary(); }
    // 0 or negative: minus the temporary numbers not yet renumbered.
    int getPendingNewLabels() { return -labels.pending(); }
    void waitForRealizeLabels() { internalWaitForRealizeLabels(deadlineOrDefault(Common::Time())); }
    void waitForRealizeLabels(const Common::Time& deadline)
    {
        internalWaitForRealizeLabels(deadlineOrDefault(deadline));
    }
    // Start waiting for count more numbers of new labels sent by a space.
    void expectNewElementNumbers(int count) { labels.expectAnswers(count); }
    // Room in the table for every pending number, for labels a space sends
    // by itself with the current epoch.
    void resizeRenumberArray() { labels.begin(flushes.epoch()); }
    // After waitForRealizeLabels: the host's numbers of the temporary numbers
    // among numbers that it answered.
    void mapNewElementNumbers(std::vector<int32_t>& numbers) { labels.mapAnswered(numbers); }
    // The numbers of new labels sent with requestNumber, applied under one
    // hold of the session lock, so that a wait that times out meanwhile
    // cannot interleave: see LabelRenumbering::applyAnswer.
    template <class Apply>
    void applyNewElementNumbers(int32_t requestNumber, const TAVI::Status& status, int count, Apply&& apply)
    {
        labels.applyAnswer(requestNumber, status, count, std::forward<Apply>(apply));
    }
    // A host answer that cannot be used: stored as a MessageGeneral error of the
    // session, so the waiting flush fails instead of using it.
    void storeProtocolError(const char* text);

    void flushAll(bool getChanges, int timeoutSeconds);
    void flushAllStore(const Common::Time& deadline);
    void flibAll();
    void realizeLabels(const Common::Time& deadline);

    // The element number in flight of the set operations.
    ElNr& lastElNr() { return lastElNr_; }

    using DataRegistry = SessionRegistry::DataRegistry;
    using ProcedureRegistry = SessionRegistry::ProcedureRegistry;
    using ElementSpaceRegistry = SessionRegistry::ElementSpaceRegistry;
    const DataRegistry& getDataRegistry() const { return objects.data(); }
    const ProcedureRegistry& getProcedureRegistry() const { return objects.procedures(); }
    const ElementSpaceRegistry& getElementSpaceRegistry() const { return objects.spaces(); }
    size_t getTupleCount() { return objects.tuples().size(); }
    size_t getElementCount() { return objects.elements().size(); }
    size_t getFilterCount() { return objects.filters().size(); }
    const std::vector<FlushAdmin*>& getFlushAdmins() const { return objects.flushAdmins(); }

private:
    Common::Time deadlineOrDefault(const Common::Time& deadline) const;
    void internalWaitForFlushes(const Common::Time& deadline);
    void internalWaitForRealizeLabels(const Common::Time& deadline);
    // Stores the time-out message and throws FlushException.
    [[noreturn]] void flushTimedOut(const char* text);
    // Stores MessageCommunication "The connection to the host was lost." and
    // throws FlushException.
    [[noreturn]] void flushLost();
    // The runtime tells loss when remote's connection closes.
    void watchConnection(VORI::IRemoteObject* remote);
    void stopWatchingConnection();
    void createIntegers();
    // Closes the host's object of an identifier type the session cannot use
    // and throws MessageGeneral "Unexpected identifier type: ...".
    [[noreturn]] void refuseType(TAVI::IData* remote, int32_t type, const char* name);
    // getData of the host (name and type in/out); never null.
    Common::SmartPtr<TAVI::IData> getHostData(std::string& name, int32_t& type, const char* operation);
    void updateDataImpl(std::vector<kelvo::IData*>* changed, int timeoutSeconds);
    void checkName(const char* name) const;
    // The open of a scalar or multi-dimensional identifier; see Session.cpp.
    BaseData* openOfKind(const char* name, int32_t requestType, const char* operation,
                         bool (*ofKind)(const BaseData*));

    Common::SmartPtr<VORI::ICore> core;
    Common::SmartPtr<TAVI::IServer> server;
    Common::SmartPtr<VORI::IChildProcess> childProcess;
    Common::SmartPtr<SessionCallback> sessionCallback;
    Common::SmartPtr<TAVI::ISession> remoteSession;
    Config config;
    // Never null: the default callback unless the application set one.
    kelvo::ICallBack* callBack;
    // The configured Timeout in microseconds.
    int64_t timeout;
    Common::SmartPtr<ErrorHandler> errorHandler;
    // Before flushes and labels, whose waits watch it.
    Common::SmartPtr<ConnectionLoss> loss;
    SessionRegistry objects;
    WriteBudget budget;
    bool deletesPending;
    FlushCounter flushes;
    LabelRenumbering labels;
    // Under the session lock, the ThreadState of errorHandler.
    bool dataChanged GUARDED_BY(errorHandler->getLock());
    ElNr lastElNr_;
    bool closed;
    bool remoteDropped;
};

} // namespace tavi4cxx

#include "SessionTemplates.h"
