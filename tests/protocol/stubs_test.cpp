// Stubs and completion handlers against a scripted remote object: what goes
// into a request, how replies land in the caller's variables, and how the
// runtime's failures reach the caller.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "MemoryWire.h"
#include "RoundTrip.h"
#include "TAVI/Stubs.h"
#include "TAVI/Tables.h"

namespace {

using prototest::MemoryReader;
using prototest::MemoryWriter;
using prototest::Token;

// A remote object whose requests record what they carry and then run a
// script in place of the runtime.
class ScriptedRemote : public VORI::IRemoteObject {
public:
    using Script = std::function<void(VORI::ICompletionHandler* handler, const MemoryWriter& request)>;

    // A snapshot of one request, taken when it is invoked. twoWay is derived from the handler: a
    // request made without one is one-way.
    struct Sent {
        VORI::MethodDescriptor method;
        bool twoWay;
        int32_t timeout;
        std::vector<Token> tokens;
    };

    // Equality goes by this id, so two separate remotes with the same id count as equal.
    explicit ScriptedRemote(int32_t id = 5) : id_(id) {}

    Script script = [](VORI::ICompletionHandler*, const MemoryWriter&) {};
    // Grows over all calls of a test, so sent[0] is the first request since the test began or last
    // cleared the list.
    std::vector<Sent> sent;
    // Thrown by createRequest instead of making a request.
    std::function<void()> onCreate;

    VORI::IRemoteRequest* createRequest(const VORI::MethodDescriptor& method,
                                        VORI::ICompletionHandler* handler, int32_t timeoutMs) override
    {
        // Runs before a request exists, so a failure thrown here leaves no entry in sent.
        if (onCreate)
            onCreate();
        return new Request(this, method, handler, timeoutMs);
    }
    bool equals(const VORI::IRemoteObject* other) const override
    {
        // The cast gives null for a null argument and for any other kind of remote object, and
        // both then compare as unequal.
        auto* o = dynamic_cast<const ScriptedRemote*>(other);
        return o && o->id_ == id_;
    }
    const int32_t* getObjectId() const override { return &id_; }
    VORI::IConnection* getConnection() const override { return nullptr; }

private:
    class Request : public VORI::IRemoteRequest {
    public:
        Request(ScriptedRemote* owner, const VORI::MethodDescriptor& method,
                VORI::ICompletionHandler* handler, int32_t timeout)
            : owner_(owner),
              method_(method),
              handler_(handler),
              timeout_(timeout)
        {}
        // The writer is part of the request and lives no longer than it does.
        VORI::IArgumentWriter* arguments() override { return &writer_; }
        void invoke() override
        {
            // Recorded before the script runs, so a request whose script throws still appears in
            // sent. The one-way time-out test depends on this order.
            owner_->sent.push_back({method_, handler_ != nullptr, timeout_, writer_.tokens});
            // Runs synchronously: when invoke returns, the reply has already been handed to the
            // handler, and whatever the script throws comes out of invoke.
            owner_->script(handler_, writer_);
        }

    private:
        // Counted, so the remote stays alive as long as a request may still write to its list.
        Common::SmartPtr<ScriptedRemote> owner_;
        VORI::MethodDescriptor method_;
        // Not owned, and null for a one-way call. A script may use it only while invoke is
        // running.
        VORI::ICompletionHandler* handler_;
        int32_t timeout_;
        MemoryWriter writer_;
    };

    int32_t id_;
};

// A reply script: feeds the given reply tokens to the handler, on a reader
// whose context resolves ids through the loopback.
ScriptedRemote::Script replyWith(std::vector<Token> reply, VORI::ICallContext* context)
{
    // The tokens are copied into the script, which runs after this function has returned. The
    // context is kept as a plain pointer and must outlive the script. Each run gets a fresh
    // reader, so the script can answer more than one call.
    return [reply, context](VORI::ICompletionHandler* handler, const MemoryWriter&) {
        MemoryReader reader(reply, context);
        handler->onResult(&reader);
        EXPECT_TRUE(reader.atEnd());
    };
}

class StubTest : public ::testing::Test {
protected:
    // Runs even after a fatal assertion and makes the loopback let go of the skeletons a test
    // exported.
    void TearDown() override { loop->shutdown(0); }

    // The fixture holds one reference, which is why the tests expect a count of 2 while a stub
    // exists and 1 afterwards.
    Common::SmartPtr<ScriptedRemote> remote{new ScriptedRemote};
    Common::SmartPtr<prototest::Loopback> loop{new prototest::Loopback};
};

TEST_F(StubTest, CreateWithNullGivesNullAndCountsStartAtZero)
{
    EXPECT_EQ(TAVI::DataStub::create(nullptr), nullptr);
    EXPECT_EQ(TAVI::SessionCallbackStub::create(nullptr), nullptr);

    // create returns an object nobody owns yet. It has to go into a SmartPtr, which raises the
    // count from 0 to 1 and frees the stub at the end.
    TAVI::IData* raw = TAVI::DataStub::create(remote.get());
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->refCount(), 0);
    const Common::SmartPtr<TAVI::IData> owner(raw);
    EXPECT_EQ(raw->refCount(), 1);
    EXPECT_EQ(remote->refCount(), 2); // ours and the stub's
    EXPECT_EQ(*owner->getObjectId(), 5);
    // The stub hands back the very remote object it was given, not a wrapper around it.
    EXPECT_EQ(dynamic_cast<TAVI::DataStub*>(raw)->getRemoteObject(), remote.get());
}

TEST_F(StubTest, TheStubReleasesItsRemoteObject)
{
    {
        // The inner scope ends the stub's life before the second count is taken.
        const Common::SmartPtr<TAVI::IData> stub(TAVI::DataStub::create(remote.get()));
        EXPECT_EQ(remote->refCount(), 2);
    }
    EXPECT_EQ(remote->refCount(), 1);
}

// For tests that need a skeleton merely as an object and do not look at the calls it receives.
class NullProbe : public prototest::Probe {
public:
    void received(const char*, const char*, bool, const std::string&) override {}
};

TEST_F(StubTest, EqualsComparesRemoteObjectsOfStubsOfOneClassOnly)
{
    const Common::SmartPtr<TAVI::IData> a(TAVI::DataStub::create(remote.get()));
    const Common::SmartPtr<TAVI::IData> sameRemote(TAVI::DataStub::create(remote.get()));
    // A different object with the same id 5 as the fixture's remote. It shows that stubs ask the
    // remote objects whether they are equal and do not compare their addresses.
    const Common::SmartPtr<ScriptedRemote> twin(new ScriptedRemote(5));
    const Common::SmartPtr<ScriptedRemote> other(new ScriptedRemote(6));
    const Common::SmartPtr<TAVI::IData> equalRemote(TAVI::DataStub::create(twin.get()));
    const Common::SmartPtr<TAVI::IData> otherRemote(TAVI::DataStub::create(other.get()));
    const Common::SmartPtr<TAVI::IDataCallBack> otherInterface(TAVI::DataCallBackStub::create(remote.get()));
    NullProbe probe;
    const Common::SmartPtr<prototest::TestDataCallBack> skeleton(new prototest::TestDataCallBack(probe));

    EXPECT_TRUE(a->equals(a.get()));
    EXPECT_TRUE(a->equals(sameRemote.get()));
    EXPECT_TRUE(a->equals(equalRemote.get()));
    EXPECT_FALSE(a->equals(otherRemote.get()));
    EXPECT_FALSE(a->equals(nullptr));
    // This stub shares the remote object with a but belongs to another interface, so an equal
    // remote alone is not enough.
    EXPECT_FALSE(a->equals(otherInterface.get()));
    EXPECT_FALSE(a->equals(skeleton.get()));
}

TEST_F(StubTest, ATwoWayRequestCarriesDescriptorNamesIndicesAndTimeOutZero)
{
    // The reply carries other values than the request ("CANON" for "dist", 35 for 1), so the
    // checks at the end can tell a value that was written back from one that was left alone.
    remote->script = [](VORI::ICompletionHandler* handler, const MemoryWriter&) {
        MemoryWriter reply;
        reply.setFieldNames(TAVI::SessionTables::getData_REPLY);
        int32_t field = 0;
        reply.writeString(&field, "CANON");
        field = 1;
        reply.writeInt(&field, 35);
        field = 2;
        TAVI::Status status;
        status.flags = 1;
        reply.writeRecord(&field, status);
        field = 3;
        // A null object leaves nothing to resolve, so the reader below is built without a context.
        reply.writeObject(&field, nullptr);
        reply.endFields();
        MemoryReader reader(reply.tokens);
        handler->onResult(&reader);
    };
    const Common::SmartPtr<TAVI::ISession> session(TAVI::SessionStub::create(remote.get()));
    std::string name = "dist";
    int32_t type = 1;
    TAVI::Status status;
    const Common::SmartPtr<TAVI::IData> data(session->getData(name, type, status));

    ASSERT_EQ(remote->sent.size(), 1u);
    const ScriptedRemote::Sent& sent = remote->sent[0];
    EXPECT_EQ(sent.method.index, 3);
    EXPECT_STREQ(sent.method.name, "getData");
    EXPECT_TRUE(sent.twoWay);
    // The stub passes 0 and no time of its own.
    EXPECT_EQ(sent.timeout, 0);
    ASSERT_GE(sent.tokens.size(), 4u);
    // A value's index is its position in this list: Name is 0, type is 1 and status is 2. The
    // values follow from token 1 on, because token 0 holds the names.
    EXPECT_EQ(sent.tokens[0].strings, (std::vector<std::string>{"Name", "type", "status"}));
    EXPECT_EQ(sent.tokens[1].kind, Token::String);
    EXPECT_EQ(sent.tokens[1].index, 0);
    EXPECT_EQ(sent.tokens[1].strings[0], "dist");
    EXPECT_EQ(sent.tokens[2].kind, Token::Int);
    EXPECT_EQ(sent.tokens[2].index, 1);
    EXPECT_EQ(sent.tokens[3].kind, Token::Record);
    EXPECT_EQ(sent.tokens[3].index, 2);

    EXPECT_EQ(name, "CANON");
    EXPECT_EQ(type, 35);
    EXPECT_EQ(status.flags, 1);
    EXPECT_EQ(data.get(), nullptr);
}

TEST_F(StubTest, GetChangedSendsTheListsAndTheReplyReplacesThem)
{
    // The caller's list has two elements, so the reply empties it, shrinks it or makes it grow.
    for (int32_t arriving : {0, 1, 4}) {
        SCOPED_TRACE(arriving);
        // Without this, sent.at(0) below would still be the request of the first round.
        remote->sent.clear();
        remote->script = [arriving](VORI::ICompletionHandler* handler, const MemoryWriter&) {
            MemoryWriter reply;
            reply.setFieldNames(TAVI::SessionTables::getChanged_REPLY);
            int32_t field = 0;
            // The count goes out ahead of the elements and must equal the number written after it;
            // with 0 no element follows.
            reply.beginRecordArray(&field, arriving);
            for (int32_t i = 0; i < arriving; ++i) {
                TAVI::DataChange change;
                change.DataName = "D" + std::to_string(i);
                change.DataVersion = i;
                reply.writeRecordArrayElement(change);
            }
            field = 1;
            reply.writeStringVector(&field, {"ES"});
            field = 2;
            reply.writeRecord(&field, TAVI::Status());
            reply.endFields();
            MemoryReader reader(reply.tokens);
            handler->onResult(&reader);
        };
        const Common::SmartPtr<TAVI::ISession> session(TAVI::SessionStub::create(remote.get()));
        // The reply must replace the list and not append to it: one arriving element leaves just
        // "D0" and four leave "D0" to "D3", with "old" gone in each case.
        std::vector<TAVI::DataChange> changed(2);
        changed[0].DataName = "old";
        std::vector<std::string> spaces{"a", "b", "c"};
        TAVI::Status status;
        session->getChanged(changed, spaces, status);

        const std::vector<Token>& request = remote->sent.at(0).tokens;
        ASSERT_EQ(request[1].kind, Token::ArrayBegin);
        EXPECT_EQ(request[1].numbers[0], 2); // the caller's list went out as it was
        ASSERT_EQ(changed.size(), static_cast<size_t>(arriving));
        for (int32_t i = 0; i < arriving; ++i)
            EXPECT_EQ(changed[i].DataName, "D" + std::to_string(i));
        EXPECT_EQ(spaces, std::vector<std::string>{"ES"});
    }
}

TEST_F(StubTest, AnObjectResultIsResolvedOnTheReplysConnection)
{
    NullProbe probe;
    const Common::SmartPtr<prototest::TestData> target(new prototest::TestData(probe));
    const int32_t id = loop->exportSkeleton(target.get());

    // An exported id, one the loopback does not know, and 0, the id of an object that is not
    // exported. Only the first can be resolved.
    for (int32_t replied : {id, id + 100, 0}) {
        SCOPED_TRACE(replied);
        MemoryWriter reply;
        reply.setFieldNames(TAVI::SessionTables::getData_REPLY);
        int32_t field = 0;
        reply.writeString(&field, "n");
        field = 1;
        reply.writeInt(&field, 0);
        field = 2;
        reply.writeRecord(&field, TAVI::Status());
        field = 3;
        // An object reference travels as an int, so writing the id directly allows values that no
        // real object would produce.
        reply.writeInt(&field, replied);
        reply.endFields();
        remote->script = replyWith(reply.tokens, loop.get());

        const Common::SmartPtr<TAVI::ISession> session(TAVI::SessionStub::create(remote.get()));
        std::string name;
        int32_t type = 0;
        TAVI::Status status;
        TAVI::IData* raw = session->getData(name, type, status);
        if (replied != id) {
            EXPECT_EQ(raw, nullptr); // unknown id: null, not an exception
            continue;
        }
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(raw->refCount(), 0); // the caller's first SmartPtr owns it
        const Common::SmartPtr<TAVI::IData> data(raw);
        EXPECT_EQ(*data->getObjectId(), id);
        // This call has to travel through the loopback to the target. The scripted remote still
        // holds the reply for getData, so a stub bound to it could not return this version.
        EXPECT_EQ(data->getVersion(), TAVI::DataTables::VERSION); // a working stub
    }
}

TEST_F(StubTest, EveryFailureOperationThrowsItsException)
{
    const Common::SmartPtr<TAVI::IData> data(TAVI::DataStub::create(remote.get()));
    TAVI::Status status;
    // A marker value: the status is passed by reference, and a failure must not overwrite it.
    status.flags = 42;

    remote->script = [](VORI::ICompletionHandler* h, const MemoryWriter&) { h->onTimeOut(L"late"); };
    EXPECT_THROW(data->getCardinality(status), VORI::TimeOutException);
    remote->script = [](VORI::ICompletionHandler* h, const MemoryWriter&) {
        h->onRemoteNullPointer(L"gone");
    };
    EXPECT_THROW(data->getCardinality(status), VORI::RemoteNullPointerException);
    remote->script = [](VORI::ICompletionHandler* h, const MemoryWriter&) { h->onRemoteException(L"boom"); };
    // Two handlers, because a null-pointer failure must not pass for the general one. The wide
    // text given to the handler arrives as a narrow string in what().
    try {
        data->getRange(status);
        ADD_FAILURE() << "no exception";
    } catch (const VORI::RemoteNullPointerException&) {
        ADD_FAILURE() << "wrong exception";
    } catch (const VORI::RemoteException& e) {
        EXPECT_STREQ(e.what(), "boom");
        EXPECT_TRUE(e.flag());
    }
    remote->script = [](VORI::ICompletionHandler* h, const MemoryWriter&) {
        h->onUserException(17, L"user");
    };
    try {
        data->empty(status);
        ADD_FAILURE() << "no exception";
    } catch (const VORI::UserException& e) {
        EXPECT_EQ(e.code(), 17);
        EXPECT_STREQ(e.what(), "user");
    }
    EXPECT_EQ(status.flags, 42); // no reply was read
}

TEST_F(StubTest, AOneWayTimeOutIsSwallowedAndOtherFailuresPassOn)
{
    const Common::SmartPtr<TAVI::IData> data(TAVI::DataStub::create(remote.get()));
    const std::vector<int32_t> tuples{1, 2};
    const std::vector<double> values{0.5, 1.5};

    // A one-way call has no handler to report to, so the runtime's failure is thrown straight out
    // of invoke.
    remote->script = [](VORI::ICompletionHandler* h, const MemoryWriter&) {
        EXPECT_EQ(h, nullptr);
        throw VORI::TimeOutException("queue full");
    };
    EXPECT_NO_THROW(data->flushDoubles(3, tuples, values));
    ASSERT_EQ(remote->sent.size(), 1u);
    EXPECT_FALSE(remote->sent[0].twoWay);
    EXPECT_EQ(remote->sent[0].method.index, 13);

    // The time-out now strikes while the request is being made, before anything is sent, and is
    // swallowed just the same.
    remote->onCreate = [] { throw VORI::TimeOutException("no slot"); };
    EXPECT_NO_THROW(data->close());
    // Emptied again, because otherwise createRequest would keep throwing and the scripts below
    // would not be reached.
    remote->onCreate = nullptr;

    remote->script = [](VORI::ICompletionHandler*, const MemoryWriter&) {
        throw VORI::ConnectionLostException("peer died");
    };
    EXPECT_THROW(data->flushDoubles(3, tuples, values), VORI::ConnectionLostException);
    // Exceptions from outside the runtime's own types pass through a one-way call as well.
    remote->script = [](VORI::ICompletionHandler*, const MemoryWriter&) {
        throw std::runtime_error("other");
    };
    EXPECT_THROW(data->getSetData(1), std::runtime_error);

    // Two-way time-outs are not swallowed.
    remote->script = [](VORI::ICompletionHandler*, const MemoryWriter&) {
        throw VORI::TimeOutException("t");
    };
    // heartbeat waits for a reply, so swallowing the time-out would make a silent peer look alive.
    EXPECT_THROW(data->heartbeat(), VORI::TimeOutException);
}

TEST_F(StubTest, HeartbeatAndGetVersionUseTheirFixedLists)
{
    const Common::SmartPtr<TAVI::IServer> server(TAVI::ServerStub::create(remote.get()));
    // Each method expects its own list of reply names, so the script is exchanged between the two
    // calls.
    remote->script = [](VORI::ICompletionHandler* h, const MemoryWriter&) {
        MemoryWriter reply;
        reply.setFieldNames(TAVI::ServerTables::heartbeat_REPLY);
        reply.endFields();
        MemoryReader reader(reply.tokens);
        h->onResult(&reader);
    };
    server->heartbeat();
    remote->script = [](VORI::ICompletionHandler* h, const MemoryWriter&) {
        MemoryWriter reply;
        reply.setFieldNames(TAVI::ServerTables::getVersion_REPLY);
        int32_t field = 0;
        reply.writeString(&field, "abc");
        reply.endFields();
        MemoryReader reader(reply.tokens);
        h->onResult(&reader);
    };
    // The stub returns the peer's text as it came and does not compare it with the version in its
    // own tables.
    EXPECT_EQ(server->getVersion(), "abc");
    ASSERT_EQ(remote->sent.size(), 2u);
    EXPECT_EQ(remote->sent[0].method.index, 0);
    EXPECT_EQ(remote->sent[1].method.index, 1);
    for (const auto& sent : remote->sent)
        EXPECT_EQ(sent.tokens.size(), 2u); // empty request: names and end
}

} // namespace
