// Scalars of doubles, integers and strings end to end against the bundled
// host: cached reads, the write rule, refresh after a procedure, cast errors.

#include <cmath>

#include "BaseScalar.h"
#include "ElementsTestSupport.h"

using namespace sdktest;

namespace {
using Texts = std::vector<std::string>;
}

TEST_F(ElementsHost, ScalarsAnswerFromTheirCacheAndRefreshOnceAfterAProcedure)
{
    kelvo::IScalarData* rate = session->openScalar("rate");
    kelvo::IScalarData* count = session->openScalar("Count");
    kelvo::IScalarData* title = session->openScalar("Title");
    ASSERT_TRUE(rate && count && title) << ::testing::PrintToString(lastMessages());
    EXPECT_EQ(session->openScalar("Rate"), rate); // one object per name
    // Gives back the reference taken by the second open. The object stays usable through the first
    // one, and the same pairing follows for openData.
    rate->close();
    // The cast brings both pointers to the same base class, so the comparison is about the object
    // and not about its interfaces.
    EXPECT_EQ(static_cast<kelvo::IData*>(rate), session->openData("RATE"));
    rate->close();
    EXPECT_STREQ(rate->getName(), "Rate");
    EXPECT_EQ(rate->getType(), kelvo::DataType::Scalar);
    EXPECT_EQ(rate->getDimension(), 0);
    EXPECT_EQ(rate->getValueType(), kelvo::ValueType::Double);
    EXPECT_EQ(count->getValueType(), kelvo::ValueType::Int);
    EXPECT_EQ(title->getValueType(), kelvo::ValueType::String);

    EXPECT_EQ(rate->asDouble(), 1.5);
    int n = 0;
    count->getValue(n);
    EXPECT_EQ(n, 3);
    std::string text;
    title->getValue(text);
    EXPECT_EQ(text, "demo");
    EXPECT_EQ(rate->getCardinality(), 1);
    EXPECT_EQ(calls("find"), 0u); // init brought everything

    // Keeps a reference into the cache across the procedure. It can show 7.5 later only if the
    // refresh overwrites the stored value in place instead of replacing it.
    const double& cachedRate = rate->asDouble();
    run("Change");
    // Asking for the cardinality is the first read after the procedure, so this is what fetches
    // the new rate.
    EXPECT_EQ(rate->getCardinality(), 1);
    EXPECT_EQ(cachedRate, 7.5); // the reference shows the refresh
    EXPECT_EQ(count->asInt(), 10);
    EXPECT_EQ(title->asString(), "changed");
    // One find for each of the three scalars. The next read of rate is answered from the cache and
    // leaves the count at 3.
    EXPECT_EQ(calls("find"), 3u);
    EXPECT_EQ(rate->asDouble(), 7.5);
    EXPECT_EQ(calls("find"), 3u);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

TEST_F(ElementsHost, OnlyEffectiveWritesReachTheHost)
{
    kelvo::IScalarData* rate = session->openScalar("Rate");
    kelvo::IScalarData* count = session->openScalar("Count");
    kelvo::IScalarData* title = session->openScalar("Title");
    ASSERT_TRUE(rate && count && title);
    // A write is compared with the cached value first, and an equal one is dropped: 1.5, 3 and
    // "demo" are what the host delivered at the start.
    rate->setValue(1.5); // the cached value
    count->setValue(3);
    title->setValue("demo");
    EXPECT_EQ(calls("setScalarValue"), 0u);
    EXPECT_FALSE(session->isDataChanged());

    rate->setValue(3); // an int into a double
    EXPECT_EQ(rate->asDouble(), 3.0);
    EXPECT_EQ(calls("setScalarValue"), 1u);
    EXPECT_TRUE(session->isDataChanged());
    // The second call to the host, as 0.0 differs from 3.0. The -0.0 that follows compares equal
    // to 0.0 and is not sent, so the count stays at 2.
    rate->setValue(0.0);
    EXPECT_EQ(rate->getCardinality(), 0); // the default
    rate->setValue(-0.0);
    EXPECT_EQ(calls("setScalarValue"), 2u);
    // NaN is not equal even to itself, so both writes are sent and the count goes from 2 to 4.
    rate->setValue(std::nan(""));
    rate->setValue(std::nan(""));
    EXPECT_EQ(calls("setScalarValue"), 4u);
    EXPECT_EQ(rate->getCardinality(), 1);
    // Emptying a scalar writes its default, here 0.0, as the fifth call. Doing it again changes
    // nothing and sends nothing.
    rate->empty();
    EXPECT_EQ(rate->getCardinality(), 0);
    rate->empty(); // already the default
    EXPECT_EQ(calls("setScalarValue"), 5u);

    // Three more calls bring the count from 5 to 8: count becomes 2, then 0, and title becomes the
    // empty string.
    count->setValue(2);
    count->empty();
    EXPECT_EQ(count->asInt(), 0);
    title->setValue("");
    EXPECT_EQ(title->getCardinality(), 0);
    EXPECT_EQ(calls("setScalarValue"), 8u);
    // The host holds what was written.
    std::vector<kelvo::IData*> changed;
    session->updateData(changed, 5);
    EXPECT_EQ(changed.size(), 3u);
    session->clearBuffers();
    // Marks the cached title as out of date. Without this the read below could be answered from
    // the cache and would say nothing about the host.
    dynamic_cast<tavi4cxx::BaseData*>(title)->onChanged(0);
    EXPECT_EQ(title->asString(), "");
    EXPECT_EQ(calls("find", "Title"), 1u);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

TEST_F(ElementsHost, AWriteTheHostRefusedLeavesTheCacheUnknown)
{
    kelvo::IScalarData* rate = session->openScalar("Rate");
    ASSERT_NE(rate, nullptr);
    run("RefuseNextRateWrite");
    // Reads the rate before the finds are counted, so that the refresh caused by the procedure is
    // not mistaken for the one caused by the refused write.
    EXPECT_EQ(rate->asDouble(), 1.5);
    const size_t finds = calls("find", "Rate");
    rate->setValue(9.0);
    EXPECT_EQ(lastMessages(), (Texts{"5 Rate: Refused on purpose."}));
    // Not the refused value: the host's.
    EXPECT_EQ(rate->asDouble(), 1.5);
    // Exactly one more find shows that the refusal discarded the cached value, which was then
    // fetched anew.
    EXPECT_EQ(calls("find", "Rate"), finds + 1);
    // The cache now holds 1.5, so 9.0 is an effective write. Had the refused 9.0 stayed cached,
    // this call would be dropped as unchanged.
    rate->setValue(9.0); // sent again, and taken this time
    EXPECT_EQ(calls("setScalarValue", "Rate"), 2u);
    // Holds only if lastMessages removed the earlier refusal from the record when it was read
    // above.
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    EXPECT_EQ(rate->asDouble(), 9.0);
}

TEST_F(ElementsHost, WrongAccessorsAndReadOnlyScalarsAreRefusedWithoutAHostCall)
{
    kelvo::IScalarData* rate = session->openScalar("Rate");
    kelvo::IScalarData* count = session->openScalar("Count");
    kelvo::IScalarData* title = session->openScalar("Title");
    kelvo::IScalarData* limit = session->openScalar("Limit");
    ASSERT_TRUE(rate && count && title && limit);
    using Call = std::function<void()>;
    struct Case {
        Call call;
        const char* message;
    };
    // Start values that a refused getValue must leave untouched; they are checked after the loop.
    int n = 5;
    double d = 5;
    std::string s = "kept";
    const Case cases[] = {
        {[&] { count->setValue(2.0); }, "4 Count: Cannot cast from 'double' to 'int'."},
        {[&] { count->getValue(d); }, "4 Count: Cannot cast from 'int' to 'double'."},
        {[&] { EXPECT_EQ(count->asDouble(), 0.0); }, "4 Count: Cannot cast from 'int' to 'double'."},
        {[&] { count->setValue("x"); }, "4 Count: Cannot cast from 'const char*' to 'int'."},
        {[&] { EXPECT_EQ(count->createElementValue(), nullptr); },
         "4 Count: Cannot cast from 'int' to 'kelvo::IElement'."},
        {[&] { rate->getValue(n); }, "4 Rate: Cannot cast from 'double' to 'int'."},
        {[&] { EXPECT_EQ(rate->asInt(), 0); }, "4 Rate: Cannot cast from 'double' to 'int'."},
        {[&] { rate->setValue(static_cast<const kelvo::IElement*>(nullptr)); },
         "4 Rate: Cannot cast from 'kelvo::IElement' to 'double'."},
        {[&] { title->setValue(1); }, "4 Title: Cannot cast from 'int' to 'string'."},
        {[&] { EXPECT_EQ(title->asElement(), nullptr); },
         "4 Title: Cannot cast from 'string' to 'kelvo::IElement'."},
        {[&] { rate->getValue(s); }, "4 Rate: Cannot cast from 'double' to 'std::string'."},
        {[&] { title->setValue(static_cast<const char*>(nullptr)); },
         "4 Title: The value argument cannot be null."},
        {[&] { limit->setValue(1); }, "4 Limit: Write attempt on read only data."},
        {[&] { limit->empty(); }, "4 Limit: Write attempt on read only data."},
    };
    for (const Case& c : cases) {
        c.call();
        // Compares the whole list, so a call that reported a second message would fail as well.
        EXPECT_EQ(lastMessages(), (Texts{c.message}));
    }
    EXPECT_EQ(n, 5);
    EXPECT_EQ(d, 5.0);
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(limit->asInt(), 9);
    EXPECT_EQ(limit->getCardinality(), 1);
    EXPECT_EQ(calls("setScalarValue"), 0u);
    // The types and the read-only flag are known on the client, and limit's value of 9 came with
    // its opening, so neither a write nor a find was needed.
    EXPECT_EQ(calls("find"), 0u);
    // With the default callback a cast error is an InvalidUseException.
    session->setCallBack(nullptr);
    EXPECT_THROW(count->setValue(2.0), kelvo::InvalidUseException);
    // The recorder has to be back before the next open, whose refusal is read from its messages.
    session->setCallBack(&callback);
    // A set is not a scalar.
    EXPECT_EQ(session->openScalar("Years"), nullptr);
    EXPECT_FALSE(lastMessages().empty());
}
