// The flushes in flight: counting up to MaxFlush, acknowledgements of the
// current epoch only, the waits and their time-outs, and the errors the
// acknowledgements carry.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Common/SmartPtr.h"
#include "Common/Time.h"
#include "ConnectionLoss.h"
#include "ErrorHandler.h"
#include "FlushCounter.h"
#include "InternalException.h"
#include "SdkTestSupport.h"

using tavi4cxx::ErrorHandler;
using tavi4cxx::FlushCounter;
using tavi4cxx::InternalException;
using Wait = tavi4cxx::FlushCounter::Wait;

namespace {

// The result is a point in time, not a span. Call it right where the wait begins, or part of the
// time has already passed.
Common::Time in(int ms)
{
    return Common::Time::now() + Common::TimeDelta::fromMilliseconds(ms);
}

// A deadline no loaded machine reaches before the other thread answers.
Common::Time generous()
{
    return in(30000);
}

// Each test builds its counters as locals on session and loss, so the counters are gone before the
// fixture releases the objects they were given.
struct CounterFixture : ::testing::Test {
    sdktest::RecordingCallBack recorder;
    kelvo::ICallBack* current = &recorder;
    Common::SmartPtr<ErrorHandler> session{new ErrorHandler(&current, "Session")};
    Common::SmartPtr<tavi4cxx::ConnectionLoss> loss{new tavi4cxx::ConnectionLoss()};

    // Whether begin counted one more request.
    static bool count(FlushCounter& counter, const Common::Time& deadline)
    {
        int32_t epoch = -1;
        // A time-out and a lost connection both come out as false. The epoch that begin fills in
        // is dropped, so a test that wants to withdraw a request calls begin itself.
        return counter.begin(deadline, epoch) == Wait::Done;
    }

    TAVI::Status failure(const char* text) { return sdktest::makeStatus(1, {{9, text}}); }
    // Returns the texts in the order throwErrors delivers them; an empty list means that it threw
    // nothing.
    std::vector<std::string> thrown(FlushCounter& counter)
    {
        try {
            counter.throwErrors();
        } catch (const InternalException& e) {
            std::vector<std::string> texts;
            for (const kelvo::Message& m : e.getMessages())
                texts.push_back(m.text);
            return texts;
        }
        return {};
    }
};

} // namespace

TEST_F(CounterFixture, CountsUpToMaxFlushAndTheNextWaitsForAnAcknowledgement)
{
    FlushCounter counter(*session, 2, loss.get());
    ASSERT_TRUE(count(counter, generous()));
    ASSERT_TRUE(count(counter, generous()));
    EXPECT_EQ(counter.inFlight(), 2);

    // Atomic because the sender thread writes it while this thread reads it.
    std::atomic<bool> counted{false};
    std::thread sender([&] { counted = count(counter, generous()); });
    // The third request waits for a slot; an acknowledgement frees one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A slow machine cannot make this fail: both slots are taken until the acknowledgement below,
    // so begin cannot have counted a third request yet.
    EXPECT_FALSE(counted);
    counter.acknowledge(counter.epoch(), TAVI::Status());
    sender.join();
    EXPECT_TRUE(counted);
    // Two in flight, minus one acknowledged, plus the third request gives two again. An
    // acknowledgement does not start a new epoch.
    EXPECT_EQ(counter.inFlight(), 2);
    EXPECT_EQ(counter.epoch(), 0);
}

TEST_F(CounterFixture, AWaitForASlotThatTimesOutAbandonsEveryRequestInFlight)
{
    FlushCounter counter(*session, 1, loss.get());
    ASSERT_TRUE(count(counter, generous()));
    // The only slot is taken and nobody acknowledges, so begin gives up after 30 ms. The new
    // request is not counted, the old one is abandoned, and the epoch goes from 0 to 1.
    EXPECT_FALSE(count(counter, in(30)));
    EXPECT_EQ(counter.inFlight(), 0);
    EXPECT_EQ(counter.epoch(), 1);
    // The late acknowledgement of the abandoned request changes nothing.
    counter.acknowledge(0, failure("late"));
    EXPECT_EQ(counter.inFlight(), 0);
    EXPECT_FALSE(session->hasError());
    // The abandoned request no longer holds the single slot.
    EXPECT_TRUE(count(counter, generous()));
}

// Each block has its own counter starting at epoch 0, but all share the session's handler, so an
// error left there would affect later waits.
TEST_F(CounterFixture, WaitForAllEndsDoneTimedOutOrFailed)
{
    {
        FlushCounter counter(*session, 4, loss.get());
        EXPECT_EQ(counter.waitForAll(in(1)), Wait::Done); // nothing in flight
        ASSERT_TRUE(count(counter, generous()));
        ASSERT_TRUE(count(counter, generous()));
        std::thread host([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            counter.acknowledge(0, TAVI::Status());
            counter.acknowledge(0, TAVI::Status());
        });
        EXPECT_EQ(counter.waitForAll(generous()), Wait::Done);
        host.join();
    }
    {
        FlushCounter counter(*session, 4, loss.get());
        ASSERT_TRUE(count(counter, generous()));
        EXPECT_EQ(counter.waitForAll(in(30)), Wait::TimedOut);
        EXPECT_EQ(counter.inFlight(), 0);
        EXPECT_EQ(counter.epoch(), 1);
    }
    {
        FlushCounter counter(*session, 4, loss.get());
        ASSERT_TRUE(count(counter, generous()));
        counter.acknowledge(0, failure("refused"));
        // Nothing is in flight any more, yet the wait reports Failed because the acknowledgement
        // stored an error. thrown takes that error out, and the next wait is Done.
        EXPECT_EQ(counter.waitForAll(generous()), Wait::Failed);
        EXPECT_EQ(thrown(counter), (std::vector<std::string>{"Session: refused"}));
        EXPECT_EQ(counter.waitForAll(generous()), Wait::Done);
    }
}

// Pop failed before Dist and so comes first, although Dist was created earlier. The session's own
// message follows the receivers' messages.
TEST_F(CounterFixture, ReceiversErrorsComeFirstInTheOrderTheyFailed)
{
    Common::SmartPtr<ErrorHandler> dist(new ErrorHandler(&current, "Dist"));
    Common::SmartPtr<ErrorHandler> pop(new ErrorHandler(&current, "Pop"));
    Common::SmartPtr<ErrorHandler> gone(new ErrorHandler(&current, "Gone"));
    FlushCounter counter(*session, 8, loss.get());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(count(counter, generous()));
    // An acknowledgement with a receiver is made while holding that receiver's lock. The result
    // tells whether it belonged to the current epoch.
    auto acknowledge = [&](ErrorHandler* receiver, const TAVI::Status& status) {
        Common::LockGuard guard(receiver->getLock());
        return counter.acknowledge(0, status, receiver);
    };
    EXPECT_TRUE(acknowledge(pop.get(), failure("pop")));
    EXPECT_TRUE(acknowledge(dist.get(), failure("dist")));
    EXPECT_TRUE(acknowledge(gone.get(), failure("gone")));
    EXPECT_TRUE(acknowledge(dist.get(), TAVI::Status()));
    counter.acknowledge(0, failure("own"));
    EXPECT_EQ(counter.inFlight(), 0);

    counter.forget(gone.get()); // it throws its own errors itself
    EXPECT_EQ(counter.waitForAll(generous()), Wait::Failed);
    EXPECT_EQ(thrown(counter), (std::vector<std::string>{"Pop: pop", "Dist: dist", "Session: own"}));
    // forget only kept this handler out of the counter's errors; its own stored error is still
    // there.
    EXPECT_TRUE(gone->hasError());
    // Nothing left to say why a flush stopped: it must not pass as sent.
    try {
        counter.throwFailure();
    } catch (const InternalException& e) {
        ASSERT_EQ(e.getMessages().size(), 1u);
        EXPECT_EQ(e.getMessages()[0].code, kelvo::MessageGeneral);
        EXPECT_EQ(e.getMessages()[0].text, "Session: A flush was interrupted.");
    }
}

// The current epoch is 0, so acknowledgements for 7 and 1 free no slot and store no error, with or
// without a receiver.
TEST_F(CounterFixture, OnlyCurrentAcknowledgementsCountAndANewEpochAbandonsTheRest)
{
    FlushCounter counter(*session, 4, loss.get());
    ASSERT_TRUE(count(counter, generous()));
    Common::SmartPtr<ErrorHandler> dist(new ErrorHandler(&current, "Dist"));
    {
        Common::LockGuard guard(dist->getLock());
        EXPECT_FALSE(counter.acknowledge(7, failure("other epoch"), dist.get()));
    }
    EXPECT_FALSE(dist->hasError());
    EXPECT_EQ(counter.inFlight(), 1);
    counter.acknowledge(1, failure("other epoch"));
    EXPECT_FALSE(session->hasError());
    EXPECT_EQ(counter.inFlight(), 1);

    // Returns the number of the new epoch and drops the request in flight, so the wait below is
    // Done without any acknowledgement.
    EXPECT_EQ(counter.newEpoch(), 1);
    EXPECT_EQ(counter.inFlight(), 0);
    counter.acknowledge(0, failure("abandoned"));
    EXPECT_FALSE(session->hasError());
    EXPECT_EQ(counter.waitForAll(generous()), Wait::Done);
}

TEST_F(CounterFixture, ALostConnectionEndsEveryWaitAtOnceAndAbandonsWhatIsInFlight)
{
    // Once for the wait for every acknowledgement, once for the wait for a slot.
    for (bool forSlot : {false, true}) {
        SCOPED_TRACE(forSlot ? "slot" : "all");
        // Each round needs an object not yet marked lost, since the first request must still be
        // counted.
        Common::SmartPtr<tavi4cxx::ConnectionLoss> lost(new tavi4cxx::ConnectionLoss());
        // With a limit of 1, the single request below makes both kinds of wait block.
        FlushCounter counter(*session, 1, lost.get());
        ASSERT_TRUE(count(counter, generous()));
        std::thread runtime([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            lost->markLost();
        });
        const auto start = std::chrono::steady_clock::now();
        int32_t epoch = -1;
        EXPECT_EQ(forSlot ? counter.begin(generous(), epoch) : counter.waitForAll(generous()), Wait::Lost);
        runtime.join();
        // Ten seconds is far below the 30 second deadline, so the loss ended the wait and not a
        // time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(counter.inFlight(), 0);
        EXPECT_EQ(counter.epoch(), 1);
        // Nothing is counted any more; a wait with nothing in flight is done.
        EXPECT_FALSE(count(counter, generous()));
        EXPECT_EQ(counter.inFlight(), 0);
        EXPECT_EQ(counter.waitForAll(generous()), Wait::Done);
    }
}

// withdraw frees one slot if the given epoch is still the current one and otherwise changes
// nothing.
TEST_F(CounterFixture, ARequestWhoseSendFailedIsTakenBackInItsEpochOnly)
{
    FlushCounter counter(*session, 2, loss.get());
    int32_t epoch = -1;
    ASSERT_EQ(counter.begin(generous(), epoch), Wait::Done);
    ASSERT_EQ(counter.begin(generous(), epoch), Wait::Done);
    EXPECT_EQ(epoch, 0);
    counter.withdraw(epoch);
    EXPECT_EQ(counter.inFlight(), 1);
    // A later epoch abandoned it already: nothing of the new epoch is taken.
    counter.newEpoch();
    // The request belongs to epoch 1, so withdraw(0) leaves it in flight and withdraw(epoch)
    // removes it.
    ASSERT_EQ(counter.begin(generous(), epoch), Wait::Done);
    counter.withdraw(0);
    EXPECT_EQ(counter.inFlight(), 1);
    counter.withdraw(epoch);
    EXPECT_EQ(counter.inFlight(), 0);
    // With nothing in flight the count stays at 0 and does not go negative.
    counter.withdraw(epoch);
    EXPECT_EQ(counter.inFlight(), 0);
    EXPECT_EQ(counter.waitForAll(in(1)), Wait::Done);
}
