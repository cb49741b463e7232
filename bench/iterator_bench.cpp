// Block iterators through the public interface, against baselines measured
// in the same binary:
//  - a full scan (createIterator, next() and asDouble() over every tuple,
//    close) of n doubles over two indices, for n from 10^5 to 10^7 and
//    block sizes 10^3 and 10^4 (one and 16 blocks read ahead), against sending the same bytes (two element
//    numbers and a double per tuple) through a raw Unix socket pair to a
//    reader that takes them all;
//  - next() plus asDouble() within the blocks held, against a loop over a
//    plain array; a counted scan checks that the application thread takes no
//    lock, allocates nothing and calls log4cxx not at all per tuple (only
//    per block);
//  - lowerBound() onto a tuple inside the blocks held, traced by the host to
//    check that it sends nothing.
// The ratios and counts are printed after the runs.

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <log4cxx/logger.h>

#include "KELVOInternal.h"
#include "RatioReporter.h"
#include "Session.h"
#include "kelvo/kelvo.h"

// ------------------------------------------------------------ counting

namespace {

// What the thread that counts has done since counting started.
struct Counts {
    long long allocations = 0;
    long long locks = 0;
    long long logChecks = 0;
};
thread_local bool counting = false;
thread_local Counts counted;

} // namespace

// The allocation functions, counted on the counting thread.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size)
{
    if (counting)
        ++counted.allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (counting)
        ++counted.allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

// Every mutex the library takes, and every trace-level test of log4cxx,
// counted on the counting thread.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using Lock = int (*)(pthread_mutex_t*);
    static const auto real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (counting)
        ++counted.locks;
    return real(mutex);
}

bool log4cxx::Logger::isTraceEnabled() const
{
    using Test = bool (*)(const log4cxx::Logger*);
    static const auto real =
        reinterpret_cast<Test>(dlsym(RTLD_NEXT, "_ZNK7log4cxx6Logger14isTraceEnabledEv"));
    if (counting)
        ++counted.logChecks;
    return real(this);
}

namespace {

constexpr int rowCount = 1000;
// Bytes of one tuple on the wire: two element numbers and a double.
constexpr size_t entryBytes = 2 * sizeof(int32_t) + sizeof(double);

std::unique_ptr<kelvo::IConfig> benchConfig(const std::string& extraOptions = "")
{
    std::unique_ptr<kelvo::IConfig> config(kelvo::createDefaultConfig());
    config->setTimeout(60);
    config->setHostCommandLineOptions(("--project-root " KELVO_BENCH_PROJECTS " " + extraOptions).c_str());
    return config;
}

// A session on the benchmark project with Grid over Rows (r1 .. r1000) x
// Cols (c1 .. c<cols>), every value written.
struct Grid {
    explicit Grid(int cols, const std::string& extraOptions = "")
        : config(benchConfig(extraOptions)),
          session(kelvo::openSession(KELVO_BENCH_ENGINE_HOME, "multidim", config.get())),
          n(rowCount * cols)
    {
        fill("Rows", rowCount);
        fill("Cols", cols);
        session->updateData(60);
        grid = session->openMultiDim("Grid");
        std::vector<double> values(static_cast<size_t>(n));
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<double>(i + 1);
        grid->setValues(values.data(), n);
        grid->sync();
    }
    ~Grid()
    {
        grid->close();
        session->close();
    }
    void fill(const char* name, int count)
    {
        std::vector<std::string> texts;
        for (int i = 1; i <= count; ++i)
            texts.push_back(std::string(1, static_cast<char>(std::tolower(name[0]))) + std::to_string(i));
        std::vector<const char*> labels;
        for (const std::string& t : texts)
            labels.push_back(t.c_str());
        kelvo::ISetData* set = session->openSet(name);
        set->setLabels(labels.data(), count);
        set->close();
    }
    kelvo::Tuple at(int row, int col) const
    {
        kelvo::Tuple t;
        t.dimension = 2;
        t.entries[0].kind = 1;
        t.entries[0].value.label = (rowLabel = "r" + std::to_string(row)).c_str();
        t.entries[1].kind = 1;
        t.entries[1].value.label = (colLabel = "c" + std::to_string(col)).c_str();
        return t;
    }

    std::unique_ptr<kelvo::IConfig> config;
    kelvo::ISession* session;
    kelvo::IMultiDimData* grid = nullptr;
    int n;
    mutable std::string rowLabel, colLabel;
};

// ------------------------------------------------------------ full scan

void BM_BaselineRawUnixSocket(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0)) * entryBytes;
    std::vector<char> data(bytes, 1);
    for (auto _ : state) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            state.SkipWithError("socketpair");
        std::thread writer([fd = fds[0], &data, bytes] {
            size_t sent = 0;
            while (sent < bytes) {
                const ssize_t w = write(fd, data.data() + sent, bytes - sent);
                if (w <= 0)
                    break;
                sent += static_cast<size_t>(w);
            }
        });
        std::vector<char> in(1 << 20);
        size_t got = 0;
        while (got < bytes) {
            const ssize_t r = read(fds[1], in.data(), in.size());
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        benchmark::DoNotOptimize(in.data());
        writer.join();
        close(fds[0]);
        close(fds[1]);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_BaselineRawUnixSocket)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FullScan(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const int blockSize = static_cast<int>(state.range(1));
    const int ahead = static_cast<int>(state.range(2));
    Grid g(n / rowCount, "--max-block " + std::to_string(blockSize));
    double sum = 0;
    for (auto _ : state) {
        kelvo::IIterator* it = g.grid->createIterator(blockSize * ahead);
        long long count = 0;
        while (it->next()) {
            sum += it->asDouble();
            ++count;
        }
        it->close();
        if (count != n)
            state.SkipWithError("the scan missed tuples");
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n) * static_cast<int64_t>(entryBytes));
    state.SetItemsProcessed(state.iterations() * n);
}
// n, the host's block size, and the blocks read ahead (tuplesAhead = block
// size x blocks: 1 is one block in flight while the application reads one).
void fullScanArgs(benchmark::internal::Benchmark* b)
{
    for (int ahead : {1, 16})
        for (int block : {1000, 10000})
            for (int n : {100000, 1000000, 10000000})
                b->Args({n, block, ahead});
}
BENCHMARK(BM_FullScan)->Apply(fullScanArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

// ------------------------------------------------------------ within a block

// Tuples walked per timed round within one held block.
constexpr int withinBlock = 9999;

// The same walk over a plain array: an index and a load per value.
void BM_BaselineArrayLoop(benchmark::State& state)
{
    std::vector<double> values(withinBlock + 1, 1.5);
    double sum = 0;
    for (auto _ : state) {
        for (int k = 1; k <= withinBlock; ++k) {
            sum += values[static_cast<size_t>(k)];
            benchmark::DoNotOptimize(sum);
        }
    }
    state.SetItemsProcessed(state.iterations() * withinBlock);
}
BENCHMARK(BM_BaselineArrayLoop);

// next() and asDouble() over the tuples of one block of 10^4; each round
// starts again at the block's first tuple with a lowerBound that finds it in
// the block (no host call, measured apart below).
void BM_NextAndAccessor(benchmark::State& state)
{
    Grid g(100);
    kelvo::IIterator* it = g.grid->createIterator(10000);
    it->next();
    kelvo::ITuple* first = it->createTuple();
    it->getTuple(first);
    double sum = 0;
    for (auto _ : state) {
        it->lowerBound(first);
        for (int k = 0; k < withinBlock; ++k) {
            it->next();
            sum += it->asDouble();
            benchmark::DoNotOptimize(sum);
        }
    }
    if (it->asDouble() != static_cast<double>(withinBlock + 1))
        state.SkipWithError("the walk left the block");
    state.SetItemsProcessed(state.iterations() * withinBlock);
    first->close();
    it->close();
}
BENCHMARK(BM_NextAndAccessor);

// ------------------------------------------------------------ lowerBound

// lowerBound onto a tuple of the block being read.
void BM_LowerBoundInsideTheBlock(benchmark::State& state)
{
    Grid g(100);
    kelvo::IIterator* it = g.grid->createIterator(10000);
    for (int k = 0; k < 5000; ++k)
        it->next();
    kelvo::ITuple* targets[2] = {it->createTuple(), it->createTuple()};
    it->getTuple(targets[0]);
    it->next();
    it->getTuple(targets[1]);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(it->lowerBound(targets[++i & 1]));
    targets[0]->close();
    targets[1]->close();
    it->close();
}
BENCHMARK(BM_LowerBoundInsideTheBlock);

// ------------------------------------------------------------ checks

// A scan of 10^6 tuples in blocks of 10^4 with the application thread's
// locks, allocations and log4cxx level tests counted.
void countScan()
{
    Grid g(1000);
    kelvo::IIterator* it = g.grid->createIterator(10000);
    double sum = 0;
    long long tuples = 0;
    counted = Counts();
    counting = true;
    while (it->next()) {
        sum += it->asDouble();
        ++tuples;
    }
    counting = false;
    const Counts c = counted;
    it->close();
    const double blocks = static_cast<double>(tuples) / 10000 + 1;
    std::printf(
        "counted scan of %lld tuples (%.0f blocks, logging off): per tuple %.5f locks, %.5f allocations, "
        "%.5f log4cxx level tests; per block %.1f locks, %.1f allocations, %.1f level tests (sum %g)\n",
        tuples, blocks, c.locks / static_cast<double>(tuples), c.allocations / static_cast<double>(tuples),
        c.logChecks / static_cast<double>(tuples), c.locks / blocks, c.allocations / blocks,
        c.logChecks / blocks, sum);
}

// The host's trace of lowerBound calls onto tuples inside the current block
// and onto one in a block already received ahead.
void traceLowerBound()
{
    const std::filesystem::path trace = std::filesystem::temp_directory_path() / "kelvo-iterator-bench.json";
    std::filesystem::remove(trace);
    auto iteratorCalls = [&] {
        std::ifstream in(trace);
        std::map<std::string, int> out;
        for (std::string line; std::getline(in, line);) {
            if (line.find("\"object\":\"Iterator\"") == std::string::npos)
                continue;
            const size_t at = line.find("\"method\":\"");
            if (at != std::string::npos)
                ++out[line.substr(at + 10, line.find('"', at + 10) - at - 10)];
        }
        return out;
    };
    // A two-way call: the one-way requests before it have reached the host.
    auto settle = [](Grid& g) { dynamic_cast<tavi4cxx::Session*>(g.session)->getChangedData(); };
    Grid g(100, "--trace " + trace.string() + " --max-block 1000");
    kelvo::IIterator* it = g.grid->createIterator(4000); // blocks of 1000, 4 ahead
    it->next();
    // The blocks asked for ahead arrive; the trace shows what was sent until now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    settle(g);
    const std::map<std::string, int> before = iteratorCalls();
    int found = 0;
    for (int k = 0; k < 1000; ++k)
        found += it->lowerBound(g.at(1 + k % 10, 1 + k % 100)) ? 1 : 0; // inside block 0
    settle(g);
    const std::map<std::string, int> inside = iteratorCalls();
    found += it->lowerBound(g.at(25, 1)) ? 1 : 0; // block 2, held ahead
    settle(g);
    const std::map<std::string, int> ahead = iteratorCalls();
    auto diff = [](const std::map<std::string, int>& a, const std::map<std::string, int>& b) {
        std::ostringstream out;
        for (const auto& [method, count] : b)
            if (count != (a.count(method) ? a.at(method) : 0))
                out << " " << method << " +" << count - (a.count(method) ? a.at(method) : 0);
        return out.str().empty() ? std::string(" nothing") : out.str();
    };
    std::printf("traced lowerBound: %d found; 1000 onto tuples of the current block sent%s; one onto a block "
                "held ahead sent%s\n",
                found, diff(before, inside).c_str(), diff(inside, ahead).c_str());
    it->close();
    std::filesystem::remove(trace);
}

} // namespace

int main(int argc, char** argv)
{
    setenv("KELVO_SDK_HOME", KELVO_BENCH_SDK_HOME, 0);
    kelvo::setUpLoggingOnce(*benchConfig());
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto at = [&](const std::string& name) {
        auto it = reporter.seconds.find(name);
        return it == reporter.seconds.end() ? 0.0 : it->second;
    };
    for (const char* ahead : {"1", "16"})
        for (const char* block : {"1000", "10000"})
            for (const char* n : {"100000", "1000000", "10000000"}) {
                const double scan =
                    at(std::string("BM_FullScan/") + n + "/" + block + "/" + ahead + "/real_time");
                const double raw = at(std::string("BM_BaselineRawUnixSocket/") + n + "/real_time");
                if (scan > 0 && raw > 0)
                    std::printf(
                        "full scan of %s doubles in blocks of %s, %s ahead: %.1f ms (%.1f ns per tuple), "
                        "%.0f %% of the raw socket (%.1f ms)\n",
                        n, block, ahead, scan * 1e3, scan * 1e9 / std::atof(n), 100 * raw / scan, raw * 1e3);
            }
    if (const double t = at("BM_NextAndAccessor") / withinBlock) {
        const double array = at("BM_BaselineArrayLoop") / withinBlock;
        std::printf(
            "next() + asDouble() within a block: %.2f ns per tuple, %.1f x a loop over an array (%.2f ns)\n",
            t * 1e9, array > 0 ? t / array : 0.0, array * 1e9);
    }
    if (const double t = at("BM_LowerBoundInsideTheBlock"))
        std::printf("lowerBound() inside the block: %.1f ns\n", t * 1e9);
    if (!std::getenv("KELVO_BENCH_NO_CHECKS")) {
        countScan();
        traceLowerBound();
    }
    benchmark::Shutdown();
    return 0;
}
