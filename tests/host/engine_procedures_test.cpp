/*
 * Runs procedures through a session and checks what comes back: a result or a cancellation through
 * the run callbacks, and the changes the steps leave in the model. A run is started with a number
 * and a set of callbacks, and the test thread goes on while it works, which leaves room to cancel
 * it, start another or write data. Both callbacks feed one queue in Answers, guarded by a mutex,
 * and wait() takes answers out in order of arrival. An answer left unread therefore goes to the
 * next wait(), even one made for a different run.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine_support.h"

namespace kelvo3::test {
namespace {

using Clock = std::chrono::steady_clock;

// Collects the answers of runs; wait() gives the next one.
class Answers {
public:
    struct Answer {
        bool cancelled = false;
        int32_t requestNr = 0;
        int32_t result = 0;
        Status status;
    };
    // The callbacks hold a plain pointer to this object, so it must outlive the runs they are
    // given to.
    RunCallbacks callbacks()
    {
        RunCallbacks cb;
        cb.finished = [this](int32_t nr, int32_t result, const Status& s) { push({false, nr, result, s}); };
        // A cancellation carries no result or status, so those fields stay 0 and default; the flag
        // tells which callback was called.
        cb.cancelled = [this](int32_t nr) { push({true, nr, 0, {}}); };
        return cb;
    }
    std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before sleeping, so an answer that came before wait() was called
        // is found at once. The limit turns a lost answer into an empty optional instead of a test
        // that hangs.
        if (!cv_.wait_for(lock, limit, [this] { return !answers_.empty(); }))
            return std::nullopt;
        Answer a = answers_.front();
        answers_.erase(answers_.begin());
        return a;
    }

private:
    void push(Answer a)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.push_back(std::move(a));
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Answer> answers_;
};

class ProceduresTest : public EngineTest {
protected:
    ProcedurePtr procedure(const std::string& name)
    {
        std::string n = name;
        ProcedurePtr p;
        EXPECT_OK(session->getProcedure(n, p));
        return p;
    }
    // Takes the next answer in the queue without comparing its number, so earlier runs must have
    // been answered and read first. If nothing comes, the failure is recorded and a default answer
    // returned, which lets the caller's checks go on without touching an empty optional.
    Answers::Answer runToEnd(const std::string& name, std::vector<std::string> args = {}, int32_t nr = 1)
    {
        procedure(name)->run(nr, args, answers.callbacks());
        auto a = answers.wait();
        EXPECT_TRUE(a.has_value()) << name << " did not answer";
        return a.value_or(Answers::Answer{});
    }
    Answers answers;
};

// Run number 17 differs from the default of 1, and count starts at -1, so neither check can pass
// on a value that was merely left over.
TEST_F(ProceduresTest, ARunAnswersItsRunNumberAndResult)
{
    auto a = runToEnd("Answer", {}, 17);
    EXPECT_FALSE(a.cancelled);
    EXPECT_EQ(a.requestNr, 17);
    EXPECT_EQ(a.result, 42);
    EXPECT_TRUE(a.status.ok());
    EXPECT_TRUE(a.status.messages.empty());
    int32_t count = -1;
    EXPECT_OK(procedure("Answer")->initProcedure(count));
    EXPECT_EQ(count, 0);
}

// A failed run is not rolled back: what the earlier steps wrote stays in the model. The status
// holds exactly one message, so the run adds none of its own to it.
TEST_F(ProceduresTest, AFailingStepEndsTheRunWithItsMessageAndStopsTheSteps)
{
    auto a = runToEnd("Broken");
    EXPECT_FALSE(a.cancelled);
    EXPECT_EQ(a.status.flags, 1);
    ASSERT_EQ(a.status.messages.size(), 1u);
    EXPECT_EQ(a.status.messages[0], (std::pair<int, std::string>{9, "boom"}));
    EXPECT_EQ(value("Rate").dval, 5.0); // the step before the failure ran
    EXPECT_EQ(value("Level").ival, 7);  // the one after it did not
}

TEST_F(ProceduresTest, CancelStopsASleepAtOnce)
{
    auto slow = procedure("Slow");
    const auto start = Clock::now();
    slow->run(3, {}, answers.callbacks());
    // Gives the run time to get into its sleep, since the cancel is meant to interrupt a sleep in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    slow->cancelRun();
    auto a = answers.wait();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->cancelled);
    EXPECT_EQ(a->requestNr, 3);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500)) << "the 3 s sleep was not cut short";
    // A cancelled run must not report that it finished as well, so the queue has to stay empty for
    // a while longer.
    EXPECT_FALSE(answers.wait(std::chrono::milliseconds(100))) << "a second answer";
    // The next run is unaffected by the earlier cancel.
    auto b = runToEnd("Answer", {}, 4);
    EXPECT_FALSE(b.cancelled);
    EXPECT_EQ(b.result, 42);
}

TEST_F(ProceduresTest, IgnoreCancelLetsTheSleepEndAndStopsAtTheNextStep)
{
    auto p = procedure("Stubborn");
    const auto start = Clock::now();
    p->run(5, {}, answers.callbacks());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p->cancelRun();
    auto a = answers.wait();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->cancelled);
    // A sleep cut short by the cancel would answer after about 50 ms. Taking at least 290 ms shows
    // that it ran its time and that the cancel was remembered until the next step.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(290));
    EXPECT_EQ(value("Rate").dval, 1.5) << "the step after the sleep ran";
}

// A cancel belongs to the procedure it is called on, not to whichever run is active: the run still
// finishes with its own result, 2.
TEST_F(ProceduresTest, CancelOfAnotherProcedureDoesNothing)
{
    auto slow = procedure("Stubborn");
    slow->run(1, {}, answers.callbacks());
    procedure("Answer")->cancelRun();
    auto a = answers.wait();
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->cancelled);
    EXPECT_EQ(a->result, 2);
}

TEST_F(ProceduresTest, ArgumentsAreCopiedInAndOutputsBack)
{
    auto total = procedure("Total");
    int32_t count = 0;
    EXPECT_OK(total->initProcedure(count));
    EXPECT_EQ(count, 2);
    int32_t type = 0;
    std::string name;
    DataPtr arg;
    // Argument positions count from 0, so 1 is the second formal argument, the one Rate is passed
    // for below.
    EXPECT_OK(total->getArgument(1, type, name, arg));
    EXPECT_EQ(type, DoubleScalar);
    EXPECT_EQ(name, "Total::t");

    auto a = runToEnd("Total", {"dist", "Rate"});
    EXPECT_TRUE(a.status.ok()) << describe(a.status);
    // The sum is of the unscaled distances, 2474.5, while the formal argument ends up doubled: 2 *
    // 1420.5 = 2841.
    EXPECT_EQ(value("Rate").dval, 1054.0 + 1420.5);
    EXPECT_EQ(value("Dist", {PARIS, ROME}).dval, 1420.5) << "an input argument is not copied back";
    EXPECT_EQ(value("Total::d", {PARIS, ROME}).dval, 2841.0) << "the formal argument was scaled";
    auto changes = changedData();
    std::vector<std::string> names;
    for (auto& c : changes)
        names.push_back(c.name);
    // Formal arguments count as changed data too. Dist is missing from the list because nothing
    // was written back to it.
    EXPECT_EQ(names, (std::vector<std::string>{"Rate", "Total::d", "Total::t"}));
}

TEST_F(ProceduresTest, BadArgumentsEndTheRunWithAnErrorAndChangeNothing)
{
    // One argument too few, one too many, then an unsuitable or unknown name in the first or
    // second place beside a good one.
    struct Case {
        std::vector<std::string> args;
    } cases[] = {{{"Dist"}},          {{"Dist", "Rate", "Rate"}}, {{"Pop", "Rate"}},     {{"Dist", "Title"}},
                 {{"Dist", "Count"}}, {{"Dist", "Nowhere"}},      {{"Integers", "Rate"}}};
    for (auto& c : cases) {
        auto a = runToEnd("Total", c.args);
        EXPECT_EQ(a.status.flags, 1);
        EXPECT_FALSE(a.status.messages.empty());
        EXPECT_EQ(value("Rate").dval, 1.5);
        // Filling a formal argument would show up here as a change, so a bad second argument must
        // be found before the good first one is copied in.
        EXPECT_TRUE(changedData().empty());
    }
}

TEST_F(ProceduresTest, StepsChangeSetsLabelsDataAndScalars)
{
    auto a = runToEnd("Edit");
    ASSERT_TRUE(a.status.ok()) << describe(a.status);
    // The position in this list is the element number: 0 is the empty element, 4 is the hole Rome
    // left, and Madrid gets 5 instead of filling the hole.
    EXPECT_EQ(labels("Cities"), (std::vector<std::string>{"", "Amsterdam", "Berlin", "Paris", "", "Madrid"}));
    EXPECT_EQ(elements("Capitals"), (std::vector<int32_t>{BERLIN, PARIS, 5}));
    EXPECT_EQ(value("Dist", {5, BERLIN}).dval, 1869.0);
    // Two entries at the start, minus the one on Rome, plus the new (Madrid, Berlin).
    EXPECT_EQ(cardinality("Dist"), 2); // (Paris, Rome) went with Rome
    EXPECT_EQ(elements("Years"), (std::vector<int32_t>{year(2000), year(2001), year(2002), year(2010)}));
    EXPECT_EQ(value("Title").sval, "");
    std::vector<DataChange> d;
    std::vector<std::string> spaces;
    EXPECT_OK(session->getChanged(d, spaces));
    EXPECT_EQ(spaces, (std::vector<std::string>{"Cities"}));
}

TEST_F(ProceduresTest, HookStepsCallTheHostAndArmFaults)
{
    // The counters are atomic because the hooks may be called from a thread other than the test's.
    std::atomic<int> shutdowns{0}, crashes{0};
    hooks.shutdown = [&] { ++shutdowns; };
    hooks.crash = [&] { ++crashes; };
    open();
    auto a = runToEnd("Hooks");
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(crashes, 1);
    EXPECT_EQ(a.status.flags, 1) << "a crash that returns ends the run as failed";
    // Matching ignores the case of the name and uses up one count of the fault, so asking is not a
    // mere query: the same question asked again finds nothing.
    auto f = session->matchFault("flushComplete", "DIST", 7);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->action, Fault::Action::Drop);
    EXPECT_FALSE(session->matchFault("flushComplete", "Dist", 7)) << "count 1 is used up";
}

TEST_F(ProceduresTest, AHangingRunAnswersNothingUntilTheSessionCloses)
{
    std::atomic<int> hangs{0};
    hooks.hang = [&] { ++hangs; };
    open();
    procedure("Freeze")->run(1, {}, answers.callbacks());
    procedure("Answer")->run(2, {}, answers.callbacks());
    // Run 2 would answer quickly if it could start; the silence shows that it waits behind the
    // hanging run.
    EXPECT_FALSE(answers.wait(std::chrono::milliseconds(200)));
    EXPECT_EQ(hangs, 1);
    EXPECT_OK(session->close()); // returns although the run hangs
    // The waiting run is not dropped when the session closes: it is answered as cancelled, so its
    // caller is not left waiting.
    auto a = answers.wait(std::chrono::milliseconds(1000));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->requestNr, 2);
    EXPECT_TRUE(a->cancelled);
}

// A run that cannot start still reports through the callbacks, under its own number, so callers
// need no second way to learn of the error.
TEST_F(ProceduresTest, RunsOnAClosedProcedureOrSessionAreAnsweredWithAnError)
{
    auto p = procedure("Answer");
    p->close();
    p->run(8, {}, answers.callbacks());
    auto a = answers.wait();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->requestNr, 8);
    EXPECT_EQ(a->status.flags, 1);
    int32_t count;
    EXPECT_FALSE(p->initProcedure(count).ok());
}

TEST_F(ProceduresTest, RequestsAreServedWhileAProcedureRuns)
{
    procedure("Stubborn")->run(1, {}, answers.callbacks());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = Clock::now();
    EXPECT_OK(data("Dist")->flushDoubles({ROME, ROME}, {1}));
    EXPECT_EQ(value("Dist", {ROME, ROME}).dval, 1.0);
    // The run takes at least 290 ms and some 20 have passed, so a write that had to wait for the
    // sleep to end would need about 270 ms and miss this limit.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200))
        << "the model lock is held across the sleep";
    // Reads the answer before the test ends, so the callback does not arrive after the queue is
    // gone.
    EXPECT_TRUE(answers.wait());
}

} // namespace
} // namespace kelvo3::test
