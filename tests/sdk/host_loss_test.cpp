// A host that dies or stops at a chosen moment, seen through the public
// interface: every wait notices a lost connection at once, reports it as a
// communication failure, and every later call does the same; a stopped host
// does not stretch a procedure's time-out.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "SessionTestSupport.h"

using namespace sdktest;

namespace {

using Clock = std::chrono::steady_clock;
using Texts = std::vector<std::string>;

// The tests put the code and the reporting object's name in front of this, as in "7 Session: " or
// "7 Crash: ", so it holds just the part those messages share.
const char* const lost = "The connection to the host was lost.";

// Long enough that a wait which misses the loss is plain to see.
constexpr int timeoutSeconds = 20;
// What "at once" may take on a loaded machine (sanitizers included).
constexpr int64_t noticeBoundMs = 2000;

// Reads the steady clock, which a change of the wall clock does not move. The cast cuts off
// fractions: 1999.9 ms gives 1999 and still passes a bound of 2000.
int64_t millisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Sends a signal to a process after a delay, on its own thread; joined by
// the destructor.
class SignalLater {
public:
    // The delay counts from construction, so the object has to be created right before the call it
    // is meant to interrupt. The lambda copies the three arguments, since they are gone once the
    // constructor returns.
    SignalLater(int pid, int signal, int afterMs)
        : thread_([=] {
              std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
              ::kill(pid, signal);
          })
    {}
    // Blocks until the signal has been sent, even if the call under test returned early. The
    // signal therefore goes out before the test moves on to TearDown(), and the thread is no
    // longer joinable when std::thread is destroyed, which would otherwise end the program.
    ~SignalLater() { thread_.join(); }

private:
    std::thread thread_;
};

// What one public call reported: the messages handed to the callback, and
// how long it took. A runtime type escaping the interface fails the test.
struct Outcome {
    // One flat list in the order of delivery, whichever callback invocation brought each message.
    Texts messages;
    int64_t ms = 0;
};

// Holds one session with its own host process. A test calls open() with a project and the host's
// options, does its work through call(), which turns messages and elapsed time into an Outcome,
// and leaves the closing to TearDown(). A test that needs several hosts runs open() and TearDown()
// once per case.
class HostLoss : public testing::Test {
protected:
    void open(const std::string& project, const std::string& hostOptions,
              const std::string& communication = "{}")
    {
        // Set before openSession() runs; the 1 replaces a value already in the environment.
        setenv("KELVO_SDK_HOME", sdkHome().c_str(), 1);
        // On a second open() this destroys the previous configuration, so the session that was
        // given the raw pointer must have been closed by then.
        config = makeConfig(hostOptions);
        config->setTimeout(timeoutSeconds);
        config->setCommunicationConfig(communication.c_str());
        // The tests need members of the concrete class, such as getChildProcess(),
        // getActiveFlushCount() and isRemoteDropped(). The cast yields null both for a failed
        // opening and for another type, and the assertion below catches either.
        session = dynamic_cast<tavi4cxx::Session*>(
            kelvo::openSession(engineHome().c_str(), project.c_str(), config.get()));
        ASSERT_NE(session, nullptr);
        ASSERT_NE(session->getChildProcess(), nullptr);
        pid = session->getChildProcess()->getPid();
        // Installed only now, so the recorder holds nothing from the opening itself.
        session->setCallBack(&callback);
    }
    // Run by the framework after each test, and by hand at the end of each case in the looping
    // tests. Those set session and pid back afterwards, so that the framework's own run finds
    // nothing to do and does not close the session twice.
    void TearDown() override
    {
        // The guard matters: kill() with pid 0 would signal the whole process group of the test.
        // The result is ignored, because in most tests the host is already dead.
        if (pid > 0)
            ::kill(pid, SIGCONT); // a stopped host can be stopped for good
        if (session) {
            // A test may have removed the callback, after which errors are thrown. With the
            // recorder back in place, close() reports to it instead of throwing out of TearDown().
            session->setCallBack(&callback);
            session->close();
        }
    }

    // Runs the body with an empty recorder, so the outcome holds just what this body caused.
    // Anything thrown becomes a test failure, but the outcome is still returned and the test goes
    // on to its own checks.
    Outcome call(const std::function<void()>& body)
    {
        callback.calls.clear();
        const auto start = Clock::now();
        try {
            body();
        } catch (const kelvo::Exception& e) {
            ADD_FAILURE() << "a public exception past the application's callback: " << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "a runtime type reached the application: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "an unknown exception reached the application";
        }
        Outcome out;
        // Taken before the messages are collected, so that work does not count towards the
        // measured time.
        out.ms = millisSince(start);
        for (const auto& list : callback.calls)
            for (const std::string& text : texts(list))
                out.messages.push_back(text);
        // Leaves the recorder empty for tests that look at callback.calls directly afterwards.
        callback.calls.clear();
        return out;
    }

    // The calls after a loss: each reports code 7 at once.
    void expectLaterCallsReportTheLoss(kelvo::ISetData* set)
    {
        // The same set name is asked for in the projects "labels", "multidim" and "session", and
        // in each the expected answer is the loss, with a null set.
        Outcome opened = call([&] { EXPECT_EQ(session->openSet("Colours"), nullptr); });
        EXPECT_EQ(opened.messages, (Texts{"7 Session: " + std::string(lost)}));
        EXPECT_LT(opened.ms, noticeBoundMs);
        // Callers without a set to write to pass null and skip this part.
        if (set) {
            Outcome written = call([&] {
                set->remove("Berlin");
                session->updateData(timeoutSeconds);
            });
            // Both remove() and updateData() may report here, so the first message is checked for
            // its code and its text, not for the name between them or for the number of messages.
            ASSERT_FALSE(written.messages.empty());
            EXPECT_EQ(written.messages.front().substr(0, 2), "7 ") << written.messages.front();
            EXPECT_NE(written.messages.front().find(lost), std::string::npos) << written.messages.front();
            EXPECT_LT(written.ms, noticeBoundMs);
        }
        Outcome updated = call([&] { session->updateData(timeoutSeconds); });
        EXPECT_EQ(updated.messages, (Texts{"7 Session: " + std::string(lost)}));
        EXPECT_LT(updated.ms, noticeBoundMs);
        // Captured by reference, so that the returned pointer can be checked after call() has
        // collected the messages.
        kelvo::IProcedure* procedure = nullptr;
        Outcome opening = call([&] { procedure = session->openProcedure("Grow"); });
        EXPECT_EQ(procedure, nullptr);
        EXPECT_EQ(opening.messages, (Texts{"7 Session: " + std::string(lost)}));
    }

    // Kept by the fixture because openSession() receives only a raw pointer, and because one test
    // changes the time-out after opening.
    std::unique_ptr<kelvo::IConfig> config;
    // Not deleted here: the session is ended through close() in TearDown(). Null means there is
    // nothing to close.
    tavi4cxx::Session* session = nullptr;
    // Process number of the host; 0 means none, and TearDown() then sends no signal.
    int pid = 0;
    RecordingCallBack callback;
};

} // namespace

TEST_F(HostLoss, AHostThatDiesDuringASetFlushIsNoticedAtOnce)
{
    // The host receives the flush and dies before it acknowledges it.
    struct Case {
        const char* what;
        std::function<void(kelvo::ISetData*)> write;
    };
    // One case per kind of buffered change, each with a host of its own, since the host does not
    // survive the flush.
    const Case cases[] = {
        {"insert", [](kelvo::ISetData* capitals) { capitals->add("Amsterdam"); }},
        {"delete", [](kelvo::ISetData* capitals) { capitals->remove("Rome"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open("labels", R"(--fault {"on":"flushComplete","action":"crash"})");
        kelvo::ISetData* capitals = session->openSet("Capitals");
        ASSERT_NE(capitals, nullptr);
        // Done outside call(), so the time and the messages checked below belong to updateData()
        // alone.
        c.write(capitals);
        const Outcome flushed = call([&] { session->updateData(timeoutSeconds); });
        EXPECT_EQ(flushed.messages, (Texts{"7 Session: " + std::string(lost)}));
        // A wait that missed the loss would run for the full 20 s, ten times this bound of 2000
        // ms.
        EXPECT_LT(flushed.ms, noticeBoundMs);
        RecordProperty(std::string("noticeMs.") + c.what, std::to_string(flushed.ms));
        // Nothing stays counted: the next update does not wait for the lost flush.
        EXPECT_EQ(session->getActiveFlushCount(), 0);
        expectLaterCallsReportTheLoss(capitals);
        // The next case needs a new host, so this one is closed by hand. Clearing session and pid
        // keeps a failing open() in the next case from leaving old values for the framework's
        // TearDown().
        TearDown();
        session = nullptr;
        pid = 0;
    }
}

TEST_F(HostLoss, AHostThatDiesDuringAMultiDimensionalFlushIsNoticedAtOnce)
{
    open("multidim", R"(--fault {"on":"flushComplete","action":"crash"})");
    kelvo::IMultiDimData* price = session->openMultiDim("Price");
    ASSERT_NE(price, nullptr) << ::testing::PrintToString(callback.calls);
    // The tuple (2, 20): kind 0 makes an entry carry its label as an integer in value.intLabel.
    kelvo::Tuple tuple;
    tuple.dimension = 2;
    tuple.entries[0].kind = 0;
    tuple.entries[0].value.intLabel = 2;
    tuple.entries[1].kind = 0;
    tuple.entries[1].value.intLabel = 20;
    price->setValue(tuple, 3.5);
    const Outcome flushed = call([&] { session->updateData(timeoutSeconds); });
    ASSERT_FALSE(flushed.messages.empty());
    EXPECT_EQ(flushed.messages.front(), "7 Session: " + std::string(lost));
    EXPECT_LT(flushed.ms, noticeBoundMs);
    RecordProperty("noticeMs", std::to_string(flushed.ms));
    EXPECT_EQ(session->getActiveFlushCount(), 0);
    // The identifier's own wait for its flushes ends at once too.
    const Outcome synced = call([&] { price->sync(); });
    // Only the duration is checked; whether sync() reports something is left open.
    EXPECT_LT(synced.ms, noticeBoundMs);
    expectLaterCallsReportTheLoss(nullptr);
}

TEST_F(HostLoss, AHostKilledWhileTheLibraryWaitsForDataIsNoticedAtOnce)
{
    // The host holds back its answer, and is killed while the library waits.
    struct Case {
        const char* what;
        const char* fault;
        std::function<void()> read;
    };
    const auto readLabels = [this] {
        kelvo::ISetData* cities = session->openSet("Cities");
        if (cities) {
            // "Berlin" is in this set, as the last test of this file shows with a live host. The
            // false here is therefore the answer of a wait that failed, not of a lookup.
            EXPECT_FALSE(cities->contains("Berlin"));
        }
    };
    const auto readElements = [this] {
        kelvo::ISetData* capitals = session->openSet("Capitals");
        if (capitals) {
            EXPECT_FALSE(capitals->contains("Berlin"));
        }
    };
    // An iterator waits for the same answers before its first element.
    const auto iterate = [this](const char* name) {
        // Copies the name pointer, which refers to a string literal, so the returned function
        // stays usable after the outer lambda has ended.
        return [this, name] {
            kelvo::ISetData* set = session->openSet(name);
            kelvo::ISetIterator* it = set ? set->createIterator() : nullptr;
            if (it) {
                // Ends only when next() returns false, so the loss has to make it do so; an
                // iterator that kept returning true would hang the test.
                while (it->next()) {}
                it->close();
            }
        };
    };
    // Holds back answers with element names of whatever set, while the second fault matches on the
    // name and so drops data of "Capitals" only.
    const char* const dropLabels = R"({"on":"onElementNames","action":"drop"})";
    const char* const dropCapitals = R"({"on":"onData","match":{"name":"Capitals"},"action":"drop"})";
    const Case cases[] = {
        {"labels", dropLabels, readLabels},
        {"set data", dropCapitals, readElements},
        {"iterator of labels", dropLabels, iterate("Cities")},
        {"iterator of set data", dropCapitals, iterate("Capitals")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open("labels", std::string("--fault ") + c.fault);
        constexpr int killAfterMs = 500;
        Outcome read;
        {
            // The inner scope joins the killer before the checks start, so the signal cannot
            // arrive during a later step or after TearDown().
            SignalLater killer(pid, SIGKILL, killAfterMs);
            read = call(c.read);
        }
        ASSERT_FALSE(read.messages.empty());
        EXPECT_EQ(read.messages.front().substr(0, 2), "7 ") << read.messages.front();
        EXPECT_NE(read.messages.front().find(lost), std::string::npos) << read.messages.front();
        // 500 ms until the kill plus 2000 ms to notice it: the read has to be back within 2500 ms
        // of its start.
        EXPECT_LT(read.ms, killAfterMs + noticeBoundMs);
        RecordProperty(std::string("noticeMs.") + c.what, std::to_string(read.ms - killAfterMs));
        expectLaterCallsReportTheLoss(nullptr);
        TearDown();
        session = nullptr;
        pid = 0;
    }
}

TEST_F(HostLoss, AHostKilledWhileABlockIteratorWaitsIsNoticedAtOnce)
{
    // The host holds back every block, and is killed while next() waits.
    open("multidim", R"(--fault {"on":"onDoubleData","action":"drop"})");
    kelvo::IMultiDimData* price = session->openMultiDim("Price");
    ASSERT_NE(price, nullptr) << ::testing::PrintToString(callback.calls);
    kelvo::IIterator* it = price->createIterator(4);
    ASSERT_NE(it, nullptr) << ::testing::PrintToString(callback.calls);
    // Creating the iterator must be quiet, so that the loss is first met in next().
    ASSERT_TRUE(callback.calls.empty()) << ::testing::PrintToString(callback.calls);
    constexpr int killAfterMs = 500;
    Outcome read;
    {
        SignalLater killer(pid, SIGKILL, killAfterMs);
        read = call([&] { EXPECT_FALSE(it->next()); });
    }
    EXPECT_EQ(read.messages, (Texts{"7 Price: " + std::string(lost)}));
    // Together the bounds place the return after the kill: next() was really waiting, and did not
    // fail early for another reason.
    EXPECT_GE(read.ms, killAfterMs);
    EXPECT_LT(read.ms, killAfterMs + noticeBoundMs);
    RecordProperty("noticeMs", std::to_string(read.ms - killAfterMs));
    expectLaterCallsReportTheLoss(nullptr);
    // An iterator is closed by its user even when the host is gone, and before TearDown() closes
    // the session.
    it->close();
}

TEST_F(HostLoss, AHostThatDiesDuringAProcedureRunIsNoticedAtOnce)
{
    // Heartbeats far apart: only the loss itself can end the wait early.
    open("session", "", R"({"heartbeatInterval": 4000})");
    kelvo::IProcedure* crash = session->openProcedure("Crash"); // dies after 200 ms
    ASSERT_NE(crash, nullptr);
    std::vector<kelvo::IData*> none;
    int result = 0;
    // run() takes milliseconds while updateData() takes seconds, hence 20 * 1000 = 20000.
    const Outcome run = call([&] { result = crash->run(none, timeoutSeconds * 1000); });
    EXPECT_EQ(result, 1);
    // The run that was under way reports under the procedure's name. The second run below starts
    // with the connection already gone and reports under the session's name.
    EXPECT_EQ(run.messages, (Texts{"7 Crash: " + std::string(lost)}));
    EXPECT_LT(run.ms, 200 + noticeBoundMs);
    RecordProperty("noticeMs", std::to_string(run.ms - 200));
    const Outcome again = call([&] { result = crash->run(none, timeoutSeconds * 1000); });
    EXPECT_EQ(again.messages, (Texts{"7 Session: " + std::string(lost)}));
    EXPECT_LT(again.ms, noticeBoundMs);
    expectLaterCallsReportTheLoss(nullptr);
    crash->close();
}

TEST_F(HostLoss, TheDefaultCallbackReportsTheLossAsACommunicationException)
{
    open("labels", R"(--fault {"on":"flushComplete","action":"crash"})");
    kelvo::ISetData* capitals = session->openSet("Capitals");
    ASSERT_NE(capitals, nullptr);
    capitals->add("Amsterdam");
    // Without a callback of the application, errors come out of updateData() as exceptions. The
    // body therefore does not go through call(), which counts an exception as a failure.
    session->setCallBack(nullptr);
    // The first round loses the host during the flush, the second starts without one; both must
    // throw the same type, code and text.
    for (int i = 0; i < 2; ++i) {
        try {
            session->updateData(timeoutSeconds);
            ADD_FAILURE() << "no exception";
        } catch (const kelvo::CommunicationException& e) {
            // The code comes from which() here; the text has no leading "7 " as the recorded
            // messages do.
            EXPECT_EQ(e.which(), 7);
            EXPECT_EQ(std::string(e.what()), "Session: " + std::string(lost));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a communication exception: " << e.what();
        }
    }
}

TEST_F(HostLoss, AStoppedHostDoesNotStretchAProceduresTimeOut)
{
    // Default heartbeats (every 1 s, 5 s to answer) and request time-out.
    open("session", "", "{}");
    // Replaces the 20 seconds that open() has set.
    config->setTimeout(10);
    kelvo::IProcedure* slow = session->openProcedure("Slow"); // 5 s at the host
    ASSERT_NE(slow, nullptr);
    constexpr int runTimeoutMs = 3000;
    std::vector<kelvo::IData*> none;
    Outcome run;
    {
        // SIGSTOP freezes the process without ending it, so the connection stays open and there is
        // no loss to notice: the run can end only by its own time-out.
        SignalLater stopper(pid, SIGSTOP, 300);
        run = call([&] { slow->run(none, runTimeoutMs); });
    }
    EXPECT_EQ(run.messages, (Texts{"7 Slow: Time out while waiting for procedure to finish."}));
    // The window is 2900 to 4500 ms. The upper end lies below the 5 s the procedure takes, so
    // waiting for its regular end would fail the test.
    EXPECT_GE(run.ms, runTimeoutMs - 100);
    EXPECT_LT(run.ms, runTimeoutMs + 1500);
    RecordProperty("runMs", std::to_string(run.ms));
    ::kill(pid, SIGCONT);
    slow->close();
}

// After the host was killed, every public call returns at once: with a
// communication message naming the loss, or with nothing to report when it
// needs no host; never with a runtime type.
TEST_F(HostLoss, EveryCallAfterAKilledHostReportsTheLossOrNothing)
{
    open("labels", "");
    kelvo::ISetData* cities = session->openSet("Cities");
    kelvo::ISetData* capitals = session->openSet("Capitals");
    kelvo::IScalarData* rate = session->openScalar("Rate");
    kelvo::IScalarData* capital = session->openScalar("Capital");
    kelvo::IProcedure* grow = session->openProcedure("Grow");
    // The objects are opened while the host lives; otherwise the calls below would have nothing to
    // be made on.
    ASSERT_TRUE(cities && capitals && rate && capital && grow) << ::testing::PrintToString(callback.calls);
    EXPECT_TRUE(cities->contains("Berlin"));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const auto killed = Clock::now();
    // kill() returns before the library has seen the loss. Polling until the session has noticed
    // makes the calls below start from a known state; the bound keeps a missed loss from looping
    // forever.
    while (!session->isRemoteDropped() && millisSince(killed) < noticeBoundMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(session->isRemoteDropped());
    RecordProperty("noticeMs", std::to_string(millisSince(killed)));

    std::vector<kelvo::IData*> none;
    // The bodies run in this order on one session. closeAllData stands near the end because the
    // sets and scalars opened above are not used after it.
    const struct {
        const char* what;
        std::function<void()> body;
    } calls[] = {
        {"contains", [&] { capitals->contains("Berlin"); }},
        {"getCardinality", [&] { capitals->getCardinality(); }},
        {"iterate",
         [&] {
             if (kelvo::ISetIterator* it = capitals->createIterator()) {
                 while (it->next()) {}
                 it->close();
             }
         }},
        {"add and update",
         [&] {
             cities->add("Madrid");
             session->updateData(timeoutSeconds);
         }},
        {"empty", [&] { capitals->empty(); }},
        {"scalar write", [&] { rate->setValue(2.5); }},
        {"scalar read", [&] { rate->asDouble(); }},
        {"element scalar read", [&] { capital->asElement(); }},
        {"openScalar", [&] { session->openScalar("Count"); }},
        {"openData", [&] { session->openData("Towns"); }},
        {"run", [&] { grow->run(none, 5000); }},
        {"getArgument", [&] { grow->getArgument(0); }},
        {"closeAllData", [&] { session->closeAllData(); }},
        {"updateData", [&] { session->updateData(timeoutSeconds); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        const Outcome out = call(c.body);
        EXPECT_LT(out.ms, noticeBoundMs);
        // An empty list passes. Otherwise messages with code 4 or 5 may precede the loss, and the
        // first one naming it must carry code 7 and ends the check: "4 ..." followed by "7
        // Session: ..." is accepted, a lone "9 ..." is not.
        for (const std::string& message : out.messages) {
            if (message.find(lost) != std::string::npos) {
                EXPECT_EQ(message.substr(0, 2), "7 ") << message;
                break;
            }
            // Checks of the call itself may come first (code 4 or 5).
            EXPECT_TRUE(message[0] == '4' || message[0] == '5') << message;
        }
    }
    grow->close();
}
