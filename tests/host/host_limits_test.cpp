// A listening host under floods and shortages, driven by the misbehaving
// peers of the runtime's tests: connections that never say hello, too few
// descriptors, too little address space for another connection's threads.
// The host refuses what it cannot take, keeps its sessions and recovers.

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Probe.h"
#include "TAVI/Tables.h"
#include "host_support.h"

using namespace hosttest;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAck = 6;

template <class Ready>
bool eventually(int ms, Ready&& ready)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A client of its own with a session on the project "demo"; throws when the
// host refuses it.
struct Client {
    Ptr<VORI::ICore> core = newCore(5000);
    Ptr<VORI::IObjectRegister> reg;
    Ptr<TAVI::IServer> server;
    std::unique_ptr<Session> session;

    explicit Client(const std::string& url)
    {
        server = serverAt(core.get(), url, nullptr, reg);
        session = std::make_unique<Session>(server.get());
    }
    ~Client()
    {
        session.reset();
        server.reset();
        reg.reset();
        core->shutdown(0);
    }
    bool works() { return session->remote && session->scalar("Rate").dval == 1.5; }
};

constexpr size_t kMiB = 1024 * 1024;

// A raw connection past the hello, with the host's "Server" looked up.
struct RawSession {
    vtest::RawPeer raw;
    int32_t server = 0;
    explicit RawSession(const std::string& url) : raw(url)
    {
        EXPECT_EQ(raw.hello(), kAck);
        server = raw.lookup(TAVI::ServerTables::NAME);
        EXPECT_NE(server, 0);
    }
    // A two-way getVersion of "Server", whole.
    std::string getVersion() const
    {
        for (const VORI::MethodDescriptor& m : TAVI::ServerTables::METHODS)
            if (std::string(m.name) == "getVersion")
                return vtest::requestFrame(true, server, m.index, m.name);
        ADD_FAILURE() << "no getVersion";
        return "";
    }
};

} // namespace

TEST(HostLimits, AFloodOfSilentConnectionsIsCappedAndPassesWithoutHarm)
{
    TempDir dir;
    const std::string config = dir.write("runtime.json", R"({"maxPendingConnections": 4})");
    ListeningHost host({"--runtime-config", config}, "tcp://127.0.0.1:0", dir.path("host.err"));
    Client before(host.url);
    {
        auto silent = vtest::openMany(host.url, 4);
        try {
            Client refused(host.url);
            ADD_FAILURE() << "a fifth connection before its handshake was taken";
        } catch (const VORI::ConnectionLostException& e) {
            EXPECT_NE(std::string(e.what()).find("too many connections wait for their handshake"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_TRUE(before.works());
    }
    EXPECT_TRUE(eventually(5000, [&] {
        try {
            return Client(host.url).works();
        } catch (const std::exception&) {
            return false;
        }
    }));
    EXPECT_NE(readAll(dir.path("host.err")).find("maxPendingConnections"), std::string::npos);
}

TEST(HostLimits, OutOfDescriptorsTheHostKeepsItsSessionsAndRecovers)
{
    if (vtest::typeCheckerNeedsDescriptors())
        GTEST_SKIP() << "the type checker of this build needs descriptors of its own";
    TempDir dir;
    ListeningHost host({}, "tcp://127.0.0.1:0", dir.path("host.err"));
    Client early(host.url);
    ASSERT_TRUE(early.works());
    ASSERT_TRUE(vtest::limitDescriptors(host.pid, vtest::openDescriptors(host.pid) + 16));

    // Connections until three in a row are refused: one refusal may come
    // while the C library holds a descriptor for a moment (it opens a file
    // when a thread first allocates), with that descriptor about to be free.
    std::vector<std::unique_ptr<vtest::RawPeer>> held;
    int refusedInARow = 0;
    while (refusedInARow < 3 && held.size() < 64) {
        auto peer = std::make_unique<vtest::RawPeer>(host.url);
        if (peer->hello("", 3000) == kAck) {
            held.push_back(std::move(peer));
            refusedInARow = 0;
        } else {
            ++refusedInARow;
        }
    }
    ASSERT_EQ(refusedInARow, 3) << "the descriptor limit did not bite; " << held.size() << " served";
    EXPECT_THROW(Client(host.url), VORI::Exception);
    EXPECT_TRUE(early.works());
    EXPECT_NE(readAll(dir.path("host.err")).find("Too many open files"), std::string::npos);

    // Closed connections give their descriptors back: a new client opens a
    // session (its project file needs a descriptor too).
    held.clear();
    EXPECT_TRUE(eventually(10000, [&] {
        try {
            return Client(host.url).works();
        } catch (const std::exception&) {
            return false;
        }
    })) << readAll(dir.path("host.err"));
    EXPECT_EQ(::kill(host.pid, 0), 0);
}

TEST(HostLimits, AConnectionWhoseThreadsCannotStartIsRefusedAndTheHostServesOn)
{
    if (vtest::sanitized())
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
    TempDir dir;
    ListeningHost host({}, "tcp://127.0.0.1:0", dir.path("host.err"));
    Client early(host.url);
    ASSERT_TRUE(early.works());
    // Room for a few more connections' thread stacks, not for many.
    std::ifstream status("/proc/" + std::to_string(host.pid) + "/status");
    size_t vmKb = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            vmKb = std::stoul(line.substr(7));
    const rlimit limit{(vmKb + 96 * 1024) * 1024, (vmKb + 96 * 1024) * 1024};
    ASSERT_EQ(::prlimit(host.pid, RLIMIT_AS, &limit, nullptr), 0);

    std::vector<std::unique_ptr<vtest::RawPeer>> held;
    int answer = kAck;
    while (answer == kAck && held.size() < 200) {
        held.push_back(std::make_unique<vtest::RawPeer>(host.url));
        answer = held.back()->hello("", 3000);
    }
    ASSERT_NE(answer, kAck) << "the address-space limit did not bite";
    EXPECT_TRUE(eventually(2000, [&] {
        return readAll(dir.path("host.err")).find("refused: cannot start a thread") != std::string::npos;
    })) << readAll(dir.path("host.err"));
    EXPECT_EQ(::kill(host.pid, 0), 0);
    EXPECT_TRUE(early.works());
    held.clear();
    EXPECT_TRUE(eventually(10000, [&] {
        try {
            return Client(host.url).works();
        } catch (const std::exception&) {
            return false;
        }
    })) << readAll(dir.path("host.err"));
}

TEST(HostLimits, APeerThatNeverReadsItsAnswersIsPausedAndOthersAreServed)
{
    TempDir dir;
    ListeningHost host({}, "tcp://127.0.0.1:0", dir.path("host.err"));
    Client other(host.url);
    RawSession greedy(host.url);
    const size_t before = vtest::peakResidentBytes(host.pid);
    // The smallest two-way requests, whose answers nobody reads: the answers
    // fill the socket, the host waits to send them, its queue fills, and it
    // stops reading this peer.
    const size_t sent = greedy.raw.flood(greedy.getVersion(), 512 * kMiB, 1000);
    EXPECT_LT(sent, 64 * kMiB) << "the host kept reading";
    const size_t grown = vtest::peakResidentBytes(host.pid) - before;
    if (!vtest::sanitized()) {
        EXPECT_LT(grown, 16 * kMiB) << grown / kMiB << " MiB";
    }
    RecordProperty("sent_bytes", std::to_string(sent));
    RecordProperty("host_growth_bytes", std::to_string(grown));
    EXPECT_TRUE(other.works());
}

TEST(HostLimits, AFrameThatStallsHalfWayIsCutOffAndOthersAreServed)
{
    TempDir dir;
    const std::string config = dir.write("runtime.json", R"({"frameTimeout": 300})");
    ListeningHost host({"--runtime-config", config}, "tcp://127.0.0.1:0", dir.path("host.err"));
    Client other(host.url);
    RawSession slow(host.url);
    const std::string frame = slow.getVersion();
    const auto t0 = Clock::now();
    ASSERT_TRUE(slow.raw.send(frame.substr(0, frame.size() / 2)));
    EXPECT_TRUE(slow.raw.closedWithin(10000));
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(250));
    EXPECT_TRUE(eventually(2000, [&] {
        return readAll(dir.path("host.err")).find("frame stalled: no whole frame within 300 ms") !=
               std::string::npos;
    })) << readAll(dir.path("host.err"));
    EXPECT_TRUE(other.works());
}
