// The bundled host end to end, driven through the generated stubs without the library:
// a subset of Integers replaced by 10^5, 10^6 and 10^7 ascending integers in the
// library's blocks (flushInserts, clearFirst on the first, every flushComplete awaited)
// and fetched back (getSetData), against a raw Unix-socket round trip of the same bytes
// in this binary; then the host's resident memory per element, at its peak and at rest.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common/SmartPtr.h"
#include "TAVI/Records.h"
#include "TAVI/Skeletons.h"
#include "TAVI/Stubs.h"
#include "VORI/VORI.h"

namespace {

template <class T>
using Ptr = Common::SmartPtr<T>;

constexpr int32_t kIntegerOffset = 0x3FFFFFFE;
constexpr int32_t kTransmit = 1048576;
// A transmit of 1048576 bytes holds 262144 four-byte integers, so 10^6 elements go out as three
// full blocks and one of 213568.
constexpr std::size_t kBlock = kTransmit / 4; // what the library puts in one flushInserts

// Describes the host process to start: its command line, program path first, and one variable on
// top of the inherited environment. The getters return pointers into the strings held here, which
// are good only as long as this object.
class StartInfo : public VORI::IProcessStartInfo {
public:
    StartInfo(std::vector<std::string> args, std::string libraryPath)
        : args_(std::move(args)),
          libraryPath_(std::move(libraryPath))
    {}
    size_t getNumberOfArguments() const override { return args_.size(); }
    const char* getArgument(size_t i) const override { return args_[i].c_str(); }
    size_t getNumberOfEnvVars() const override { return 1; }
    bool inheritEnvironment() const override { return true; }
    const char* getEnvVarsKey(size_t) const override { return "LD_LIBRARY_PATH"; }
    const char* getEnvVarsVal(size_t) const override { return libraryPath_.c_str(); }
    EnvVarMode getEnvVarsMode(size_t) const override { return Replace; }

private:
    std::vector<std::string> args_;
    std::string libraryPath_;
};

class SessionCallback : public TAVI::SessionCallbackSkeleton {
public:
    void onStatusMessage(const TAVI::Status&) override {}
    void serverShutdown() override {}
};

// Counts acknowledgements and received elements; one waiter at a time.
class DataCallBack : public TAVI::DataCallBackSkeleton {
public:
    void flushComplete(const int32_t&, const TAVI::Status& status) override
    {
        std::lock_guard<std::mutex> lock(m_);
        ++acks_;
        // A failure is remembered for the waiting thread. reset() leaves it set, so after one
        // failed block each later wait on this object returns false.
        failed_ = failed_ || status.flags != 0;
        cv_.notify_all();
    }
    void onData(const int32_t&, const int32_t&, const std::vector<int32_t>& elements,
                const TAVI::Status& status) override
    {
        std::lock_guard<std::mutex> lock(m_);
        // The set may come back in several calls, so the lengths are added up; the values
        // themselves are not compared.
        received_ += elements.size();
        failed_ = failed_ || status.flags != 0;
        cv_.notify_all();
    }
    // False on a failure or after 60 s.
    bool waitAcks(std::size_t n)
    {
        return waitFor([&] { return acks_ >= n; });
    }
    bool waitElements(std::size_t n)
    {
        return waitFor([&] { return received_ >= n; });
    }
    // Has to come before an iteration's sends: an acknowledgement counted earlier would be wiped,
    // and waitAcks() would run into its timeout.
    void reset()
    {
        std::lock_guard<std::mutex> lock(m_);
        acks_ = received_ = 0;
    }

private:
    template <class P>
    bool waitFor(P done)
    {
        std::unique_lock<std::mutex> lock(m_);
        // A failure ends the wait at once instead of using up the 60 s. The lock is still held
        // when done() is called again below, so the counters can't change between the wake-up and
        // the result.
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done() || failed_; });
        return done() && !failed_;
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t acks_ = 0, received_ = 0;
    bool failed_ = false;
};

// Resident memory of a process, kB: the peak and now.
std::pair<long, long> residentKb(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    long peak = 0, now = 0;
    for (std::string line; std::getline(in, line);) {
        // Searching back from position 0 matches only at the line's start. Both labels are six
        // characters long; stol skips the blanks after them and stops before the unit. If the file
        // can't be opened, both results stay 0.
        if (line.rfind("VmHWM:", 0) == 0)
            peak = std::stol(line.substr(6));
        if (line.rfind("VmRSS:", 0) == 0)
            now = std::stol(line.substr(6));
    }
    return {peak, now};
}

// One host with one session on a project holding the subset "S" of Integers.
struct Host {
    std::string dir;
    Ptr<VORI::ICore> core;
    Ptr<VORI::IChildProcess> child;
    Ptr<VORI::IObjectRegister> objects;
    Ptr<TAVI::IServer> server;
    Ptr<SessionCallback> sessionCallback{new SessionCallback};
    Ptr<TAVI::ISession> session;
    Ptr<DataCallBack> callback{new DataCallBack};
    Ptr<TAVI::IData> set;
    long baseKb = 0;

    Host()
    {
        std::string t = (std::filesystem::temp_directory_path() / "kvhost-bench-XXXXXX").string();
        if (!::mkdtemp(t.data()))
            std::abort();
        dir = t;
        // The temporary stream is closed at the end of this statement, so the project is on disk
        // before the host process starts.
        std::ofstream(dir + "/bulk.json") << R"({"sets": [{"name": "S", "subsetOf": "Integers"}]})";
        Ptr<VORI::IConfig> config(VORI::ICore::standardConfig());
        int32_t timeout = 60000;
        config->setTimeout(timeout);
        core = Ptr<VORI::ICore>(VORI::ICore::createInstance(nullptr, config.get()));
        Ptr<VORI::IChildProcessFactory> factory(core->getChildProcessFactory());
        Ptr<VORI::IProcessStartInfo> start(
            new StartInfo({std::string(KELVO_BENCH_SDK_HOME) + "/cpp/bin/kelvosdk_kvhost", "--service",
                           "--project-root", dir},
                          std::string(KELVO_BENCH_ENGINE_HOME) + "/Lib"));
        child = factory->createChildProcess(start.get());
        objects = child->getObjectRegister();
        Ptr<VORI::IRemoteObject> remote(objects->lookup("Server"));
        server = TAVI::ServerStub::create(remote.get());
        TAVI::Status st;
        session = server->createSession("current", sessionCallback.get(), st);
        TAVI::SessionOptions options;
        options.MaxTransmitSize = kTransmit;
        session->openProject("bulk", options, st);
        std::string name = "S";
        int32_t type = 1;
        set = session->getData(name, type, st);
        set->initSetData(callback.get(), st);
        if (st.flags != 0)
            std::abort();
        // Taken with the project open and before any element is sent, so that subtracting it
        // leaves what the elements add.
        baseKb = residentKb(child->getPid()).second;
    }
    ~Host()
    {
        TAVI::Status st;
        // The session closes while its process still runs, and the directory goes only after the
        // process is stopped. The error_code overload reports a failed removal instead of throwing
        // out of the destructor.
        session->close(st);
        child->stop();
        core->shutdown(0);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

std::vector<std::vector<int32_t>> blocksOf(int64_t n)
{
    std::vector<std::vector<int32_t>> blocks;
    for (int64_t i = 0; i < n; i += kBlock) {
        std::vector<int32_t> b;
        // For k = 0 this gives 0x3FFFFFFF; the largest size ends at 1083741822, still within
        // int32_t.
        for (int64_t k = i; k < std::min<int64_t>(n, i + kBlock); ++k)
            b.push_back(static_cast<int32_t>(k + 1 + kIntegerOffset));
        blocks.push_back(std::move(b));
    }
    return blocks;
}

struct Memory {
    double peak = 0, rest = 0; // bytes per element above the idle host
};
// Keyed by element count. Google Benchmark may call a benchmark function several times while it
// looks for an iteration count; the last call's figures stay.
std::map<int64_t, Memory> g_memory;

void BM_HostSetReplaceAndFetch(benchmark::State& state)
{
    const int64_t n = state.range(0);
    const auto blocks = blocksOf(n);
    // Started outside the timed loop, so that neither the process start nor opening the project
    // counts. Each call of this function gets a fresh host.
    Host host;
    int32_t requestNr = 0;
    for (auto _ : state) {
        host.callback->reset();
        // The blocks go out without a wait between them; their acknowledgements are awaited
        // together, so the fetch begins only after the last one.
        for (std::size_t b = 0; b < blocks.size(); ++b)
            host.set->flushInserts(++requestNr, blocks[b], b == 0);
        if (!host.callback->waitAcks(blocks.size()))
            state.SkipWithError("flushInserts failed");
        host.set->getSetData(++requestNr);
        if (!host.callback->waitElements(static_cast<std::size_t>(n)))
            state.SkipWithError("getSetData failed");
    }
    const auto [peakKb, nowKb] = residentKb(host.child->getPid());
    // The readings are in kB, hence the 1024: 40000 kB above the idle host for 10^7 elements is
    // 4.096 bytes each. The peak covers all iterations on this host.
    g_memory[n] = {(peakKb - host.baseKb) * 1024.0 / static_cast<double>(n),
                   (nowKb - host.baseKb) * 1024.0 / static_cast<double>(n)};
    state.SetItemsProcessed(state.iterations() * n);
}

// Baseline: the same bytes through a Unix socket pair to an echoing thread and back.
void BM_RawSocketRoundTrip(benchmark::State& state)
{
    const int64_t n = state.range(0);
    const auto blocks = blocksOf(n);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        std::abort();
    const std::size_t bytes = static_cast<std::size_t>(n) * 4;
    // Replies only once the whole payload is in, so the two directions follow one another, as
    // replacing and fetching do.
    std::thread echo([&] {
        std::vector<char> buf(bytes);
        for (;;) {
            std::size_t got = 0;
            while (got < bytes) {
                ssize_t r = ::read(fds[1], buf.data() + got, bytes - got);
                if (r <= 0)
                    return;
                got += static_cast<std::size_t>(r);
            }
            for (std::size_t put = 0; put < bytes;) {
                ssize_t w = ::write(fds[1], buf.data() + put, bytes - put);
                if (w <= 0)
                    return;
                put += static_cast<std::size_t>(w);
            }
        }
    });
    std::vector<char> back(bytes);
    for (auto _ : state) {
        // Sending from a second thread leaves this one free to wait for the reply; starting and
        // joining that thread is part of the measured time.
        std::thread writer([&] {
            for (const auto& b : blocks)
                for (std::size_t put = 0; put < b.size() * 4;) {
                    ssize_t w =
                        ::write(fds[0], reinterpret_cast<const char*>(b.data()) + put, b.size() * 4 - put);
                    if (w <= 0)
                        return;
                    put += static_cast<std::size_t>(w);
                }
        });
        for (std::size_t got = 0; got < bytes;) {
            ssize_t r = ::read(fds[0], back.data() + got, bytes - got);
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        writer.join();
        benchmark::DoNotOptimize(back.data());
    }
    ::shutdown(fds[0], SHUT_RDWR);
    // The shutdown makes the echo's pending read return 0, which ends its loop; without it this
    // join would never return. The descriptors are closed afterwards because the thread uses one
    // of them until it ends.
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    state.SetItemsProcessed(state.iterations() * n);
}

class RateCollector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && !r.error_occurred)
                rate[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Real time, because much of the work runs in another process or thread, which this thread's CPU
// time would miss. MinTime and UseRealTime also become part of the reported name, so the lookups
// in main must change with them.
#define KELVO_BULK_SIZES                                                                                     \
    Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime()
BENCHMARK(BM_HostSetReplaceAndFetch)->KELVO_BULK_SIZES;
BENCHMARK(BM_RawSocketRoundTrip)->KELVO_BULK_SIZES;

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RateCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nhost: set replaced in blocks and fetched, ns per element (ratio to a raw socket round "
                "trip of the same bytes), host memory per element above the idle host, peak / at rest:\n");
    for (const char* n : {"100000", "1000000", "10000000"}) {
        auto e =
            reporter.rate.find(std::string("BM_HostSetReplaceAndFetch/") + n + "/min_time:1.000/real_time");
        auto b = reporter.rate.find(std::string("BM_RawSocketRoundTrip/") + n + "/min_time:1.000/real_time");
        // A filter on the command line can leave a size unmeasured, which then gets no row. If
        // only the baseline is missing, the ratio prints as 0.0.
        if (e == reporter.rate.end())
            continue;
        const Memory& m = g_memory[std::stoll(n)];
        // Rates turn into times: 5e7 elements per second is 20 ns each, and against a baseline of
        // 5e8 the ratio is 10.
        std::printf("  %-9s %8.1f ns (%5.1fx)   %6.1f / %6.1f bytes\n", n, 1e9 / e->second,
                    b == reporter.rate.end() ? 0.0 : b->second / e->second, m.peak, m.rest);
    }
    return 0;
}
