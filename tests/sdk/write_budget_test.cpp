/*
 * Exercises the arithmetic of WriteBudget, which is built from a maximum for the bytes in use and
 * a size for one transmission. Reservations add to the bytes in use, while giveBack and reset
 * lower them. The last test looks at the transmission size alone, without any reservation.
 */
#include <gtest/gtest.h>

#include <string>

#include "WriteBudget.h"

using tavi4cxx::WriteBudget;
using Reservation = tavi4cxx::WriteBudget::Reservation;

TEST(WriteBudget, ReservesUpToTheMaximumAndTellsFullFromTooLarge)
{
    // A refusal leaves the amount in use as it was: 6000 + 4001 exceeds 10000, so the answer is
    // Full and 6000 stays. TooLarge is the answer when nothing is in use and the request alone
    // exceeds the maximum.
    const struct {
        const char* label;
        int before; // reserved first
        int bytes;
        Reservation expect;
        int inUseAfter;
    } cases[] = {
        {"exact fit", 6000, 4000, Reservation::Granted, 10000},
        {"one byte over, something in use", 6000, 4001, Reservation::Full, 6000},
        {"nothing in use, exactly the budget", 0, 10000, Reservation::Granted, 10000},
        {"nothing in use, more than the budget", 0, 10001, Reservation::TooLarge, 0},
        {"zero bytes", 10000, 0, Reservation::Granted, 10000},
        {"sum beyond int range", 10000, 2147483647, Reservation::Full, 10000},
    };
    for (const auto& c : cases) {
        WriteBudget budget(10000, 5120);
        if (c.before) {
            ASSERT_EQ(budget.reserve(c.before), Reservation::Granted) << c.label;
        }
        EXPECT_EQ(budget.reserve(c.bytes), c.expect) << c.label;
        EXPECT_EQ(budget.inUse(), c.inUseAfter) << c.label;
    }
}

TEST(WriteBudget, GivesBackResetsAndNamesBothNumbersInItsRefusal)
{
    WriteBudget budget(10000, 5120);
    ASSERT_EQ(budget.reserve(7000), Reservation::Granted);
    budget.giveBack(2000);
    EXPECT_EQ(budget.inUse(), 5000);
    EXPECT_EQ(budget.reserve(5000), Reservation::Granted);
    budget.reset();
    EXPECT_EQ(budget.inUse(), 0);
    // A reservation given back after the flush that reset the budget.
    ASSERT_EQ(budget.reserve(100), Reservation::Granted);
    // Giving back 300 with 100 in use stops at 0 and does not turn negative.
    budget.giveBack(300);
    EXPECT_EQ(budget.inUse(), 0);
    EXPECT_EQ(budget.maximum(), 10000);
    EXPECT_EQ(budget.refusal(10001),
              "The configured maximum size for buffers (10000) is too small for the first request (10001).");
}

TEST(WriteBudget, OneTransmissionHoldsMaxTransmitSizeBytesAndAQuarterAsManyElementNumbers)
{
    WriteBudget budget(1 << 20, 5120);
    // 5000 + 120 is exactly 5120 and still fits; one more byte does not.
    EXPECT_FALSE(budget.overflowsTransmission(5000, 120));
    EXPECT_TRUE(budget.overflowsTransmission(5000, 121));
    EXPECT_TRUE(budget.overflowsTransmission(2147483647, 1)); // no overflow of int
    EXPECT_EQ(budget.elementNumbersPerTransmission(), 1280u);
    // A quarter of 3 would round down to 0, so the result is held at one.
    EXPECT_EQ(WriteBudget(1 << 20, 3).elementNumbersPerTransmission(), 1u);
}
