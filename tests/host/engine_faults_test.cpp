/*
 * Tests the faults that can be armed to disturb the engine's answers, and the trace of its calls.
 * A fault begins as JSON text, is parsed and armed in a set, and is then matched against each call
 * by method, name, view, request and sequence number, using up its count as it goes. A session
 * asks the project's faults before those of the host. The trace test writes lines from several
 * threads and reads the file back as JSON.
 */
#include <thread>

#include <nlohmann/json.hpp>

#include "engine_support.h"
#include "kelvo3/Trace.h"

namespace kelvo3::test {
namespace {

// Parses a fault that has to be valid. A refusal is recorded as a test failure with the parser's
// message, and an empty fault is returned so the caller can carry on without touching a missing
// value.
Fault parsed(const std::string& text)
{
    std::string error;
    auto f = parseFaultText(text, error);
    EXPECT_TRUE(f) << text << ": " << error;
    return f.value_or(Fault{});
}

TEST(FaultsTest, ParsingReadsEveryActionAndItsFields)
{
    Fault d = parsed(
        R"({"on": "flushComplete", "match": {"name": "Dist", "request": 3}, "action": "delay", "ms": 250})");
    EXPECT_EQ(d.on, "flushComplete");
    EXPECT_EQ(d.name, "Dist");
    EXPECT_EQ(d.requestNr, 3);
    // A match field not given stays unset, which differs from 0: unset accepts any number.
    EXPECT_FALSE(d.seqNr);
    EXPECT_EQ(d.action, Fault::Action::Delay);
    EXPECT_EQ(d.ms, 250);
    // No count in the text reads as -1, a fault that is never used up.
    EXPECT_EQ(d.count, -1);
    Fault e =
        parsed(R"({"on": "getData", "action": "error", "code": 5, "message": "no", "flags": 3, "count": 2})");
    EXPECT_EQ(e.action, Fault::Action::Error);
    EXPECT_EQ(e.code, 5);
    EXPECT_EQ(e.message, "no");
    EXPECT_EQ(e.flags, 3);
    EXPECT_EQ(e.count, 2);
    EXPECT_EQ(parsed(R"({"on": "onDoubleData", "match": {"seq": 2}, "action": "drop"})").seqNr, 2);
    EXPECT_EQ(parsed(R"({"on": "openIterator", "action": "blocksize", "value": 9})").value, 9);
    EXPECT_EQ(parsed(R"({"on": "getData", "action": "typecode", "value": 22})").action,
              Fault::Action::TypeCode);
    EXPECT_EQ(parsed(R"({"on": "heartbeat", "action": "hang"})").action, Fault::Action::Hang);
    EXPECT_EQ(parsed(R"({"on": "getLabels", "action": "crash"})").action, Fault::Action::Crash);
    Fault c = parsed(R"({"on": "onIntData", "match": {"view": 2}, "action": "corrupt", "kind": "seq"})");
    EXPECT_EQ(c.action, Fault::Action::Corrupt);
    EXPECT_EQ(c.corruption, Fault::Corruption::Seq);
    EXPECT_EQ(c.view, 2);
    EXPECT_EQ(parsed(R"({"on": "getCardinality", "action": "corrupt", "kind": "zero", "value": -1})").value,
              -1);
    // A request's own name stands for its answers.
    EXPECT_EQ(parsed(R"({"on": "getSetData", "action": "corrupt", "kind": "order"})").corruption,
              Fault::Corruption::Order);
}

TEST(FaultsTest, BadFaultsAreRefusedWithThePathOfTheProblem)
{
    // Each case pairs a bad text with the part its error must contain, mostly the path of the
    // offending field. Checking that part as well keeps a text refused for some other reason from
    // passing.
    struct Case {
        const char* text;
        const char* path;
    } cases[] = {{"not json", "not valid JSON"},
                 {R"({"action": "drop"})", "/on"},
                 {R"({"on": "x", "action": "vanish"})", "/action"},
                 {R"({"on": "x", "action": "drop", "when": 1})", "/when"},
                 {R"({"on": "x", "action": "drop", "match": {"colour": 1}})", "/match/colour"},
                 {R"({"on": "x", "action": "drop", "match": {"request": "one"}})", "/match/request"},
                 {R"({"on": "x", "action": "delay", "ms": -1})", "/ms"},
                 {R"({"on": "x", "action": "blocksize"})", "/value"},
                 {R"({"on": "x", "action": "drop", "count": 0})", "/count"},
                 {R"({"on": "onData", "action": "corrupt"})", "/kind"},
                 {R"({"on": "onData", "action": "corrupt", "kind": "garble"})", "/kind"},
                 {R"({"on": "onData", "action": "corrupt", "kind": "seq"})", "/kind"}, // seq is for blocks
                 {R"({"on": "getCardinality", "action": "corrupt", "kind": "zero", "value": 3})", "/value"},
                 {R"({"on": "onData", "action": "drop", "kind": "order"})", "/kind"},
                 {R"({"on": "x", "action": "drop", "match": {"view": 0}})", "/match/view"}};
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parseFaultText(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.path), std::string::npos) << c.text << ": " << error;
    }
}

TEST(FaultsTest, MatchNarrowsByNameRequestAndSequenceAndCountsUses)
{
    FaultSet set;
    // The name is given in lower case on purpose: it has to match both Dist and DIST below.
    set.arm(parsed(
        R"({"on": "onDoubleData", "match": {"name": "dist", "seq": 1}, "action": "drop", "count": 2})"));
    set.arm(parsed(R"({"on": "flushComplete", "match": {"request": 4}, "action": "error"})"));
    set.arm(parsed(R"({"on": "getData", "action": "typecode", "value": 22, "count": 1})"));

    // A call that does not match costs nothing, so after these four misses both uses are still
    // there.
    EXPECT_FALSE(set.match("onDoubleData", "Dist", 0, 0)) << "other sequence number";
    EXPECT_FALSE(set.match("onDoubleData", "Pop", 0, 1)) << "other name";
    EXPECT_FALSE(set.match("onIntData", "Dist", 0, 1)) << "other method";
    EXPECT_FALSE(set.match("onDoubleData", "Dist", 0)) << "a call without a sequence number";
    EXPECT_TRUE(set.match("onDoubleData", "DIST", 0, 1));
    // The fault names no request, so request 5 matches as well as 0 did, and this is the second
    // and last use.
    EXPECT_TRUE(set.match("onDoubleData", "Dist", 5, 1));
    EXPECT_FALSE(set.match("onDoubleData", "Dist", 5, 1)) << "count 2 used up";
    set.arm(parsed(R"({"on": "getCardinality", "match": {"view": 2}, "action": "error", "count": 1})"));
    // A fault tied to a view passes over the identifier itself and other views; only view 2 takes
    // its single use.
    EXPECT_FALSE(set.match("getCardinality", "Dist")) << "the identifier itself";
    EXPECT_FALSE(set.match("getCardinality", "Dist", {}, {}, 1)) << "another view";
    EXPECT_TRUE(set.match("getCardinality", "Dist", {}, {}, 2));

    EXPECT_FALSE(set.match("flushComplete", "Dist", 3));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(set.match("flushComplete", "anything", 4)) << "no count: always";

    auto t = set.match("getData", "Rate");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->value, 22);
    EXPECT_FALSE(set.match("getData", "Rate"));
    // Faults that are used up leave the set. Four were armed, and only the one for flushComplete,
    // which has no count, remains.
    EXPECT_EQ(set.size(), 1u);
}

class SessionFaultsTest : public EngineTest {};

TEST_F(SessionFaultsTest, ProjectFaultsComeFirstThenTheHostsOwn)
{
    // The project has a fault for getLabels too, a delay of 50 ms. Arming a different action here
    // shows which of the two is chosen.
    hostFaults->arm(parsed(R"({"on": "getLabels", "action": "drop"})"));
    hostFaults->arm(parsed(R"({"on": "getData", "action": "error", "count": 1})"));
    open();
    auto first = session->matchFault("getLabels", "Cities", 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->action, Fault::Action::Delay) << "the project's fault";
    EXPECT_EQ(first->ms, 50);
    // The project has nothing for this call, so the host's fault answers, once, as its count is 1.
    auto host = session->matchFault("getData", "Rate");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->action, Fault::Action::Error);
    EXPECT_FALSE(session->matchFault("getData", "Rate"));
    EXPECT_FALSE(session->matchFault("heartbeat"));
}

TEST(TraceTest, EachCallIsOneJsonLineAlsoFromManyThreads)
{
    TempDir dir;
    const std::string path = dir.path() + "/trace.jsonl";
    {
        // The inner scope ends the writer's life before the file is read.
        TraceWriter trace(path);
        ASSERT_TRUE(trace.ok());
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&trace, t] {
                for (int i = 0; i < 100; ++i)
                    trace.write("call", "Data", "flushDoubles",
                                {{"requestNr", i}, {"thread", t}, {"name", "Dist"}, {"count", 3}});
            });
        }
        // The threads hold a reference to the writer, so they must finish before it goes out of
        // scope.
        for (auto& th : threads)
            th.join();
        // The byte ff cannot occur in valid UTF-8. The writer must still produce a line that
        // parses as JSON.
        trace.write("callback", "Data", "flushComplete",
                    {{"requestNr", 7}, {"name", std::string("bad\xff")}});
    }
    std::ifstream in(path);
    std::string line;
    int lines = 0;
    std::vector<int> perThread(4);
    while (std::getline(in, line)) {
        // With exceptions off, a broken line gives a discarded value, so the failure can show the
        // line itself.
        auto j = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << line;
        EXPECT_TRUE(j.contains("time"));
        EXPECT_EQ(j["object"], "Data");
        if (j["kind"] == "call")
            ++perThread.at(j["thread"].get<int>());
        else
            EXPECT_EQ(j["method"], "flushComplete");
        ++lines;
    }
    // Four threads with 100 calls each, and the one callback.
    EXPECT_EQ(lines, 401);
    EXPECT_EQ(perThread, (std::vector<int>{100, 100, 100, 100}));
    // Appends: a second writer keeps the lines.
    TraceWriter again(path);
    again.write("call", "Server", "getVersion");
    // The second writer is still alive here, so its line has to be in the file once write returns,
    // not only when the writer is destroyed.
    std::ifstream in2(path);
    int count = 0;
    while (std::getline(in2, line))
        ++count;
    EXPECT_EQ(count, 402);
}

} // namespace
} // namespace kelvo3::test
