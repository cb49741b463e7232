// Calls between this process and the test peer started as a child.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <thread>

#include "PeerFixture.h"

using namespace vtest;
using Clock = std::chrono::steady_clock;
using VORI::IArgumentReader;
using VORI::IArgumentWriter;

namespace {

int64_t msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Writes and reads all fields through the same AllValues code that the peer's reply must match.
// Out starts at its defaults, so a field lost on the way differs from any non-default input.
AllValues echo(VORI::IRemoteObject* peer, const AllValues& in)
{
    AllValues out;
    call(
        peer, peer::Echo, "echo", [&](IArgumentWriter* w) { in.write(w); },
        [&](IArgumentReader* r) { out.read(r); });
    return out;
}

// A timeoutMs of 0 leaves the limit to the configured time-out; a positive one replaces it for
// this call.
int32_t add(VORI::IRemoteObject* peer, int32_t a, int32_t b, int32_t timeoutMs = 0)
{
    int32_t sum = 0;
    call(
        peer, peer::Add, "add",
        [&](IArgumentWriter* w) {
            writeInt(w, 0, a);
            writeInt(w, 1, b);
        },
        [&](IArgumentReader* r) { sum = readInt(r, 0); }, timeoutMs);
    return sum;
}

// The null reader means the reply's content is ignored. It is still a two-way call, because call()
// passes a handler in any case, so this blocks until the reply, a time-out or a lost connection.
void sleepCall(VORI::IRemoteObject* peer, int32_t ms, int32_t timeoutMs)
{
    call(
        peer, peer::Sleep, "sleep", [&](IArgumentWriter* w) { writeInt(w, 0, ms); }, nullptr, timeoutMs);
}

// The callback object this side exports to the peer.
struct Callbacks {
    // Guards pushes, eventResult and eventError, which callbacks write on other threads. The tests
    // look at them inside a waitFor predicate first, and read them unlocked only after the last
    // expected callback has stored its result.
    std::mutex m;
    std::condition_variable cv;
    std::vector<int32_t> pushes;
    int32_t eventResult = 0;
    std::string eventError;
    Common::SmartPtr<LambdaSkeleton> object;

    // The lambdas keep this and the raw peer pointer, so declare a Callbacks after its
    // PeerProcess: it is then destroyed first, while the core and the stub still exist.
    Callbacks(VORI::ICore* core, VORI::IRemoteObject* peer) : object(new LambdaSkeleton("Client"))
    {
        object->on(2, "onPush", false, [this](IArgumentReader* r, IArgumentWriter*) {
            std::lock_guard<std::mutex> g(m);
            pushes.push_back(readInt(r, 0));
            cv.notify_all();
        });
        // Touches no shared state and therefore takes no lock, although several calls may ask for
        // it at once.
        object->on(3, "twice", true,
                   [](IArgumentReader* r, IArgumentWriter* w) { writeInt(w, 0, 2 * readInt(r, 0)); });
        // A two-way call back into the peer from inside a callback.
        object->on(4, "onEvent", false, [this, peer](IArgumentReader* r, IArgumentWriter*) {
            const int32_t n = readInt(r, 0);
            int32_t sum = 0;
            std::string error;
            // A failure is kept as text for the test thread to check. If it left the callback
            // instead, eventError would stay empty and the test would learn no more than that its
            // wait ran out.
            try {
                sum = add(peer, n, 100);
            } catch (const std::exception& e) {
                error = e.what();
            }
            // Locked only after the remote call has returned: holding m across it would block the
            // other callbacks and the waiting test for a whole round trip.
            std::lock_guard<std::mutex> g(m);
            eventResult = sum;
            // Non-empty text doubles as the sign that the callback has finished, so success needs
            // a word of its own.
            eventError = error.empty() ? "none" : error;
            cv.notify_all();
        });
        core->exportObject(object.get(), nullptr, nullptr);
    }
    // The callbacks use members of this struct, so the object is withdrawn before those members
    // are destroyed.
    ~Callbacks() { object->unregister(); }

    template <class Pred>
    bool waitFor(Pred p)
    {
        std::unique_lock<std::mutex> g(m);
        // The predicate runs with m held. After ten seconds its last value is returned, so a
        // missing callback fails the test and does not hang it.
        return cv.wait_for(g, std::chrono::seconds(10), p);
    }
};

// An object that is neither skeleton nor stub.
struct PlainObject : VORI::IObject {
    int32_t id = 0;
    const int32_t* getObjectId() const override { return &id; }
    void heartbeat() override {}
    bool equals(const VORI::IObject* o) const override { return o == this; }
};

} // namespace

TEST(Calls, EveryValueTypeRoundTrips)
{
    PeerProcess p;
    ASSERT_TRUE(p.peer);
    // The default value covers the edge cases: empty strings, empty arrays, zeros and records with
    // nothing in them.
    for (const AllValues& v : {AllValues::sample(), AllValues()}) {
        EXPECT_EQ(echo(p.peer.get(), v), v);
    }
}

TEST(Calls, OneWayCallsAndTheirCallbacksKeepTheirOrder)
{
    PeerProcess p;
    Callbacks cb(p.core.get(), p.peer.get());
    constexpr int32_t n = 300;
    for (int32_t i = 0; i < n; ++i)
        send(p.peer.get(), peer::Push, "push", [&](IArgumentWriter* w) {
            writeInt(w, 0, i);
            const int32_t i1 = 1;
            w->writeObject(&i1, cb.object.get());
        });
    std::vector<int32_t> received;
    // This two-way call follows the pushes on the same connection, and its reply lists what the
    // peer has taken so far. Had it overtaken any push, the list would be shorter than 300.
    call(p.peer.get(), peer::Pushed, "pushed", nullptr, [&](IArgumentReader* r) {
        const int32_t i0 = 0;
        r->readIntVector(&i0, &received);
    });
    std::vector<int32_t> expected(n);
    for (int32_t i = 0; i < n; ++i)
        expected[i] = i;
    EXPECT_EQ(received, expected);
    // The reply to "pushed" says nothing about the peer's one-way callbacks, which may still be
    // arriving, so their number is waited for before the order is compared.
    ASSERT_TRUE(cb.waitFor([&] { return cb.pushes.size() == size_t(n); }));
    EXPECT_EQ(cb.pushes, expected);
}

TEST(Calls, CallbacksDuringACallAndCallsFromInsideACallback)
{
    PeerProcess p;
    Callbacks cb(p.core.get(), p.peer.get());
    // The peer calls our "twice" two-way while we wait for its reply.
    int32_t result = 0;
    call(
        p.peer.get(), peer::CallMeBack, "callMeBack",
        [&](IArgumentWriter* w) {
            const int32_t i0 = 0;
            w->writeObject(&i0, cb.object.get());
            writeInt(w, 1, 20);
        },
        [&](IArgumentReader* r) { result = readInt(r, 0); });
    // The peer passes 20 to "twice", gets 40 back and answers one more, 41. The extra one shows
    // that the reply came from the peer after the callback, and is not the callback's own result
    // passed through.
    EXPECT_EQ(result, 41);

    // The peer's one-way onEvent makes our callback call the peer two-way.
    call(
        p.peer.get(), peer::Trigger, "trigger",
        [&](IArgumentWriter* w) {
            const int32_t i0 = 0;
            w->writeObject(&i0, cb.object.get());
            writeInt(w, 1, 5);
        },
        nullptr);
    // Trigger's reply does not wait for the one-way event, so the test waits for its outcome. With
    // n = 5 the callback asks the peer for 5 + 100, hence 105 below.
    ASSERT_TRUE(cb.waitFor([&] { return !cb.eventError.empty(); }));
    EXPECT_EQ(cb.eventError, "none");
    EXPECT_EQ(cb.eventResult, 105);
}

TEST(Calls, ManyThreadsShareOneConnection)
{
    // Callers read their own replies, or each other's, or leave them to the
    // reader thread; calls back into this side run wherever they are read.
    PeerProcess p;
    Callbacks cb(p.core.get(), p.peer.get());
    constexpr int kThreads = 6;
    constexpr int32_t kCalls = 150;
    // Workers count mismatches here and the test checks the total once, after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int32_t i = 0; i < kCalls; ++i) {
                if (add(p.peer.get(), t, i) != t + i)
                    ++wrong;
                // Every tenth round, starting with i = 0, adds a call with a nested callback: 15
                // for each thread, 90 in all, mixed in with the plain additions.
                if (i % 10 != 0)
                    continue;
                int32_t result = 0;
                call(
                    p.peer.get(), peer::CallMeBack, "callMeBack",
                    [&](IArgumentWriter* w) {
                        const int32_t i0 = 0;
                        w->writeObject(&i0, cb.object.get());
                        writeInt(w, 1, i);
                    },
                    [&](IArgumentReader* r) { result = readInt(r, 0); });
                // For i = 30 the callback returns 60 and the peer answers 61. A reply or callback
                // delivered to the wrong thread would show up as another number.
                if (result != 2 * i + 1)
                    ++wrong;
            }
        });
    // Meanwhile the one-way calls of this thread and their callbacks keep
    // their order.
    constexpr int32_t n = 300;
    std::vector<int32_t> expected(n);
    for (int32_t i = 0; i < n; ++i) {
        expected[i] = i;
        send(p.peer.get(), peer::Push, "push", [&](IArgumentWriter* w) {
            writeInt(w, 0, i);
            const int32_t i1 = 1;
            w->writeObject(&i1, cb.object.get());
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Only onPush adds to pushes, so the "twice" callbacks of the workers cannot disturb the count
    // or the order.
    ASSERT_TRUE(cb.waitFor([&] { return cb.pushes.size() == size_t(n); }));
    EXPECT_EQ(cb.pushes, expected);
}

TEST(Calls, RequestTimeOutOwnOrConfigured)
{
    struct Case {
        int32_t requestTimeout;
        int32_t configured;
    };
    // In the first case the request's own 200 ms must win over a configured minute; in the second,
    // 0 falls back to the configured 200 ms. Both must therefore end at about the same time.
    for (const Case c : {Case{200, 60000}, Case{0, 200}}) {
        SCOPED_TRACE(c.requestTimeout);
        Common::SmartPtr<VORI::IConfig> config(VORI::ICore::standardConfig());
        // Set before the PeerProcess is built, since that is where the config is handed over.
        config->setTimeout(c.configured);
        PeerProcess p(config.get());
        const auto t0 = Clock::now();
        EXPECT_THROW(sleepCall(p.peer.get(), 1500, c.requestTimeout), VORI::TimeOutException);
        const int64_t took = msSince(t0);
        // The lower bound allows 10 ms of timer slack. The upper one lies below the 1500 ms sleep,
        // so a call that merely waited for its reply would fail it.
        EXPECT_GE(took, 190);
        EXPECT_LT(took, 1200);
        // The connection survives; the late reply is dropped.
        EXPECT_EQ(add(p.peer.get(), 2, 3, 5000), 5);
        // By the end of this pause the 1500 ms sleep is over and its reply has had time to arrive,
        // so the next call shows that the stale reply is not taken for its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(add(p.peer.get(), 4, 5, 5000), 9);
    }
}

TEST(Calls, PeerKilledDuringATwoWayCall)
{
    PeerProcess p;
    std::promise<VORI::IConnection*> closed;
    // A promise can be set only once, so this also relies on the handler running a single time for
    // the connection.
    p.core->setConnectionClosedHandler([&closed](VORI::IConnection* c) { closed.set_value(c); });
    const int pid = p.child->getPid();
    // The delay gives the sleeping call time to reach the peer, so that the kill hits it while it
    // waits.
    std::thread killer([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, SIGKILL);
    });
    const auto t0 = Clock::now();
    // The sleep lasts 20 s and the time-out 30 s, so an end within the 3 s checked below can come
    // only from the loss of the connection.
    EXPECT_THROW(sleepCall(p.peer.get(), 20000, 30000), VORI::ConnectionLostException);
    EXPECT_LT(msSince(t0), 3000);
    killer.join();
    // Every later call fails the same way, at once.
    EXPECT_THROW(add(p.peer.get(), 1, 1), VORI::ConnectionLostException);
    EXPECT_THROW(send(p.peer.get(), peer::Push, "push", [](IArgumentWriter* w) { writeInt(w, 0, 1); }),
                 VORI::ConnectionLostException);
    EXPECT_FALSE(p.connection()->isOpen());
    auto handled = closed.get_future();
    // The failed call may return before the handler has run, hence a bounded wait for the promise.
    ASSERT_EQ(handled.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(handled.get(), p.connection());
    // The promise is declared after p and so is destroyed before it. Without this reset, the
    // handler would still refer to it while p is torn down.
    p.core->setConnectionClosedHandler(nullptr);
}

TEST(Calls, ShutdownWakesWaitingCalls)
{
    PeerProcess p;
    // Each outcome becomes a string, so the test thread can tell a lost connection from a time-out
    // or a normal return.
    auto pending = std::async(std::launch::async, [&] {
        try {
            sleepCall(p.peer.get(), 20000, 30000);
        } catch (const VORI::ConnectionLostException&) {
            return std::string("lost");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("returned");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto t0 = Clock::now();
    p.core->shutdown(0);
    // A repeated shutdown must be harmless and quick as well; the time limit below covers both.
    p.core->shutdown(0);
    EXPECT_LT(msSince(t0), 2000);
    // The future is read after the time check, as get() blocks for as long as the call does.
    EXPECT_EQ(pending.get(), "lost");
}

TEST(Calls, ShutdownFromInsideACallback)
{
    PeerProcess p;
    std::promise<void> done;
    Common::SmartPtr<LambdaSkeleton> cb(new LambdaSkeleton("Client"));
    VORI::ICore* core = p.core.get();
    cb->on(2, "onPush", false, [core, &done](IArgumentReader*, IArgumentWriter*) {
        core->shutdown(0); // on this connection's own dispatch thread
        done.set_value();
    });
    send(p.peer.get(), peer::Push, "push", [&](IArgumentWriter* w) {
        writeInt(w, 0, 1);
        const int32_t i1 = 1;
        // Unlike the object in Callbacks, cb was not given to exportObject first; sending it as an
        // argument is enough to let the peer call it.
        w->writeObject(&i1, cb.get());
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The promise is set while the callback is still running on the dispatch thread, so the
    // connection is given time to finish before the state it leaves is checked.
    p.connection()->waitClosed();
    EXPECT_FALSE(cb->isRegistered());
    EXPECT_THROW(add(p.peer.get(), 1, 1), VORI::ConnectionLostException);
}

TEST(Calls, UnregisterInsideOwnCallAndTwice)
{
    PeerProcess p;
    // Starts as true, so the check below fails unless the reply really stored false.
    bool stillRegistered = true;
    call(p.peer.get(), peer::UnregisterSelf, "unregisterSelf", nullptr, [&](IArgumentReader* r) {
        const int32_t i0 = 0;
        r->readBool(&i0, &stillRegistered);
    });
    EXPECT_FALSE(stillRegistered);
    // The stub outlives the object it stands for. Calls on it now report a null pointer on the
    // remote side and not a lost connection, as the connection itself stays open.
    EXPECT_THROW(add(p.peer.get(), 1, 2), VORI::RemoteNullPointerException);
    EXPECT_EQ(p.child->getObjectRegister()->lookup("Peer"), nullptr);

    // This side: an exported object withdrawn twice.
    Common::SmartPtr<LambdaSkeleton> s(new LambdaSkeleton("Local"));
    p.core->exportObject(s.get(), nullptr, nullptr);
    EXPECT_TRUE(s->isRegistered());
    EXPECT_EQ(s->getCore(), p.core.get());
    s->unregister();
    s->unregister();
    EXPECT_FALSE(s->isRegistered());
    // Withdrawing also cuts the object's tie to its core, so getCore() must not be used unchecked
    // after unregister().
    EXPECT_EQ(s->getCore(), nullptr);
}

TEST(Calls, RemoteFailuresBecomeTheirExceptions)
{
    PeerProcess p;
    auto fail = [&](int32_t mode) {
        call(
            p.peer.get(), peer::Fail, "fail", [&](IArgumentWriter* w) { writeInt(w, 0, mode); }, nullptr);
    };
    try {
        fail(1);
        // ADD_FAILURE records the failure without throwing, so the catch below does not swallow
        // it. An exception of another type leaves the test body and fails the test too.
        ADD_FAILURE() << "no exception";
    } catch (const VORI::UserException& e) {
        EXPECT_EQ(e.code(), 42);
        EXPECT_STREQ(e.what(), "user says no");
    }
    try {
        fail(2);
        ADD_FAILURE() << "no exception";
    } catch (const VORI::RemoteException& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
    // Unknown name, then a known name with the wrong number.
    using M = std::pair<int32_t, const char*>;
    // The first pair has a valid number and an unknown name, the second a known name whose number
    // is not 99. Neither half may be accepted on its own, and the message must name the method
    // asked for.
    for (const M& m : {M{peer::Add, "nope"}, M{99, "add"}}) {
        try {
            call(p.peer.get(), m.first, m.second, nullptr, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const VORI::RemoteException& e) {
            EXPECT_NE(std::string(e.what()).find(m.second), std::string::npos) << e.what();
        }
    }
    // The connection is still good after all of them.
    EXPECT_EQ(add(p.peer.get(), 20, 22), 42);
}

TEST(Calls, ObjectResultsAndResolving)
{
    PeerProcess p;
    int32_t id = 0;
    call(
        p.peer.get(), peer::MakeServant, "makeServant",
        [](IArgumentWriter* w) { writeString(w, 0, "hi there"); },
        [&](IArgumentReader* r) { id = readInt(r, 0); });
    // Id 0 stands for no object, as the resolve of 0 further down shows, so going on with it would
    // leave no servant to call.
    ASSERT_NE(id, 0);
    Common::SmartPtr<VORI::IRemoteObject> servant(p.core->resolveObject(p.connection(), id));
    ASSERT_TRUE(servant);
    std::string greeting;
    call(servant.get(), 2, "hello", nullptr, [&](IArgumentReader* r) { greeting = readString(r, 0); });
    EXPECT_EQ(greeting, "hi there");
    EXPECT_FALSE(servant->equals(p.peer.get()));
    Common::SmartPtr<VORI::IRemoteObject> again(p.core->resolveObject(p.connection(), id));
    // Equality goes by the remote object, so two resolves of one id match whether or not they
    // return the same stub.
    EXPECT_TRUE(servant->equals(again.get()));

    EXPECT_EQ(p.core->resolveObject(p.connection(), 0), nullptr);
    // An id that nobody registered yields null, not an exception, so callers must check the
    // result.
    EXPECT_EQ(p.core->resolveObject(p.connection(), id + 1000), nullptr);
    EXPECT_EQ(p.child->getObjectRegister()->lookup("NoSuchName"), nullptr);

    // Only skeletons can be sent.
    PlainObject plain;
    // The object lives on the stack. Holding one reference for its whole life keeps balanced
    // addRef and release pairs elsewhere from bringing the count to zero and deleting it.
    plain.addRef();
    EXPECT_THROW(send(p.peer.get(), peer::Push, "push",
                      [&](IArgumentWriter* w) {
                          writeInt(w, 0, 1);
                          const int32_t i1 = 1;
                          w->writeObject(&i1, &plain);
                      }),
                 VORI::RuntimeException);
}

TEST(Calls, CharacterSetConvertedBothWays)
{
    Common::SmartPtr<VORI::IConfig> config(VORI::ICore::standardConfig());
    config->setCharacterSet("ISO-8859-1");
    PeerProcess p(config.get());
    // In ISO-8859-1 each character is one byte, so this is six bytes long. The space also ends the
    // first hex escape.
    const std::string latin1 = "caf\xE9 \xFC";
    std::vector<int32_t> bytes;
    std::string back;
    call(
        p.peer.get(), peer::Bytes, "bytes", [&](IArgumentWriter* w) { writeString(w, 0, latin1); },
        [&](IArgumentReader* r) {
            const int32_t i0 = 0;
            r->readIntVector(&i0, &bytes);
            back = readString(r, 1);
        });
    // The peer sees UTF-8: 0xE9 becomes C3 A9 and 0xFC becomes C3 BC, so six bytes turn into
    // eight. Comparing numbers shows the conversion itself, which the string sent back alone could
    // not.
    const std::vector<int32_t> utf8 = {'c', 'a', 'f', 0xC3, 0xA9, ' ', 0xC3, 0xBC};
    EXPECT_EQ(bytes, utf8);
    EXPECT_EQ(back, latin1);
}
