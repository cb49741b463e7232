// Faults of each action, armed on the command line or by a procedure step,
// and the trace file of what the host received and sent.
#include <nlohmann/json.hpp>

#include "host_support.h"

namespace hosttest {
namespace {

using Clock = std::chrono::steady_clock;

// Each test gets its own fixture and so its own host, which makes the one-use faults fresh every
// time. The eight faults are all armed in each test, so a new test has to pick request numbers,
// names and methods that stay clear of the ones it does not mean to hit. Members are built in
// declaration order: the directory has to exist before the trace path is made from it, and the
// path before the host is given it.
class HostFaults : public ::testing::Test {
protected:
    TempDir dir;
    std::string trace = dir.path("trace.jsonl");
    // Each "--fault" is followed by one JSON object. "match" narrows a fault to calls with those
    // values, "count" ends it after that many uses, and a fault without a count keeps firing.
    // Names match without regard to case: "grade" here catches the request for "Grade" below.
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

// The fault holds back the acknowledgement of request 1 for 400 ms. The change itself must not
// wait, and neither may request 2 or the cardinality call behind it.
TEST_F(HostFaults, DelayedAnswerDoesNotHoldUpLaterRequests)
{
    Session s(host.server.get());
    Ptr<DataCallBack> cb(new DataCallBack);
    Ptr<TAVI::IData> dist = s.initData("Dist", cb.get());
    // Taken before the first flush, so the time measured at the end covers the whole delay.
    const auto t0 = Clock::now();
    dist->flushDoubles(1, {AMSTERDAM, BERLIN}, {1.0});
    dist->flushDoubles(2, {AMSTERDAM, PARIS}, {2.0});
    TAVI::Status st;
    // Dist starts with two entries and the flushes add two new keys, so 2 + 2 = 4 even though
    // request 1 is not yet acknowledged.
    EXPECT_EQ(dist->getCardinality(st), 4); // both applied, answered at once
    // 300 ms lies well under the 400 ms delay, so a host that slept while serving the connection
    // would fail here.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(300));
    std::vector<Event> acks = cb->inbox.take(2);
    ASSERT_EQ(acks.size(), 2u);
    // The acknowledgements arrive in reverse of the sending order, since the second overtakes the
    // delayed first.
    EXPECT_EQ(acks[0].requestNr, 2);
    EXPECT_EQ(acks[1].requestNr, 1);
    // The bound is 10 ms short of the armed 400 ms to leave room for timer rounding.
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
    // One event is awaited for two requests, because the fault swallows the first answer and is
    // then used up.
    std::vector<Event> got = ecb->inbox.take(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].requestNr, 2);                    // the first answer was dropped
    // Cities has five labels numbered from 0, so Oslo takes 5 and Lima 6. Had the dropped request
    // been skipped, Lima would have been given 5.
    EXPECT_EQ(got[0].ints, (std::vector<int32_t>{6})); // the first request was carried out

    std::string name = "Grade";
    // Name and type are passed as variables because the call takes them by reference; the type can
    // come back changed, as the Title check below shows.
    int32_t type = 1;
    EXPECT_FALSE(Ptr<TAVI::IData>(s.remote->getData(name, type, st)));
    ASSERT_TRUE(failed(st));
    EXPECT_EQ(st.messages[0].code, 7);
    EXPECT_EQ(st.messages[0].message, "Injected.");
    // Set again before the second try, so that both calls ask for the same thing whatever the
    // failed one left behind.
    type = 1;
    EXPECT_TRUE(Ptr<TAVI::IData>(s.remote->getData(name, type, st))); // used once
    EXPECT_STATUS_OK(st);

    // Starts at a value other than 99, so the check passes only if the host's answer reached it.
    int32_t t = 0;
    s.data("Title", 1, &t);
    EXPECT_EQ(t, 99);

    Ptr<DataCallBack> cb(new DataCallBack);
    Ptr<TAVI::IData> dist = s.initData("Dist", cb.get());
    Ptr<IteratorCallBack> icb(new IteratorCallBack);
    int32_t blocksize = 10, version = 0;
    Ptr<TAVI::IIterator> it(dist->openIterator(icb.get(), blocksize, version, st));
    EXPECT_STATUS_OK(st);
    // The block size goes in as 10 and comes back as the fault's 0, while the call itself reports
    // success. A client cannot rely on the status to notice it.
    EXPECT_EQ(blocksize, 0);

    std::string proc = "Double";
    Ptr<TAVI::IProcedure> p(s.remote->getProcedure(proc, st));
    Ptr<ProcedureCallBack> pcb(new ProcedureCallBack);
    p->initProcedure(pcb.get(), st);
    p->run(4, {});
    got = pcb->inbox.take(1);
    ASSERT_EQ(got.size(), 1u);
    // With flags 0 the injected message travels beside the real result and does not replace it:
    // the 7 still arrives.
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
    // The openIterator fault of the fixture is active here too and reports block size 0 back, so
    // the loop below uses a fixed count and not this variable.
    int32_t blocksize = 1, version = 0;
    TAVI::Status st;
    Ptr<TAVI::IIterator> it(dist->openIterator(icb.get(), blocksize, version, st));
    // Sequence numbers start at 0, so three requests give blocks 0, 1 and 2, and the fault on
    // seqNr 1 has an unharmed neighbour on each side.
    for (int i = 0; i < 3; ++i)
        it->requestNextBlock(0);
    std::vector<Event> blocks = icb->inbox.take(3);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_STATUS_OK(blocks[0].status);
    ASSERT_TRUE(failed(blocks[1].status));
    EXPECT_EQ(blocks[1].status.messages[0].message, "Block.");
    EXPECT_EQ(blocks[1].seqNr, 1);
    // An error in one block does not end the iterator; the next block is delivered normally.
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
    // The procedure must have finished before the next call, since it is the run that arms the
    // fault. Without this wait the cardinality call could come too early and succeed.
    ASSERT_EQ(pcb->inbox.take(1).size(), 1u);
    Ptr<TAVI::IData> rate = s.data("Rate");
    rate->getCardinality(st);
    ASSERT_TRUE(failed(st));
    EXPECT_EQ(st.messages[0].message, "Armed.");
    // The same call succeeds the second time, so the armed fault was good for one use. The status
    // variable is reused, which also shows that a call overwrites an earlier failure.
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
        // The inner scope ends the session before the trace is read, so that its close call is
        // among the lines. The host is still running at that point, so lines have to reach the
        // file as they happen.
        Session s(host.server.get());
        Ptr<DataCallBack> cb(new DataCallBack);
        Ptr<TAVI::IData> capitals = s.initSet("Capitals", cb.get());
        capitals->getSetData(8); // answer dropped
        capitals->flushInserts(5, {AMSTERDAM}, false);
        // The acknowledgement of request 5 is the single event: request 8 was sent earlier, and
        // had its answer not been dropped it would have been counted here first.
        ASSERT_EQ(cb->inbox.take(1).size(), 1u);
    }
    std::vector<nlohmann::json> lines;
    for (const std::string& l : readLines(trace)) {
        // With exceptions turned off, a malformed line gives a discarded value, and the assertion
        // can then print the offending text.
        nlohmann::json j = nlohmann::json::parse(l, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << l;
        EXPECT_TRUE(j.contains("time"));
        lines.push_back(j);
    }
    // Looks for one line with this kind, object and method whose fields include those in "with".
    // Extra fields on the line are ignored, so new trace fields do not break the checks.
    auto has = [&](const char* kind, const char* object, const char* method, const nlohmann::json& with) {
        for (const auto& j : lines) {
            // Reading a const json with brackets needs the key to be present, so each trace line
            // has to carry these three. The optional fields go through value(), where a missing
            // key becomes null and fails the comparison.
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
    // A dropped callback is still traced, marked as such, which lets a reader tell it from one
    // that was never produced.
    EXPECT_TRUE(has("callback", "DataCallBack", "onData", {{"requestNr", 8}, {"dropped", true}}));
    EXPECT_TRUE(has("call", "Data", "flushInserts", {{"requestNr", 5}, {"elements", {AMSTERDAM}}}));
    EXPECT_TRUE(has("callback", "DataCallBack", "flushComplete", {{"name", "Capitals"}, {"requestNr", 5}}));
    // The empty braces ask for no fields, so the inner loop does not run and the three names alone
    // decide.
    EXPECT_TRUE(has("call", "Session", "close", {}));
}

// ---- malformed answers ----

constexpr int32_t SHIFT = 1 << 20; // how far a corrupt sequence or request number moves
// The literal is larger than an int32_t can hold, so the cast keeps its 32 bits and yields a
// negative number. Views opened below with it in both positions count the same two entries as Dist
// itself.
constexpr int32_t FREE = static_cast<int32_t>(0xBAC4E102u);

// What a case asks of a host armed with its fault, through the callbacks it hands in.
struct Callbacks {
    // Owned by the test loop and not by the case, so the events can be inspected after the
    // helper's own objects are gone.
    Ptr<DataCallBack> data{new DataCallBack};
    Ptr<IteratorCallBack> iterator{new IteratorCallBack};
    Ptr<ElementSpaceCallBack> space{new ElementSpaceCallBack};
};

// Opens an iterator on Dist and collects the answers to n block requests. A block size of 10 holds
// both entries of Dist, so the first block has all the data and a second is still answered. The
// result can be shorter than n if answers fail to arrive, so callers check the size or use at(),
// which throws.
std::vector<Event> firstBlocks(Session& s, Callbacks& cb, std::size_t n = 1)
{
    Ptr<TAVI::IData> dist = s.initData("Dist", cb.data.get());
    int32_t blocksize = 10, version = 0;
    TAVI::Status st;
    Ptr<TAVI::IIterator> it(dist->openIterator(cb.iterator.get(), blocksize, version, st));
    EXPECT_STATUS_OK(st);
    for (std::size_t i = 0; i < n; ++i)
        it->requestNextBlock(3);
    return cb.iterator->inbox.take(n);
}

TEST(HostCorruptAnswers, EachKindSendsTheAnswerMalformedInItsOneWay)
{
    const struct {
        const char* fault;
        // Returns void because the ASSERT macros leave by a plain return. A failed assertion
        // therefore ends its own case and the loop goes on with the next.
        std::function<void(Session&, Callbacks&)> check;
    } cases[] = {
        {R"({"on": "onElementNames", "action": "corrupt", "kind": "overrun", "count": 1})",
         [](Session& s, Callbacks& cb) {
             TAVI::Status st;
             Ptr<TAVI::IElementSpace> space(s.remote->getElementSpace("Cities", cb.space.get(), st));
             space->getLabels(5);
             std::vector<Event> chunks = cb.space->inbox.take(3); // "--chunk 2" over 5 labels
             ASSERT_EQ(chunks.size(), 3u);
             EXPECT_EQ(chunks[0].total, 5);
             // Offset plus length gives the end of the chunk. Two labels placed at offset 4, for
             // example, would end at 6 where the announced total is 5.
             EXPECT_EQ(chunks[0].offset + static_cast<int32_t>(chunks[0].strings.size()), 6) << "one past";
             EXPECT_EQ(chunks[1].offset, 2) << "only the first chunk";
         }},
        {R"({"on": "newElementNumbers", "action": "corrupt", "kind": "count"})",
         [](Session& s, Callbacks& cb) {
             TAVI::Status st;
             Ptr<TAVI::IElementSpace> space(s.remote->getElementSpace("Cities", cb.space.get(), st));
             space->sendNewLabels(6, {"Oslo"});
             Event e = cb.space->inbox.take(1).at(0);
             EXPECT_EQ(e.ints.size(), 2u) << "one number too many for one label";
             // The first number is still the right one for a sixth label; the surplus follows it.
             EXPECT_EQ(e.ints.at(0), 5);
         }},
        {R"({"on": "onDoubleData", "action": "corrupt", "kind": "count"})",
         [](Session& s, Callbacks& cb) {
             Event e = firstBlocks(s, cb).at(0);
             ASSERT_EQ(e.doubles.size(), 2u);
             // Dist has two dimensions, so two values need 2 x 2 = 4 element numbers. Six make
             // three tuples.
             EXPECT_EQ(e.ints.size(), 6u) << "a third tuple for two values";
         }},
        {R"({"on": "getSetData", "action": "corrupt", "kind": "order"})", // the request's answers
         [](Session& s, Callbacks& cb) {
             Ptr<TAVI::IData> capitals = s.initSet("Capitals", cb.data.get());
             capitals->getSetData(7);
             std::vector<Event> chunks = cb.data->inbox.take(2); // "--chunk 2" over 3 elements
             ASSERT_EQ(chunks.size(), 2u);
             EXPECT_EQ(chunks[0].ints, (std::vector<int32_t>{PARIS, BERLIN}));
             // The three elements split into chunks of two and one. A pair can be swapped, but a
             // single element has nothing to swap with, so it is repeated, which breaks a strictly
             // rising order as well.
             EXPECT_EQ(chunks[1].ints, (std::vector<int32_t>{ROME, ROME}));
         }},
        {R"({"on": "onDoubleData", "action": "corrupt", "kind": "seq", "count": 1})",
         [](Session& s, Callbacks& cb) {
             std::vector<Event> blocks = firstBlocks(s, cb, 2);
             ASSERT_EQ(blocks.size(), 2u);
             // The first block would carry 0, so the shifted number is SHIFT itself. The count of
             // 1 leaves the second block at its true 1.
             EXPECT_EQ(blocks[0].seqNr, SHIFT);
             EXPECT_EQ(blocks[1].seqNr, 1);
         }},
        {R"({"on": "flushComplete", "action": "corrupt", "kind": "generation"})",
         [](Session& s, Callbacks& cb) {
             Ptr<TAVI::IData> dist = s.initData("Dist", cb.data.get());
             dist->flushDoubles(9, {ROME, ROME}, {1.0});
             Event e = cb.data->inbox.take(1).at(0);
             // 9 becomes 1048585, a request the client never made, while the status stays good.
             EXPECT_EQ(e.requestNr, 9 + SHIFT);
             EXPECT_STATUS_OK(e.status);
         }},
        {R"({"on": "onDoubleData", "action": "corrupt", "kind": "kind"})",
         [](Session& s, Callbacks& cb) {
             Event e = firstBlocks(s, cb).at(0);
             EXPECT_EQ(e.method, "onIntData") << "double data in an int block";
             EXPECT_EQ(e.intValues, (std::vector<int32_t>{1054, 1420}));
             // The element numbers are left intact; the values alone come in the wrong type.
             EXPECT_EQ(e.ints, (std::vector<int32_t>{BERLIN, PARIS, PARIS, ROME}));
         }},
        {R"({"on": "openIterator", "action": "corrupt", "kind": "zero"})",
         [](Session& s, Callbacks& cb) {
             Ptr<TAVI::IData> dist = s.initData("Dist", cb.data.get());
             int32_t blocksize = 10, version = 0;
             TAVI::Status st;
             Ptr<TAVI::IIterator> it(dist->openIterator(cb.iterator.get(), blocksize, version, st));
             EXPECT_STATUS_OK(st);
             EXPECT_TRUE(it);
             EXPECT_EQ(blocksize, 0);
         }},
        {R"({"on": "getCardinality", "action": "corrupt", "kind": "zero", "value": -1})",
         [](Session& s, Callbacks&) {
             TAVI::Status st;
             // "zero" answers 0 unless a value is given, and here the given -1 is a size no data
             // can have.
             EXPECT_EQ(s.data("Dist")->getCardinality(st), -1);
             EXPECT_STATUS_OK(st);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // A new host for each case keeps added labels, flushed values and used-up counts from
        // reaching the next one.
        ChildHost host({"--chunk", "2", "--fault", c.fault});
        Session s(host.server.get());
        Callbacks cb;
        c.check(s, cb);
    }
}

TEST(HostCorruptAnswers, AViewNumberSinglesOutOneViewsServant)
{
    // Line breaks inside the raw strings are plain white space to the JSON parser. The lower-case
    // name again matches Dist.
    ChildHost host({"--fault", R"({"on": "getCardinality", "match": {"name": "dist", "view": 2},
                                   "action": "corrupt", "kind": "zero"})",
                    "--fault", R"({"on": "flushComplete", "match": {"view": 2},
                                   "action": "corrupt", "kind": "generation"})"});
    Session s(host.server.get());
    Ptr<DataCallBack> cb(new DataCallBack);
    Ptr<TAVI::IData> dist = s.initData("Dist", cb.get());
    TAVI::Filter f;
    f.domains = {"", ""};
    // One entry for each of the two dimensions of Dist.
    f.elements = {FREE, FREE};
    TAVI::Status st;
    std::vector<Ptr<TAVI::IData>> views;
    for (int i = 0; i < 3; ++i) {
        // Views are numbered from 1 in the order they are opened, so views[1] is the one the
        // faults call view 2. Opening another view earlier in this session would move the target.
        views.emplace_back(dist->openDataView(f, cb.get(), st));
        EXPECT_STATUS_OK(st);
    }
    // Counted before the flushes below, which write to a key that Dist does not hold yet.
    EXPECT_EQ(dist->getCardinality(st), 2);
    EXPECT_EQ(views[0]->getCardinality(st), 2);
    EXPECT_EQ(views[1]->getCardinality(st), 0) << "the second view";
    EXPECT_EQ(views[2]->getCardinality(st), 2);
    views[0]->flushDoubles(11, {ROME, ROME}, {1.0});
    views[1]->flushDoubles(12, {ROME, ROME}, {2.0});
    // The views share one callback, so the request number is what tells their answers apart.
    std::vector<Event> acks = cb->inbox.take(2);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].requestNr, 11);
    EXPECT_EQ(acks[1].requestNr, 12 + SHIFT);
}

TEST(HostFaultActions, HangAndCrash)
{
    {
        ChildHost host({"--fault", R"({"on": "getCardinality", "action": "hang"})"}, 800);
        Session s(host.server.get());
        Ptr<TAVI::IData> rate = s.data("Rate");
        TAVI::Status st;
        EXPECT_THROW(rate->getCardinality(st), VORI::TimeOutException);
        // The hang is armed for getCardinality, yet the heartbeat times out too: the host answers
        // nothing further.
        EXPECT_THROW(s.remote->heartbeat(), VORI::TimeOutException);
        // Marks the session as closed, since this host can no longer answer a close.
        s.closed = true;
    }
    ChildHost host({"--fault", R"({"on": "heartbeat", "match": {"name": ""}, "action": "crash"})"});
    Session s(host.server.get());
    // Shows that the host was serving before the heartbeat triggers the crash.
    EXPECT_TRUE(s.data("Rate"));
    EXPECT_THROW(s.remote->heartbeat(), VORI::Exception);
    s.closed = true;
    const int status = host.stop();
    // The crash is an exit with code 70 and not death by a signal. WEXITSTATUS has a meaning only
    // when WIFEXITED holds, hence the order.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 70) << status;
}

} // namespace
} // namespace hosttest
