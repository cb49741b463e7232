// What one connected peer can cost a server: a peer that sends requests and
// never reads the replies is paused, not buffered; a frame costs memory in
// proportion to its bytes; a frame that stalls or dribbles is cut off.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Probe.h"
#include "TestRpc.h"
#include "Wire.h"

using namespace vtest;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAck = 6;
constexpr size_t kMiB = 1024 * 1024;

// A raw peer past the hello, with the server's "Peer" looked up.
struct Session {
    RawPeer raw;
    int32_t peer = 0;
    explicit Session(const std::string& url) : raw(url)
    {
        EXPECT_EQ(raw.hello(), kAck);
        peer = raw.lookup("Peer");
        EXPECT_NE(peer, 0);
    }
};

// A one-way push(seq, callback) with padding bytes: the server calls the
// callback back one-way for each.
std::string pushFrame(int32_t peer, size_t padding)
{
    using namespace VORI::wire;
    FrameWriter w(Kind::OneWay, 0, peer, peer::Push, "push", nullptr, false);
    const int32_t i0 = 0, i2 = 2;
    w.writeInt(&i0, 1);
    w.writeObjectId(1, 777);                       // an object of this peer, as far as the server knows
    w.writeString(&i2, std::string(padding, 'x')); // read by nobody
    w.finish(1 << 20);
    return w.bytes();
}

} // namespace

TEST(PeerLimits, APeerThatNeverReadsIsPausedAndTheServerServesOthers)
{
    // Large requests, and tiny ones whose count (not their bytes) would
    // take the memory: the queue's bound (8 MiB) counts what each costs.
    for (const size_t padding : {size_t(64 * 1024), size_t(0)}) {
        SCOPED_TRACE(padding);
        ListeningPeer server;
        Session greedy(server.url());
        const size_t before = peakResidentBytes(server.pid());
        // Requests whose callbacks nobody reads: the server's callbacks fill
        // the socket, its dispatch thread waits to send, its queue fills,
        // and then it stops reading this peer.
        const size_t sent = greedy.raw.flood(pushFrame(greedy.peer, padding), 256 * kMiB, 1000);
        EXPECT_LT(sent, 64 * kMiB) << "the server kept reading";
        const size_t grown = peakResidentBytes(server.pid()) - before;
        // A sanitizer's shadow memory grows with what the server touches.
        if (!sanitized()) {
            EXPECT_LT(grown, 16 * kMiB) << grown / kMiB << " MiB";
        }
        RecordProperty("sent_bytes_" + std::to_string(padding), std::to_string(sent));
        RecordProperty("server_growth_bytes_" + std::to_string(padding), std::to_string(grown));
        // Others are served meanwhile.
        Session other(server.url());
        EXPECT_EQ(other.peer, greedy.peer);
    }
}

TEST(PeerLimits, AFrameOfEmptyRecordsCostsNoMoreThanItsBytes)
{
    ListeningPeer server;
    Session s(server.url());
    const std::string frame = emptyRecordsFrame(s.peer, 5 * 1024 * 1024); // 30 MiB
    const size_t before = peakResidentBytes(server.pid());
    ASSERT_TRUE(s.raw.send(frame, 20000));
    // The one-way request is refused as an unknown method once decoded
    // (which takes a while under a sanitizer).
    EXPECT_TRUE(server.logged("one-way call 'records' on object", 30000)) << server.log();
    const size_t grown = peakResidentBytes(server.pid()) - before;
    if (!sanitized()) {
        EXPECT_LT(grown, 2 * frame.size())
            << grown / kMiB << " MiB for a frame of " << frame.size() / kMiB << " MiB";
    }
    EXPECT_EQ(s.raw.lookup("Peer"), s.peer);
}

TEST(PeerLimits, AFrameThatStallsOrDribblesIsCutOffAtTheFrameTimeOut)
{
    ListeningPeer server(R"({"frameTimeout": 300})");
    const std::string frame = requestFrame(true, 1, peer::Bytes, "bytes", std::string(200, 'y'));
    struct Case {
        const char* what;
        size_t piece; // bytes per send, with a pause of 50 ms between sends
    };
    for (const Case& c : {Case{"half a frame, then nothing", 0}, Case{"a byte every 50 ms", 1}}) {
        SCOPED_TRACE(c.what);
        Session s(server.url());
        const auto t0 = Clock::now();
        if (c.piece == 0)
            ASSERT_TRUE(s.raw.send(frame.substr(0, frame.size() / 2)));
        else
            EXPECT_LT(s.raw.dribble(frame, c.piece, 50, 5000), frame.size());
        EXPECT_TRUE(s.raw.closedWithin(5000));
        EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(250));
    }
    EXPECT_TRUE(server.logged("frame stalled: no whole frame within 300 ms")) << server.log();
    // Between frames a connection may idle as long as it likes.
    Session idle(server.url());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(idle.raw.lookup("Peer"), idle.peer);
}

// A request names its method and carries its number: both must agree.
TEST(PeerLimits, ARequestWhoseMethodNameAndNumberDisagreeIsRefused)
{
    ListeningPeer server;
    Session s(server.url());
    const auto answer = [&](int32_t method, const std::string& name) {
        EXPECT_TRUE(s.raw.send(requestFrame(true, s.peer, method, name, "hi")));
        return s.raw.read(5000);
    };
    EXPECT_NE(answer(peer::Echo + 1, "echo").find("has number 2, the request carries 3"), std::string::npos);
    EXPECT_NE(answer(peer::Echo, "nosuchmethod").find("unknown method 'nosuchmethod'"), std::string::npos);
    EXPECT_NE(answer(-1, "echo").find("the request carries -1"), std::string::npos);
    EXPECT_EQ(s.raw.lookup("Peer"), s.peer); // the connection serves on
}
