// The store's column against std::vector, through the sizes where its memory moves
// from the heap to a mapping of its own (4 MiB) and back, and while a mapping grows.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "StoreColumn.h"

namespace kelvo3::test {
namespace {

constexpr std::size_t mappedFrom = (std::size_t{4} << 20) / sizeof(int32_t); // numbers in 4 MiB

void expectSame(const StoreColumn<int32_t>& c, const std::vector<int32_t>& v)
{
    ASSERT_EQ(c.size(), v.size());
    ASSERT_GE(c.capacity(), c.size());
    EXPECT_TRUE(std::equal(v.begin(), v.end(), c.begin()));
}

TEST(StoreColumnTest, GrowsShrinksAndInsertsAsAVectorAcrossTheMappingThreshold)
{
    StoreColumn<int32_t> c;
    std::vector<int32_t> v;
    // Appended one by one and in blocks, past the threshold and on through several remaps.
    for (int32_t i = 0; v.size() < 3 * mappedFrom; ++i) {
        if (i % 1000 == 0) {
            std::vector<int32_t> block(4099, i);
            c.insert(c.end(), block.begin(), block.end());
            v.insert(v.end(), block.begin(), block.end());
        } else {
            c.push_back(i);
            v.push_back(i);
        }
    }
    expectSame(c, v);
    // Into the middle of a mapped column.
    const std::vector<int32_t> middle = {-1, -2, -3, -4, -5};
    c.insert(c.begin() + 12345, middle.begin(), middle.end());
    v.insert(v.begin() + 12345, middle.begin(), middle.end());
    expectSame(c, v);
    // Grown by resize: the new numbers are zero, also in memory a remap brings.
    c.resize(5 * mappedFrom);
    v.resize(5 * mappedFrom);
    expectSame(c, v);
    // Shrunk within the mapping, then back onto the heap, then to nothing.
    for (std::size_t size : {2 * mappedFrom, mappedFrom / 3, std::size_t{0}}) {
        c.resize(size);
        v.resize(size);
        c.shrink_to_fit();
        EXPECT_EQ(c.capacity(), size);
        expectSame(c, v);
    }
    // And grown again from nothing straight into a mapping.
    c.reserve(2 * mappedFrom);
    for (int32_t i = 0; i < 100; ++i) {
        c.push_back(i);
        v.push_back(i);
    }
    expectSame(c, v);
}

TEST(StoreColumnTest, MovesAndSwapsHandTheMemoryOver)
{
    StoreColumn<double> big(mappedFrom), small(10);
    big[7] = 1.5;
    small[3] = 2.5;
    const double* bigData = big.data();
    StoreColumn<double> moved(std::move(big));
    EXPECT_EQ(moved.data(), bigData);
    EXPECT_EQ(moved[7], 1.5);
    EXPECT_TRUE(big.empty());
    moved.swap(small);
    EXPECT_EQ(small.data(), bigData);
    EXPECT_EQ(moved.size(), 10u);
    EXPECT_EQ(moved[3], 2.5);
    small = std::move(moved);
    EXPECT_EQ(small.size(), 10u);
    EXPECT_EQ(small[3], 2.5);
}

} // namespace
} // namespace kelvo3::test
