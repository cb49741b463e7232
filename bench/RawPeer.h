#pragma once

// Raw Unix-socket baselines for the benchmarks: a peer process (this binary
// started again with a mode) on the other end of a socket pair, the read and
// write loops both ends use, and a measured path timed in turns with its
// baseline.
//
// Peer modes, answering on fd 3 (serveRawPeer):
//   --raw-echo N       reads N bytes, writes them back (blocking reads)
//   --raw-spin-echo N  the same, polling the socket without sleeping; after
//                      echoing a message that begins with 'P' (a pause) it
//                      blocks for the next one, so that it spins only while
//                      its own measurement runs
//   --raw-sink N       reads N bytes, writes one byte back

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace rawpeer {

using Clock = std::chrono::steady_clock;

// The first byte of a message after which a spinning echo blocks.
constexpr char kPause = 'P';

inline bool readFull(int fd, char* p, size_t n)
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

inline bool writeFull(int fd, const char* p, size_t n)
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
inline bool spinReadFull(int fd, char* p, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
        if (r > 0) {
            p += r;
            n -= static_cast<size_t>(r);
        }
    }
    return true;
}

// This binary's path, for starting peers.
inline const std::string& self()
{
    static const std::string path = [] {
        char buf[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }();
    return path;
}

// Serves a peer mode and returns its exit code, or -1 when argv names none.
inline int serveRawPeer(int argc, char** argv)
{
    if (argc < 3)
        return -1;
    const std::string mode = argv[1];
    const size_t n = std::strtoul(argv[2], nullptr, 10);
    if (mode != "--raw-echo" && mode != "--raw-spin-echo" && mode != "--raw-sink")
        return -1;
    std::vector<char> buf(n);
    const char ack = 1;
    bool spin = mode == "--raw-spin-echo";
    for (;;) {
        const bool got = spin ? spinReadFull(3, buf.data(), n) : readFull(3, buf.data(), n);
        if (!got)
            return 0;
        if (mode == "--raw-spin-echo")
            spin = n == 0 || buf[0] != kPause;
        const bool put = mode == "--raw-sink" ? writeFull(3, &ack, 1) : writeFull(3, buf.data(), n);
        if (!put)
            return 0;
    }
}

// A peer process with its end of a socket pair on fd 3; closing ours ends it.
struct RawPeer {
    int fd = -1;
    pid_t pid = -1;
    RawPeer(const char* mode, size_t n)
    {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            std::abort();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, sv[1], 3);
        const std::string size = std::to_string(n);
        std::vector<char*> argv = {const_cast<char*>(self().c_str()), const_cast<char*>(mode),
                                   const_cast<char*>(size.c_str()), nullptr};
        if (::posix_spawn(&pid, self().c_str(), &fa, nullptr, argv.data(), environ) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&fa);
        ::close(sv[1]);
        fd = sv[0];
    }
    ~RawPeer()
    {
        ::close(fd);
        ::waitpid(pid, nullptr, 0);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;
};

struct Latency {
    double p50 = 0, p99 = 0; // microseconds
};

// A measured path and its raw baseline, timed in turns (rounds of `batch`
// calls each) so that both meet the same load of a shared machine. Each
// call's before() runs untimed ahead of it. The benchmark's iteration time
// is the path's; the baseline's goes to the counters.
struct Paired {
    std::vector<double> path, raw; // seconds per call

    template <class Before, class Once>
    static double timeOne(Before& before, Once& once)
    {
        before();
        const auto t0 = Clock::now();
        once();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }

    // rawAfter runs untimed after each round of the baseline. With rounds
    // of more than one call the first call of each round of either side
    // only wakes what the other round let sleep, and is not counted.
    template <class PathBefore, class PathOnce, class RawBefore, class RawOnce, class RawAfter>
    void run(benchmark::State& state, size_t batch, PathBefore&& pathBefore, PathOnce&& pathOnce,
             RawBefore&& rawBefore, RawOnce&& rawOnce, RawAfter&& rawAfter)
    {
        const size_t warmUp = batch > 1 ? 1 : 0;
        size_t k = 0;
        for (auto _ : state) {
            const bool first = k++ % batch == 0;
            if (first) {
                for (size_t i = 0; i < batch + warmUp; ++i) {
                    const double s = timeOne(rawBefore, rawOnce);
                    if (i >= warmUp)
                        raw.push_back(s);
                }
                rawAfter();
                for (size_t i = 0; i < warmUp; ++i)
                    timeOne(pathBefore, pathOnce);
            }
            const double s = timeOne(pathBefore, pathOnce);
            state.SetIterationTime(s);
            path.push_back(s);
        }
    }

    static double quantile(std::vector<double> v, double q)
    {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
    }
    // Latencies in microseconds; both also go to the run's counters.
    Latency pathLatency(benchmark::State& state) const { return latency(state, path, ""); }
    Latency rawLatency(benchmark::State& state) const { return latency(state, raw, "raw_"); }

private:
    static Latency latency(benchmark::State& state, const std::vector<double>& v, const std::string& prefix)
    {
        Latency l{quantile(v, 0.5) * 1e6, quantile(v, 0.99) * 1e6};
        state.counters[prefix + "p50_us"] = l.p50;
        state.counters[prefix + "p99_us"] = l.p99;
        return l;
    }
};

} // namespace rawpeer
