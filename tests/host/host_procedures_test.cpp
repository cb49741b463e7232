// Procedure runs on the host's worker: results, failing steps, cancel,
// heartbeats answered meanwhile, and the steps that end or stop the host.
#include "host_support.h"

namespace hosttest {
namespace {

// Fetches one procedure of a session and initialises it with a callback of its own, so the events
// of two procedures in one test land in separate inboxes. arguments holds the count initProcedure
// returned and stays -1 when the procedure was not found.
struct Proc {
    Ptr<TAVI::IProcedure> remote;
    Ptr<ProcedureCallBack> cb{new ProcedureCallBack};
    int32_t arguments = -1;

    Proc(Session& s, const std::string& name)
    {
        std::string n = name;
        TAVI::Status st;
        remote = s.remote->getProcedure(n, st);
        EXPECT_STATUS_OK(st);
        if (!remote)
            return;
        arguments = remote->initProcedure(cb.get(), st);
        EXPECT_STATUS_OK(st);
    }
    // Starts a run and waits up to ms for its answer. On a timeout the caller gets an event named
    // "nothing" with requestNr 0, so its own checks fail with a readable value.
    Event finish(int32_t runNr, const std::vector<std::string>& args = {}, int ms = 10000)
    {
        remote->run(runNr, args);
        std::vector<Event> got = cb->inbox.take(1, ms);
        return got.empty() ? Event("nothing") : got[0];
    }
};

class HostProcedures : public HostSuite {};

TEST_F(HostProcedures, RunsWithResultAndFailingStep)
{
    Session s(host().server.get());
    // In lower case here and "Double" in CancelDuringASleep: both find the procedure, whatever the
    // case of the name.
    Proc doubled(s, "double");
    EXPECT_EQ(doubled.arguments, 0);
    Event e = doubled.finish(17);
    EXPECT_EQ(e.method, "onProcedureFinished");
    EXPECT_EQ(e.requestNr, 17);
    EXPECT_EQ(e.result, 7);
    EXPECT_STATUS_OK(e.status);
    // Rate is 1.5 in a fresh session, so one doubling gives 3.0.
    EXPECT_DOUBLE_EQ(s.scalar("Rate").dval, 3.0);
    std::vector<TAVI::DataChange> changed;
    std::vector<std::string> spaces;
    TAVI::Status st;
    s.remote->getChanged(changed, spaces, st);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].DataName, "Rate");

    Proc broken(s, "Broken");
    e = broken.finish(18);
    EXPECT_EQ(e.requestNr, 18);
    ASSERT_TRUE(failed(e.status));
    EXPECT_EQ(e.status.messages[0].code, 5);
    EXPECT_EQ(e.status.messages[0].message, "Step failed on purpose.");
}

TEST_F(HostProcedures, ArgumentsAreCopiedInAndOut)
{
    Session s(host().server.get());
    Proc total(s, "Total");
    // Fatal if wrong, as the indices below build on it: with two arguments 0 is the first and 2 is
    // one past the end.
    ASSERT_EQ(total.arguments, 2);
    TAVI::Status st;
    int32_t type = 0;
    std::string name;
    Ptr<TAVI::IData> d(total.remote->getArgument(0, type, name, st));
    EXPECT_STATUS_OK(st);
    EXPECT_TRUE(d);
    EXPECT_EQ(type, 35);
    EXPECT_EQ(name, "Total::d");
    EXPECT_FALSE(Ptr<TAVI::IData>(total.remote->getArgument(2, type, name, st)));
    EXPECT_TRUE(failed(st));

    // Dist is passed for Total::d and the sum comes back through Rate: 1054.0 + 1420.5 = 2474.5.
    Event e = total.finish(1, {"Dist", "Rate"});
    EXPECT_STATUS_OK(e.status);
    EXPECT_DOUBLE_EQ(s.scalar("Rate").dval, 1054.0 + 1420.5);
    // Wrong actual arguments: an error answer, nothing copied.
    e = total.finish(2, {"Dist"});
    EXPECT_TRUE(failed(e.status));
    // The number of arguments is right this time, but Count holds an integer where Rate held a
    // double. Its value is still 3 afterwards.
    e = total.finish(3, {"Dist", "Count"});
    EXPECT_TRUE(failed(e.status));
    EXPECT_EQ(s.scalar("Count").ival, 3);
}

TEST_F(HostProcedures, CancelDuringASleep)
{
    Session s(host().server.get());
    Proc slow(s, "Long");
    slow.remote->run(5, {});
    // Gives the run time to reach its sleep before the cancel arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Taken after the head start, so the 2 s limit covers only the way from the cancel to its
    // callback.
    const auto t0 = std::chrono::steady_clock::now();
    slow.remote->cancelRun();
    std::vector<Event> got = slow.cb->inbox.take(1, 5000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "onProcedureCancelled");
    EXPECT_EQ(got[0].requestNr, 5);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // The next run is not affected.
    Proc doubled(s, "Double");
    EXPECT_EQ(doubled.finish(6).result, 7);
}

TEST_F(HostProcedures, TwoWayCallsAreAnsweredWhileAProcedureRuns)
{
    Session s(host().server.get());
    Proc slow(s, "Slow");
    slow.remote->run(9, {});
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        slow.remote->heartbeat();
        s.remote->heartbeat();
        EXPECT_DOUBLE_EQ(s.scalar("Rate").dval, 1.5);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    std::vector<Event> got = slow.cb->inbox.take(1, 10000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].requestNr, 9);
    EXPECT_EQ(got[0].result, 1);
}

TEST_F(HostProcedures, ShutdownStepCallsTheSessionCallback)
{
    Session s(host().server.get());
    Proc p(s, "Shutdown");
    // The run's answer comes to the procedure's inbox and the shutdown notice to the session's, so
    // each is awaited on its own.
    Event e = p.finish(3);
    EXPECT_EQ(e.result, 4);
    std::vector<Event> got = s.callback->inbox.take(1, 1000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "serverShutdown");
}

TEST(HostProcedureSteps, CrashEndsTheHostAtOnce)
{
    // A host of its own: the step ends the process and would take the suite's shared host with it.
    ChildHost host;
    Session s(host.server.get());
    Proc p(s, "Crash");
    p.remote->run(1, {});
    // Keeps the Session destructor from calling close on a host that is gone.
    s.closed = true;
    EXPECT_EQ(p.cb->inbox.wait(1, 500).size(), 0u);
    const int status = host.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 70) << status;
}

TEST(HostProcedureSteps, HangStopsAllAnswersHeartbeatsIncluded)
{
    // 800 ms in place of the default 10 s, because both calls below have to sit out the whole
    // timeout.
    ChildHost host({}, 800);
    Session s(host.server.get());
    Proc p(s, "Hang");
    p.remote->run(1, {});
    // Lets the step begin to hang before the first heartbeat is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_THROW(s.remote->heartbeat(), VORI::TimeOutException);
    EXPECT_THROW(host.server->getVersion(), VORI::TimeOutException);
    EXPECT_EQ(p.cb->inbox.size(), 0u);
    s.closed = true;
    host.stop(); // ends it: the host leaves once its channel closes
}

} // namespace
} // namespace hosttest
