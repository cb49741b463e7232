/*
 * Builds status replies and stands in for the callback and data object that SDK code talks to, so
 * a test can inspect what was reported or closed without a running host. The two fakes report
 * differently: the callback keeps its evidence in its own public member, while the data object
 * writes through a counter pointer that belongs to the test. That lets a test read the close count
 * even after the data object is gone. Everything is defined inline, so several test sources can
 * include it.
 */
#pragma once

// Test doubles shared by the SDK unit tests.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TAVI/Interfaces.h"
#include "TAVI/Records.h"
#include "kelvo/ICallBack.h"
#include "kelvo/Message.h"

namespace sdktest {

// Keeps every list it receives, in order, and returns.
class RecordingCallBack : public kelvo::ICallBack {
public:
    // Stores a copy, so the test can examine each delivery after the sender's vector has changed
    // or gone.
    void onMessages(const std::vector<kelvo::Message>& messages) override { calls.push_back(messages); }
    std::vector<std::vector<kelvo::Message>> calls;
};

// The pairs are taken by value so their texts can be moved into the status. Each pair becomes one
// message, code first, in the given order; without pairs the status carries only its flags.
inline TAVI::Status makeStatus(int32_t flags, std::vector<std::pair<int32_t, std::string>> messages = {})
{
    TAVI::Status status;
    status.flags = flags;
    for (auto& m : messages) {
        TAVI::StatusMessage sm;
        sm.code = m.first;
        sm.message = std::move(m.second);
        status.messages.push_back(std::move(sm));
    }
    return status;
}

// A host data object that only counts its close calls; any other call is a
// test failure. Reference counted like a stub (count 0 at creation).
class FakeRemoteData : public TAVI::IData {
public:
    // The counter stays owned by the caller, must not be null, and has to outlive every close
    // call, because close dereferences it unchecked.
    explicit FakeRemoteData(int* closeCalls, bool throwOnClose = false)
        : closeCalls_(closeCalls),
          throwOnClose_(throwOnClose)
    {}

    void close() override
    {
        // Counts before throwing, so an attempt that fails with "connection gone" is still seen by
        // the test.
        ++*closeCalls_;
        if (throwOnClose_)
            throw std::runtime_error("connection gone");
    }

    const int32_t* getObjectId() const override { return &id_; }
    void heartbeat() override { unused(); }
    bool equals(const VORI::IObject* other) const override { return other == this; }
    std::string getVersion() override { unused(); }
    TAVI::DataInfo initData(TAVI::IDataCallBack*, TAVI::Status&) override { unused(); }
    TAVI::SetDataInfo initSetData(TAVI::IDataCallBack*, TAVI::Status&) override { unused(); }
    void initScalar(TAVI::Valuerecord&, TAVI::Valuerecord&, bool&, TAVI::Status&) override { unused(); }
    TAVI::IIterator* openIterator(TAVI::IIteratorCallBack*, int32_t&, int32_t&, TAVI::Status&) override
    {
        unused();
    }
    TAVI::IIterator* openFilteredIterator(TAVI::IIteratorCallBack*, const TAVI::Filter&, int32_t&, int32_t&,
                                          TAVI::Status&) override
    {
        unused();
    }
    int32_t getCardinality(TAVI::Status&) override { unused(); }
    void empty(TAVI::Status&) override { unused(); }
    void getSetData(const int32_t&) override { unused(); }
    std::string getRange(TAVI::Status&) override { unused(); }
    bool find(const std::vector<int32_t>&, TAVI::Valuerecord&, TAVI::Status&) override { unused(); }
    void setScalarValue(const TAVI::Valuerecord&, TAVI::Status&) override { unused(); }
    void flushDoubles(const int32_t&, const std::vector<int32_t>&, const std::vector<double>&) override
    {
        unused();
    }
    void flushInts(const int32_t&, const std::vector<int32_t>&, const std::vector<int32_t>&) override
    {
        unused();
    }
    void flushBools(const int32_t&, const std::vector<int32_t>&, const std::vector<bool>&) override
    {
        unused();
    }
    void flushStrings(const int32_t&, const std::vector<int32_t>&, const std::vector<std::string>&) override
    {
        unused();
    }
    void flushInserts(const int32_t&, const std::vector<int32_t>&, const bool&) override { unused(); }
    void flushDeletes(const int32_t&, const std::vector<int32_t>&) override { unused(); }
    TAVI::IData* openDataView(const TAVI::Filter&, TAVI::IDataCallBack*, TAVI::Status&) override { unused(); }

private:
    // Because it is declared noreturn, the overrides with a result type can call it and need no
    // return statement.
    [[noreturn]] static void unused() { throw std::logic_error("FakeRemoteData: unexpected call"); }

    int32_t id_ = 1;
    int* closeCalls_;
    bool throwOnClose_;
};

} // namespace sdktest
