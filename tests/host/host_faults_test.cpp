// Faults of each action, armed on the command line or by a procedure step,
// and the trace file of what the host received and sent.
#include <nlohmann/json.hpp>

#include "host_support.h"

namespace hosttest {
namespace {

using Clock = std::chrono::steady_clock;

class HostFaults : public ::testing::Test {
protected:
    TempDir dir;
    std::string trace = dir.path("trace.jsonl");
    ChildHost host{
        {"--trace", trace, "--fault",
         R"({"on": "flushComplete", "match": {"requestNr": 1}, "action": "delay", "ms": 400})", "--fault",
         R"({"on": "newElementNumbers", "action": "drop", "count": 1})", "--fault",
         R"({"on": "getData", "match": {"name": "grade"}, "action": "error", "code": 7, "message": "Injected.", "count": 1})",
         "--fault",
         R"({"on": "onProcedureFinished", "action": "error", "flags": 0, "code": 1, "message": "Note."})",
         "--fault", R"({"on": "openIterator", "action": "blocksize", "value": 0})", "--fault",
         R"({"on": "getData", "match": {"name": "Title"}, "action": "typecode", "value": 99})", "--fault",
         R"({"on": "onData", "match": {"requestNr": 8}, "action": "drop"})", "--fault",
         R"({"on": "onDoubleData", "match": {"seqNr": 1}, "action": "error", "code": 5, "message": "Block."})"}};
};

TEST_F(HostFaults, DelayedAnswerDoesNotHoldUpLaterRequests)
{
    Session s(host.server.get());
    Ptr<DataCallBack> cb(new DataCallBack);
    Ptr<TAVI::IData> dist = s.initData("Dist", cb.get());
    const auto t0 = Clock::now();
    dist->flushDoubles(1, {AMSTERDAM, BERLIN}, {1.0});
    dist->flushDoubles(2, {AMSTERDAM, PARIS}, {2.0});
    TAVI::Status st;
    EXPECT_EQ(dist->getCardinality(st), 4); // both applied, answered at once
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(300));
    std::vector<Event> acks = cb->inbox.take(2);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].requestNr, 2);
    EXPECT_EQ(acks[1].requestNr, 1);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(390));
}

TEST_F(HostFaults, DropErrorBlocksizeAndTypecode)
{
    Session s(host.server.get());
    Ptr<ElementSpaceCallBack> ecb(new ElementSpaceCallBack);
    TAVI::Status st;
    Ptr<TAVI::IElementSpace> space(s.remote->getElementSpace("Cities", ecb.get(), st));
    space->sendNewLabels(1, {"Oslo"});
    space->sendNewLabels(2, {"Lima"});
    std::vector<Event> got = ecb->inbox.take(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].requestNr, 2);                    // the first answer was dropped
    EXPECT_EQ(got[0].ints, (std::vector<int32_t>{6})); // the first request was carried out

    std::string name = "Grade";
    int32_t type = 1;
    EXPECT_FALSE(Ptr<TAVI::IData>(s.remote->getData(name, type, st)));
    ASSERT_TRUE(failed(st));
    EXPECT_EQ(st.messages[0].code, 7);
    EXPECT_EQ(st.messages[0].message, "Injected.");
    type = 1;
    EXPECT_TRUE(Ptr<TAVI::IData>(s.remote->getData(name, type, st))); // used once
    EXPECT_STATUS_OK(st);

    int32_t t = 0;
    s.data("Title", 1, &t);
    EXPECT_EQ(t, 99);

    Ptr<DataCallBack> cb(new DataCallBack);
    Ptr<TAVI::IData> dist = s.initData("Dist", cb.get());
    Ptr<IteratorCallBack> icb(new IteratorCallBack);
    int32_t blocksize = 10, version = 0;
    Ptr<TAVI::IIterator> it(dist->openIterator(icb.get(), blocksize, version, st));
    EXPECT_STATUS_OK(st);
    EXPECT_EQ(blocksize, 0);

    std::string proc = "Double";
    Ptr<TAVI::IProcedure> p(s.remote->getProcedure(proc, st));
    Ptr<ProcedureCallBack> pcb(new ProcedureCallBack);
    p->initProcedure(pcb.get(), st);
    p->run(4, {});
    got = pcb->inbox.take(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, 7);
    EXPECT_EQ(got[0].status.flags, 0);
    ASSERT_EQ(got[0].status.messages.size(), 1u);
    EXPECT_EQ(got[0].status.messages[0].message, "Note.");
}

TEST_F(HostFaults, IteratorBlockFaultsMatchBySequenceNumber)
{
    Session s(host.server.get());
    Ptr<DataCallBack> cb(new DataCallBack);
    Ptr<TAVI::IData> dist = s.initData("Dist", cb.get());
    Ptr<IteratorCallBack> icb(new IteratorCallBack);
    int32_t blocksize = 1, version = 0;
    TAVI::Status st;
    Ptr<TAVI::IIterator> it(dist->openIterator(icb.get(), blocksize, version, st));
    for (int i = 0; i < 3; ++i)
        it->requestNextBlock(0);
    std::vector<Event> blocks = icb->inbox.take(3);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_STATUS_OK(blocks[0].status);
    ASSERT_TRUE(failed(blocks[1].status));
    EXPECT_EQ(blocks[1].status.messages[0].message, "Block.");
    EXPECT_EQ(blocks[1].seqNr, 1);
    EXPECT_STATUS_OK(blocks[2].status);
}

TEST_F(HostFaults, ArmStepArmsAFaultForTheSession)
{
    Session s(host.server.get());
    std::string proc = "ArmError";
    TAVI::Status st;
    Ptr<TAVI::IProcedure> p(s.remote->getProcedure(proc, st));
    Ptr<ProcedureCallBack> pcb(new ProcedureCallBack);
    p->initProcedure(pcb.get(), st);
    p->run(1, {});
    ASSERT_EQ(pcb->inbox.take(1).size(), 1u);
    Ptr<TAVI::IData> rate = s.data("Rate");
    rate->getCardinality(st);
    ASSERT_TRUE(failed(st));
    EXPECT_EQ(st.messages[0].message, "Armed.");
    rate->getCardinality(st);
    EXPECT_STATUS_OK(st);
    // Another session has its own faults.
    Session other(host.server.get());
    other.data("Rate")->getCardinality(st);
    EXPECT_STATUS_OK(st);
}

TEST_F(HostFaults, TraceListsCallsReceivedAndCallbacksSent)
{
    {
        Session s(host.server.get());
        Ptr<DataCallBack> cb(new DataCallBack);
        Ptr<TAVI::IData> capitals = s.initSet("Capitals", cb.get());
        capitals->getSetData(8); // answer dropped
        capitals->flushInserts(5, {AMSTERDAM}, false);
        ASSERT_EQ(cb->inbox.take(1).size(), 1u);
    }
    std::vector<nlohmann::json> lines;
    for (const std::string& l : readLines(trace)) {
        nlohmann::json j = nlohmann::json::parse(l, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << l;
        EXPECT_TRUE(j.contains("time"));
        lines.push_back(j);
    }
    auto has = [&](const char* kind, const char* object, const char* method, const nlohmann::json& with) {
        for (const auto& j : lines) {
            if (j["kind"] != kind || j["object"] != object || j["method"] != method)
                continue;
            bool all = true;
            for (auto it = with.begin(); it != with.end(); ++it)
                all = all && j.value(it.key(), nlohmann::json()) == *it;
            if (all)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(has("call", "Server", "createSession", {{"apiVersion", "current"}}));
    EXPECT_TRUE(has("call", "Session", "openProject", {{"name", "demo"}}));
    EXPECT_TRUE(has("call", "Session", "getData", {{"name", "Capitals"}}));
    EXPECT_TRUE(has("call", "Data", "getSetData", {{"name", "Capitals"}, {"requestNr", 8}}));
    EXPECT_TRUE(has("callback", "DataCallBack", "onData", {{"requestNr", 8}, {"dropped", true}}));
    EXPECT_TRUE(has("call", "Data", "flushInserts", {{"requestNr", 5}, {"elements", {AMSTERDAM}}}));
    EXPECT_TRUE(has("callback", "DataCallBack", "flushComplete", {{"name", "Capitals"}, {"requestNr", 5}}));
    EXPECT_TRUE(has("call", "Session", "close", {}));
}

TEST(HostFaultActions, HangAndCrash)
{
    {
        ChildHost host({"--fault", R"({"on": "getCardinality", "action": "hang"})"}, 800);
        Session s(host.server.get());
        Ptr<TAVI::IData> rate = s.data("Rate");
        TAVI::Status st;
        EXPECT_THROW(rate->getCardinality(st), VORI::TimeOutException);
        EXPECT_THROW(s.remote->heartbeat(), VORI::TimeOutException);
        s.closed = true;
    }
    ChildHost host({"--fault", R"({"on": "heartbeat", "match": {"name": ""}, "action": "crash"})"});
    Session s(host.server.get());
    EXPECT_TRUE(s.data("Rate"));
    EXPECT_THROW(s.remote->heartbeat(), VORI::Exception);
    s.closed = true;
    const int status = host.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 70) << status;
}

} // namespace
} // namespace hosttest
