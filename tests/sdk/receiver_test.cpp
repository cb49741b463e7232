/*
 * Exercises the blocking wait of GeneralDataReceiver through a small subclass whose completeness
 * is a plain flag and whose cancellations are counted. A test sets the flag, stores an error,
 * marks the connection lost or lets the deadline pass, from its own thread or a second one, and
 * then checks how waitForData ends. Together the tests fix an order of precedence: a stored error
 * beats complete data, and complete data beats a lost connection. The flag and the counter are
 * shared between threads under the receiver's lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "Common/SmartPtr.h"
#include "Common/Time.h"
#include "GeneralDataReceiver.h"
#include "InternalException.h"

using tavi4cxx::InternalException;

namespace {

class TestReceiver : public tavi4cxx::GeneralDataReceiver {
public:
    explicit TestReceiver(kelvo::ICallBack** field) : GeneralDataReceiver(field, "Colours") {}

    // Takes no lock itself, so whoever calls it must hold the lock while another thread may
    // deliver.
    bool isComplete() override { return complete; }
    void cancel() override { ++cancels; }

    // What a host callback does: record under the lock, then signal.
    void deliver()
    {
        // Setting the flag and signalling happen in one locked section, so a waiter that tests the
        // flag under the same lock cannot miss the change between its test and its sleep.
        std::lock_guard<Common::LockImpl> guard(getLock());
        complete = true;
        signal();
    }
    // Wakes the waiters while complete stays as it was, which gives a wake-up without data.
    void nudge()
    {
        std::lock_guard<Common::LockImpl> guard(getLock());
        broadcast();
    }

    bool complete = false; // guarded by the lock
    int cancels = 0;       // guarded by the lock
};

struct ReceiverFixture : ::testing::Test {
    kelvo::ICallBack* callBack = nullptr;
    // Declared after callBack because it is given that field's address; members are destroyed in
    // reverse order, so the field also outlives the fixture's reference to the receiver.
    Common::SmartPtr<TestReceiver> receiver{new TestReceiver(&callBack)};
    Common::SmartPtr<tavi4cxx::ConnectionLoss> loss{new tavi4cxx::ConnectionLoss()};

    int cancels()
    {
        std::lock_guard<Common::LockImpl> guard(receiver->getLock());
        return receiver->cancels;
    }
};

// Turns the expected exception into a return value, so that a test can look at its messages after
// the wait and after joining its helper thread.
InternalException waitExpectingFailure(TestReceiver& r, Common::TimeDelta timeout, const char* what,
                                       tavi4cxx::ConnectionLoss* loss = nullptr)
{
    try {
        r.waitForData(timeout, what, loss);
    } catch (const InternalException& e) {
        return e;
    }
    ADD_FAILURE() << "waitForData returned";
    // ADD_FAILURE does not leave the function, so a placeholder with code 0 is returned and the
    // caller's own checks still run.
    return InternalException(static_cast<kelvo::KelvoMessageCode>(0), "");
}

} // namespace

TEST_F(ReceiverFixture, AlreadyCompleteReturnsAtOnceEvenWithZeroTimeout)
{
    // Set without the lock because no second thread exists in this test.
    receiver->complete = true;
    Common::TimeDelta zero(0);
    EXPECT_NO_THROW(receiver->waitForData(zero, "labels", loss.get()));
    EXPECT_EQ(cancels(), 0);
}

TEST_F(ReceiverFixture, ExpiredDeadlineCancelsOnceAndReportsTheTimeout)
{
    // Zero and a negative time-out both describe a deadline that has already passed when the wait
    // begins.
    for (int64_t us : {0, -1000000}) {
        SCOPED_TRACE(us);
        // Both passes use the same receiver, so without this reset the second pass would count 2
        // cancellations.
        receiver->cancels = 0;
        InternalException e = waitExpectingFailure(*receiver, Common::TimeDelta(us), "set data");
        ASSERT_EQ(e.getMessages().size(), 1u);
        EXPECT_EQ(e.getMessages()[0].code, 7);
        EXPECT_EQ(e.getMessages()[0].text, "Colours: Timeout while waiting for set data.");
        EXPECT_EQ(cancels(), 1);
    }
}

TEST_F(ReceiverFixture, WaitsAtLeastUntilTheDeadline)
{
    const auto start = std::chrono::steady_clock::now();
    InternalException e = waitExpectingFailure(*receiver, Common::TimeDelta::fromMilliseconds(100),
                                               "flusher to finish flushing");
    // Checks the lower bound alone, since a busy machine may wake the thread later than 100 ms.
    // The steady clock is unaffected by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(e.getMessages().at(0).text, "Colours: Timeout while waiting for flusher to finish flushing.");
}

TEST_F(ReceiverFixture, DataDeliveredByAnotherThreadEndsTheWait)
{
    std::thread host([&] {
        // The pause makes it likely that the wait has begun. If it has not, the test still holds,
        // because the flag stays set and the wait then returns at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        receiver->deliver();
    });
    Common::TimeDelta timeout = Common::TimeDelta::fromSeconds(30);
    EXPECT_NO_THROW(receiver->waitForData(timeout, "labels", loss.get()));
    host.join();
    EXPECT_EQ(cancels(), 0);
}

TEST_F(ReceiverFixture, AnErrorStoredDuringTheWaitIsThrownInsteadOfTheTimeout)
{
    std::thread host([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        receiver->storeLocalError(kelvo::MessageRuntime, "Label not found.");
    });
    InternalException e = waitExpectingFailure(*receiver, Common::TimeDelta::fromSeconds(30), "labels");
    host.join();
    ASSERT_EQ(e.getMessages().size(), 1u);
    EXPECT_EQ(e.getMessages()[0].code, 5);
    EXPECT_EQ(e.getMessages()[0].text, "Colours: Label not found.");
    EXPECT_EQ(cancels(), 0);
    // Throwing hands the stored error over to the exception, so the receiver is free of errors for
    // its next use.
    EXPECT_FALSE(receiver->hasError());
}

// Both endings are available before the wait starts; the error must be the one reported, or a
// failed answer would pass as good data.
TEST_F(ReceiverFixture, StoredErrorsWinOverCompleteness)
{
    receiver->complete = true;
    receiver->storeLocalError(kelvo::MessageGeneral, "broken");
    InternalException e = waitExpectingFailure(*receiver, Common::TimeDelta::fromSeconds(30), "labels");
    EXPECT_EQ(e.getMessages().at(0).text, "Colours: broken");
}

// Signals that do not complete the data must not restart the time-out: the
// wait still ends at the first deadline while the signals go on.
TEST_F(ReceiverFixture, SignalsWithoutDataKeepTheFirstDeadline)
{
    std::atomic<bool> stop{false};
    std::thread host([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!stop && std::chrono::steady_clock::now() < end) {
            // At 10 ms apart, up to about 15 of these wake-ups fall inside the 150 ms time-out,
            // and complete is false at each of them.
            receiver->nudge();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    InternalException e = waitExpectingFailure(*receiver, Common::TimeDelta::fromMilliseconds(150), "labels");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Set before the join, which would otherwise last until the helper's own 3 second limit.
    stop = true;
    host.join();
    EXPECT_EQ(e.getMessages().at(0).code, 7);
    EXPECT_GE(elapsed, std::chrono::milliseconds(150));
    // With a restarted time-out the wait would last as long as the signals (3 s).
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    EXPECT_EQ(cancels(), 1);
}

// A lost connection ends the wait at once, whether it comes during the wait
// or before it, and cancels the request; data already complete still counts.
TEST_F(ReceiverFixture, ALostConnectionEndsTheWaitAtOnce)
{
    std::thread runtime([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        loss->markLost();
    });
    const auto start = std::chrono::steady_clock::now();
    InternalException e =
        waitExpectingFailure(*receiver, Common::TimeDelta::fromSeconds(30), "labels", loss.get());
    runtime.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_EQ(e.getMessages().size(), 1u);
    EXPECT_EQ(e.getMessages()[0].code, 7);
    EXPECT_EQ(e.getMessages()[0].text, "Colours: The connection to the host was lost.");
    EXPECT_EQ(cancels(), 1);

    // The loss stays marked, so this second wait needs no helper thread: it finds the loss already
    // there and cancels again, which brings the count to 2.
    e = waitExpectingFailure(*receiver, Common::TimeDelta::fromSeconds(30), "labels", loss.get());
    EXPECT_EQ(e.getMessages().at(0).text, "Colours: The connection to the host was lost.");
    EXPECT_EQ(cancels(), 2);
    receiver->complete = true;
    Common::TimeDelta timeout = Common::TimeDelta::fromSeconds(30);
    EXPECT_NO_THROW(receiver->waitForData(timeout, "labels", loss.get()));
}
