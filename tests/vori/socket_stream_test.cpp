// The socket frame stream over a socket pair: frames in pieces and in
// bursts, limits, ends, large bodies and stalled sends.

#include <atomic>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "FrameFakes.h"
#include "SocketStream.h"

using namespace VORI;
using namespace VORI::wire;

namespace {

constexpr ReadLimit kLimit{1 << 30, "maxFrameSize"};

Common::Time soon()
{
    return Common::Time::now() + Common::TimeDelta::fromMilliseconds(20);
}

std::string frame(uint32_t id, const std::string& text = "")
{
    return vtest::frameBytes(Kind::OneWay, id, 1, 2, "m", [&](FrameWriter& w) {
        const int32_t i0 = 0;
        w.writeString(&i0, text);
    });
}

struct Hooks : FrameHooks {
    Body spare;
    size_t arrivedHave = 0, arrivedSize = 0;
    Body reuseBody(size_t) override { return std::move(spare); }
    void arriving(const char*, size_t have, size_t size) override
    {
        arrivedHave = have;
        arrivedSize = size;
    }
};

// A stream on one end of a socket pair; the test writes raw bytes on the other.
struct Pair {
    int peer = -1;
    Hooks hooks;
    std::unique_ptr<SocketStream> stream;
    Pair()
    {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        stream.reset(new SocketStream(sv[0], &hooks));
        peer = sv[1];
    }
    ~Pair()
    {
        if (peer >= 0)
            ::close(peer);
    }
    void write(const std::string& bytes) const
    {
        ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void closePeer()
    {
        ::close(peer);
        peer = -1;
    }
    ReadStatus read(Frame& f, Common::Time deadline, std::string& reason, const ReadLimit& limit = kLimit)
    {
        return stream->read(f, deadline, limit, reason);
    }
};

std::string text(const Frame& f)
{
    FrameReader r(f, nullptr, nullptr);
    std::string s;
    const int32_t i0 = 0;
    r.readString(&i0, &s);
    return s;
}

} // namespace

TEST(SocketStream, FramesInABurstAndInPiecesAcrossTimeOuts)
{
    Pair p;
    p.write(frame(1, "a") + frame(2, "b") + frame(3, std::string(100000, 'c')));
    for (uint32_t id = 1; id <= 3; ++id) {
        Frame f;
        std::string reason;
        ASSERT_EQ(p.read(f, Common::Time(), reason), ReadStatus::Ok) << reason;
        EXPECT_EQ(f.decoded.header.requestId, id);
    }
    // A frame that arrives a few bytes at a time: each read with a deadline
    // that passes keeps what it has and the next one goes on from there.
    const std::string bytes = frame(4, std::string(70000, 'd'));
    const size_t cuts[] = {2, 9, 40, 40000, bytes.size()};
    size_t at = 0;
    for (size_t cut : cuts) {
        Frame f;
        std::string reason;
        EXPECT_EQ(p.read(f, Common::Time::now(), reason), ReadStatus::Timeout) << "before byte " << at;
        p.write(bytes.substr(at, cut - at));
        at = cut;
    }
    Frame f;
    std::string reason;
    ASSERT_EQ(p.read(f, soon(), reason), ReadStatus::Ok) << reason;
    EXPECT_EQ(f.decoded.header.requestId, 4u);
    EXPECT_EQ(text(f), std::string(70000, 'd'));
}

TEST(SocketStream, RefusalsAndEnds)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool closeAfter;
        ReadStatus status;
        const char* reason;
    };
    std::string badTag = frame(1, "x");
    badTag[4 + kHeaderSize + 1] = 99; // the value's tag
    const Case cases[] = {
        {"over the limit", frame(1, std::string(200, 'x')), false, ReadStatus::TooLarge,
         "bytes exceeds the handshake limit 100"},
        {"closed between frames", "", true, ReadStatus::Eof, "peer closed the connection"},
        {"closed inside the prefix", std::string(2, '\0'), true, ReadStatus::Bad,
         "peer closed the connection inside a frame"},
        {"closed inside the body", frame(1, "abc").substr(0, 20), true, ReadStatus::Bad,
         "peer closed the connection inside a frame"},
        {"malformed", badTag, false, ReadStatus::Bad, "malformed frame: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair p;
        if (!c.bytes.empty())
            p.write(c.bytes);
        if (c.closeAfter)
            p.closePeer();
        Frame f;
        std::string reason;
        EXPECT_EQ(p.read(f, soon(), reason, {100, "the handshake limit"}), c.status);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

TEST(SocketStream, AFrameMustArriveWithinTheFrameTimeOutOfItsFirstRead)
{
    Pair p;
    p.stream->setFrameTimeout(100);
    const std::string one = frame(1, "a"), two = frame(2, std::string(50, 'b'));
    Frame f;
    std::string reason;
    // An idle stream is no stalled frame, whatever the wait.
    EXPECT_EQ(p.read(f, soon(), reason), ReadStatus::Timeout);
    // Bytes of the next frame that came while nobody read (a paused
    // connection) count from the read that takes them up.
    p.write(one + two.substr(0, 10));
    ASSERT_EQ(p.read(f, Common::Time(), reason), ReadStatus::Ok) << reason;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::thread rest([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        p.write(two.substr(10));
    });
    EXPECT_EQ(p.read(f, Common::Time(), reason), ReadStatus::Ok) << reason;
    rest.join();
    EXPECT_EQ(f.decoded.header.requestId, 2u);
    // A frame that stops half-way ends the wait, a null deadline included,
    // and time-outs of the reads before count towards it.
    p.write(one.substr(0, 8));
    EXPECT_EQ(p.read(f, Common::Time::now(), reason), ReadStatus::Timeout);
    const Common::Time t0 = Common::Time::now();
    EXPECT_EQ(p.read(f, Common::Time(), reason), ReadStatus::Stalled);
    EXPECT_LT((Common::Time::now() - t0).milliseconds(), 1000);
    EXPECT_EQ(reason, "frame stalled: no whole frame within 100 ms");
}

TEST(SocketStream, LargeFramesUseTheHooksBody)
{
    Pair p;
    const std::string big = frame(9, std::string(kLargeFrame, 'z'));
    p.hooks.spare = allocateBody(big.size());
    const char* spare = p.hooks.spare.get();
    std::thread writer([&] { p.write(big); });
    Frame f;
    std::string reason;
    ASSERT_EQ(p.read(f, Common::Time(), reason), ReadStatus::Ok) << reason;
    writer.join();
    EXPECT_EQ(f.body.get(), spare);
    EXPECT_EQ(p.hooks.arrivedSize, big.size() - kPrefixSize);
    EXPECT_LT(p.hooks.arrivedHave, p.hooks.arrivedSize);
    EXPECT_EQ(text(f), std::string(kLargeFrame, 'z'));
}

TEST(SocketStream, SendsWholeFramesAndReportsStallsAndFailures)
{
    Pair p;
    FrameWriter w(Kind::OneWay, 5, 1, 2, "m", nullptr, false);
    const int32_t i0 = 0;
    w.writeString(&i0, "hello");
    w.finish(1 << 20);
    std::string reason;
    ASSERT_EQ(p.stream->send(w, 1000, reason), SendStatus::Ok);
    std::string got(w.frameSize(), '\0');
    ASSERT_EQ(::recv(p.peer, &got[0], got.size(), MSG_WAITALL), ssize_t(got.size()));
    EXPECT_EQ(got, w.bytes());

    // A peer that reads nothing: the socket fills up and the send stalls.
    const std::vector<double> bulk(4 * 1024 * 1024, 1.0);
    FrameWriter big(Kind::OneWay, 6, 1, 2, "m", nullptr, true);
    big.writeDoubleVector(&i0, bulk);
    big.finish(1 << 30);
    EXPECT_EQ(p.stream->send(big, 50, reason), SendStatus::Stalled);
    EXPECT_EQ(reason, "made no progress for 50 ms");

    Pair closed;
    closed.closePeer();
    EXPECT_EQ(closed.stream->send(w, 1000, reason), SendStatus::Failed);
    EXPECT_FALSE(reason.empty());
}

// A frame of one piece larger than the socket holds leaves in several sends,
// each going on where the last one stopped.
TEST(SocketStream, SendsAOnePieceFrameLargerThanTheSocketWhole)
{
    Pair p;
    std::vector<int32_t> numbers(1024 * 1024);
    for (size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = static_cast<int32_t>(i * 7919);
    FrameWriter w(Kind::OneWay, 7, 1, 2, "m", nullptr, false);
    const int32_t i0 = 0;
    w.writeIntVector(&i0, numbers);
    w.finish(1 << 30);
    ASSERT_EQ(w.pieces().count, 1u);
    std::string got(w.frameSize(), '\0');
    const timeval limit{2, 0}; // a send that stops short ends the reading too
    ASSERT_EQ(::setsockopt(p.peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the socket fills first
        size_t have = 0;
        while (have < got.size()) {
            const ssize_t n = ::recv(p.peer, &got[have], std::min<size_t>(got.size() - have, 4096), 0);
            if (n <= 0)
                break;
            have += static_cast<size_t>(n);
        }
    });
    std::string reason;
    EXPECT_EQ(p.stream->send(w, 5000, reason), SendStatus::Ok) << reason;
    reader.join();
    EXPECT_TRUE(got == w.bytes());
}

TEST(SocketStream, ShutdownEndsABlockedRead)
{
    Pair p;
    std::thread t([&] {
        Frame f;
        std::string reason;
        EXPECT_EQ(p.read(f, Common::Time(), reason), ReadStatus::Eof);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.stream->shutdown();
    t.join();
}

// Bytes wake one sleeper, the one that began to sleep last: here the reader
// thread's waitReadable(), which hands the wake-up on to the read that waits.
TEST(SocketStream, AWakeUpForAReadThatSleepsIsHandedOn)
{
    Pair p;
    ReadStatus st = ReadStatus::Bad;
    Frame f;
    Common::Time written, got;
    std::thread reading([&] {
        std::string reason;
        // A read that slept through its deadline still finds the bytes then.
        st = p.read(f, Common::Time::now() + Common::TimeDelta::fromSeconds(3), reason);
        got = Common::Time::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread watching([&] {
        p.stream->waitReadable();
        p.stream->handOn();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    written = Common::Time::now();
    p.write(frame(1, "for the read"));
    reading.join();
    p.stream->wake(); // in case the bytes woke the read itself
    watching.join();
    ASSERT_EQ(st, ReadStatus::Ok);
    EXPECT_EQ(text(f), "for the read");
    EXPECT_LT((got - written).microseconds(), 1000 * 1000) << "the read slept until its deadline";
}

TEST(SocketStream, ShutdownWakesEverySleeper)
{
    Pair p;
    std::atomic<int> awake{0};
    ReadStatus st = ReadStatus::Ok;
    std::thread reading([&] {
        Frame f;
        std::string reason;
        st = p.read(f, Common::Time::now() + Common::TimeDelta::fromSeconds(60), reason);
        ++awake;
    });
    std::thread watching([&] {
        p.stream->waitReadable();
        ++awake;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p.stream->shutdown();
    for (int i = 0; i < 300 && awake < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(awake.load(), 2);
    while (awake < 2) { // ends the test when the shutdown left a sleeper
        p.stream->wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reading.join();
    watching.join();
    EXPECT_EQ(st, ReadStatus::Eof);
}

TEST(SocketStream, DrainedWakeAndBytesThatEndASleepBeforeOrDuringIt)
{
    Pair p;
    const std::string big = frame(1, std::string(40 * 1024, 'b'));
    p.write(big + big);
    Frame f;
    std::string reason;
    ASSERT_EQ(p.read(f, soon(), reason), ReadStatus::Ok);
    EXPECT_FALSE(p.stream->drained()); // the first receive filled the buffer
    ASSERT_EQ(p.read(f, soon(), reason), ReadStatus::Ok);
    EXPECT_EQ(p.read(f, Common::Time::now(), reason), ReadStatus::Timeout);
    EXPECT_TRUE(p.stream->drained());
    p.stream->wake();
    p.stream->waitReadable(); // returns at once
    // Bytes that came while no thread slept end the next sleep at once,
    // and so do bytes that come during one.
    p.stream->settle();
    p.write(frame(2));
    p.stream->waitReadable();
    ASSERT_EQ(p.read(f, soon(), reason), ReadStatus::Ok);
    p.stream->settle();
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        p.write(frame(3));
    });
    p.stream->waitReadable();
    later.join();
    ASSERT_EQ(p.read(f, soon(), reason), ReadStatus::Ok);
    EXPECT_EQ(f.decoded.header.requestId, 3u);
}
