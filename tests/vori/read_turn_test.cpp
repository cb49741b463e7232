// The read turn: one holder at a time, asking for it, waiting until it is
// free.

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "ReadTurn.h"

using VORI::ReadTurn;

TEST(ReadTurn, OneHolderAtATimeAndAsking)
{
    ReadTurn turn;
    EXPECT_FALSE(turn.wanted());
    ASSERT_TRUE(turn.tryTake());
    EXPECT_FALSE(turn.tryTake());
    EXPECT_FALSE(turn.wanted()); // not asked for
    EXPECT_FALSE(turn.tryTake(true));
    EXPECT_TRUE(turn.wanted());
    turn.release();
    EXPECT_TRUE(turn.tryTake()); // taking it answers the question
    EXPECT_FALSE(turn.wanted());
    turn.release();
}

TEST(ReadTurn, ThreadsTakeTurnsAndWaitersGetTheirs)
{
    ReadTurn turn;
    std::atomic<int> inside{0}, overlaps{0}, turns{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000;) {
                if (!turn.tryTake(true)) {
                    turn.waitFree();
                    continue;
                }
                if (inside.fetch_add(1) != 0)
                    ++overlaps;
                if (i % 500 == 0) // long enough for the others to sleep
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                inside.fetch_sub(1);
                turn.release();
                ++turns;
                ++i;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(turns.load(), 8000);
}

namespace {

using Clock = std::chrono::steady_clock;

// Sends the turn's naps long: the waiting thread sleeps on the socket while
// callers take kBackToBack turns, and the next caller wakes it.
void makeNapsLong(ReadTurn& turn)
{
    turn.sleepsOnSocket(true);
    for (uint32_t i = 0; i < ReadTurn::kBackToBack; ++i) {
        ASSERT_FALSE(turn.wakeSleeper()) << "after " << i << " turns";
        ASSERT_TRUE(turn.tryTake());
        turn.release();
    }
    ASSERT_TRUE(turn.tryTake());
    ASSERT_TRUE(turn.wakeSleeper());
    EXPECT_FALSE(turn.wakeSleeper()); // one caller per sleep
    turn.release();
    turn.sleepsOnSocket(false);
}

} // namespace

TEST(ReadTurn, OnlyCallsBackToBackDuringASleepOnTheSocketWakeTheSleeper)
{
    ReadTurn awake;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(awake.tryTake());
        EXPECT_FALSE(awake.wakeSleeper()); // nobody sleeps on the socket
        awake.release();
    }
    ReadTurn turn;
    makeNapsLong(turn);
    // A new sleep counts its turns afresh.
    turn.sleepsOnSocket(true);
    ASSERT_TRUE(turn.tryTake());
    EXPECT_FALSE(turn.wakeSleeper());
    turn.release();
}

TEST(ReadTurn, AHurryEndsALongNapThatAReleaseAloneDoesNot)
{
    ReadTurn turn(1000, 60 * 1000 * 1000); // the long nap: a minute
    makeNapsLong(turn);
    ASSERT_TRUE(turn.tryTake());
    auto waited = std::async(std::launch::async, [&] { turn.waitFree(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    turn.release();
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    turn.hurry();
    EXPECT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(ReadTurn, WaitIdleNapsWhileTurnsAreTakenAndEndsWhenTheyStopOrOnAHurry)
{
    const auto nap = std::chrono::milliseconds(200);
    ReadTurn turn(1000, 200 * 1000);
    const auto start = Clock::now();
    turn.waitIdle(); // short naps: at once
    EXPECT_LT(Clock::now() - start, nap / 2);

    makeNapsLong(turn);
    std::atomic<bool> stop{false};
    std::thread callers([&] {
        while (!stop.load()) {
            if (turn.tryTake())
                turn.release();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto idle = std::async(std::launch::async, [&] { turn.waitIdle(); });
    EXPECT_EQ(idle.wait_for(nap * 3 / 2), std::future_status::timeout);
    stop.store(true);
    callers.join();
    EXPECT_EQ(idle.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Idle ended the long naps.
    const auto again = Clock::now();
    turn.waitIdle();
    EXPECT_LT(Clock::now() - again, nap / 2);

    ReadTurn slow(1000, 60 * 1000 * 1000); // the long nap: a minute
    makeNapsLong(slow);
    auto hurried = std::async(std::launch::async, [&] { slow.waitIdle(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    slow.hurry();
    EXPECT_EQ(hurried.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}
