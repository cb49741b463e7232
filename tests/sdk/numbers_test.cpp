// The bulk checks over arrays of element numbers (Common/Numbers.h): every
// length around their eight-number steps, a fault at every position.

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "Common/Numbers.h"

namespace {

// Values rise by 3, so ascendingFrom(-50, 3) gives -50, -47, -44.
std::vector<int32_t> ascendingFrom(int32_t first, size_t n)
{
    std::vector<int32_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = first + 3 * static_cast<int32_t>(i);
    return v;
}

} // namespace

TEST(Numbers, StrictlyAscendingFindsAStepThatDoesNotRiseAnywhere)
{
    EXPECT_TRUE(Common::strictlyAscending(nullptr, 0));
    for (size_t n = 1; n < 40; ++n) {
        const std::vector<int32_t> v = ascendingFrom(-50, n);
        EXPECT_TRUE(Common::strictlyAscending(v.data(), n)) << n;
        for (size_t at = 1; at < n; ++at) {
            for (int32_t step : {0, -1}) {
                std::vector<int32_t> u = v;
                // Breaks one pair only: the numbers before it still rise, and the lowered value
                // stays below its right neighbour. A check that skips this pair would therefore
                // wrongly pass. Step 0 makes the pair equal, -1 makes it fall.
                u[at] = u[at - 1] + step;
                EXPECT_FALSE(Common::strictlyAscending(u.data(), n)) << n << " at " << at << " step " << step;
            }
        }
    }
    // The gap between these two does not fit in 32 bits, so comparing by a signed 32-bit
    // difference would go wrong here.
    const int32_t ends[] = {INT_MIN, INT_MAX};
    EXPECT_TRUE(Common::strictlyAscending(ends, 2));
}

TEST(Numbers, AllWithinFindsANumberOutsideAnywhere)
{
    for (size_t n = 0; n < 40; ++n) {
        const std::vector<int32_t> v = ascendingFrom(-50, n);
        // Lies 3 above the last element: for n = 1 the array is {-50} and the range -50 to -47.
        const int32_t highest = -50 + 3 * static_cast<int32_t>(n);
        EXPECT_TRUE(Common::allWithin(v.data(), n, -50, highest)) << n;
        for (size_t at = 0; at < n; ++at) {
            for (int32_t bad : {INT_MIN, -51, highest + 1, INT_MAX}) {
                std::vector<int32_t> u = v;
                u[at] = bad;
                EXPECT_FALSE(Common::allWithin(u.data(), n, -50, highest)) << n << " at " << at << " " << bad;
            }
        }
    }
    const int32_t ends[] = {INT_MIN, INT_MAX};
    // Both bounds are inclusive.
    EXPECT_TRUE(Common::allWithin(ends, 2, INT_MIN, INT_MAX));
    EXPECT_FALSE(Common::allWithin(ends, 2, INT_MIN + 1, INT_MAX));
}
