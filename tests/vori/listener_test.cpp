// A listening runtime under floods and shortages: connections that never
// complete their handshake, closed connections, too few descriptors, threads
// that cannot start. The listener refuses what it cannot take and serves on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Connection.h"
#include "Probe.h"
#include "TestRpc.h"

using namespace vtest;
using VORI::IArgumentReader;
using VORI::IArgumentWriter;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAck = 6;
constexpr int kRefused = 7;

// A client core of its own connected to url, with the peer's "Peer".
struct Client {
    Common::SmartPtr<VORI::ICore> core;
    Common::SmartPtr<VORI::IObjectRegister> reg;
    Common::SmartPtr<VORI::IRemoteObject> peer;

    explicit Client(const std::string& url, int32_t connectMs = 5000)
    {
        Common::SmartPtr<VORI::IConfig> config(VORI::ICore::standardConfig());
        config->setConnectTimeout(connectMs);
        core = VORI::ICore::createInstance(nullptr, config.get());
        reg = core->connect(url.c_str(), nullptr);
        peer = reg->lookup("Peer");
    }
    ~Client()
    {
        peer.reset();
        reg.reset();
        core->shutdown(0);
    }
    int32_t add(int32_t a, int32_t b)
    {
        int32_t sum = 0;
        call(
            peer.get(), peer::Add, "add",
            [&](IArgumentWriter* w) {
                writeInt(w, 0, a);
                writeInt(w, 1, b);
            },
            [&](IArgumentReader* r) { sum = readInt(r, 0); });
        return sum;
    }
};

// Polls until ready() or ms passed.
template <class Ready>
bool eventually(int ms, Ready&& ready)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

TEST(Listener, ConnectionsBeyondThePendingCapAreRefusedAtOnce)
{
    ListeningPeer server(R"({"maxPendingConnections": 4})");
    // Four connections that never say hello hold every pending place; they
    // cost the server no thread while they wait.
    auto silent = openMany(server.url(), 4);
    RawPeer extra(server.url());
    const auto t0 = Clock::now();
    EXPECT_EQ(extra.hello(), kRefused);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(server.logged("refusing connections: 4 wait for their handshake (maxPendingConnections)"))
        << server.log();
    // A client of the runtime learns why.
    try {
        Client refused(server.url());
        ADD_FAILURE() << "connected beyond the cap";
    } catch (const VORI::ConnectionLostException& e) {
        EXPECT_NE(std::string(e.what()).find("too many connections wait for their handshake"),
                  std::string::npos)
            << e.what();
    }
    // Places free up as the silent ones go.
    silent.clear();
    EXPECT_TRUE(eventually(5000, [&] {
        try {
            Client c(server.url());
            return c.add(2, 3) == 5;
        } catch (const VORI::Exception&) {
            return false;
        }
    }));
}

TEST(Listener, PendingConnectionsThatStaySilentAreClosedAtTheConnectTimeOut)
{
    ListeningPeer server(R"({"connectTimeout": 300})");
    // Taken before the connect: the server's wait starts no sooner.
    const auto t0 = Clock::now();
    RawPeer silent(server.url());
    EXPECT_TRUE(silent.closedWithin(5000));
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(250));
    EXPECT_TRUE(server.logged("handshake failed: no hello within 300 ms")) << server.log();
}

TEST(Listener, ClosedConnectionsAreReapedWithoutAnotherAccept)
{
    ListeningPeer server;
    // Settled: one connection opened, closed and let go of.
    const size_t idle = openDescriptors(server.pid());
    {
        RawPeer first(server.url());
        ASSERT_EQ(first.hello(), kAck);
    }
    ASSERT_TRUE(eventually(5000, [&] { return openDescriptors(server.pid()) <= idle; }))
        << openDescriptors(server.pid()) << " descriptors open, " << idle << " before";
    const size_t before = openDescriptors(server.pid());
    {
        auto many = openMany(server.url(), 40);
        for (auto& c : many)
            ASSERT_EQ(c->hello(), kAck);
        EXPECT_GE(openDescriptors(server.pid()), before + 40);
    }
    // Nobody connects again: the server lets their descriptors go anyway.
    EXPECT_TRUE(eventually(5000, [&] { return openDescriptors(server.pid()) <= before; }))
        << openDescriptors(server.pid()) << " descriptors open, " << before << " before";
}

TEST(Listener, OutOfDescriptorsItServesWhatItHasAndRecoversWhenTheyFree)
{
    if (typeCheckerNeedsDescriptors())
        GTEST_SKIP() << "the type checker of this build needs descriptors of its own";
    ListeningPeer server;
    Client early(server.url());
    ASSERT_EQ(early.add(1, 2), 3);
    const size_t open = openDescriptors(server.pid());
    ASSERT_TRUE(limitDescriptors(server.pid(), open + 12));

    // Connections until the server has no descriptor left for one more. One
    // refusal does not show that: the C library opens a file for a moment now
    // and then (the processor count, when a thread first allocates), and a
    // connection that comes just then is refused with a descriptor about to
    // be free. Three refusals in a row do.
    std::vector<std::unique_ptr<RawPeer>> held;
    int refusedInARow = 0;
    while (refusedInARow < 3 && held.size() < 40) {
        auto peer = std::make_unique<RawPeer>(server.url());
        const auto t0 = Clock::now();
        const int answer = peer->hello("", 3000);
        if (answer == kAck) {
            held.push_back(std::move(peer));
            refusedInARow = 0;
            continue;
        }
        // Refused at once, not left waiting in the backlog.
        EXPECT_EQ(answer, kRefused);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
        ++refusedInARow;
    }
    ASSERT_EQ(refusedInARow, 3) << "the descriptor limit did not bite; " << held.size() << " served";
    EXPECT_TRUE(
        server.logged("Too many open files; connections are refused until descriptors are free again"))
        << server.log();
    // What it has, it serves.
    EXPECT_EQ(early.add(20, 22), 42);
    ASSERT_EQ(held.front()->lookup("Peer"), *early.peer->getObjectId());

    // Descriptors free up as connections close: new ones are served again.
    held.resize(held.size() / 2);
    EXPECT_TRUE(eventually(5000, [&] {
        RawPeer again(server.url());
        return again.hello("", 2000) == kAck && again.lookup("Peer") != 0;
    }));
    EXPECT_TRUE(server.alive());
}

TEST(Listener, AShortageThatTakesTheSpareDescriptorLeavesNoConnectionUnanswered)
{
    if (typeCheckerNeedsDescriptors())
        GTEST_SKIP() << "the type checker of this build needs descriptors of its own";
    ListeningPeer server;
    Client early(server.url());
    ASSERT_EQ(early.add(1, 2), 3);
    // With no descriptor to be had at all, the listener gives up the spare it
    // keeps for refusing and cannot open it again.
    const size_t before = openDescriptors(server.pid());
    ASSERT_TRUE(limitDescriptors(server.pid(), 3));
    RawPeer first(server.url());
    ASSERT_TRUE(eventually(5000, [&] { return openDescriptors(server.pid()) < before; }))
        << openDescriptors(server.pid()) << " descriptors open, " << before << " before";
    // One descriptor to be had again, the spare's: it goes back to the spare
    // and the connection that would have taken it is refused.
    ASSERT_TRUE(limitDescriptors(server.pid(), static_cast<size_t>(lowestFreeDescriptor(server.pid())) + 1));
    EXPECT_EQ(first.hello("", 3000), kRefused);
    // So the next connections are refused at once, not left in the backlog.
    for (int i = 0; i < 3; ++i) {
        RawPeer more(server.url());
        const auto t0 = Clock::now();
        EXPECT_EQ(more.hello("", 3000), kRefused);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    }
    // Served again once descriptors are free.
    ASSERT_TRUE(limitDescriptors(server.pid(), before + 16));
    EXPECT_TRUE(eventually(5000, [&] {
        RawPeer again(server.url());
        return again.hello("", 2000) == kAck;
    }));
    EXPECT_EQ(early.add(20, 22), 42);
}

namespace {

// Fails the start numbered failAt (from 1) of those counted, once.
std::atomic<int> g_starts{0};
std::atomic<int> g_failAt{0};
bool countedStart()
{
    return ++g_starts != g_failAt.load();
}

struct InProcessServer {
    Common::SmartPtr<VORI::ICore> core;
    Common::SmartPtr<LambdaSkeleton> peer;
    Common::SmartPtr<VORI::IListener> listener;
    std::string path = "/tmp/vori-listener-" + std::to_string(::getpid()) + ".sock";

    InProcessServer()
    {
        Common::SmartPtr<VORI::IConfig> config(VORI::ICore::standardConfig());
        core = VORI::ICore::createInstance(nullptr, config.get());
        peer = new LambdaSkeleton("Peer");
        peer->on(peer::Add, "add", true, [](IArgumentReader* r, IArgumentWriter* w) {
            const int32_t a = readInt(r, 0);
            writeInt(w, 0, a + readInt(r, 1));
        });
        core->registerName("Peer", peer.get());
        listener = core->listen(("unix://" + path).c_str(), "");
    }
    ~InProcessServer()
    {
        peer->unregister();
        core->shutdown(0);
    }
};

} // namespace

TEST(Listener, AConnectionWhoseThreadsCannotStartIsRefusedAndTheServerServesOn)
{
    InProcessServer server;
    const std::string url = "unix://" + server.path;
    // The first start is the dispatch thread's, the second the reader's.
    for (int failAt : {1, 2}) {
        SCOPED_TRACE(failAt);
        LogCapture log;
        g_starts = 0;
        g_failAt = failAt;
        VORI::setThreadStartHook(&countedStart);
        try {
            RawPeer raw(url);
            EXPECT_EQ(raw.hello(), kRefused);
            EXPECT_TRUE(raw.closedWithin(5000));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_TRUE(log.contains("refused: cannot start a thread: thread start refused")) << log.all();
        // The next connection starts its threads and is served.
        Client ok(url);
        VORI::setThreadStartHook(nullptr);
        EXPECT_EQ(ok.add(4, 5), 9);
    }
    VORI::setThreadStartHook(nullptr);
}

namespace {

// Marks the end of the thread that made it: its destructor runs after the
// thread's own function has returned, as the thread exits.
std::atomic<bool> g_exiting{false};
std::atomic<bool> g_exited{false};
struct ExitWatch {
    ~ExitWatch()
    {
        g_exiting = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        g_exited = true;
    }
};

} // namespace

TEST(Listener, ShutdownWaitsForTheThreadsOfAConnectionThatEndedBeforeIt)
{
    InProcessServer server;
    // The closed handler runs on the connection's reader thread.
    server.core->setConnectionClosedHandler([](VORI::IConnection*) {
        thread_local ExitWatch watch;
        (void)watch;
    });
    {
        Client client("unix://" + server.path);
        EXPECT_EQ(client.add(1, 2), 3);
    }
    // The reader has left the connection and is exiting; its dispatch
    // thread, with nothing to run, is gone.
    ASSERT_TRUE(eventually(5000, [] { return g_exiting.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.core->shutdown(0);
    EXPECT_TRUE(g_exited) << "a thread of the runtime runs on after its shutdown";
}
