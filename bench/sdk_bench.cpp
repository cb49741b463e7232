// The library end to end through its public interface, against the bundled
// host, each path timed in turns with a raw Unix-socket baseline in this
// binary (between this process and a peer process, see RawPeer.h), so that
// both meet the same load of a shared machine:
//  - open and close a session, beside starting the host's binary
//    (--version) and reaping it: the process start both pay;
//  - a scalar write (setValue, one two-way call) and a scalar read (getValue
//    after the host reported the change, one two-way call), hot and after
//    1 ms idle, beside a raw ping-pong: hot with a peer that spins on its
//    socket, after idle with one that blocks in read();
//  - the replacement of an integer subset by n integers (setLabels: sent
//    in blocks and acknowledged), the fetch of its elements (createIterator)
//    and the walk over them (next, element, getIntLabel), beside sending
//    the same 4n bytes to a raw peer and reading them back, for n = 10^5,
//    10^6 and 10^7;
//    beside it, the same walk through an iterator that does nothing but its
//    three virtual calls per element (WalkFloor.h), made once within this
//    program and once in a shared library, whose calls cross into it as
//    those into kelvosdk do: what any walk through the interface costs on
//    this machine, for reading the ratio;
//  - the memory per element of the set of 10^7: the client's peak (this
//    process, above its state before the first replacement) and the host's
//    peak and at rest (/proc/<pid>/status, above the host after opening
//    the project).
// The multi-dimensional paths are in multidim_bench. The ratios of the
// medians (and of the 99th percentiles of the calls) and the goals are
// printed after the runs.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "RawPeer.h"
#include "WalkFloor.h"
#include "kelvo/kelvo.h"

namespace {

using rawpeer::Latency;
using rawpeer::RawPeer;

constexpr auto kIdle = std::chrono::milliseconds(1);
// A small request and its reply; a call's latency does not depend on its
// size at this scale.
constexpr size_t kPingBytes = 64;

std::unique_ptr<kelvo::IConfig> benchConfig()
{
    std::unique_ptr<kelvo::IConfig> config(kelvo::createDefaultConfig());
    config->setHostCommandLineOptions("--project-root " KELVO_BENCH_PROJECTS);
    return config;
}

// ------------------------------------------------------------- processes

struct Resident {
    long peakKb = 0, nowKb = 0;
};

Resident resident(const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/status");
    Resident r;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            r.peakKb = std::stol(line.substr(6));
        if (line.rfind("VmRSS:", 0) == 0)
            r.nowKb = std::stol(line.substr(6));
    }
    return r;
}

// The peak of a process starts again from what it holds now.
void resetPeak(const std::string& pid)
{
    std::ofstream("/proc/" + pid + "/clear_refs") << "5";
}

// The running host this process started (the session's), found through
// /proc: the public interface does not name it.
std::string hostPid()
{
    const std::string parent = std::to_string(::getpid());
    std::string found;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return found;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        // pid (comm) state ppid ...
        const size_t close = stat.rfind(')');
        const size_t open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2)
            continue;
        if (std::to_string(ppid) == parent && state != 'Z' &&
            stat.compare(open + 1, close - open - 1, "kelvosdk_kvhost") == 0)
            found = entry->d_name;
    }
    ::closedir(dir);
    return found;
}

std::string hostBinary()
{
    return std::string(KELVO_BENCH_SDK_HOME) + "/cpp/bin/kelvosdk_kvhost";
}

// ------------------------------------------------------------- sessions

struct Session {
    std::unique_ptr<kelvo::IConfig> config = benchConfig();
    kelvo::ISession* session = kelvo::openSession(KELVO_BENCH_ENGINE_HOME, "sdk", config.get());
    std::string host = hostPid();
    ~Session() { session->close(); }
};

// Each path with its baseline, by name: seconds (medians) or latencies.
struct Pair {
    double path = 0, raw = 0;
};
std::map<std::string, Pair> g_seconds;
std::map<std::string, std::pair<Latency, Latency>> g_latency; // path, raw

void noop() {}

// ------------------------------------------------------------- open and close

void BM_OpenAndCloseSession(benchmark::State& state)
{
    auto config = benchConfig();
    const std::string binary = hostBinary();
    const std::string library = std::string("LD_LIBRARY_PATH=") + KELVO_BENCH_ENGINE_HOME + "/Lib";
    std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>("--version"), nullptr};
    std::vector<char*> env = {const_cast<char*>(library.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    rawpeer::Paired paired;
    paired.run(
        state, 1, noop,
        [&] {
            kelvo::ISession* session = kelvo::openSession(KELVO_BENCH_ENGINE_HOME, "sdk", config.get());
            session->close();
        },
        noop,
        [&] {
            pid_t pid = -1;
            if (::posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.data(), env.data()) == 0)
                ::waitpid(pid, nullptr, 0);
        },
        noop);
    posix_spawn_file_actions_destroy(&fa);
    g_seconds["open"] = {rawpeer::Paired::quantile(paired.path, 0.5),
                         rawpeer::Paired::quantile(paired.raw, 0.5)};
}
BENCHMARK(BM_OpenAndCloseSession)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------- two-way calls

// A scalar write or read, hot (in rounds of 500 calls beside 500 raw
// ping-pongs with a peer that spins) or each after 1 ms idle (beside a raw
// ping-pong with a peer that blocks, after the same idle).
void scalarCall(benchmark::State& state, bool read, bool idle, const char* key)
{
    Session s;
    kelvo::IScalarData* rate = s.session->openScalar("Rate");
    RawPeer peer(idle ? "--raw-echo" : "--raw-spin-echo", kPingBytes);
    std::vector<char> buf(kPingBytes, 'x');
    double v = 0, got = 0;
    const auto pause = [&] {
        if (idle)
            std::this_thread::sleep_for(kIdle);
    };
    rawpeer::Paired paired;
    paired.run(
        state, idle ? 1 : 500,
        [&] {
            // A read is one find: the write and the update that makes the
            // cached value stale are not timed.
            if (read) {
                rate->setValue(v += 1);
                s.session->updateData(30);
            }
            pause();
        },
        [&] {
            if (read)
                rate->getValue(got);
            else
                rate->setValue(v += 1);
        },
        pause,
        [&] {
            rawpeer::writeFull(peer.fd, buf.data(), buf.size());
            if (idle)
                rawpeer::readFull(peer.fd, buf.data(), buf.size());
            else
                rawpeer::spinReadFull(peer.fd, buf.data(), buf.size());
        },
        [&] {
            // The spinning peer stops spinning while the library's calls run.
            if (idle)
                return;
            buf[0] = rawpeer::kPause;
            rawpeer::writeFull(peer.fd, buf.data(), buf.size());
            rawpeer::readFull(peer.fd, buf.data(), buf.size());
            buf[0] = 'x';
        });
    if (read && got != v)
        state.SkipWithError("the read did not reach the host");
    g_latency[key] = {paired.pathLatency(state), paired.rawLatency(state)};
    rate->close();
}

void BM_ScalarWrite(benchmark::State& state)
{
    scalarCall(state, false, false, "write");
}
void BM_ScalarRead(benchmark::State& state)
{
    scalarCall(state, true, false, "read");
}
void BM_ScalarWriteAfterIdle(benchmark::State& state)
{
    scalarCall(state, false, true, "writeIdle");
}
void BM_ScalarReadAfterIdle(benchmark::State& state)
{
    scalarCall(state, true, true, "readIdle");
}
BENCHMARK(BM_ScalarWrite)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScalarRead)->UseManualTime()->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScalarWriteAfterIdle)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScalarReadAfterIdle)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------------- set replacement

struct Memory {
    double clientPeak = 0, hostPeak = 0, hostRest = 0; // bytes per element
};
std::map<int64_t, Memory> g_memory;

std::string key(const char* what, int64_t n)
{
    return std::string(what) + "/" + std::to_string(n);
}

// Each replacement, fetch and walk beside sending the same 4n bytes to a
// raw peer that echoes them.
void BM_SetReplaceFetchWalk(benchmark::State& state)
{
    const int64_t n = state.range(0);
    const size_t bytes = static_cast<size_t>(n) * sizeof(int32_t);
    Session s;
    kelvo::ISetData* set = s.session->openSet("S");
    // Two contents taken in turn: each replacement changes every element.
    std::vector<int> labels[2] = {std::vector<int>(static_cast<size_t>(n)),
                                  std::vector<int>(static_cast<size_t>(n))};
    std::iota(labels[0].begin(), labels[0].end(), 1);
    std::iota(labels[1].begin(), labels[1].end(), 2);
    int turn = 0;
    int64_t walked = 0, sum = 0;
    const auto replaceFetchWalk = [&] {
        set->setLabels(labels[turn].data(), static_cast<int>(n));
        kelvo::ISetIterator* it = set->createIterator();
        walked = sum = 0;
        while (it->next()) {
            sum += it->element()->getIntLabel();
            ++walked;
        }
        it->close();
        turn ^= 1;
    };
    RawPeer peer("--raw-echo", bytes);
    std::vector<int32_t> out(static_cast<size_t>(n)), back(static_cast<size_t>(n));
    std::iota(out.begin(), out.end(), 1);
    std::iota(back.begin(), back.end(), 1);
    // The first replacement makes the host's and the client's room: memory
    // is measured from before it, time from after it.
    const Resident client0 = resident("self"), host0 = resident(s.host);
    resetPeak("self");
    resetPeak(s.host);
    replaceFetchWalk();
    rawpeer::Paired paired;
    paired.run(
        state, 1, noop, replaceFetchWalk, noop,
        [&] {
            rawpeer::writeFull(peer.fd, reinterpret_cast<const char*>(out.data()), bytes);
            rawpeer::readFull(peer.fd, reinterpret_cast<char*>(back.data()), bytes);
            benchmark::DoNotOptimize(back.data());
        },
        noop);
    const int64_t expected = n * (n + 1) / 2 + (turn == 0 ? n : 0);
    if (walked != n || sum != expected)
        state.SkipWithError("the walk did not see the set written");
    const Resident client1 = resident("self"), host1 = resident(s.host);
    // The floor of the walk alone, after the timed runs (its time is no
    // part of the path's), within the program and into a shared library.
    std::vector<double> floor, sharedFloor;
    int64_t floorSum = 0;
    const auto walkFloor = [&](std::unique_ptr<walkfloor::Iterator> (*iterate)(const int32_t*, size_t),
                               std::vector<double>& times) {
        const auto t0 = rawpeer::Clock::now();
        const auto floorIt = iterate(out.data(), out.size());
        floorSum = 0;
        while (floorIt->next())
            floorSum += floorIt->element()->getIntLabel();
        times.push_back(std::chrono::duration<double>(rawpeer::Clock::now() - t0).count());
    };
    for (int64_t i = 0; i < state.iterations(); ++i) {
        walkFloor(walkfloor::iterate, floor);
        walkFloor(walkfloor::iterateShared, sharedFloor);
    }
    benchmark::DoNotOptimize(floorSum);
    g_seconds[key("walkFloor", n)] = {rawpeer::Paired::quantile(floor, 0.5), 0};
    g_seconds[key("walkFloorShared", n)] = {rawpeer::Paired::quantile(sharedFloor, 0.5), 0};
    g_memory[n] = {(client1.peakKb - client0.nowKb) * 1024.0 / static_cast<double>(n),
                   (host1.peakKb - host0.nowKb) * 1024.0 / static_cast<double>(n),
                   (host1.nowKb - host0.nowKb) * 1024.0 / static_cast<double>(n)};
    g_seconds[key("set", n)] = {rawpeer::Paired::quantile(paired.path, 0.5),
                                rawpeer::Paired::quantile(paired.raw, 0.5)};
    state.counters["raw_ms"] = g_seconds[key("set", n)].raw * 1e3;
    set->close();
    state.SetItemsProcessed(state.iterations() * n);
}

// Iterations per size: the larger sets take up to seconds each.
#define KELVO_SET_SIZE(n, iterations)                                                                        \
    Arg(n)->Iterations(iterations)->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_SetReplaceFetchWalk)->KELVO_SET_SIZE(100000, 30);
BENCHMARK(BM_SetReplaceFetchWalk)->KELVO_SET_SIZE(1000000, 10);
BENCHMARK(BM_SetReplaceFetchWalk)->KELVO_SET_SIZE(10000000, 7);

// ------------------------------------------------------------- report

void report()
{
    const auto ratio = [](const char* what, double measured, double raw, const char* rawName,
                          const char* goal) {
        if (measured > 0 && raw > 0)
            std::printf("  %-36s %10.2f vs %10.2f %-22s %7.2fx%s\n", what, measured, raw, rawName,
                        measured / raw, goal);
    };
    std::printf(
        "\nsdk end to end vs raw Unix socket, measured in turns (medians; times in us, sets in ms)\n");
    ratio("open + close session (ms)", g_seconds["open"].path * 1e3, g_seconds["open"].raw * 1e3,
          "host process start", "");
    const auto calls = [&](const char* key, const char* what, bool idle) {
        const auto it = g_latency.find(key);
        if (it == g_latency.end())
            return;
        const Latency& path = it->second.first;
        const Latency& raw = it->second.second;
        const char* rawName = idle ? "blocking ping-pong" : "spinning ping-pong";
        ratio((std::string(what) + " p50").c_str(), path.p50, raw.p50, rawName,
              idle ? " (goal <= 2)" : " (goal <= 1.3)");
        ratio((std::string(what) + " p99").c_str(), path.p99, raw.p99, rawName, idle ? "" : " (goal <= 2)");
    };
    calls("write", "scalar write hot", false);
    calls("read", "scalar read hot", false);
    calls("writeIdle", "scalar write after 1 ms idle", true);
    calls("readIdle", "scalar read after 1 ms idle", true);
    for (int64_t n : {100000, 1000000, 10000000}) {
        const std::string what = "set of " + std::to_string(n) + ": replace+fetch+walk";
        const Pair& p = g_seconds[key("set", n)];
        ratio(what.c_str(), p.path * 1e3, p.raw * 1e3, "raw round trip", n == 10000000 ? " (goal <= 5)" : "");
    }
    const Pair& f7 = g_seconds[key("walkFloor", 10000000)];
    const Pair& fs7 = g_seconds[key("walkFloorShared", 10000000)];
    const Pair& p7 = g_seconds[key("set", 10000000)];
    if (f7.path > 0 && fs7.path > 0 && p7.raw > 0)
        std::printf("  of it, a walk of 10^7 through three bare virtual calls per element: %.2f ms within\n"
                    "  the program, %.2f ms into a shared library (as calls into kelvosdk go);\n"
                    "  against the raw round trip plus the shared library's walk: %.2fx\n",
                    f7.path * 1e3, fs7.path * 1e3, p7.path / (p7.raw + fs7.path));
    const Pair s6 = g_seconds[key("set", 1000000)], s7 = g_seconds[key("set", 10000000)];
    if (s6.path > 0 && s7.path > 0)
        std::printf("  set time 10^6 -> 10^7: %.1fx (goal <= 12; raw %.1fx)\n", s7.path / s6.path,
                    s7.raw / s6.raw);
    const auto m = g_memory.find(10000000);
    if (m != g_memory.end())
        std::printf(
            "  set of 10^7, bytes per element: client peak %.1f (goal <= 8), host peak %.1f (goal <= 12), "
            "host at rest %.1f (goal <= 8)\n",
            m->second.clientPeak, m->second.hostPeak, m->second.hostRest);
}

} // namespace

int main(int argc, char** argv)
{
    const int peer = rawpeer::serveRawPeer(argc, argv);
    if (peer >= 0)
        return peer;
    setenv("KELVO_SDK_HOME", KELVO_BENCH_SDK_HOME, 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report();
    return 0;
}
