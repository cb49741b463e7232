#pragma once

// The two sides of a round trip, over any transport: the client, which calls
// every host-side method and implements the five callback interfaces, and
// the peer, which implements the six host-side interfaces and calls every
// callback method back. The peer reports what its one-way methods received
// through the session callback's onStatusMessage, flagged REPORT_FLAGS.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Common/SmartPtr.h"
#include "RoundTrip.h"

namespace prototest {

constexpr int32_t REPORT_FLAGS = -424242;

class PeerParty : public Probe, public Caller {
public:
    ~PeerParty() override;

    // Probe
    void received(const char* interfaceName, const char* method, bool twoWay,
                  const std::string& mismatch) override;
    std::string checkArgument(TAVI::ISessionCallback* object) override;
    std::string checkArgument(TAVI::IElementSpaceCallBack* object) override;
    std::string checkArgument(TAVI::IProcedureCallBack* object) override;
    std::string checkArgument(TAVI::IDataCallBack* object) override;
    std::string checkArgument(TAVI::IIteratorCallBack* object) override;
    TAVI::ISession* resultSession() override;
    TAVI::IData* resultData() override;
    TAVI::IProcedure* resultProcedure() override;
    TAVI::IElementSpace* resultElementSpace() override;
    TAVI::IIterator* resultIterator() override;

    // Caller: the callback interfaces take no object arguments.
    TAVI::ISessionCallback* argumentSessionCallback() override { return nullptr; }
    TAVI::IElementSpaceCallBack* argumentElementSpaceCallBack() override { return nullptr; }
    TAVI::IProcedureCallBack* argumentProcedureCallBack() override { return nullptr; }
    TAVI::IDataCallBack* argumentDataCallBack() override { return nullptr; }
    TAVI::IIteratorCallBack* argumentIteratorCallBack() override { return nullptr; }

    // Drops the objects it made and its report channel.
    void clear();

private:
    template <class T>
    T* make();
    void report(const std::string& what, const std::string& mismatch);

    std::mutex mutex_;
    Common::SmartPtr<TAVI::ISessionCallback> reports_;
    std::vector<Common::SmartPtr<VORI::IObject>> made_;
};

class ClientParty : public Probe, public Caller {
public:
    ClientParty();
    ~ClientParty() override;

    // Probe: receipts of the callback objects.
    void received(const char* interfaceName, const char* method, bool twoWay,
                  const std::string& mismatch) override;

    // Caller
    TAVI::ISessionCallback* argumentSessionCallback() override;
    TAVI::IElementSpaceCallBack* argumentElementSpaceCallBack() override;
    TAVI::IProcedureCallBack* argumentProcedureCallBack() override;
    TAVI::IDataCallBack* argumentDataCallBack() override;
    TAVI::IIteratorCallBack* argumentIteratorCallBack() override;
    std::string keep(const Common::SmartPtr<TAVI::ISession>& object) override;
    std::string keep(const Common::SmartPtr<TAVI::IData>& object) override;
    std::string keep(const Common::SmartPtr<TAVI::IProcedure>& object) override;
    std::string keep(const Common::SmartPtr<TAVI::IElementSpace>& object) override;
    std::string keep(const Common::SmartPtr<TAVI::IIterator>& object) override;

    // The callback objects, to be exported before the calls.
    std::vector<VORI::ISkeletonObject*> callbackObjects() const;
    // Every host-side method through the server and the objects it returns;
    // returns the failures of the two-way calls.
    std::string callEverything(TAVI::IServer* server);
    // Waits until every expected receipt arrived; returns the missing ones
    // and every receipt that arrived with a mismatch.
    std::string awaitReceipts(int timeoutMs);
    // Drops the host objects it kept.
    void clear();

private:
    class SessionCallback;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> receipts_;
    std::string mismatches_;

    Common::SmartPtr<SessionCallback> sessionCallback_;
    Common::SmartPtr<TestElementSpaceCallBack> elementSpaceCallBack_;
    Common::SmartPtr<TestProcedureCallBack> procedureCallBack_;
    Common::SmartPtr<TestDataCallBack> dataCallBack_;
    Common::SmartPtr<TestIteratorCallBack> iteratorCallBack_;

    Common::SmartPtr<TAVI::ISession> session_;
    Common::SmartPtr<TAVI::IData> data_;
    Common::SmartPtr<TAVI::IProcedure> procedure_;
    Common::SmartPtr<TAVI::IElementSpace> elementSpace_;
    Common::SmartPtr<TAVI::IIterator> iterator_;
};

} // namespace prototest
