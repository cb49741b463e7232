// Multi-dimensional data through the public interface, against baselines
// measured in the same binary:
//  - buffered setValue through a two-index view against appending the same
//    entry (two element numbers and a double) to plain vectors; a traced
//    run checks that the writes reach the host as one one-way message per
//    buffer, none per write;
//  - a dense setValues of n doubles over two indices, end to end to the
//    host's last acknowledgement, against sending the same bytes through a
//    raw Unix socket pair to a reader that acknowledges them, for n from
//    10^5 to 10^7, over values the host stores already and into an empty
//    store;
//  - a write and a read of one value against one empty two-way call.
// The ratios are printed after the runs.

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KELVOInternal.h"
#include "RatioReporter.h"
#include "Session.h"
#include "kelvo/kelvo.h"

namespace {

constexpr int rowCount = 1000;
// Bytes of one dense entry on the wire: two element numbers and a double.
constexpr size_t entryBytes = 2 * sizeof(int32_t) + sizeof(double);

std::unique_ptr<kelvo::IConfig> benchConfig(const std::string& extraOptions = "")
{
    std::unique_ptr<kelvo::IConfig> config(kelvo::createDefaultConfig());
    config->setHostCommandLineOptions(("--project-root " KELVO_BENCH_PROJECTS " " + extraOptions).c_str());
    return config;
}

// A session on the benchmark project: the label sets Rows (r1 .. r1000) and
// Cols (c1 .. c<cols>).
struct Grid {
    explicit Grid(int cols, const std::string& extraOptions = "")
        : config(benchConfig(extraOptions)),
          session(kelvo::openSession(KELVO_BENCH_ENGINE_HOME, "multidim", config.get()))
    {
        fill("Rows", rowCount);
        fill("Cols", cols);
        session->updateData(30);
        grid = session->openMultiDim("Grid");
    }
    ~Grid()
    {
        grid->close();
        session->close();
    }
    void fill(const char* name, int n)
    {
        std::vector<std::string> texts;
        for (int i = 1; i <= n; ++i)
            texts.push_back(std::string(1, static_cast<char>(std::tolower(name[0]))) + std::to_string(i));
        std::vector<const char*> labels;
        for (const std::string& t : texts)
            labels.push_back(t.c_str());
        kelvo::ISetData* set = session->openSet(name);
        set->setLabels(labels.data(), n);
        set->close();
    }
    // 1024 tuples spread over the domain, made through the public interface.
    std::vector<kelvo::ITuple*> tuples(int cols)
    {
        std::vector<kelvo::ITuple*> out;
        for (int i = 0; i < 1024; ++i) {
            kelvo::ITuple* t = grid->createTuple();
            t->getElement(0)->setLabel(("r" + std::to_string(1 + i % rowCount)).c_str());
            t->getElement(1)->setLabel(("c" + std::to_string(1 + (i * 7) % cols)).c_str());
            out.push_back(t);
        }
        return out;
    }

    std::unique_ptr<kelvo::IConfig> config;
    kelvo::ISession* session;
    kelvo::IMultiDimData* grid = nullptr;
};

// ------------------------------------------------------------ buffered writes

void BM_BaselineVectorAppend(benchmark::State& state)
{
    std::vector<int32_t> numbers;
    std::vector<double> values;
    int64_t n = 0;
    for (auto _ : state) {
        if (values.size() == 65536) {
            numbers.clear();
            values.clear();
        }
        numbers.push_back(static_cast<int32_t>(n & 1023));
        numbers.push_back(static_cast<int32_t>(n & 511));
        values.push_back(static_cast<double>(n));
        benchmark::DoNotOptimize(values.data());
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineVectorAppend);

// The client's cost of a write: batches of 60000 writes, each within one
// buffer; the flush of a batch and its acknowledgement are not timed.
void BM_BufferedSetValue(benchmark::State& state)
{
    constexpr int batch = 60000;
    Grid g(rowCount);
    std::vector<kelvo::ITuple*> tuples = g.tuples(rowCount);
    double v = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            g.grid->setValue(tuples[static_cast<size_t>(i) & 1023], v += 1);
        state.PauseTiming();
        g.grid->sync();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    for (kelvo::ITuple* t : tuples)
        t->close();
}
BENCHMARK(BM_BufferedSetValue)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes without pause: the buffers' flushes and the host's pace included.
void BM_BufferedSetValueSustained(benchmark::State& state)
{
    Grid g(rowCount);
    std::vector<kelvo::ITuple*> tuples = g.tuples(rowCount);
    double v = 0;
    size_t i = 0;
    for (auto _ : state)
        g.grid->setValue(tuples[i++ & 1023], v += 1);
    state.SetItemsProcessed(state.iterations());
    g.session->updateData(30);
    for (kelvo::ITuple* t : tuples)
        t->close();
}
BENCHMARK(BM_BufferedSetValueSustained)->UseRealTime();

// The one-way messages of a traced run of n buffered writes.
void traceBufferedWrites()
{
    const std::filesystem::path trace = std::filesystem::temp_directory_path() / "kelvo-multidim-bench.json";
    std::filesystem::remove(trace);
    constexpr int n = 1000000;
    {
        Grid g(rowCount, "--trace " + trace.string());
        std::vector<kelvo::ITuple*> tuples = g.tuples(rowCount);
        for (int i = 0; i < n; ++i)
            g.grid->setValue(tuples[static_cast<size_t>(i) & 1023], static_cast<double>(i));
        g.session->updateData(30);
        for (kelvo::ITuple* t : tuples)
            t->close();
    }
    std::ifstream in(trace);
    int messages = 0;
    long long entries = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"method\":\"flushDoubles\"") == std::string::npos)
            continue;
        ++messages;
        const size_t at = line.find("\"count\":");
        if (at != std::string::npos)
            entries += std::atoll(line.c_str() + at + 8);
    }
    // A buffer of 16-byte entries holds 8 + 16 + ... + 32768 = 65528 of them
    // within a transmission of 1 MiB.
    const int expected = (n + 65527) / 65528;
    std::printf("traced %d buffered writes: %d flushDoubles messages carrying %lld entries (one per buffer "
                "of 65528 entries: %d)\n",
                n, messages, entries, expected);
    std::filesystem::remove(trace);
}

// ------------------------------------------------------------ dense writes

void BM_BaselineRawUnixSocket(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0)) * entryBytes;
    std::vector<char> data(bytes, 1);
    for (auto _ : state) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            state.SkipWithError("socketpair");
        std::thread reader([fd = fds[1], bytes] {
            std::vector<char> in(1 << 20);
            size_t got = 0;
            while (got < bytes) {
                const ssize_t r = read(fd, in.data(), in.size());
                if (r <= 0)
                    break;
                got += static_cast<size_t>(r);
            }
            const char ack = 1;
            benchmark::DoNotOptimize(write(fd, &ack, 1));
        });
        size_t sent = 0;
        while (sent < bytes) {
            const ssize_t w = write(fds[0], data.data() + sent, bytes - sent);
            if (w <= 0)
                break;
            sent += static_cast<size_t>(w);
        }
        char ack = 0;
        benchmark::DoNotOptimize(read(fds[0], &ack, 1));
        reader.join();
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

void BM_DenseSetValues(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Grid g(n / rowCount);
    std::vector<double> values(static_cast<size_t>(n));
    std::iota(values.begin(), values.end(), 1.0);
    // Timed: writes over values the host already stores, as an application
    // rewriting a parameter does.
    g.grid->setValues(values.data(), n);
    g.grid->sync();
    for (auto _ : state) {
        g.grid->setValues(values.data(), n);
        g.grid->sync(); // every chunk acknowledged
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n) * static_cast<int64_t>(entryBytes));
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DenseSetValues)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same write into an empty store (emptied before each, not timed): every
// value is new to the host.
void BM_DenseSetValuesFirstWrite(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Grid g(n / rowCount);
    std::vector<double> values(static_cast<size_t>(n));
    std::iota(values.begin(), values.end(), 1.0);
    for (auto _ : state) {
        state.PauseTiming();
        g.grid->empty();
        state.ResumeTiming();
        g.grid->setValues(values.data(), n);
        g.grid->sync();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n) * static_cast<int64_t>(entryBytes));
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DenseSetValuesFirstWrite)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ------------------------------------------------------------ write then read

void BM_BaselineEmptyTwoWayCall(benchmark::State& state)
{
    Grid g(10);
    auto* session = dynamic_cast<tavi4cxx::Session*>(g.session);
    for (auto _ : state)
        benchmark::DoNotOptimize(session->isRemoteAlive());
}
BENCHMARK(BM_BaselineEmptyTwoWayCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WriteThenReadOneValue(benchmark::State& state)
{
    Grid g(10);
    kelvo::ITuple* t = g.tuples(10)[5];
    double v = 0;
    for (auto _ : state) {
        g.grid->setValue(t, v += 1);
        benchmark::DoNotOptimize(g.grid->getDouble(t));
    }
}
BENCHMARK(BM_WriteThenReadOneValue)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
    if (const double t = at("BM_BufferedSetValue/real_time") / 60000)
        std::printf("buffered setValue on the client: %.1f M values/s (%.1f ns), %.2f x the vector append "
                    "(%.1f ns)\n",
                    1e-6 / t, t * 1e9, t / at("BM_BaselineVectorAppend"),
                    at("BM_BaselineVectorAppend") * 1e9);
    if (const double t = at("BM_BufferedSetValueSustained/real_time"))
        std::printf("buffered setValue sustained, the host's pace included: %.1f M values/s\n", 1e-6 / t);
    for (const char* n : {"100000", "1000000", "10000000"}) {
        const double dense = at(std::string("BM_DenseSetValues/") + n + "/real_time");
        const double raw = at(std::string("BM_BaselineRawUnixSocket/") + n + "/real_time");
        if (dense > 0 && raw > 0)
            std::printf(
                "dense setValues of %s doubles: %.1f ms (%.1f ns per value), %.0f %% of the raw socket "
                "(%.1f ms)\n",
                n, dense * 1e3, dense * 1e9 / std::atof(n), 100 * raw / dense, raw * 1e3);
        const double first = at(std::string("BM_DenseSetValuesFirstWrite/") + n + "/real_time");
        if (first > 0 && raw > 0)
            std::printf(
                "  the same into an empty store: %.1f ms (%.1f ns per value), %.0f %% of the raw socket\n",
                first * 1e3, first * 1e9 / std::atof(n), 100 * raw / first);
    }
    if (const double t = at("BM_WriteThenReadOneValue/real_time"))
        std::printf("write then read of one value: %.1f us, %.2f x an empty two-way call (%.1f us)\n",
                    t * 1e6, t / at("BM_BaselineEmptyTwoWayCall/real_time"),
                    at("BM_BaselineEmptyTwoWayCall/real_time") * 1e6);
    if (!std::getenv("KELVO_BENCH_NO_TRACE"))
        traceBufferedWrites();
    benchmark::Shutdown();
    return 0;
}
