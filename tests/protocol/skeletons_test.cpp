// Skeletons: method lookup, the direction rules of dispatch, identity, the
// default heartbeat and version, and failures passed on to the runtime.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <stdexcept>

#include "MemoryWire.h"
#include "RoundTrip.h"
#include "TAVI/Stubs.h"
#include "TAVI/Tables.h"

namespace {

using prototest::MemoryReader;
using prototest::MemoryWriter;
using prototest::Token;

// Keeps just the method names, in the order the calls arrive, so a test can compare the whole
// list. An empty list proves that no implementation was reached.
class CountingProbe : public prototest::Probe {
public:
    void received(const char*, const char* method, bool, const std::string&) override
    {
        calls.push_back(method);
    }
    std::vector<std::string> calls;
};

// One skeleton of every interface, in definition order.
std::vector<Common::SmartPtr<VORI::ISkeletonObject>> allSkeletons(prototest::Probe& probe)
{
    // The tests pair element i with TAVI::INTERFACES[i], so a changed order here would check a
    // skeleton against another interface's table. The elements own the new objects, and they
    // report to the probe, which the tests therefore declare first so that it is destroyed last.
    return {new prototest::TestServer(probe),
            new prototest::TestSession(probe),
            new prototest::TestSessionCallback(probe),
            new prototest::TestElementSpace(probe),
            new prototest::TestElementSpaceCallBack(probe),
            new prototest::TestProcedure(probe),
            new prototest::TestProcedureCallBack(probe),
            new prototest::TestData(probe),
            new prototest::TestDataCallBack(probe),
            new prototest::TestIterator(probe),
            new prototest::TestIteratorCallBack(probe)};
}

TEST(Skeleton, MethodIndexAndNumberCheckKnowExactlyTheInterfacesNames)
{
    CountingProbe probe;
    const auto skeletons = allSkeletons(probe);
    // Fatal on a mismatch, because the loop indexes the vector up to INTERFACE_COUNT and would run
    // past the end of a shorter one.
    ASSERT_EQ(static_cast<int>(skeletons.size()), TAVI::INTERFACE_COUNT);
    for (int i = 0; i < TAVI::INTERFACE_COUNT; ++i) {
        const TAVI::InterfaceInfo& info = TAVI::INTERFACES[i];
        const VORI::ISkeletonObject& skeleton = *skeletons[i];
        SCOPED_TRACE(info.name);
        EXPECT_STREQ(skeleton.getInterfaceName(), info.name);
        // highestMethod is the last valid index and not a count, hence the <= here.
        for (int32_t no = 0; no <= info.highestMethod; ++no) {
            std::string name = info.methods[no].descriptor->name;
            EXPECT_EQ(skeleton.getMethodIndex(name.c_str()), no);
            EXPECT_TRUE(skeleton.hasMethod(no, name));
            // Tries the neighbours and both values just outside the table. With highestMethod 3
            // and no 3 these are 2, 4, -1 and 4, so an off-by-one match and a missing range check
            // would both show.
            for (int32_t other : {no - 1, no + 1, -1, info.highestMethod + 1})
                EXPECT_FALSE(skeleton.hasMethod(other, name)) << name << " as " << other;
            EXPECT_FALSE(skeleton.hasMethod(no, name + " "));
            EXPECT_FALSE(skeleton.hasMethod(no, ""));
            // Lookup is case-sensitive. This step relies on each method name starting with a
            // lower-case letter; otherwise the name would stay the same and be found. The cast to
            // unsigned char is needed because toupper is undefined for negative char values.
            name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
            EXPECT_FALSE(skeleton.hasMethod(no, name));
            // Written out instead of EXPECT_THROW so that the message can be checked as well as
            // the type.
            try {
                skeleton.getMethodIndex(name.c_str());
                ADD_FAILURE() << name << " was found";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "method name not found");
            }
        }
        for (const char* unknown : {"", "heartbeat ", "getversion", "nosuchmethod"})
            EXPECT_THROW(skeleton.getMethodIndex(unknown), std::runtime_error);
        // A null name is reported like an unknown one, with an exception.
        EXPECT_THROW(skeleton.getMethodIndex(nullptr), std::runtime_error);
    }
    EXPECT_EQ(skeletons[8]->getMethodIndex("onData"), 3); // "DataCallBack"
}

// A request reader that notices any use.
std::vector<Token> someRequest()
{
    // Yields three tokens: names, one int and the end. The content need not fit the method under
    // test, because a rejected call must leave the reader at position 0, before even the names.
    MemoryWriter w;
    int32_t field = 0;
    w.setFieldNames(TAVI::DataCallBackTables::flushComplete_REQUEST);
    w.writeInt(&field, 1);
    w.endFields();
    return w.tokens;
}

TEST(Skeleton, EachNumberIsHandledOnlyInItsOwnDirection)
{
    for (int i = 0; i < TAVI::INTERFACE_COUNT; ++i) {
        const TAVI::InterfaceInfo& info = TAVI::INTERFACES[i];
        SCOPED_TRACE(info.name);
        // Runs from one below the table to two above it: with highestMethod 3, from -1 to 5.
        for (int32_t no = -1; no <= info.highestMethod + 2; ++no) {
            SCOPED_TRACE(no);
            const bool exists = no >= 0 && no <= info.highestMethod;
            for (bool twoWay : {false, true}) {
                // The exists test has to come first, since it keeps methods[no] from being read
                // out of range. An existing number is thus tried once, in its wrong direction, and
                // a number outside the table in both directions.
                if (exists && info.methods[no].twoWay == twoWay)
                    continue; // handled: the round trips exercise these
                CountingProbe probe;
                const auto skeletons = allSkeletons(probe);
                MemoryReader request(someRequest());
                MemoryWriter reply;
                if (twoWay)
                    skeletons[i]->invokeTwoWay(&no, &request, &reply);
                else
                    skeletons[i]->invokeOneWay(&no, &request);
                // A call in the wrong direction is ignored silently: nothing is read, written or
                // passed to an implementation, and an exception would fail the test too.
                EXPECT_EQ(request.position(), 0u);
                EXPECT_TRUE(reply.tokens.empty());
                EXPECT_TRUE(probe.calls.empty());
            }
        }
    }
}

// A "DataCallBack" implementation that keeps the default heartbeat and version.
class PlainDataCallBack : public TAVI::DataCallBackSkeleton {
public:
    // Tests replace this to make the implementation misbehave. The default does nothing, because
    // calling an empty std::function would throw std::bad_function_call.
    std::function<void()> onFlush = [] {};
    void flushComplete(const int32_t&, const TAVI::Status&) override { onFlush(); }
    void onData(const int32_t&, const int32_t&, const std::vector<int32_t>&, const TAVI::Status&) override {}
};

std::vector<Token> emptyRequest()
{
    MemoryWriter w;
    const char* const none[] = {""};
    w.setFieldNames(none);
    w.endFields();
    return w.tokens;
}

TEST(Skeleton, DefaultHeartbeatRepliesEmptyAndGetVersionAnswersTheIdentifier)
{
    const Common::SmartPtr<PlainDataCallBack> callback(new PlainDataCallBack);
    // These two methods have the same indices in every interface. They are variables because the
    // invoke functions take the method number by address.
    const int32_t heartbeat = 0, getVersion = 1;

    MemoryReader request(emptyRequest());
    MemoryWriter reply;
    callback->invokeTwoWay(&heartbeat, &request, &reply);
    // A request without values still has to be read through its end token.
    EXPECT_TRUE(request.atEnd());
    ASSERT_EQ(reply.tokens.size(), 2u);
    EXPECT_TRUE(reply.tokens[0].strings.empty());
    EXPECT_EQ(reply.tokens[1].kind, Token::End);

    MemoryReader request2(emptyRequest());
    MemoryWriter reply2;
    callback->invokeTwoWay(&getVersion, &request2, &reply2);
    ASSERT_EQ(reply2.tokens.size(), 3u);
    EXPECT_EQ(reply2.tokens[0].strings, std::vector<std::string>{"returnValue"});
    EXPECT_EQ(reply2.tokens[1].kind, Token::String);
    EXPECT_EQ(reply2.tokens[1].index, 0);
    // The identifier is spelled out here, so a changed one shows up even if table and skeleton
    // change together. The next test compares the skeletons with the table instead.
    EXPECT_EQ(reply2.tokens[1].strings[0], "e495be9edd7bcd89023cc49dcc2c659b1a9426be");
}

TEST(Skeleton, EveryInterfaceAnswersItsOwnVersion)
{
    CountingProbe probe;
    const auto skeletons = allSkeletons(probe);
    for (int i = 0; i < TAVI::INTERFACE_COUNT; ++i) {
        const int32_t getVersion = 1;
        MemoryReader request(emptyRequest());
        MemoryWriter reply;
        skeletons[i]->invokeTwoWay(&getVersion, &request, &reply);
        ASSERT_EQ(reply.tokens.size(), 3u);
        EXPECT_EQ(reply.tokens[1].strings[0], TAVI::INTERFACES[i].version);
    }
}

TEST(Skeleton, OneIdOneCountAndIdentityOnlyWithItself)
{
    const Common::SmartPtr<PlainDataCallBack> a(new PlainDataCallBack);
    const Common::SmartPtr<PlainDataCallBack> b(new PlainDataCallBack);
    const Common::SmartPtr<prototest::Loopback> loop(new prototest::Loopback);

    EXPECT_EQ(a->refCount(), 1);
    // Two base-class views of one object. The checks below show that both lead to the same id and
    // the same reference count.
    const VORI::IObject* asObject = a.get();
    const VORI::ISkeletonObject* asSkeleton = a.get();
    // Id 0 marks an object that is not exported.
    EXPECT_EQ(*asObject->getObjectId(), 0);
    EXPECT_FALSE(asSkeleton->isRegistered());

    const int32_t id = loop->exportSkeleton(a.get());
    EXPECT_EQ(a->refCount(), 2); // the core's reference on the same count
    // Compares the addresses, not the values: there is a single id variable behind both views, so
    // exporting through one cannot leave the other stale.
    EXPECT_EQ(asObject->getObjectId(), asSkeleton->getObjectId());
    EXPECT_EQ(*asObject->getObjectId(), id);

    // The temporary SmartPtr holds the remote object until the end of this statement; by then the
    // stub has taken its own reference.
    const Common::SmartPtr<TAVI::IDataCallBack> stub(
        TAVI::DataCallBackStub::create(Common::SmartPtr<VORI::IRemoteObject>(loop->reference(id)).get()));
    EXPECT_TRUE(a->equals(a.get()));
    EXPECT_FALSE(a->equals(b.get()));
    EXPECT_FALSE(a->equals(nullptr));
    // The stub leads to this very object, yet the two are not equal in either direction: a
    // skeleton equals only itself, and a shared id does not count.
    EXPECT_FALSE(a->equals(stub.get()));
    EXPECT_FALSE(stub->equals(a.get()));

    asSkeleton->getCore(); // still exported
    loop->shutdown(0);
    // Shutdown drops the core's reference and sets the id back to 0, so the object is in the same
    // state as before the export.
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_EQ(*asObject->getObjectId(), 0);
}

TEST(Skeleton, AFailingImplementationPassesItsExceptionOnAndWritesNoReply)
{
    const Common::SmartPtr<PlainDataCallBack> callback(new PlainDataCallBack);
    callback->onFlush = [] { throw std::runtime_error("implementation failed"); };
    MemoryWriter w;
    w.setFieldNames(TAVI::DataCallBackTables::flushComplete_REQUEST);
    // Each value is preceded by its index in the name list, handed over by address: 0 for the int,
    // 1 for the status.
    int32_t field = 0;
    w.writeInt(&field, 4);
    field = 1;
    w.writeRecord(&field, TAVI::Status());
    w.endFields();
    MemoryReader request(w.tokens);
    const int32_t flushComplete = 2;
    EXPECT_THROW(callback->invokeOneWay(&flushComplete, &request), std::runtime_error);
    EXPECT_TRUE(request.atEnd()); // every value was read before the call

    // Two-way: the implementation throws after decoding an object argument;
    // the reply stays unwritten and the argument's stub is released.
    class FailingData : public prototest::TestData {
    public:
        explicit FailingData(prototest::Probe& probe) : TestData(probe) {}
        TAVI::DataInfo initData(TAVI::IDataCallBack* cb, TAVI::Status&) override
        {
            EXPECT_NE(cb, nullptr);
            throw std::runtime_error("no");
        }
    };
    CountingProbe probe;
    const Common::SmartPtr<prototest::Loopback> loop(new prototest::Loopback);
    const Common::SmartPtr<FailingData> data(new FailingData(probe));
    const int32_t callbackId = loop->exportSkeleton(callback.get());
    // Taken after the export, so that the comparison at the end sees only what the failed call
    // leaves behind.
    const int32_t loopCount = loop->refCount();

    MemoryWriter w2;
    w2.setFieldNames(TAVI::DataTables::initData_REQUEST);
    field = 0;
    w2.writeInt(&field, callbackId); // an object reference as its id
    field = 1;
    w2.writeRecord(&field, TAVI::Status());
    w2.endFields();
    // The loopback is the context that turns the id in field 0 back into an object; without an
    // object argument the earlier reader needed none.
    MemoryReader request2(w2.tokens, loop.get());
    MemoryWriter reply;
    const int32_t initData = 2;
    EXPECT_THROW(data->invokeTwoWay(&initData, &request2, &reply), std::runtime_error);
    EXPECT_TRUE(reply.tokens.empty());
    EXPECT_EQ(loop->refCount(), loopCount); // the resolved stub is gone
    loop->shutdown(0);
}

TEST(Skeleton, AnUnresolvableObjectArgumentArrivesAsNull)
{
    class NullCheckingProbe : public CountingProbe {
    public:
        std::string checkArgument(TAVI::IDataCallBack* object) override
        {
            sawNull = object == nullptr;
            return "";
        }
        // Starts as false, so the test also fails if checkArgument is not called at all.
        bool sawNull = false;
    };
    NullCheckingProbe probe;
    const Common::SmartPtr<prototest::Loopback> loop(new prototest::Loopback);
    const Common::SmartPtr<prototest::TestData> data(new prototest::TestData(probe));
    MemoryWriter w;
    w.setFieldNames(TAVI::DataTables::initSetData_REQUEST);
    int32_t field = 0;
    w.writeInt(&field, 77); // never exported
    field = 1;
    w.writeRecord(&field, TAVI::Status());
    w.endFields();
    MemoryReader request(w.tokens, loop.get());
    MemoryWriter reply;
    const int32_t initSetData = 3;
    // An id that cannot be resolved does not stop the call: the implementation runs once with a
    // null argument and a reply is written.
    data->invokeTwoWay(&initSetData, &request, &reply);
    EXPECT_TRUE(probe.sawNull);
    EXPECT_EQ(probe.calls, std::vector<std::string>{"initSetData"});
    EXPECT_FALSE(reply.tokens.empty());
}

} // namespace
