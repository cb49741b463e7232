#pragma once
// The servants: one class per host-side interface, each translating the calls
// it receives into engine operations and sending the answers through the
// callback stubs it was given.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "Common/SmartPtr.h"
#include "TAVI/Records.h"
#include "TAVI/Skeletons.h"
#include "VORI/Core.h"
#include "kelvo3/Engine.h"
#include "kvhost/Host.h"
#include "kvhost/Service.h"

namespace kvhost {

// ---- conversions between engine values and wire records ----
TAVI::Status toTavi(const kelvo3::Status& status);
kelvo3::Value fromTavi(const TAVI::Valuerecord& value);
void toTavi(const kelvo3::Value& value, TAVI::Valuerecord& out);
kelvo3::FilterSpec fromTavi(const TAVI::Filter& filter);
kelvo3::Status faultStatus(const kelvo3::Fault& fault);

// What one session owns: its engine session, its callback, and every servant
// created for it (released by closeAllData, close, or its connection closing).
class SessionCtx {
public:
    SessionCtx(Host& host, Common::SmartPtr<TAVI::ISessionCallback> callback,
               Common::SmartPtr<VORI::IConnection> connection);
    ~SessionCtx();
    SessionCtx(const SessionCtx&) = delete;
    SessionCtx& operator=(const SessionCtx&) = delete;

    enum class Group { Data, Procedure };

    Host& host;
    const Common::SmartPtr<TAVI::ISessionCallback> callback;
    const Common::SmartPtr<VORI::IConnection> connection;
    std::shared_ptr<kelvo3::Session> engine; // set once, right after construction

    // The first armed fault for a call or callback of this session (session's, then the host's).
    std::optional<kelvo3::Fault> fault(std::string_view method, const std::string& name,
                                       std::optional<int32_t> requestNr = {},
                                       std::optional<int32_t> seqNr = {}, std::optional<int32_t> view = {});
    // The number of a view just opened on an identifier: 1, 2, ... per identifier and session.
    int32_t nextViewNumber(const std::string& identifier);

    // Takes a new servant into the session and returns it for the reply; null
    // (and the servant freed) once the session is shut down.
    template <class T>
    T* adopt(T* servant, Group group)
    {
        Common::SmartPtr<VORI::ISkeletonObject> held(servant);
        if (!keep(held, group))
            return nullptr;
        holdForReply(held);
        return servant;
    }
    void release(VORI::ISkeletonObject* servant);
    void releaseGroup(bool withProcedures);
    // Closes the engine session and releases every servant (the session's own included).
    void shutdown();
    void setSessionServant(VORI::ISkeletonObject* servant);

private:
    bool keep(const Common::SmartPtr<VORI::ISkeletonObject>& servant, Group group);
    // The reply that carries a new object is written after the servant call
    // returns; the dispatch thread keeps the object alive until its next call.
    static void holdForReply(const Common::SmartPtr<VORI::ISkeletonObject>& servant);

    std::mutex mutex_;
    bool down_ = false;
    std::unordered_map<std::string, int32_t> viewsOpened_; // by identifier name
    Common::SmartPtr<VORI::ISkeletonObject> session_;
    std::vector<Common::SmartPtr<VORI::ISkeletonObject>> data_; // data, element spaces, iterators
    std::vector<Common::SmartPtr<VORI::ISkeletonObject>> procedures_;
};
using CtxPtr = std::shared_ptr<SessionCtx>;

// Makes the small values a trace line shows of a call received; borrowed for
// the call, so that only a traced call pays for them. Empty: no values.
class Fields {
public:
    Fields() = default;
    // Implicit: call sites pass the lambda as it stands.
    template <class Make, class = std::enable_if_t<std::is_invocable_r_v<nlohmann::json, const Make&>>>
    Fields(const Make& make)
        : make_(&make),
          call_([](const void* m) -> nlohmann::json { return (*static_cast<const Make*>(m))(); })
    {}
    nlohmann::json operator()() const { return call_ ? call_(make_) : nlohmann::json::object(); }

private:
    const void* make_ = nullptr;
    nlohmann::json (*call_)(const void*) = nullptr;
};

// One call received: traces it, lets it through the hang gate and finds the
// fault armed for it (crash and hang act at once). view: the number of the view
// whose servant received it, none for an identifier's own.
std::optional<kelvo3::Fault> received(Host& host, SessionCtx* ctx, const char* object, const char* method,
                                      const std::string& name, Fields fields = {},
                                      std::optional<int32_t> requestNr = {},
                                      std::optional<int32_t> view = {});
// Two-way calls: applies the call's fault. False: the call is not carried out
// and status holds the answer.
bool proceed(Host& host, const std::optional<kelvo3::Fault>& fault, TAVI::Status& status);
// Two-way calls without a status (heartbeat, getVersion): an error fault throws.
void proceedOrThrow(Host& host, const std::optional<kelvo3::Fault>& fault);
// One-way requests: true when the request's fault says not to carry it out;
// an error fault is answered through answerError.
bool shortcut(const std::optional<kelvo3::Fault>& fault,
              const std::function<void(const kelvo3::Status&)>& answerError);

// One callback to send: what is traced and what its fault is matched by.
struct Outgoing {
    const char* object;
    const char* method;
    std::string name;
    int32_t requestNr;
    std::optional<int32_t> seqNr;
    nlohmann::json fields;
    std::optional<int32_t> view = {};
};
// The malformed answer a corrupt fault asks for, if any; send applies it to what it sends.
using Corruption = std::optional<kelvo3::Fault::Corruption>;
// Sends a callback through send(status, corruption), applying the fault armed for it
// and the delay or corruption of the request's own fault; a delayed callback leaves
// from the timer.
void deliver(Host& host, SessionCtx* ctx, Outgoing out, const std::optional<kelvo3::Fault>& requestFault,
             const kelvo3::Status& status, std::function<void(const TAVI::Status&, Corruption)> send);

// The pieces of an answer a corruption changes, each left alone by the others.
int32_t echoed(int32_t requestNr, Corruption c);                             // generation
int32_t sequenced(int32_t seqNr, Corruption c);                              // seq
void miscount(std::vector<int32_t>& numbers, std::size_t per, Corruption c); // count: one tuple of per more
void disorder(std::vector<int32_t>& ascending, Corruption c);                // order
int32_t overrunOffset(int32_t offset, int32_t total, std::size_t size, Corruption c); // overrun
// The answer of a two-way call with a zero corruption: the fault's value, else answer.
int32_t zeroed(int32_t answer, const std::optional<kelvo3::Fault>& fault);

class ServerServant : public TAVI::ServerSkeleton {
public:
    ServerServant(Host& host, std::weak_ptr<Service::Impl> service);
    std::string getVersion() override;
    void heartbeat() override;
    TAVI::ISession* createSession(const char* apiVersion, TAVI::ISessionCallback* callback,
                                  TAVI::Status& status) override;

private:
    Host& host_;
    std::weak_ptr<Service::Impl> service_;
};

class SessionServant : public TAVI::SessionSkeleton {
public:
    explicit SessionServant(CtxPtr ctx);
    void heartbeat() override;
    void openProject(const char* projectName, const TAVI::SessionOptions& options,
                     TAVI::Status& status) override;
    TAVI::IData* getData(std::string& Name, int32_t& type, TAVI::Status& status) override;
    TAVI::IProcedure* getProcedure(std::string& Name, TAVI::Status& status) override;
    TAVI::IElementSpace* getElementSpace(const char* elementSpaceName,
                                         TAVI::IElementSpaceCallBack* esCallBack,
                                         TAVI::Status& status) override;
    void getChanged(std::vector<TAVI::DataChange>& ChangedData,
                    std::vector<std::string>& ChangedElementSpaces, TAVI::Status& status) override;
    void closeAllData(TAVI::Status& status) override;
    void close(TAVI::Status& status) override;

private:
    CtxPtr ctx_;
};

class DataServant : public TAVI::DataSkeleton {
public:
    DataServant(CtxPtr ctx, kelvo3::DataPtr data, Common::SmartPtr<TAVI::IDataCallBack> callback = {},
                std::optional<int32_t> view = {});
    void heartbeat() override;
    TAVI::DataInfo initData(TAVI::IDataCallBack* idCallBack, TAVI::Status& status) override;
    TAVI::SetDataInfo initSetData(TAVI::IDataCallBack* idCallBack, TAVI::Status& status) override;
    void initScalar(TAVI::Valuerecord& defvalue, TAVI::Valuerecord& val, bool& readOnly,
                    TAVI::Status& status) override;
    TAVI::IIterator* openIterator(TAVI::IIteratorCallBack* iteratorCallBack, int32_t& blocksize,
                                  int32_t& dataversion, TAVI::Status& status) override;
    TAVI::IIterator* openFilteredIterator(TAVI::IIteratorCallBack* iteratorCallBack,
                                          const TAVI::Filter& filter, int32_t& blocksize,
                                          int32_t& dataversion, TAVI::Status& status) override;
    int32_t getCardinality(TAVI::Status& status) override;
    void empty(TAVI::Status& status) override;
    void getSetData(const int32_t& requestNr) override;
    std::string getRange(TAVI::Status& status) override;
    bool find(const std::vector<int32_t>& tuple, TAVI::Valuerecord& val, TAVI::Status& status) override;
    void setScalarValue(const TAVI::Valuerecord& val, TAVI::Status& status) override;
    void flushDoubles(const int32_t& requestNr, const std::vector<int32_t>& tuples,
                      const std::vector<double>& values) override;
    void flushInts(const int32_t& requestNr, const std::vector<int32_t>& tuples,
                   const std::vector<int32_t>& values) override;
    void flushBools(const int32_t& requestNr, const std::vector<int32_t>& tuples,
                    const std::vector<bool>& values) override;
    void flushStrings(const int32_t& requestNr, const std::vector<int32_t>& tuples,
                      const std::vector<std::string>& values) override;
    void flushInserts(const int32_t& requestNr, const std::vector<int32_t>& elements,
                      const bool& clearFirst) override;
    void flushDeletes(const int32_t& requestNr, const std::vector<int32_t>& elements) override;
    TAVI::IData* openDataView(const TAVI::Filter& filter, TAVI::IDataCallBack* idCallBack,
                              TAVI::Status& status) override;
    void close() override;

private:
    // The common road of a two-way call on this identifier.
    std::optional<kelvo3::Fault> call(const char* method, TAVI::Status& status, bool& go, Fields fields = {});
    void flush(const char* method, int32_t requestNr, Fields fields,
               const std::function<kelvo3::Status()>& apply);
    TAVI::IIterator* iterator(const char* method, TAVI::IIteratorCallBack* callback,
                              const TAVI::Filter* filter, int32_t& blocksize, int32_t& dataversion,
                              TAVI::Status& status);

    CtxPtr ctx_;
    kelvo3::DataPtr data_;
    const std::string name_;
    const std::optional<int32_t> view_;              // the view's number; none for the identifier itself
    Common::SmartPtr<TAVI::IDataCallBack> callback_; // used on the dispatch thread only
};

class IteratorServant : public TAVI::IteratorSkeleton {
public:
    IteratorServant(CtxPtr ctx, kelvo3::IteratorPtr iterator, std::string name,
                    Common::SmartPtr<TAVI::IIteratorCallBack> callback, std::optional<int32_t> view);
    void heartbeat() override;
    void reset(const int32_t& firstValidRequestNr, int32_t& dataVersion, TAVI::Status& status) override;
    void requestNextBlock(const int32_t& requestNr) override;
    void requestSearchBlocks(const int32_t& firstValidRequestNr, const int32_t& nrBlocks,
                             const std::vector<int32_t>& tuple) override;
    void close() override;

private:
    void send(kelvo3::Block block, const std::optional<kelvo3::Fault>& requestFault);

    CtxPtr ctx_;
    kelvo3::IteratorPtr iterator_;
    const std::string name_;
    const std::optional<int32_t> view_; // of the view it was opened on
    const Common::SmartPtr<TAVI::IIteratorCallBack> callback_;
};

class ElementSpaceServant : public TAVI::ElementSpaceSkeleton {
public:
    ElementSpaceServant(CtxPtr ctx, kelvo3::ElementSpacePtr space,
                        Common::SmartPtr<TAVI::IElementSpaceCallBack> callback);
    void heartbeat() override;
    void getLabels(const int32_t& requestNr) override;
    void sendNewLabels(const int32_t& requestNr, const std::vector<std::string>& labels) override;

private:
    CtxPtr ctx_;
    kelvo3::ElementSpacePtr space_;
    const std::string name_;
    const Common::SmartPtr<TAVI::IElementSpaceCallBack> callback_;
};

class ProcedureServant : public TAVI::ProcedureSkeleton {
public:
    ProcedureServant(CtxPtr ctx, kelvo3::ProcedurePtr procedure);
    void heartbeat() override;
    int32_t initProcedure(TAVI::IProcedureCallBack* idCallBack, TAVI::Status& status) override;
    TAVI::IData* getArgument(const int32_t& index, int32_t& type, std::string& name,
                             TAVI::Status& status) override;
    void run(const int32_t& requestNr, const std::vector<std::string>& arguments) override;
    void cancelRun() override;
    void close() override;

private:
    CtxPtr ctx_;
    kelvo3::ProcedurePtr procedure_;
    const std::string name_;
    Common::SmartPtr<TAVI::IProcedureCallBack> callback_; // dispatch thread; runs take a copy
};

} // namespace kvhost
