// The data blocks' lower-bound search and the iterator receiver's handling of
// answers it cannot use, without a host. This binary replaces the global
// allocation functions, so that a test can make one allocation fail.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <vector>

#include "Common/SmartPtr.h"
#include "DataBlock.h"
#include "InternalException.h"
#include "KELVOInternal.h"
#include "MultiDimIteratorData.h"
#include "kelvo/kelvo.h"

namespace {

// The next allocation of this thread fails.
thread_local bool failNextAllocation = false;

} // namespace

// The replacements pair malloc with free themselves.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
    if (failNextAllocation) {
        failNextAllocation = false;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace {

using tavi4cxx::DataBlock;
using tavi4cxx::InternalException;
using tavi4cxx::MultiDimIteratorData;

class QuietLogging : public testing::Environment {
public:
    void SetUp() override
    {
        std::unique_ptr<kelvo::IConfig> config(kelvo::createDefaultConfig());
        kelvo::setUpLogging(*config);
    }
};
const testing::Environment* const quiet = testing::AddGlobalTestEnvironment(new QuietLogging);

TEST(DataBlock, LowerBoundFindsTheFirstTupleNotLessThanTheKey)
{
    DataBlock<double> block(10, 2);
    // (1,5) (1,9) (3,2) (3,4) (7,1)
    block.fill({1, 5, 1, 9, 3, 2, 3, 4, 7, 1}, {1, 2, 3, 4, 5}, 0);
    struct Case {
        std::vector<int32_t> key;
        int expected;
    };
    const Case cases[] = {
        {{1, 5}, 0},
        {{7, 1}, 4},
        {{1, 4}, -2},
        {{0, 99}, -2},
        {{7, 2}, -1},
        {{8, 0}, -1},
        {{1, 6}, 1},
        {{1, 10}, 2},
        {{3, 3}, 3},
        {{3, 4}, 3},
        {{2, 0}, 2},
        {{3, 5}, 4},
        // Index 0 decides before any later index.
        {{3, -100}, 2},
        {{1, 1000}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(block.lowerBound(c.key.data()), c.expected) << c.key[0] << "," << c.key[1];

    DataBlock<double> single(1, 1);
    single.fill({5}, {1.0}, 3);
    const int32_t before = 4, equal = 5, after = 6;
    EXPECT_EQ(single.lowerBound(&before), -2);
    EXPECT_EQ(single.lowerBound(&equal), 0);
    EXPECT_EQ(single.lowerBound(&after), -1);
    EXPECT_EQ(single.getBlockNumber(), 3);

    // Refilled in place with fewer tuples: the count shrinks, not the capacity.
    block.fill({2, 2, 2, 3, 2, 4}, {7, 8, 9}, 5);
    EXPECT_EQ(block.getCount(), 3u);
    EXPECT_EQ(block.getCapacity(), 10u);
    EXPECT_EQ(block.getValue(2), 9.0);
    EXPECT_EQ(block.getTuple(1)[1], 3);
    const int32_t beyond[] = {3, 0};
    EXPECT_EQ(block.lowerBound(beyond), -1);
    DataBlock<double> empty(4, 2);
    empty.fill({}, {}, 0);
    EXPECT_EQ(empty.lowerBound(beyond), -1); // nothing read
}

class Receiver : public testing::Test {
protected:
    void SetUp() override
    {
        receiver = new MultiDimIteratorData(nullptr, "Grid", MultiDimIteratorData::BlockKind::Double);
        receiver->init(2, 1, 2);
        ASSERT_EQ(receiver->blocksToRequest(true, generation), 2);
    }
    std::string waitFailure()
    {
        Common::TimeDelta timeout(5000000);
        try {
            receiver->waitForNextBlock(timeout, nullptr);
        } catch (const InternalException& e) {
            return e.getMessages().front().text;
        }
        return "";
    }

    Common::SmartPtr<MultiDimIteratorData> receiver;
    int generation = 0;
    const std::vector<int32_t> tuples{1, 2, 1, 3};
    const std::vector<double> values{1.5, 2.5};
};

TEST_F(Receiver, AFillThatFailsIsRefusedAndTheReceiverCanStillEnd)
{
    failNextAllocation = true; // the block of the answer
    EXPECT_NO_THROW(receiver->onData(generation, 0, tuples, values, TAVI::Status()));
    failNextAllocation = false;
    EXPECT_EQ(waitFailure(), "Grid: An iterator block could not be stored: std::bad_alloc");
    // No fill is counted as running: terminate does not wait for one.
    std::future<void> ended = std::async(std::launch::async, [&] { receiver->terminate(); });
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST_F(Receiver, AnAnswerIsStoredOnceAndOnlyForTheCurrentGeneration)
{
    receiver->onData(generation, 0, tuples, values, TAVI::Status());
    Common::TimeDelta timeout(5000000);
    tavi4cxx::DataBlockBase* block = receiver->waitForNextBlock(timeout, nullptr);
    ASSERT_NE(block, nullptr);
    // The same sequence number again must not refill the block being read.
    receiver->onData(generation, 0, std::vector<int32_t>{9, 9}, std::vector<double>{9.0}, TAVI::Status());
    EXPECT_EQ(block->getCount(), 2u);
    EXPECT_EQ(static_cast<DataBlock<double>*>(block)->getValue(0), 1.5);
    // An answer of an earlier generation is dropped unseen.
    const int next = receiver->reset();
    receiver->onData(next - 1, 0, tuples, values, TAVI::Status());
    receiver->blocksToRequest(true, generation);
    receiver->onData(generation, 0, tuples, values, TAVI::Status());
    ASSERT_NE(receiver->waitForNextBlock(timeout, nullptr), nullptr);
    // The duplicate is refused when the iterator next waits.
    receiver->onData(generation, 0, tuples, values, TAVI::Status());
    EXPECT_EQ(waitFailure(), "Grid: The host sent an iterator block outside the window of requested blocks.");
    receiver->terminate();
}

} // namespace
