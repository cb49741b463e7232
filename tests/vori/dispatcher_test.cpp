// The dispatcher with a fake runner: arrival order, stop with and without
// the queue, large requests prepared while they arrive.

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "Dispatcher.h"
#include "FrameFakes.h"

using namespace VORI;
using namespace VORI::wire;

namespace {

std::unique_ptr<Frame> request(uint32_t id, Kind kind = Kind::OneWay)
{
    return std::make_unique<Frame>(vtest::parseFrame(vtest::frameBytes(kind, id, 1, 1, "m")));
}

// A one-way request carrying a string of `bytes` characters (to fill the queue).
std::unique_ptr<Frame> sized(uint32_t id, size_t bytes)
{
    return std::make_unique<Frame>(
        vtest::parseFrame(vtest::frameBytes(Kind::OneWay, id, 1, 1, "m", [bytes](FrameWriter& w) {
            const int32_t i0 = 0;
            w.writeString(&i0, std::string(bytes, 'q'));
        })));
}

// Records the requests it runs; request `holdId` waits until released.
struct Runner : RequestRunner {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> ran;
    uint32_t holdId = 0;
    bool holding = false, released = false;
    std::atomic<int> running{0};
    int overlaps = 0;
    std::function<void(Frame&, VectorSource*)> body;

    void run(Frame& f, VectorSource* vectors) override
    {
        if (running.fetch_add(1) != 0)
            ++overlaps;
        const uint32_t id = f.decoded.header.requestId;
        if (body)
            body(f, vectors);
        {
            std::unique_lock<std::mutex> g(m);
            ran.push_back(id);
            if (id == holdId) {
                holding = true;
                cv.notify_all();
                cv.wait(g, [&] { return released; });
            }
        }
        running.fetch_sub(1);
    }
    void waitHolding()
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return holding; });
    }
    void release()
    {
        std::lock_guard<std::mutex> g(m);
        released = true;
        cv.notify_all();
    }
};

// Starts d's thread with request 1 pushed and held running by runner.
std::thread runHoldingFirst(Runner& runner, Dispatcher& d)
{
    runner.holdId = 1;
    std::thread t([&d] { d.run(); });
    const bool pushed = d.push(request(1));
    EXPECT_TRUE(pushed);
    if (pushed)
        runner.waitHolding();
    return t;
}

} // namespace

TEST(Dispatcher, RunsRequestsOneAtATimeInArrivalOrder)
{
    Runner runner;
    Dispatcher d(runner);
    std::vector<uint32_t> expected;
    for (uint32_t id = 1; id <= 50; ++id) {
        ASSERT_TRUE(d.push(request(id, id % 3 ? Kind::OneWay : Kind::TwoWay)));
        expected.push_back(id);
    }
    std::thread t([&] { d.run(); });
    // More arrive while it runs.
    for (uint32_t id = 51; id <= 100; ++id) {
        ASSERT_TRUE(d.push(request(id)));
        expected.push_back(id);
    }
    d.stop(false); // the queued ones still run
    t.join();
    EXPECT_EQ(runner.ran, expected);
    EXPECT_EQ(runner.overlaps, 0);
}

TEST(Dispatcher, StopWithDiscardDropsTheQueue)
{
    Runner runner;
    Dispatcher d(runner);
    std::thread t = runHoldingFirst(runner, d);
    ASSERT_TRUE(d.push(request(2)));
    ASSERT_TRUE(d.push(request(3)));
    d.stop(true);
    EXPECT_FALSE(d.push(request(4)));
    runner.release();
    t.join();
    EXPECT_EQ(runner.ran, std::vector<uint32_t>{1});
}

TEST(Dispatcher, AFullQueueHoldsTheReaderUntilItHasRoom)
{
    Runner runner;
    Dispatcher d(runner);
    std::thread t = runHoldingFirst(runner, d);
    // Requests queue behind the one running until they reach the bound.
    ASSERT_TRUE(d.push(sized(2, Dispatcher::kQueueBytes / 2)));
    EXPECT_FALSE(d.full());
    ASSERT_TRUE(d.push(sized(2, Dispatcher::kQueueBytes / 2)));
    EXPECT_TRUE(d.full());
    std::atomic<bool> room{false};
    std::thread reader([&] { room = d.waitForRoom(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(room);
    // Once a queued request is taken to run, there is room again.
    runner.release();
    reader.join();
    EXPECT_TRUE(room);
    d.stop(false);
    t.join();
    EXPECT_FALSE(d.full());
    // A stopped dispatcher never holds the reader, and tells it to read no more.
    EXPECT_FALSE(d.waitForRoom());
}

TEST(Dispatcher, AStopWhileTheQueueIsFullEndsTheReadersWait)
{
    // A send to a peer that never reads times out and closes the connection
    // while its reader waits for room: the reader must end, not spin.
    Runner runner;
    Dispatcher d(runner);
    std::thread t = runHoldingFirst(runner, d);
    ASSERT_TRUE(d.push(sized(2, Dispatcher::kQueueBytes)));
    ASSERT_TRUE(d.full());
    std::atomic<int> room{-1};
    std::thread reader([&] { room = d.waitForRoom() ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(room, -1);
    d.stop(false); // not discarding: the queue stays full
    reader.join();
    EXPECT_EQ(room, 0);
    EXPECT_TRUE(d.full());
    runner.release();
    t.join();
}

TEST(Dispatcher, AClaimedRequestRunsBeforeThoseThatArriveAfterIt)
{
    Runner runner;
    runner.holdId = 1;
    Dispatcher d(runner);
    ASSERT_TRUE(d.push(request(9)));
    EXPECT_FALSE(d.claimIdle()); // something is queued
    std::thread t([&] { d.run(); });
    std::unique_ptr<Frame> first = request(1, Kind::TwoWay);
    while (!d.claimIdle()) // once 9 has run
        std::this_thread::yield();
    EXPECT_FALSE(d.claimIdle()); // 1 is claimed
    std::thread reader([&] { d.runClaimed(*first); });
    runner.waitHolding();
    ASSERT_TRUE(d.push(request(2)));
    ASSERT_TRUE(d.push(request(3, Kind::TwoWay)));
    EXPECT_FALSE(d.claimIdle());
    d.stop(false); // while 1 still runs: 2 and 3 run after it
    runner.release();
    reader.join();
    t.join();
    EXPECT_EQ(runner.ran, (std::vector<uint32_t>{9, 1, 2, 3}));
    EXPECT_EQ(runner.overlaps, 0);
}

TEST(Dispatcher, StopDuringAClaimedRunEndsOnceItIsDone)
{
    Runner runner;
    runner.holdId = 1;
    Dispatcher d(runner);
    std::thread t([&] { d.run(); });
    ASSERT_TRUE(d.claimIdle());
    std::unique_ptr<Frame> only = request(1, Kind::TwoWay);
    std::thread reader([&] { d.runClaimed(*only); });
    runner.waitHolding();
    // Stop with nothing queued (the request itself closed the connection),
    // and let the dispatch thread go to sleep waiting for the run.
    d.stop(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    runner.release();
    reader.join();
    t.join(); // returns: the end of the run wakes the dispatch thread
    EXPECT_EQ(runner.ran, std::vector<uint32_t>{1});
}

TEST(Dispatcher, LargeRequestsGetPreparedVectorsAndARecycledBody)
{
    const uint32_t count = kLargeFrame / sizeof(double) + 1000;
    const std::vector<double> values(count, 2.5);
    const std::string bytes = vtest::frameBytes(Kind::OneWay, 7, 1, 1, "bulk", [&](FrameWriter& w) {
        const int32_t i0 = 0;
        w.writeDoubleVector(&i0, values);
    });
    Runner runner;
    bool prepared = false;
    std::vector<double> got;
    runner.body = [&](Frame& f, VectorSource* vectors) {
        // The vector was made ready before the request ran.
        prepared = vectors->takeDoubles(count, got);
        FrameReader r(f, nullptr, nullptr);
        r.setVectorSource(vectors);
        const int32_t i0 = 0;
        r.readDoubleVector(&i0, &got);
    };
    Dispatcher d(runner);
    std::thread t([&] { d.run(); });
    Frame f = vtest::parseFrame(bytes);
    // The first 64 KiB have arrived.
    d.arriving(f.body.get(), 64 * 1024, f.size);
    const char* body = f.body.get();
    const size_t size = f.size;
    ASSERT_TRUE(d.push(std::make_unique<Frame>(std::move(f))));
    d.stop(false);
    t.join();
    EXPECT_TRUE(prepared);
    EXPECT_EQ(got, values);
    // The body of the request is kept for the next large one, once.
    Body reused = d.reuseBody(size);
    EXPECT_EQ(reused.get(), body);
    EXPECT_FALSE(d.reuseBody(size));
}
