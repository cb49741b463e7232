// The read turn: one holder at a time, asking for it, waiting until it is
// free.

#include <atomic>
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
