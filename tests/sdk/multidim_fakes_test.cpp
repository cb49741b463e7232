// Multi-dimensional identifiers against fake host objects, for what the
// bundled host cannot produce: replies without a value, renumber tables that
// do not cover a buffer's temporary numbers, and the budget arithmetic of
// write buffers.

#include "BufferBase.h"
#include "DataCallBack.h"
#include "MultiDimAdmin.h"
#include "MultiDimView.h"
#include "SessionTestSupport.h"
#include "Tuple.h"
#include "VORI/Exceptions.h"
#include "Wire/Codes.h"

using namespace sdktest;
using tavi4cxx::ElNr;

namespace {

using Texts = std::vector<std::string>;

// A host data object of a one-index identifier over "Integers": records the
// flushes and acknowledges each at once; find answers the queued records.
class FakeMultiDimData : public RecordingRemoteData {
public:
    explicit FakeMultiDimData(Log* log) : RecordingRemoteData("Dist", log) {}

    std::vector<std::vector<int32_t>> flushedTuples;
    std::vector<std::vector<double>> flushedDoubles;
    std::vector<TAVI::Value> answers;

    TAVI::DataInfo initData(TAVI::IDataCallBack* cb, TAVI::Status&) override
    {
        callback = cb;
        TAVI::DataInfo info;
        info.Dimension = 1;
        info.RootSets = {"Integers"};
        info.DomainSets = {"Integers"};
        return info;
    }
    bool find(const std::vector<int32_t>&, TAVI::Valuerecord& value, TAVI::Status&) override
    {
        const TAVI::Value next = answers.at(0);
        answers.erase(answers.begin());
        // The wire carries the tag and only the field it selects.
        value.type = next.type;
        if (next.type == Wire::DoubleTag)
            value.dval = next.dval;
        if (next.type == Wire::StringTag)
            value.sval = next.sval;
        return next.type != Wire::EmptyTag;
    }
    void flushDoubles(const int32_t& requestNr, const std::vector<int32_t>& tuples,
                      const std::vector<double>& values) override
    {
        if (failSend)
            failSend();
        flushedTuples.push_back(tuples);
        flushedDoubles.push_back(values);
        callback->flushComplete(requestNr, TAVI::Status());
    }
    void flushStrings(const int32_t& requestNr, const std::vector<int32_t>&,
                      const std::vector<std::string>&) override
    {
        callback->flushComplete(requestNr, TAVI::Status());
    }

private:
    TAVI::IDataCallBack* callback = nullptr;
};

struct MultiDimFixture {
    explicit MultiDimFixture(int32_t type, std::function<void(kelvo::IConfig&)> adjust = nullptr)
        : host(std::move(adjust))
    {
        remote = new FakeMultiDimData(&host.log);
        held = remote;
        host.remote->data["Dist"] = {[this] { return remote; }, type, ""};
        host.session->setCallBack(&host.callback);
        data = host.session->openMultiDim("Dist");
        admin = dynamic_cast<tavi4cxx::MultiDimAdmin*>(data);
        tuple = dynamic_cast<tavi4cxx::Tuple*>(data->createTuple());
    }
    // A tuple holding element number n.
    const kelvo::ITuple* at(ElNr n)
    {
        tuple->elementAt(0)->setElementNumber(n);
        return tuple;
    }

    FakeHost host;
    FakeMultiDimData* remote;
    Common::SmartPtr<TAVI::IData> held;
    kelvo::IMultiDimData* data = nullptr;
    tavi4cxx::MultiDimAdmin* admin = nullptr;
    tavi4cxx::Tuple* tuple = nullptr;
};

} // namespace

TEST(MultiDimFakes, RenumberingMapsTemporaryNumbersAndInvalidatesWhatTheTableDoesNotHold)
{
    MultiDimFixture f(Wire::DoubleData);
    ASSERT_NE(f.admin, nullptr) << ::testing::PrintToString(f.host.callback.calls);
    // Temporary numbers of labels the host has not numbered yet.
    f.data->setValue(f.at(-1), 1.0);
    f.data->setValue(f.at(-2), 2.0);
    f.data->setValue(f.at(-5), 3.0);
    f.data->setValue(f.at(7), 4.0);
    // The table answers -1 and -2; entry -2 was never filled.
    tavi4cxx::RenumberTable table;
    table.reserve(2);
    table.assign(-1, 70);
    f.admin->renumberBuffers(table);
    f.host.session->updateData(0);
    ASSERT_EQ(f.remote->flushedTuples.size(), 1u);
    EXPECT_EQ(f.remote->flushedTuples[0],
              (std::vector<int32_t>{70, tavi4cxx::ElNrInvalidated, tavi4cxx::ElNrInvalidated, 7}));
    EXPECT_EQ(f.remote->flushedDoubles[0], (std::vector<double>{1, 2, 3, 4}));
}

TEST(MultiDimFakes, AReadWhoseReplyCarriesNoTextShowsNoOldText)
{
    MultiDimFixture f(Wire::StringData);
    ASSERT_NE(f.admin, nullptr) << ::testing::PrintToString(f.host.callback.calls);
    TAVI::Value text("first");
    f.remote->answers = {text, TAVI::Value()};
    EXPECT_STREQ(f.data->getString(f.at(7)), "first");
    EXPECT_STREQ(f.data->getString(f.at(8)), "");
    EXPECT_TRUE(f.host.callback.calls.empty());
}

TEST(MultiDimFakes, BuffersReserveTheirBudgetPerGrowthAndReturnItWhenSent)
{
    MultiDimFixture f(Wire::DoubleData);
    ASSERT_NE(f.admin, nullptr);
    tavi4cxx::Session& session = *f.host.session;
    const int before = session.getBufferInUse();
    f.data->setValue(f.at(7), 1.0);
    auto* buffer = f.admin->getMainView()->getBuffer();
    ASSERT_NE(buffer, nullptr);
    // One index and a double: 12 bytes an entry, 8 entries at first.
    EXPECT_EQ(buffer->getEntrySize(), 12);
    EXPECT_EQ(buffer->getAllocatedEntries(), 8);
    EXPECT_EQ(session.getBufferInUse() - before, 8 * 12);
    for (int i = 2; i <= 9; ++i)
        f.data->setValue(f.at(7), double(i)); // the same tuple: sent as often as written
    EXPECT_EQ(buffer->getAllocatedEntries(), 24);
    EXPECT_EQ(buffer->getByteSize(), 9 * 12);
    EXPECT_EQ(session.getBufferInUse() - before, 24 * 12);
    EXPECT_TRUE(f.data->flush());
    EXPECT_EQ(session.getBufferInUse(), before);
    EXPECT_EQ(buffer->getAllocatedEntries(), 0);
    ASSERT_EQ(f.remote->flushedDoubles.size(), 1u);
    EXPECT_EQ(f.remote->flushedDoubles[0], (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The next write starts again with 8 entries.
    f.data->setValue(f.at(7), 1.0);
    EXPECT_EQ(buffer->getAllocatedEntries(), 8);
    EXPECT_TRUE(f.host.callback.calls.empty()) << ::testing::PrintToString(f.host.callback.calls);
}

TEST(MultiDimFakes, AnUpdateDeletesOnlyBuffersItEmptied)
{
    FakeHost host;
    // An identifier whose buffer keeps its entries through the flush, and
    // one that has nothing left.
    struct Keeping : TestFlushAdmin {
        using TestFlushAdmin::TestFlushAdmin;
        bool releaseEmptyBuffers() override
        {
            TestFlushAdmin::releaseEmptyBuffers();
            return true;
        }
    } kept("Kept", &host.log);
    TestFlushAdmin emptied("Emptied", &host.log);
    host.session->addFlushAdmin(&kept);
    host.session->addFlushAdmin(&emptied);
    host.session->reserveBuffer(40);
    host.session->setCallBack(&host.callback);
    host.session->updateData(0);
    EXPECT_TRUE(host.callback.calls.empty()) << ::testing::PrintToString(host.callback.calls);
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "Kept.clearBuffers"), 0);
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "Kept.releaseEmptyBuffers"), 1);
    EXPECT_EQ(host.session->getFlushAdmins(), (std::vector<tavi4cxx::FlushAdmin*>{&kept}));
    host.session->removeFlushAdmin(&kept);
}

// A flush whose send fails: a communication message through the callback
// (no runtime type), and neither the session nor the identifier keeps
// counting it, so the next flush does not wait for its acknowledgement.
TEST(MultiDimFakes, AFlushWhoseSendFailsIsReportedAndCountedOut)
{
    MultiDimFixture f(Wire::DoubleData);
    ASSERT_NE(f.admin, nullptr);
    f.remote->failSend = [] {
        throw VORI::ConnectionLostException(std::string("child pid 1: connection lost"));
    };
    f.data->setValue(f.at(7), 1.0);
    f.host.session->updateData(0);
    ASSERT_EQ(f.host.callback.calls.size(), 1u);
    const Texts reported = texts(f.host.callback.calls[0]);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported[0], "7 Dist.flushDoubles: The connection to the host was lost.");
    EXPECT_EQ(f.host.session->getActiveFlushCount(), 0);
    EXPECT_EQ(f.admin->getShared()->getOutstanding(), 0);
    f.host.callback.calls.clear();
    f.remote->failSend = nullptr;
    f.data->setValue(f.at(7), 2.0);
    f.host.session->updateData(0);
    EXPECT_TRUE(f.host.callback.calls.empty()) << ::testing::PrintToString(f.host.callback.calls);
    ASSERT_FALSE(f.remote->flushedDoubles.empty());
    EXPECT_EQ(f.remote->flushedDoubles.back(), (std::vector<double>{2}));
}
