#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/SmartPtr.h"
#include "Common/Time.h"
#include "Config.h"
#include "ElNr.h"
#include "ErrorHandler.h"
#include "SessionObjects.h"
#include "TAVI/Interfaces.h"
#include "TAVI/Skeletons.h"
#include "VORI/Core.h"
#include "kelvo/ICallBack.h"
#include "kelvo/IConfig.h"
#include "kelvo/ISession.h"

namespace tavi4cxx {

class BaseData;
class BaseSet;
class ElementSpace;
class InternalObject;
class Procedure;

// Order of the name registries: strncasecmp over the shorter name, then the
// difference of the lengths, so names differing only in case are one key.
int caseInsensitiveCompare(const std::string& a, const std::string& b);

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const
    {
        return caseInsensitiveCompare(a, b) < 0;
    }
};

// The client-side session. Owns its copy of the configuration, the current
// callback, the session error handler (whose ThreadState is the session lock)
// and the registries of every open object. Used by one application thread at
// a time; the registries are not locked. The session lock guards the epoch,
// the flushes in flight, the new-label counters, the renumber table and the
// error receivers.
class Session : public virtual kelvo::ISession {
public:
    struct DataEntry {
        BaseData* data = nullptr;
        bool changed = false;
    };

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
    using DataFactory = BaseData* (*)(TAVI::IData* remote, Session* session, const char* name);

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
    // One synchronous heartbeat to the host session; false on any failure.
    bool isRemoteAlive();
    // Releases the host session and the host process: later host calls
    // report MessageCommunication and change nothing.
    void dropRemote();
    void heartbeat();
    void serverShutdown();
    // The host session; throws MessageCommunication "The connection to the host was lost."
    // when it was dropped. Borrowed.
    TAVI::ISession* requireRemote() const;
    bool hasRemote() const { return remoteSession.get() != nullptr; }
    // dropRemote gave the host up: nobody is told of closes any more.
    bool isRemoteDropped() const { return remoteDropped; }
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
    static void registerDataKind(int32_t type, DataFactory factory);
    static void unregisterDataKind(int32_t type);

    // dataRegistry[d's name].data := d; d is then no longer closed by the session.
    void registerData(BaseData* d);
    void registerProcedure(Procedure* p);
    // Erases the object's registry entry when that entry is this object; null,
    // a missing entry and an entry of another object do nothing.
    void unregisterObject(InternalObject* o);

    int registerTuple(ElementHolder* tuple);
    int registerFilter(RegisteredObject* filter);
    int registerElement(ElementHolder* element);
    // Erase the entry under id and delete its object.
    void removeTuple(int id);
    void removeFilter(int id);
    void removeElement(int id);

    // --- write budget, flushes, renumbering ---
    bool reserveBuffer(int bytes);
    bool reserveTransmit(int pending, int bytes);
    void returnBufferSize(int bytes);
    int getBufferInUse() const { return bufferInUse; }
    // How many element numbers one transmission of MaxTransmitSize carries.
    size_t elementNumbersPerTransmission() const
    {
        return static_cast<size_t>(Wire::elementNumbersPerTransmission(config.getMaxTransmitSize()));
    }
    void increaseActiveFlushCount(const Common::Time& deadline);
    void flushComplete(const int32_t& requestNumber, const TAVI::Status& status);
    bool flushComplete(const int32_t& requestNumber, const TAVI::Status& status, ErrorHandler* receiver);
    bool setStatus(const int32_t& requestNumber, const TAVI::Status& status);
    void cancelOtherFlushes(FlushAdmin* except);
    int getEpoch();
    int getActiveFlushCount();
    void waitForFlushes();
    void waitForFlushes(const Common::Time& deadline);
    void addFlushAdmin(FlushAdmin* admin);
    void removeFlushAdmin(FlushAdmin* admin);
    void handleMessages();
    // After a flush wait threw FlushException: throws the collected
    // messages, or MessageGeneral "A flush was interrupted." when there are none.
    [[noreturn]] void raiseFlushFailure();
    void removeErrorReceiver(ErrorHandler* receiver);
    void setDataChanged() { dataChanged = true; }
    // The changed flag of the identifier's entry, then dataChanged.
    void markDataChanged(BaseData* data);
    void setDeletesPending() { deletesPending = true; }
    bool isDataChanged() const { return dataChanged; }

    ElNr newTemporaryElNr();
    int getPendingNewLabels();
    void resizeRenumberArray();
    void waitForRealizeLabels();
    void waitForRealizeLabels(const Common::Time& deadline);
    // Start waiting for count more numbers of new labels sent by a space
    // outside a full flush.
    void expectNewElementNumbers(int count);
    // The end of the table (index it by temporary number), or null for a
    // stale request; size, when given, receives its number of entries.
    ElNr* getRenumberArray(const int32_t& requestNumber, int* size = nullptr);
    void renumbered(const int32_t& requestNumber, int count);
    // The numbers of new labels sent with requestNumber, applied under one
    // hold of the session lock, so that a wait that times out meanwhile
    // cannot interleave: for the current epoch the status is recorded and,
    // when it holds no error, apply(table, tableSize) runs (table as
    // getRenumberArray gives it, null when empty). An empty answer of apply
    // counts count labels as renumbered and wakes the waiting flush; any
    // other answer is stored as a MessageGeneral error. Other epochs change
    // nothing.
    template <class Apply>
    void applyNewElementNumbers(int32_t requestNumber, const TAVI::Status& status, int count, Apply&& apply);
    // A host answer that cannot be used: stored as a MessageGeneral error of the
    // session, so the waiting flush fails instead of using it.
    void storeProtocolError(const char* text);

    void flushAll(bool getChanges, int timeoutSeconds);
    void flushAllStore(const Common::Time& deadline);
    void flibAll();
    void realizeLabels(const Common::Time& deadline);

    // The element number in flight of the set operations.
    ElNr& lastElNr() { return lastElNr_; }

    using DataRegistry = std::map<std::string, DataEntry, CaseInsensitiveLess>;
    using ProcedureRegistry = std::map<std::string, Procedure*, CaseInsensitiveLess>;
    using ElementSpaceRegistry = std::map<std::string, ElementSpace*, CaseInsensitiveLess>;
    const DataRegistry& getDataRegistry() const { return dataRegistry; }
    const ProcedureRegistry& getProcedureRegistry() const { return procedureRegistry; }
    const ElementSpaceRegistry& getElementSpaceRegistry() const { return elementSpaceRegistry; }
    size_t getTupleCount() const { return tupleRegistry.size(); }
    size_t getElementCount() const { return elementRegistry.size(); }
    size_t getFilterCount() const { return filterRegistry.size(); }
    const std::vector<FlushAdmin*>& getFlushAdmins() const { return flushAdmins; }

private:
    Common::Time deadlineOrDefault(const Common::Time& deadline) const;
    void internalWaitForFlushes(const Common::Time& deadline);
    void internalWaitForRealizeLabels(const Common::Time& deadline);
    void createIntegers();
    void deleteIdObjects();
    void closeProceduresArgumentCaches();
    void updateDataImpl(std::vector<kelvo::IData*>* changed, int timeoutSeconds);
    [[noreturn]] void throwNoObject(const char* operation) const;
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
    DataRegistry dataRegistry;
    ProcedureRegistry procedureRegistry;
    ElementSpaceRegistry elementSpaceRegistry;
    std::map<int, ElementHolder*> tupleRegistry;
    int lastTupleId;
    std::map<int, RegisteredObject*> filterRegistry;
    int lastFilterId;
    std::map<int, ElementHolder*> elementRegistry;
    int lastElementId;
    std::vector<FlushAdmin*> flushAdmins;
    std::vector<Common::SmartPtr<ErrorHandler>> errorReceivers;
    bool dataChanged;
    int activeFlushCount;
    int epoch;
    int bufferInUse;
    bool deletesPending;
    // 0 or negative: minus the temporary numbers handed out since the last
    // completed renumbering; the next temporary number is one below.
    int pendingNewLabels;
    // New labels sent and not yet answered in the current epoch.
    int awaitedNewLabels;
    // Indexed from its end by temporary number. Kept after a timed-out
    // label wait, so answers already applied are not lost.
    std::vector<ElNr> renumberArray;
    ElNr lastElNr_;
    bool closed;
    bool remoteDropped;
};

template <class Apply>
void Session::applyNewElementNumbers(int32_t requestNumber, const TAVI::Status& status, int count,
                                     Apply&& apply)
{
    Common::LockGuard guard(errorHandler->getLock());
    if (requestNumber != epoch || !errorHandler->setStatus_nolock(status, "newElementNumbers"))
        return;
    ElNr* table = renumberArray.empty() ? nullptr : renumberArray.data() + renumberArray.size();
    const std::string refused = apply(table, static_cast<int>(renumberArray.size()));
    if (!refused.empty()) {
        errorHandler->storeLocalError_nolock(kelvo::MessageGeneral, refused.c_str());
        return;
    }
    awaitedNewLabels = awaitedNewLabels > count ? awaitedNewLabels - count : 0;
    errorHandler->broadcast();
}

} // namespace tavi4cxx

#include "SessionTemplates.h"
