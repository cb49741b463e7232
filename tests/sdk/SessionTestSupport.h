#pragma once

// Fixtures of the session tests: the bundled installation of the build tree,
// host objects that record what the session sends, and small stand-ins for
// the identifier kinds the session drives.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BaseSet.h"
#include "KELVOInternal.h"
#include "LabelElementSpace.h"
#include "SdkTestSupport.h"
#include "Session.h"
#include "SessionObjects.h"
#include "kelvo/kelvo.h"

namespace sdktest {

inline std::string engineHome()
{
    return KELVO_TEST_ENGINE_HOME;
}
inline std::string sdkHome()
{
    return KELVO_TEST_SDK_HOME;
}
inline std::string projectsDir()
{
    return KELVO_TEST_PROJECTS;
}
inline std::string hostExecutable()
{
    return sdkHome() + "/cpp/bin/kelvosdk_kvhost";
}

// A configuration that finds the test projects; extraOptions go to the host.
inline std::unique_ptr<kelvo::IConfig> makeConfig(const std::string& extraOptions = "")
{
    std::unique_ptr<kelvo::IConfig> config(kelvo::createDefaultConfig());
    config->setConfigureLogging(false);
    config->setTimeout(10);
    config->setHostCommandLineOptions(("--project-root " + projectsDir() + " " + extraOptions).c_str());
    return config;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Messages of a list as "code text" lines.
inline std::vector<std::string> texts(const std::vector<kelvo::Message>& messages)
{
    std::vector<std::string> out;
    for (const kelvo::Message& m : messages)
        out.push_back(std::to_string(m.code) + " " + m.text);
    return out;
}

// Quiet logging for the whole test process (root level OFF).
class QuietLogging : public testing::Environment {
public:
    void SetUp() override
    {
        std::unique_ptr<kelvo::IConfig> config(kelvo::createDefaultConfig());
        kelvo::setUpLogging(*config);
    }
};

// One log shared by the fakes, so a test sees the order of everything sent.
using Log = std::vector<std::string>;

// Holds element numbers the way tuples and stand-alone elements do.
class TestHolder : public tavi4cxx::ElementHolder {
public:
    explicit TestHolder(std::vector<tavi4cxx::ElNr> initial, int* deleted = nullptr)
        : numbers(std::move(initial)),
          deleted_(deleted)
    {}
    ~TestHolder() override
    {
        if (deleted_)
            ++*deleted_;
    }
    void renumber(const tavi4cxx::RenumberTable* table) override
    {
        if (!table)
            return;
        for (tavi4cxx::ElNr& n : numbers)
            n = table->map(n);
    }
    void invalidate() override
    {
        for (tavi4cxx::ElNr& n : numbers)
            n = tavi4cxx::ElNrInvalidated;
    }
    std::vector<tavi4cxx::ElNr> numbers;

private:
    int* deleted_;
};

// A multi-dimensional identifier as the flushes see it.
class TestFlushAdmin : public tavi4cxx::FlushAdmin {
public:
    TestFlushAdmin(std::string name, Log* log) : name_(std::move(name)), log_(log) {}
    void clearBuffers() override { log_->push_back(name_ + ".clearBuffers"); }
    bool releaseEmptyBuffers() override
    {
        log_->push_back(name_ + ".releaseEmptyBuffers");
        return false;
    }
    void renumberBuffers(const tavi4cxx::RenumberTable&) override
    {
        log_->push_back(name_ + ".renumberBuffers");
    }
    void storeCurrentFlusher(int, const Common::Time&) override
    {
        log_->push_back(name_ + ".storeCurrentFlusher");
        if (onStore)
            onStore();
    }
    void cancelFlushes() override { log_->push_back(name_ + ".cancelFlushes"); }
    std::function<void()> onStore;

private:
    std::string name_;
    Log* log_;
};

// A host data object of a set: records its blocks; acknowledges each through
// the session at once unless told to stay silent or to fail.
class RecordingRemoteData : public TAVI::IData {
public:
    RecordingRemoteData(std::string name, Log* log) : name_(std::move(name)), log_(log) {}

    tavi4cxx::Session* session = nullptr;
    bool acknowledge = true;
    TAVI::Status ackStatus;
    int32_t cardinality = 0;
    // Called before each flush is taken: throws what a failed send throws.
    std::function<void()> failSend;
    std::vector<std::vector<int32_t>> insertBlocks;
    std::vector<bool> clearFirstFlags;
    int closes = 0;

    void flushInserts(const int32_t& requestNr, const std::vector<int32_t>& elements,
                      const bool& clearFirst) override
    {
        if (failSend)
            failSend();
        log_->push_back(name_ + ".flushInserts");
        insertBlocks.push_back(elements);
        clearFirstFlags.push_back(clearFirst);
        if (acknowledge && session)
            session->flushComplete(requestNr, ackStatus);
    }
    void flushDeletes(const int32_t& requestNr, const std::vector<int32_t>&) override
    {
        if (failSend)
            failSend();
        log_->push_back(name_ + ".flushDeletes");
        if (acknowledge && session)
            session->flushComplete(requestNr, ackStatus);
    }
    int32_t getCardinality(TAVI::Status&) override
    {
        log_->push_back(name_ + ".getCardinality");
        return cardinality;
    }
    void close() override { ++closes; }

    const int32_t* getObjectId() const override { return &id_; }
    void heartbeat() override {}
    bool equals(const VORI::IObject* other) const override { return other == this; }
    std::string getVersion() override { return ""; }
    TAVI::DataInfo initData(TAVI::IDataCallBack*, TAVI::Status&) override { return {}; }
    TAVI::SetDataInfo initSetData(TAVI::IDataCallBack*, TAVI::Status&) override { return {}; }
    void initScalar(TAVI::Valuerecord&, TAVI::Valuerecord&, bool&, TAVI::Status&) override {}
    TAVI::IIterator* openIterator(TAVI::IIteratorCallBack*, int32_t&, int32_t&, TAVI::Status&) override
    {
        return nullptr;
    }
    TAVI::IIterator* openFilteredIterator(TAVI::IIteratorCallBack*, const TAVI::Filter&, int32_t&, int32_t&,
                                          TAVI::Status&) override
    {
        return nullptr;
    }
    void empty(TAVI::Status&) override {}
    void getSetData(const int32_t&) override {}
    std::string getRange(TAVI::Status&) override { return ""; }
    bool find(const std::vector<int32_t>&, TAVI::Valuerecord&, TAVI::Status&) override { return false; }
    void setScalarValue(const TAVI::Valuerecord&, TAVI::Status&) override {}
    void flushDoubles(const int32_t&, const std::vector<int32_t>&, const std::vector<double>&) override {}
    void flushInts(const int32_t&, const std::vector<int32_t>&, const std::vector<int32_t>&) override {}
    void flushBools(const int32_t&, const std::vector<int32_t>&, const std::vector<bool>&) override {}
    void flushStrings(const int32_t&, const std::vector<int32_t>&, const std::vector<std::string>&) override
    {}
    TAVI::IData* openDataView(const TAVI::Filter&, TAVI::IDataCallBack*, TAVI::Status&) override
    {
        return nullptr;
    }

private:
    int32_t id_ = 7;
    std::string name_;
    Log* log_;
};

// A host element space: answers getLabels at once with its labels, and
// sendNewLabels with numbers after them (or not at all while silent).
class FakeElementSpace : public TAVI::IElementSpace {
public:
    FakeElementSpace(std::vector<std::string> labels, TAVI::IElementSpaceCallBack* callback, Log* log)
        : labels_(std::move(labels)),
          callback_(callback),
          log_(log)
    {}
    int silentSends = 0;
    // Loads left unanswered (a host that never sends them).
    int silentLoads = 0;
    // Loads kept back until deliver() (a host that answers late).
    bool holdLoads = false;
    std::vector<int32_t> loadRequests;
    // Replaces the numbers of the next answer when set.
    std::function<std::vector<int32_t>(std::vector<int32_t>)> tamper;

    void getLabels(const int32_t& requestNr) override
    {
        loadRequests.push_back(requestNr);
        if (silentLoads > 0) {
            --silentLoads;
            return;
        }
        if (!holdLoads)
            deliver(requestNr);
    }
    // The whole label array in one chunk.
    void deliver(int32_t requestNr)
    {
        callback_->onElementNames(requestNr, static_cast<int32_t>(labels_.size()), 0, labels_,
                                  TAVI::Status());
    }
    void setLabels(std::vector<std::string> labels) { labels_ = std::move(labels); }
    TAVI::IElementSpaceCallBack* callback() const { return callback_.get(); }
    void sendNewLabels(const int32_t& requestNr, const std::vector<std::string>& labels) override
    {
        log_->push_back("sendNewLabels");
        std::vector<int32_t> numbers;
        for (const std::string& label : labels) {
            int32_t number = -1;
            for (size_t i = 0; i < labels_.size(); ++i)
                if (labels_[i] == label)
                    number = static_cast<int32_t>(i);
            if (number < 0) {
                labels_.push_back(label);
                number = static_cast<int32_t>(labels_.size() - 1);
            }
            numbers.push_back(number);
        }
        if (silentSends > 0) {
            --silentSends;
            return;
        }
        if (tamper)
            numbers = tamper(numbers);
        callback_->newElementNumbers(requestNr, numbers, TAVI::Status());
    }
    const int32_t* getObjectId() const override { return &id_; }
    void heartbeat() override {}
    bool equals(const VORI::IObject* other) const override { return other == this; }
    std::string getVersion() override { return ""; }
    const std::vector<std::string>& labels() const { return labels_; }

private:
    int32_t id_ = 9;
    std::vector<std::string> labels_;
    Common::SmartPtr<TAVI::IElementSpaceCallBack> callback_;
    Log* log_;
};

// A host session: getData answers from a table, getElementSpace makes fake
// spaces, the rest records.
class FakeRemoteSession : public TAVI::ISession {
public:
    explicit FakeRemoteSession(Log* log) : log_(log) {}

    struct Answer {
        std::function<TAVI::IData*()> make; // null object when empty
        int32_t type = 0;
        std::string name;
    };
    std::map<std::string, Answer> data;
    std::map<std::string, std::vector<std::string>> spaceLabels;
    std::map<std::string, int> silentLoads;
    std::map<std::string, FakeElementSpace*> spaces;
    bool throwOnClose = false;
    std::vector<TAVI::DataChange> changes;
    std::vector<std::string> changedSpaces;

    void openProject(const char*, const TAVI::SessionOptions&, TAVI::Status&) override
    {
        log_->push_back("openProject");
    }
    TAVI::IData* getData(std::string& name, int32_t& type, TAVI::Status& status) override
    {
        log_->push_back("getData " + name);
        auto it = data.find(name);
        if (it == data.end()) {
            status.flags = 1;
            TAVI::StatusMessage m;
            m.code = 9;
            m.message = "Unknown identifier '" + name + "'.";
            status.messages.push_back(m);
            return nullptr;
        }
        type = it->second.type;
        if (!it->second.name.empty())
            name = it->second.name;
        return it->second.make ? it->second.make() : nullptr;
    }
    TAVI::IProcedure* getProcedure(std::string&, TAVI::Status&) override { return nullptr; }
    TAVI::IElementSpace* getElementSpace(const char* name, TAVI::IElementSpaceCallBack* callback,
                                         TAVI::Status&) override
    {
        log_->push_back(std::string("getElementSpace ") + name);
        auto* space = new FakeElementSpace(spaceLabels[name], callback, log_);
        space->silentLoads = silentLoads[name];
        spaces[name] = space;
        return space;
    }
    void getChanged(std::vector<TAVI::DataChange>& changed, std::vector<std::string>& changedSpacesOut,
                    TAVI::Status&) override
    {
        log_->push_back("getChanged");
        changed = changes;
        changedSpacesOut = changedSpaces;
    }
    void closeAllData(TAVI::Status&) override { log_->push_back("closeAllData"); }
    void close(TAVI::Status&) override
    {
        log_->push_back("close");
        if (throwOnClose)
            throw std::runtime_error("connection reset");
    }
    const int32_t* getObjectId() const override { return &id_; }
    void heartbeat() override {}
    bool equals(const VORI::IObject* other) const override { return other == this; }
    std::string getVersion() override { return ""; }

private:
    int32_t id_ = 3;
    Log* log_;
};

// A set kind for driving the set base: every element number it is asked
// about is a member; its contents come from its host object.
class TestSet : public tavi4cxx::BaseSet {
public:
    TestSet(TAVI::IData* remote, tavi4cxx::Session* session, const char* name, tavi4cxx::ElementSpace* space)
        : InternalObject(DataKind, session, name),
          BaseData(remote)
    {
        this->space = space;
        if (space)
            space->registerSet(this);
    }
    void empty() override {}
    void add(int) override {}
    void add(const char*) override {}
    void add(const kelvo::IElement*) override {}
    void appendLabels(const char* const*, int) override {}
    void setLabels(const char* const*, int) override {}
    void appendLabels(const int*, int) override {}
    void setLabels(const int*, int) override {}
    void remove(int) override {}
    void remove(const char*) override {}
    using BaseSet::remove;
    kelvo::IElement* createElement() override { return nullptr; }
    void init() override {}
    tavi4cxx::ElNr ordToElNr(int) override { return tavi4cxx::ElNrNotFound; }
    int elnrToOrd(tavi4cxx::ElNr) override { return -1; }
    bool inSet(tavi4cxx::ElNr) const override { return false; }
    tavi4cxx::BaseSetIterator* internalCreateIterator() override { return nullptr; }
    tavi4cxx::ElNr internalAddLabel(const char*) override { return 0; }
    tavi4cxx::ElNr internalAddLabel(int) override { return 0; }
    bool checkInSetForWrite(tavi4cxx::ElNr) override { return true; }
    void addImpliedExisting(tavi4cxx::ElNr) override {}
    void getElements() override {}
    void ensureElements() override {}
};

// Makes the objects of one identifier type code with factory for its scope,
// then restores the factory the library registered (the registry is global:
// a test that left it changed would break the tests after it).
class ScopedDataKind {
public:
    ScopedDataKind(int32_t type, tavi4cxx::DataKinds::Factory factory)
        : type_(type),
          previous_(tavi4cxx::DataKinds::find(type))
    {
        tavi4cxx::Session::registerDataKind(type, factory);
    }
    ~ScopedDataKind()
    {
        if (previous_)
            tavi4cxx::Session::registerDataKind(type_, previous_);
        else
            tavi4cxx::Session::unregisterDataKind(type_);
    }
    ScopedDataKind(const ScopedDataKind&) = delete;
    ScopedDataKind& operator=(const ScopedDataKind&) = delete;

private:
    int32_t type_;
    tavi4cxx::DataKinds::Factory previous_;
};

// A session attached to a fake host session, no runtime.
struct FakeHost {
    Log log;
    FakeRemoteSession* remote;
    std::unique_ptr<kelvo::IConfig> config;
    tavi4cxx::Session* session;
    RecordingCallBack callback;

    explicit FakeHost(std::function<void(kelvo::IConfig&)> adjust = nullptr)
        : remote(new FakeRemoteSession(&log)),
          config(kelvo::createDefaultConfig())
    {
        config->setConfigureLogging(false);
        config->setTimeout(2);
        if (adjust)
            adjust(*config);
        session = new tavi4cxx::Session(config.get(), nullptr, remote);
    }
    ~FakeHost()
    {
        if (session) {
            session->setCallBack(&callback);
            session->close();
        }
    }
    // Closes now; the messages it reports land in callback.
    void close()
    {
        session->setCallBack(&callback);
        tavi4cxx::Session* s = session;
        session = nullptr;
        s->close();
    }
};

// A fake host with one flush admin, "Dist", whose store interrupts every
// flush; buffer space is reserved and messages go to host.callback.
struct InterruptedFlushHost {
    FakeHost host;
    TestFlushAdmin admin{"Dist", &host.log};

    InterruptedFlushHost()
    {
        admin.onStore = [] { throw tavi4cxx::Session::FlushException(); };
        host.session->addFlushAdmin(&admin);
        host.session->reserveBuffer(40);
        host.session->setCallBack(&host.callback);
    }
    // The admin dies before the session: it must be gone from the session
    // even when a test returns early.
    ~InterruptedFlushHost()
    {
        if (host.session)
            host.session->removeFlushAdmin(&admin);
    }
};

} // namespace sdktest
