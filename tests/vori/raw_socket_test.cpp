// A serving core in this process, fed by raw sockets and real clients:
// bad frames, access tokens, bad replies.

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "TestRpc.h"
#include "Wire.h"

using namespace vtest;
using namespace VORI::wire;
using VORI::IArgumentReader;
using VORI::IArgumentWriter;

namespace {

// Each call returns a new path: the process id keeps parallel test runs apart, the counter keeps
// calls within one run apart. A test therefore calls this once and keeps the result for its server
// and clients. The counter is not atomic, so call it before starting threads, as ManyClientsAtOnce
// does.
std::string socketPath()
{
    static int n = 0;
    return "/tmp/vori-test-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".sock";
}

// A core that serves "Calc" { add(a, b) two-way; wrongReply() answers a string for an int }.
struct Server {
    Common::SmartPtr<VORI::ICore> core;
    Common::SmartPtr<LambdaSkeleton> calc;
    Common::SmartPtr<VORI::IListener> listener;

    // The default limit of 4096 bytes is low so that a 5000-byte frame already exceeds it. An
    // empty token lets in the clients here that send none.
    explicit Server(const std::string& url, const std::string& token = "", int32_t maxFrame = 4096)
    {
        Common::SmartPtr<VORI::IConfig> config(VORI::ICore::standardConfig());
        config->setMaxFrameSize(maxFrame);
        core = VORI::ICore::createInstance(nullptr, config.get());
        calc = new LambdaSkeleton("Calc");
        // Static, because the lambda captures nothing and runs long after this constructor has
        // returned. The names show up in decode errors, such as "field 'a' (index 0)", which
        // BadFramesCloseOnlyThatConnection looks for.
        static const char* const addNames[] = {"a", "b", ""};
        calc->on(2, "add", true, [](IArgumentReader* r, IArgumentWriter* w) {
            r->setFieldNames(addNames);
            const int32_t a = readInt(r, 0);
            const int32_t b = readInt(r, 1);
            r->endFields();
            writeInt(w, 0, a + b);
        });
        calc->on(4, "explode", false,
                 [](IArgumentReader*, IArgumentWriter*) { throw std::runtime_error("one-way went wrong"); });
        calc->on(3, "wrongReply", true,
                 [](IArgumentReader*, IArgumentWriter* w) { writeString(w, 0, "not an int"); });
        // The name is registered before listening starts, so even the first client to connect can
        // look up "Calc".
        core->registerName("Calc", calc.get());
        listener = core->listen(url.c_str(), token);
    }
    ~Server()
    {
        calc->unregister();
        core->shutdown(0);
    }
};

// A client core connected to the Server on path without a token, "Calc" looked up.
struct CalcClient {
    // Members are initialised in the order of declaration and each needs the one before it:
    // config, core, connection, object. Keep this order. There is no shutdown in a destructor:
    // tests call it themselves, and ReleasingTheCoreEndsItsThreads depends on its absence.
    Common::SmartPtr<VORI::IConfig> config;
    Common::SmartPtr<VORI::ICore> core;
    Common::SmartPtr<VORI::IObjectRegister> reg;
    Common::SmartPtr<VORI::IRemoteObject> calc;

    explicit CalcClient(const std::string& path)
        : config(VORI::ICore::standardConfig()),
          core(VORI::ICore::createInstance(nullptr, config.get())),
          reg(core->connect(("unix://" + path).c_str(), nullptr)),
          calc(reg->lookup("Calc"))
    {}
};

// A hello uses the ordinary frame header: the protocol version goes where a request has its method
// number, and the magic string where it has the method name. The token is the only value.
std::string helloFrame(const std::string& token)
{
    FrameWriter w(Kind::Hello, 0, 0, static_cast<int32_t>(kProtocolVersion), kMagic, nullptr, false);
    const int32_t i0 = 0;
    w.writeString(&i0, token);
    w.finish(1 << 20);
    return w.bytes();
}

// Request 1 to method 2 of object 1, addressed without a lookup, so it counts on "Calc" being
// object 1 of a fresh Server. With asString the first argument is a string: the frame is well
// formed and fails only when add reads 'a' as an int.
std::string addFrame(bool asString)
{
    FrameWriter w(Kind::TwoWay, 1, 1, 2, "add", nullptr, false);
    const int32_t i0 = 0, i1 = 1;
    if (asString)
        w.writeString(&i0, "one");
    else
        w.writeInt(&i0, 1);
    w.writeInt(&i1, 2);
    w.finish(1 << 20);
    return w.bytes();
}

// The prefix is the body's length in host byte order and does not count its own four bytes: a body
// of 5000 bytes gives 5004 bytes that start with the number 5000.
std::string withPrefix(const std::string& body)
{
    const uint32_t n = static_cast<uint32_t>(body.size());
    return std::string(reinterpret_cast<const char*>(&n), 4) + body;
}

// A raw client that has passed the handshake.
class RawClient {
public:
    explicit RawClient(const std::string& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        std::strncpy(un.sun_path, path.c_str(), sizeof un.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0)
            throw std::runtime_error("connect failed");
        write(helloFrame(""));
        // Byte 4, the first after the length prefix, holds the frame kind, hence the minimum of
        // five bytes.
        std::string ack = readSome();
        if (ack.size() < 5 || ack[4] != static_cast<char>(Kind::HelloAck))
            throw std::runtime_error("no hello-ack");
    }
    ~RawClient() { ::close(fd_); }
    // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a
    // SIGPIPE that ends the process. The assertion leaves only this method, so the caller runs on.
    void write(const std::string& bytes)
    {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Three outcomes: "<timeout>" when nothing came within ms, an empty string at the end of the
    // stream or on a receive error, otherwise the bytes of one receive. Those are at most 4096 and
    // need not be a whole frame.
    std::string readSome(int ms = 5000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return "<timeout>";
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    // True once the server closed: EOF within ms.
    bool closedByServer(int ms = 5000)
    {
        // Replies sent before the close are read and dropped. The wait of ms starts anew with each
        // read, so a server that keeps sending can hold this longer than ms in total.
        for (;;) {
            const std::string s = readSome(ms);
            if (s.empty())
                return true;
            if (s == "<timeout>")
                return false;
        }
    }

private:
    int fd_ = -1;
};

int32_t addVia(VORI::IRemoteObject* calc, int32_t a, int32_t b)
{
    int32_t sum = 0;
    call(
        calc, 2, "add",
        [&](IArgumentWriter* w) {
            writeInt(w, 0, a);
            writeInt(w, 1, b);
        },
        [&](IArgumentReader* r) { sum = readInt(r, 0); });
    return sum;
}

} // namespace

TEST(RawSocket, BadFramesCloseOnlyThatConnection)
{
    const std::string path = socketPath();
    Server server("unix://" + path);
    std::string unknownKind = addFrame(false);
    // Only the kind byte behind the four-byte prefix changes; length and body stay valid.
    unknownKind[4] = 42;
    // The old prefix is removed, two bytes are cut from the last int and a new prefix is made for
    // the shorter body. With the old prefix the server would wait for two more bytes instead of
    // decoding a complete frame with a short value.
    std::string truncated = addFrame(false).substr(4);
    truncated = withPrefix(truncated.substr(0, truncated.size() - 2));
    // Only the first 100 bytes are sent below, so the refusal has to come from the announced 5000
    // bytes, before the body has arrived.
    std::string oversized = withPrefix(std::string(5000, 'x'));
    struct Case {
        const char* what;
        std::string bytes;
        const char* logged;
    };
    const Case cases[] = {
        {"truncated value", truncated, "truncated int"},
        {"over the size limit", oversized.substr(0, 100), "exceeds maxFrameSize 4096"},
        {"unknown kind", unknownKind, "unknown frame kind 42"},
        {"wrong type tag", addFrame(true),
         "type mismatch: expected int for field 'a' (index 0), found string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so a message logged by an earlier case cannot satisfy this
        // one.
        LogCapture log;
        RawClient raw(path);
        raw.write(c.bytes);
        EXPECT_TRUE(raw.closedByServer());
        EXPECT_TRUE(log.contains(c.logged)) << log.all();
        // The server goes on serving others.
        RawClient good(path);
        good.write(addFrame(false));
        const std::string reply = good.readSome();
        ASSERT_GT(reply.size(), 5u);
        EXPECT_EQ(reply[4], static_cast<char>(Kind::Reply));
    }
}

TEST(RawSocket, HandshakeFramesStaySmall)
{
    const std::string path = socketPath();
    // The frame limit is 16 MiB here, far above the 100000 bytes announced below, so only the
    // separate handshake limit can refuse them.
    Server server("unix://" + path, "", 1 << 24);
    LogCapture log;
    // The socket is opened by hand because RawClient's constructor would complete a valid
    // handshake first.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::strncpy(un.sun_path, path.c_str(), sizeof un.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    const std::string hello = withPrefix(std::string(100000, 'h'));
    ::send(fd, hello.data(), 64, MSG_NOSIGNAL);
    char c;
    // Blocks until the server ends the connection; 0 means end of stream.
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
    EXPECT_TRUE(log.contains("exceeds the handshake limit")) << log.all();
}

TEST(RawSocket, ManyClientsAtOnce)
{
    const std::string path = socketPath();
    Server server("unix://" + path);
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t)
        clients.emplace_back([&, t] {
            // Each thread has its own core and connection. The sums t + i differ between threads,
            // so a reply that reached the wrong client would nearly always show as a wrong sum.
            CalcClient client(path);
            int ok = 0;
            for (int i = 0; i < 200; ++i)
                ok += addVia(client.calc.get(), t, i) == t + i;
            if (ok == 200)
                ++good;
            client.core->shutdown(0);
        });
    // Joining comes before the count is read and before the server, which the threads still use,
    // is destroyed.
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(good.load(), 8);
}

TEST(RawSocket, TokenIsCheckedAndNeverLogged)
{
    const std::string secret = "s3cr3t-token-value";
    Server server("tcp://127.0.0.1:0", secret);
    // Port 0 lets the system pick a free port, so clients must connect to the URL the listener
    // reports, not the one passed in.
    const std::string url = server.listener->getUrl();
    ASSERT_EQ(url.rfind("tcp://127.0.0.1:", 0), 0u) << url;
    ASSERT_NE(url, "tcp://127.0.0.1:0");

    LogCapture log;
    Common::SmartPtr<VORI::IConfig> config(VORI::ICore::standardConfig());
    Common::SmartPtr<VORI::ICore> client(VORI::ICore::createInstance(nullptr, config.get()));
    // No token, an empty one, a plain wrong one, then two near misses: one of the right length
    // with a different last letter, and one that is the right token plus a character. They would
    // expose a check that ignores case or compares only a prefix.
    for (const char* token :
         {static_cast<const char*>(nullptr), "", "bad-guess", "s3cr3t-token-valuE", "s3cr3t-token-value-"}) {
        SCOPED_TRACE(token ? token : "(null)");
        try {
            Common::SmartPtr<VORI::IObjectRegister> reg(client->connect(url.c_str(), token));
            ADD_FAILURE() << "accepted";
        } catch (const VORI::ConnectionLostException& e) {
            EXPECT_NE(std::string(e.what()).find("access denied"), std::string::npos) << e.what();
        }
    }
    // The same client core is used again after five refusals, so a refused connect must not spoil
    // it.
    Common::SmartPtr<VORI::IObjectRegister> reg(client->connect(url.c_str(), secret.c_str()));
    Common::SmartPtr<VORI::IRemoteObject> calc(reg->lookup("Calc"));
    ASSERT_TRUE(calc);
    EXPECT_EQ(addVia(calc.get(), 40, 2), 42);
    EXPECT_TRUE(log.contains("access denied"));
    // Searching for the beginning of the token also finds the near misses, and comes after the
    // accepted connect, so both paths are covered.
    EXPECT_EQ(log.all().find("s3cr3t"), std::string::npos);
    EXPECT_EQ(log.all().find("bad-guess"), std::string::npos);
    client->shutdown(0);
}

TEST(RawSocket, UnusableReplyThrowsAndClosesTheConnection)
{
    const std::string path = socketPath();
    Server server("unix://" + path);
    CalcClient client(path);
    ASSERT_TRUE(client.calc);
    LogCapture log;
    int32_t v = 0;
    // The server answers normally; the failure arises in this client when readInt meets a string.
    // The connection is then given up, so the next call throws at once instead of being sent.
    EXPECT_THROW(
        call(client.calc.get(), 3, "wrongReply", nullptr, [&](IArgumentReader* r) { v = readInt(r, 0); }),
        VORI::RuntimeException);
    EXPECT_FALSE(client.reg->getConnection()->isOpen());
    EXPECT_TRUE(log.contains("unusable reply"));
    EXPECT_THROW(addVia(client.calc.get(), 1, 2), VORI::ConnectionLostException);
    client.core->shutdown(0);
}

TEST(RawSocket, FailingOneWayCallIsLoggedAndTheConnectionStays)
{
    const std::string path = socketPath();
    Server server("unix://" + path);
    CalcClient client(path);
    LogCapture log;
    send(client.calc.get(), 4, "explode", nullptr);
    // Two proofs in one: the reply shows that the connection survived, and since it follows the
    // one-way call on the same connection, the log can be checked without waiting. That relies on
    // the server handling the two calls in order.
    EXPECT_EQ(addVia(client.calc.get(), 2, 2), 4);
    EXPECT_TRUE(log.contains("one-way went wrong")) << log.all();
    client.core->shutdown(0);
}

TEST(RawSocket, StalledSendTimesOutAndClosesTheConnection)
{
    // A peer that passes the handshake and then never reads.
    const std::string path = socketPath();
    const int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::strncpy(un.sun_path, path.c_str(), sizeof un.sun_path - 1);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    ASSERT_EQ(::listen(lfd, 1), 0);
    std::atomic<bool> stop{false};
    std::thread deaf([&] {
        const int c = ::accept(lfd, nullptr, nullptr);
        char buf[256];
        ::recv(c, buf, sizeof buf, 0);
        FrameWriter ack(Kind::HelloAck, 0, 0, static_cast<int32_t>(kProtocolVersion), kMagic, nullptr, false);
        ack.finish(1 << 20);
        ::send(c, ack.bytes().data(), ack.bytes().size(), MSG_NOSIGNAL);
        // The lookup is answered with object 7.
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        // The request id follows the four-byte prefix and the kind byte, so it fills bytes 5 to 8
        // and needs at least 9 bytes received. The reply must carry it for the client to match it
        // to its lookup.
        uint32_t id = 0;
        if (n >= 9)
            std::memcpy(&id, buf + 5, 4);
        FrameWriter reply(Kind::Reply, id, 0, 0, "", nullptr, false);
        reply.writeObjectId(0, 7);
        reply.finish(1 << 20);
        ::send(c, reply.bytes().data(), reply.bytes().size(), MSG_NOSIGNAL);
        // The connection stays open but unread. Closing it here would make the client's send fail
        // outright instead of stalling.
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(c);
    });
    Common::SmartPtr<VORI::IConfig> config(VORI::ICore::standardConfig());
    Common::SmartPtr<VORI::ICore> client(VORI::ICore::createInstance(nullptr, config.get()));
    Common::SmartPtr<VORI::IObjectRegister> reg(client->connect(("unix://" + path).c_str(), nullptr));
    Common::SmartPtr<VORI::IRemoteObject> object(reg->lookup("Deaf"));
    ASSERT_TRUE(object);
    // 4 Mi doubles of 8 bytes each make 32 MiB.
    const std::vector<double> big(4 * 1024 * 1024, 1.0); // far more than the socket buffers hold
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(send(
                     object.get(), 2, "bulk",
                     [&](IArgumentWriter* w) {
                         const int32_t i0 = 0;
                         w->writeDoubleVector(&i0, big);
                     },
                     300),
                 VORI::TimeOutException);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(reg->getConnection()->isOpen());
    // Even a small call is refused now: part of the big frame may already be on the wire, so
    // nothing could follow it on this connection.
    EXPECT_THROW(send(object.get(), 2, "bulk", nullptr), VORI::ConnectionLostException);
    // Must precede the join, since the peer thread loops until it sees the flag.
    stop = true;
    deaf.join();
    client->shutdown(0);
    ::close(lfd);
    ::unlink(path.c_str());
}

namespace {
// Linux lists one directory per thread under /proc/self/task; the entries "." and ".." are
// skipped. The result is 0 when the directory cannot be opened.
size_t threadCount()
{
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}
} // namespace

TEST(RawSocket, ReleasingTheCoreEndsItsThreads)
{
    const std::string path = socketPath();
    Server server("unix://" + path);
    // Counted once the server is up, so its own standing threads are in both numbers.
    const size_t before = threadCount();
    {
        CalcClient client(path);
        EXPECT_EQ(addVia(client.calc.get(), 1, 2), 3);
        EXPECT_GT(threadCount(), before);
        // No shutdown: the last references go, and with them every thread.
    }
    // Threads may end slightly after the references are gone, so this polls for up to 200 times 10
    // ms, about two seconds, before the final comparison.
    for (int i = 0; i < 200 && threadCount() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threadCount(), before);
}

TEST(RawSocket, BadLocationsAndRefusedConnects)
{
    Common::SmartPtr<VORI::IConfig> config(VORI::ICore::standardConfig());
    Common::SmartPtr<VORI::ICore> client(VORI::ICore::createInstance(nullptr, config.get()));
    // One defect each: an unknown scheme, a missing port, a port above 65535 and a socket path
    // that is not absolute.
    for (const char* bad : {"http://x:1", "tcp://127.0.0.1", "tcp://127.0.0.1:99999", "unix://relative"})
        EXPECT_THROW(client->connect(bad, nullptr), VORI::RuntimeException) << bad;
    // This location is well formed, but nothing listens on the new path, so the error is a lost
    // connection and not a bad location.
    EXPECT_THROW(client->connect(("unix://" + socketPath()).c_str(), nullptr), VORI::ConnectionLostException);
    client->shutdown(0);
}
