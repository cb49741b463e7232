#pragma once

// Raw Unix-socket baselines shared by the benchmarks: a peer process (this
// binary started again with a mode) on the other end of a socket pair, the
// read and write loops both ends use, and per-call latency percentiles.
//
// Peer modes, answering on fd 3 (serveRawPeer):
//   --raw-echo N       reads N bytes, writes them back (blocking reads)
//   --raw-spin-echo N  the same, polling the socket without sleeping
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
    for (;;) {
        const bool got =
            mode == "--raw-spin-echo" ? spinReadFull(3, buf.data(), n) : readFull(3, buf.data(), n);
        if (!got)
            return 0;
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

inline Latency percentiles(std::vector<double>& us)
{
    std::sort(us.begin(), us.end());
    Latency l;
    if (!us.empty()) {
        l.p50 = us[us.size() / 2];
        l.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
    return l;
}

// Times each call of once (manual time); before runs untimed ahead of each.
// The percentiles go to out and to the run's counters.
template <class Before, class Once>
void timeEach(benchmark::State& state, Latency& out, Before&& before, Once&& once)
{
    std::vector<double> us;
    us.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        before();
        const auto t0 = Clock::now();
        once();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        us.push_back(s * 1e6);
    }
    out = percentiles(us);
    state.counters["p50_us"] = out.p50;
    state.counters["p99_us"] = out.p99;
}

// Median seconds of the timed calls of once (manual time), robust against a
// noisy neighbour; before runs untimed ahead of each.
template <class Before, class Once>
double timeMedian(benchmark::State& state, Before&& before, Once&& once)
{
    std::vector<double> seconds;
    for (auto _ : state) {
        before();
        const auto t0 = Clock::now();
        once();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        seconds.push_back(s);
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds.empty() ? 0 : seconds[seconds.size() / 2];
    state.counters["median_ms"] = median * 1e3;
    return median;
}

} // namespace rawpeer
