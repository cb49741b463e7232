// The runtime against raw Unix sockets between two processes:
//  - an empty two-way call vs a ping-pong of the same size (p50, p99), hot
//    (back to back) and after 1 ms idle; the raw ping-pong both blocking in
//    read() and spinning on non-blocking reads;
//  - a one-way vector of 10^7 doubles vs a raw write of the same bytes.
// The binary is its own peer: "--peer" serves the runtime channel,
// "--raw-echo N", "--raw-spin-echo N" and "--raw-sink N" answer on fd 3.

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TestRpc.h"

// Times a runtime channel and a raw socket pair under the same load and reports how far apart they
// are. Each benchmark starts a second copy of this binary, and main sends that copy into one of
// the serving loops before the benchmark library sees the arguments. The timing helpers run one
// exchange at a time and leave their percentiles or median bandwidth in globals. After all runs
// main divides those globals into ratios, so a benchmark that did not run leaves zeros and its
// lines are not printed.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kDoubles = 10'000'000;
// 10,000,000 doubles of 8 bytes make 80,000,000 bytes; the doubled frame limit of 160,000,000
// still fits an int32_t.
constexpr size_t kBulkBytes = kDoubles * sizeof(double);
// The bulk request is one frame of kBulkBytes and a few more: above the
// runtime's default frame limit, so both ends raise it.
constexpr int32_t kBulkFrameLimit = 2 * static_cast<int32_t>(kBulkBytes);
// An empty request frame: prefix, header, the name "empty".
constexpr size_t kPingBytes = 4 + 17 + 5;
// The method numbers and their names must be the same where the peer registers them and where the
// benchmarks call them.
constexpr int32_t kEmpty = 2;
constexpr int32_t kBulk = 3;
constexpr auto kIdle = std::chrono::milliseconds(1);

// Path used to start the peers; main sets it before any benchmark runs.
std::string g_self;

// A stream socket may deliver a message in pieces, so this loops until n bytes have arrived. End
// of stream and errors both give false, which is what ends the serving loops.
bool readFull(int fd, char* p, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool writeFull(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Reads n bytes polling the socket without sleeping.
bool spinReadFull(int fd, char* p, size_t n)
{
    while (n > 0) {
        // MSG_DONTWAIT makes only this call non-blocking: the descriptor itself stays blocking, so
        // writeFull on the same socket can still wait for room.
        const ssize_t r = ::recv(fd, p, n, MSG_DONTWAIT);
        // An empty socket or an interrupting signal just means another try; a closed peer (0) or
        // any other error ends the read.
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
        if (r > 0) {
            p += r;
            n -= static_cast<size_t>(r);
        }
    }
    return true;
}

// --------------------------------------------------------------- peers

int rawEcho(size_t n)
{
    std::vector<char> buf(n);
    // Runs until the parent closes its end: the read then fails, the process exits, and the
    // waitpid in ~RawPeer returns.
    while (readFull(3, buf.data(), n) && writeFull(3, buf.data(), n)) {}
    return 0;
}

int rawSpinEcho(size_t n)
{
    std::vector<char> buf(n);
    while (spinReadFull(3, buf.data(), n) && writeFull(3, buf.data(), n)) {}
    return 0;
}

// Answers each full block of n bytes with a single byte, so the sender's time covers the receipt
// of the whole block but not a second bulk transfer back.
int rawSink(size_t n)
{
    std::vector<char> buf(n);
    const char ack = 1;
    while (readFull(3, buf.data(), n) && writeFull(3, &ack, 1)) {}
    return 0;
}

int voriPeer()
{
    Common::SmartPtr<VORI::IConfig> config(VORI::ICore::standardConfig());
    config->setMaxFrameSize(kBulkFrameLimit);
    Common::SmartPtr<VORI::ICore> core(VORI::ICore::createInstance(nullptr, config.get()));
    Common::SmartPtr<vtest::LambdaSkeleton> obj(new vtest::LambdaSkeleton("Bench"));
    // The handler does nothing, so a call measures the runtime alone.
    obj->on(kEmpty, "empty", true, [](VORI::IArgumentReader*, VORI::IArgumentWriter*) {});
    // Reads the vector out of the request, so that unpacking it counts in the measured time;
    // DoNotOptimize keeps the result from being discarded.
    obj->on(kBulk, "bulk", false, [](VORI::IArgumentReader* r, VORI::IArgumentWriter*) {
        std::vector<double> v;
        const int32_t i0 = 0;
        r->readDoubleVector(&i0, &v);
        benchmark::DoNotOptimize(v.data());
    });
    // Registered before the channel is served, so that the parent's lookup of "Bench" finds it.
    core->registerName("Bench", obj.get());
    Common::SmartPtr<VORI::IConnection> channel(core->serveInheritedChannel());
    if (!channel)
        return 2;
    // Keeps the process alive while the parent uses the channel; unregistering and shutdown come
    // only once it has closed.
    channel->waitClosed();
    obj->unregister();
    core->shutdown(0);
    return 0;
}

// A raw peer process with its end of a socket pair on fd 3.
struct RawPeer {
    int fd = -1;
    pid_t pid = -1;
    RawPeer(const char* mode, size_t n)
    {
        // Both ends are close-on-exec, so the child keeps only the copy made on fd 3. If it also
        // held the parent's end, closing that end in the parent would not give the child an end of
        // stream, and the destructor would wait for ever.
        int sv[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, sv[1], 3);
        // Must outlive the spawn call, as argv only points into it. For the ping-pong the text is
        // "26".
        const std::string size = std::to_string(n);
        std::vector<char*> argv = {const_cast<char*>(g_self.c_str()), const_cast<char*>(mode),
                                   const_cast<char*>(size.c_str()), nullptr};
        ::posix_spawn(&pid, g_self.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(sv[1]);
        fd = sv[0];
    }
    // Closing comes first: it is what makes the peer leave its loop, and waitpid then reaps it.
    ~RawPeer()
    {
        ::close(fd);
        ::waitpid(pid, nullptr, 0);
    }
};

// Owns a runtime and a child process of this binary serving "Bench". The constructor returns only
// after the lookup, so process start and connection stay outside the timed loops.
struct VoriPeer {
    Common::SmartPtr<VORI::ICore> core;
    Common::SmartPtr<VORI::IChildProcess> child;
    Common::SmartPtr<VORI::IRemoteObject> obj;
    VoriPeer()
    {
        Common::SmartPtr<VORI::IConfig> config(VORI::ICore::standardConfig());
        config->setTimeout(60000);
        // Matches the limit set in voriPeer; the bulk request needs it on the sending and on the
        // receiving side.
        config->setMaxFrameSize(kBulkFrameLimit);
        core = VORI::ICore::createInstance(nullptr, config.get());
        Common::SmartPtr<VORI::IChildProcessFactory> f(core->getChildProcessFactory());
        Common::SmartPtr<vtest::StartInfo> info(new vtest::StartInfo({g_self, "--peer"}));
        child = f->createChildProcess(info.get());
        obj = child->getObjectRegister()->lookup("Bench");
    }
    ~VoriPeer()
    {
        // Goes from the inside out: the remote reference is dropped while its child and runtime
        // still exist, then the child is stopped, then the runtime shut down.
        obj.reset();
        child->stop();
        core->shutdown(0);
    }
};

// ------------------------------------------------------------- results

struct Latency {
    double p50 = 0, p99 = 0;
};
Latency g_rawLatency, g_rawSpinLatency, g_rawIdleLatency, g_voriLatency, g_voriIdleLatency;
double g_rawBulk = 0, g_voriBulk = 0; // bytes per second, median iteration

// Sorts the caller's samples in place and picks by index, without interpolation. With 20000
// samples p50 is index 10000 and p99 index 19800, leaving 199 slower ones above it; with none,
// both stay 0.
Latency percentiles(std::vector<double>& us)
{
    std::sort(us.begin(), us.end());
    Latency l;
    if (!us.empty()) {
        l.p50 = us[us.size() / 2];
        l.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
    return l;
}

// Times each round trip; with idle set, each one follows 1 ms without traffic
// (the pause is not timed).
template <class F>
void timeEach(benchmark::State& state, Latency& out, F&& once, bool idle = false)
{
    std::vector<double> us;
    us.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        if (idle)
            std::this_thread::sleep_for(kIdle);
        // The clock starts after the sleep, so the idle time is left out while the cost of waking
        // up again is included.
        const auto t0 = Clock::now();
        once();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        // The benchmarks are registered with UseManualTime, so each iteration has to report its
        // own time.
        state.SetIterationTime(s);
        us.push_back(s * 1e6);
    }
    out = percentiles(us);
    state.counters["p50_us"] = out.p50;
    state.counters["p99_us"] = out.p99;
}

void BM_RawPingPong(benchmark::State& state)
{
    RawPeer peer("--raw-echo", kPingBytes);
    std::vector<char> buf(kPingBytes, 'x');
    timeEach(state, g_rawLatency, [&] {
        writeFull(peer.fd, buf.data(), buf.size());
        readFull(peer.fd, buf.data(), buf.size());
    });
}

// Both ends poll here, so neither has to be woken from a blocking read; this is the baseline the
// hot call targets are set against.
void BM_RawSpinPingPong(benchmark::State& state)
{
    RawPeer peer("--raw-spin-echo", kPingBytes);
    std::vector<char> buf(kPingBytes, 'x');
    timeEach(state, g_rawSpinLatency, [&] {
        writeFull(peer.fd, buf.data(), buf.size());
        spinReadFull(peer.fd, buf.data(), buf.size());
    });
}

void BM_RawPingPongAfterIdle(benchmark::State& state)
{
    RawPeer peer("--raw-echo", kPingBytes);
    std::vector<char> buf(kPingBytes, 'x');
    timeEach(
        state, g_rawIdleLatency,
        [&] {
            writeFull(peer.fd, buf.data(), buf.size());
            readFull(peer.fd, buf.data(), buf.size());
        },
        true);
}

void BM_VoriTwoWayEmpty(benchmark::State& state)
{
    VoriPeer peer;
    // The null pointers stand where a call would pass its argument writer and result reader: the
    // empty method has neither.
    timeEach(state, g_voriLatency, [&] { vtest::call(peer.obj.get(), kEmpty, "empty", nullptr, nullptr); });
}

void BM_VoriTwoWayAfterIdle(benchmark::State& state)
{
    VoriPeer peer;
    timeEach(
        state, g_voriIdleLatency, [&] { vtest::call(peer.obj.get(), kEmpty, "empty", nullptr, nullptr); },
        true);
}

// Bandwidth from the median iteration: robust against a noisy neighbour.
template <class F>
void timeBulk(benchmark::State& state, double& bytesPerSecond, F&& once)
{
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        once();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        seconds.push_back(s);
    }
    std::sort(seconds.begin(), seconds.end());
    // Uses the upper median: index 15 of 30 samples. A median of 0.02 s gives 80,000,000 / 0.02 =
    // 4e9 bytes per second, shown as 4 GB/s.
    bytesPerSecond = seconds.empty() ? 0 : kBulkBytes / seconds[seconds.size() / 2];
    // This total makes the library print a bandwidth over all iterations, which can differ from
    // the median one in the counter.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkBytes));
    state.counters["median_GB_per_s"] = bytesPerSecond / 1e9;
}

void BM_RawBulk(benchmark::State& state)
{
    RawPeer peer("--raw-sink", kBulkBytes);
    std::vector<double> v(kDoubles, 1.25);
    timeBulk(state, g_rawBulk, [&] {
        char ack = 0;
        writeFull(peer.fd, reinterpret_cast<const char*>(v.data()), kBulkBytes);
        // Without waiting for the ack the time would end when the last bytes enter the socket
        // buffer, not when the peer has read them.
        readFull(peer.fd, &ack, 1);
    });
}

void BM_VoriOneWayBulk(benchmark::State& state)
{
    VoriPeer peer;
    std::vector<double> v(kDoubles, 1.25);
    const int32_t i0 = 0;
    timeBulk(state, g_voriBulk, [&] {
        // A one-way send brings no reply, so its return alone says nothing about the peer's
        // progress.
        vtest::send(peer.obj.get(), kBulk, "bulk",
                    [&](VORI::IArgumentWriter* w) { w->writeDoubleVector(&i0, v); });
        // Calls run in order: the reply means the vector was received and read.
        vtest::call(peer.obj.get(), kEmpty, "empty", nullptr, nullptr);
    });
}

} // namespace

// Fixed iteration counts set the sample sizes behind the percentiles; the idle variants take fewer
// because each iteration also sleeps 1 ms.
BENCHMARK(BM_RawPingPong)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSpinPingPong)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoriTwoWayEmpty)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawPingPongAfterIdle)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoriTwoWayAfterIdle)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawBulk)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoriOneWayBulk)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    char path[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. If it
    // fails, argv[0] is used.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    g_self = n > 0 ? std::string(path, static_cast<size_t>(n)) : argv[0];
    vtest::logWarningsToStderr("vori_bench"); // both processes
    // The peer modes are handled before benchmark::Initialize, so a child serves and exits without
    // running benchmarks of its own.
    if (argc > 1 && std::strcmp(argv[1], "--peer") == 0)
        return voriPeer();
    if (argc > 2 && std::strcmp(argv[1], "--raw-echo") == 0)
        return rawEcho(std::strtoul(argv[2], nullptr, 10));
    if (argc > 2 && std::strcmp(argv[1], "--raw-spin-echo") == 0)
        return rawSpinEcho(std::strtoul(argv[2], nullptr, 10));
    if (argc > 2 && std::strcmp(argv[1], "--raw-sink") == 0)
        return rawSink(std::strtoul(argv[2], nullptr, 10));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nvori vs raw Unix socket (same process pair, same sizes)\n");
    const auto ratio = [](const char* what, double vori, double raw, const char* rawName,
                          const char* target) {
        // Skips a line when either side is 0, as after a filtered run, which also avoids dividing
        // by zero. For example, 13 us against 10 us prints 1.30.
        if (vori > 0 && raw > 0)
            std::printf("  %-32s %8.2f us vs %8.2f us %-18s ratio %5.2f%s\n", what, vori, raw, rawName,
                        vori / raw, target);
    };
    ratio("two-way call hot p50:", g_voriLatency.p50, g_rawSpinLatency.p50, "spinning raw",
          " (target <= 1.30)");
    ratio("two-way call hot p99:", g_voriLatency.p99, g_rawSpinLatency.p99, "spinning raw",
          " (target <= 2.00)");
    // The same hot calls against the blocking peer, for information only: no target is attached.
    ratio("two-way call hot p50:", g_voriLatency.p50, g_rawLatency.p50, "blocking raw", "");
    ratio("two-way call hot p99:", g_voriLatency.p99, g_rawLatency.p99, "blocking raw", "");
    ratio("after 1 ms idle p50:", g_voriIdleLatency.p50, g_rawIdleLatency.p50, "blocking raw",
          " (target <= 2.00)");
    ratio("after 1 ms idle p99:", g_voriIdleLatency.p99, g_rawIdleLatency.p99, "blocking raw", "");
    if (g_rawBulk > 0 && g_voriBulk > 0)
        std::printf("  one-way 10^7 doubles (median): %.2f GB/s vs %.2f GB/s raw  = %.0f %% of raw (target "
                    ">= 40 %%)\n",
                    g_voriBulk / 1e9, g_rawBulk / 1e9, 100.0 * g_voriBulk / g_rawBulk);
    return 0;
}
