// Host-side rates of the engine, each against a plain copy of the same bytes in this binary:
// - 10^6 values with two indices: applying flushDoubles and producing iterator blocks;
// - bulk writes of 10^5, 10^6 and 10^7 values in the blocks the library sends: a set
//   replaced by ascending integers, and two-index data written fresh and overwritten;
// - the engine's heap and resident memory per set element and per value after those writes
//   and at their peak.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kelvo3/Engine.h"

// ---- heap accounting: every allocation of the process, the engine's included ----

namespace {
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* counted(std::size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    const int64_t now = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                        static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
    return p;
}

void uncounted(void* p)
{
    if (!p)
        return;
    g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}
} // namespace

void* operator new(std::size_t n)
{
    return counted(n);
}
void* operator new[](std::size_t n)
{
    return counted(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return counted(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return counted(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept
{
    uncounted(p);
}
void operator delete[](void* p) noexcept
{
    uncounted(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    uncounted(p);
}

namespace {
// A field of /proc/self/status in bytes (given there in kB).
int64_t statusBytes(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atoll(line.c_str() + field.size() + 1) * 1024;
    return 0;
}
// The peak of resident memory starts again from what is resident now.
void resetResidentPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}
} // namespace

namespace {

constexpr int kSide = 1000; // 1000 x 1000 tuples
constexpr int64_t kValues = int64_t{kSide} * kSide;
constexpr int32_t kBlock = 10000;
constexpr int32_t kIntegerOffset = 0x3FFFFFFE;
// What the library sends per block at its default transmit size of 1 MB:
constexpr std::size_t kSetBlock = 1048576 / 4;        // element numbers of one flushInserts
constexpr std::size_t kDataBlock = 1048576 / (8 + 8); // two-index doubles of one flushDoubles

struct Project {
    std::string dir;
    std::unique_ptr<kelvo3::Session> session;

    explicit Project(const std::string& json)
    {
        std::string t = (std::filesystem::temp_directory_path() / "kelvo3-bench-XXXXXX").string();
        if (!::mkdtemp(t.data()))
            std::abort();
        dir = t;
        std::ofstream(dir + "/bench.json") << json;
        session = std::make_unique<kelvo3::Session>();
        if (!session->openProject(dir + "/bench").ok())
            std::abort();
    }
    ~Project()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    kelvo3::DataPtr data(const std::string& name)
    {
        std::string n = name;
        int32_t type = kelvo3::AnyKind;
        kelvo3::DataPtr d;
        if (!session->getData(n, type, d).ok())
            std::abort();
        return d;
    }
};

struct Fixture {
    std::unique_ptr<Project> project;
    kelvo3::DataPtr data;
    std::vector<int32_t> tuples;
    std::vector<double> values;

    Fixture()
    {
        std::string labels;
        for (int i = 0; i < kSide; ++i)
            labels += (i ? ",\"L" : "\"L") + std::to_string(i) + "\"";
        project = std::make_unique<Project>(
            R"({"sets": [{"name": "A", "labels": [)" + labels + R"(]}, {"name": "B", "labels": [)" + labels +
            R"(]}], "data": [{"name": "V", "index": ["A", "B"], "type": "double"}]})");
        data = project->data("V");
        tuples.reserve(2 * kValues);
        values.reserve(kValues);
        for (int32_t a = 1; a <= kSide; ++a)
            for (int32_t b = 1; b <= kSide; ++b) {
                tuples.push_back(a);
                tuples.push_back(b);
                values.push_back(a + b * 0.5);
            }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The engine applying one flush of 10^6 values over a store that holds them already.
void BM_EngineFlushDoubles(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.data->flushDoubles(f.tuples, f.values).ok())
        state.SkipWithError("flush failed");
    for (auto _ : state) {
        kelvo3::Status s = f.data->flushDoubles(f.tuples, f.values);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

// The same flush into an empty store: every value is new.
void BM_EngineFlushDoublesFresh(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.data->empty();
        state.ResumeTiming();
        kelvo3::Status s = f.data->flushDoubles(f.tuples, f.values);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

// Baseline: copying the same tuples and values into a store of the same shape.
void BM_BaselineFill(benchmark::State& state)
{
    Fixture& f = fixture();
    std::vector<int32_t> keys;
    std::vector<double> vals;
    for (auto _ : state) {
        keys.assign(f.tuples.begin(), f.tuples.end());
        vals.assign(f.values.begin(), f.values.end());
        benchmark::DoNotOptimize(keys.data());
        benchmark::DoNotOptimize(vals.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

// The engine producing every block of a full scan of 10^6 values.
void BM_EngineIteratorBlocks(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.data->flushDoubles(f.tuples, f.values).ok())
        state.SkipWithError("flush failed");
    kelvo3::IteratorPtr it;
    int32_t block = kBlock, version = 0;
    if (!f.data->openIterator(block, version, it).ok())
        state.SkipWithError("open failed");
    int32_t generation = 0;
    for (auto _ : state) {
        it->reset(++generation, version);
        int64_t seen = 0;
        for (;;) {
            auto b = it->requestNextBlock(generation);
            if (!b || b->count() == 0)
                break;
            seen += static_cast<int64_t>(b->count());
            benchmark::DoNotOptimize(b->doubles.data());
        }
        if (seen != kValues)
            state.SkipWithError("scan incomplete");
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

// Baseline: copying the same data out in blocks of the same size.
void BM_BaselineBlocks(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        for (int64_t i = 0; i < kValues; i += kBlock) {
            const int64_t n = std::min<int64_t>(kBlock, kValues - i);
            std::vector<int32_t> tuples(f.tuples.begin() + 2 * i, f.tuples.begin() + 2 * (i + n));
            std::vector<double> values(f.values.begin() + i, f.values.begin() + i + n);
            benchmark::DoNotOptimize(tuples.data());
            benchmark::DoNotOptimize(values.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

// ---- bulk writes in blocks ----

// A subset of Integers and double data over Integers x Integers, with the blocks of
// n values the library would send for them.
struct Bulk {
    Project project{R"({"sets": [{"name": "S", "subsetOf": "Integers"}],
                        "data": [{"name": "V", "index": ["Integers", "Integers"], "type": "double"}]})"};
    kelvo3::DataPtr set = project.data("S");
    kelvo3::DataPtr data = project.data("V");
    std::vector<std::vector<int32_t>> setBlocks;
    std::vector<std::vector<int32_t>> tupleBlocks;
    std::vector<std::vector<double>> valueBlocks;

    explicit Bulk(int64_t n)
    {
        for (int64_t i = 0; i < n; i += kSetBlock) {
            std::vector<int32_t> b;
            for (int64_t k = i; k < std::min<int64_t>(n, i + kSetBlock); ++k)
                b.push_back(static_cast<int32_t>(k + 1 + kIntegerOffset));
            setBlocks.push_back(std::move(b));
        }
        for (int64_t i = 0; i < n; i += kDataBlock) {
            std::vector<int32_t> t;
            std::vector<double> v;
            for (int64_t k = i; k < std::min<int64_t>(n, i + kDataBlock); ++k) {
                t.push_back(static_cast<int32_t>(k / kSide + 1 + kIntegerOffset));
                t.push_back(static_cast<int32_t>(k % kSide + 1 + kIntegerOffset));
                v.push_back(static_cast<double>(k) + 0.5);
            }
            tupleBlocks.push_back(std::move(t));
            valueBlocks.push_back(std::move(v));
        }
    }
    bool replaceSet()
    {
        bool ok = true;
        for (std::size_t b = 0; b < setBlocks.size(); ++b)
            ok = set->flushInserts(setBlocks[b], b == 0).ok() && ok;
        return ok;
    }
    bool writeData()
    {
        bool ok = true;
        for (std::size_t b = 0; b < valueBlocks.size(); ++b)
            ok = data->flushDoubles(tupleBlocks[b], valueBlocks[b]).ok() && ok;
        return ok;
    }
};

Bulk& bulk(int64_t n)
{
    // One size at a time: the 10^7 inputs alone are 200 MB.
    static std::unique_ptr<Bulk> held;
    static int64_t heldSize = -1;
    if (heldSize != n) {
        held.reset();
        held = std::make_unique<Bulk>(n);
        heldSize = n;
    }
    return *held;
}

// Memory per value of the last measured write (bytes), after it and at its peak: the
// heap (capacity included) and the resident memory (the store's own mappings included).
struct Footprint {
    double rest = 0, peak = 0, residentRest = 0, residentPeak = 0;
};
std::map<std::string, Footprint> g_footprint;

// Measured once, on the first write into the fresh identifier.
template <class F>
void measure(const std::string& what, int64_t n, F&& write)
{
    if (g_footprint.count(what))
        return;
    const int64_t before = g_live.load();
    g_peak.store(before);
    resetResidentPeak();
    const int64_t resident = statusBytes("VmRSS");
    write();
    const auto per = [n](int64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(n); };
    g_footprint[what] = {per(g_live.load() - before), per(g_peak.load() - before),
                         per(statusBytes("VmRSS") - resident), per(statusBytes("VmHWM") - resident)};
}

// A set replaced by n ascending integers: the first block clears it.
void BM_SetReplaceBlocks(benchmark::State& state)
{
    const int64_t n = state.range(0);
    Bulk& b = bulk(n);
    if (n == 10000000)
        measure("set", n, [&] { b.replaceSet(); });
    for (auto _ : state) {
        if (!b.replaceSet())
            state.SkipWithError("flushInserts failed");
    }
    int32_t c = 0;
    b.set->getCardinality(c);
    if (c != n)
        state.SkipWithError("wrong cardinality");
    state.SetItemsProcessed(state.iterations() * n);
}

// n new two-index doubles in blocks into an empty store.
void BM_DataWriteBlocksFresh(benchmark::State& state)
{
    const int64_t n = state.range(0);
    Bulk& b = bulk(n);
    if (n == 10000000)
        measure("data", n, [&] { b.writeData(); });
    for (auto _ : state) {
        state.PauseTiming();
        b.data->empty();
        state.ResumeTiming();
        if (!b.writeData())
            state.SkipWithError("flushDoubles failed");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The same blocks over a store that holds every tuple already.
void BM_DataWriteBlocksOverwrite(benchmark::State& state)
{
    const int64_t n = state.range(0);
    Bulk& b = bulk(n);
    b.writeData();
    for (auto _ : state) {
        if (!b.writeData())
            state.SkipWithError("flushDoubles failed");
    }
    int32_t c = 0;
    b.data->getCardinality(c);
    if (c != n)
        state.SkipWithError("wrong cardinality");
    state.SetItemsProcessed(state.iterations() * n);
}

// Baselines: appending the same blocks to plain vectors that keep their capacity.
void BM_BaselineSetBlocks(benchmark::State& state)
{
    const int64_t n = state.range(0);
    Bulk& b = bulk(n);
    std::vector<int32_t> all(static_cast<std::size_t>(n)); // its pages faulted in once, before timing
    for (auto _ : state) {
        all.clear();
        for (const auto& block : b.setBlocks)
            all.insert(all.end(), block.begin(), block.end());
        benchmark::DoNotOptimize(all.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Into fresh vectors, faulting their pages in as they grow: what a write into an empty store costs.
void BM_BaselineDataBlocksCold(benchmark::State& state)
{
    const int64_t n = state.range(0);
    Bulk& b = bulk(n);
    for (auto _ : state) {
        std::vector<int32_t> keys;
        std::vector<double> values;
        for (std::size_t i = 0; i < b.valueBlocks.size(); ++i) {
            keys.insert(keys.end(), b.tupleBlocks[i].begin(), b.tupleBlocks[i].end());
            values.insert(values.end(), b.valueBlocks[i].begin(), b.valueBlocks[i].end());
        }
        benchmark::DoNotOptimize(keys.data());
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Into vectors that keep their memory: what rewriting a store in place costs.
void BM_BaselineDataBlocksWarm(benchmark::State& state)
{
    const int64_t n = state.range(0);
    Bulk& b = bulk(n);
    std::vector<int32_t> keys(static_cast<std::size_t>(2 * n)); // faulted in once, before timing
    std::vector<double> values(static_cast<std::size_t>(n));
    for (auto _ : state) {
        keys.clear();
        values.clear();
        for (std::size_t i = 0; i < b.valueBlocks.size(); ++i) {
            keys.insert(keys.end(), b.tupleBlocks[i].begin(), b.tupleBlocks[i].end());
            values.insert(values.end(), b.valueBlocks[i].begin(), b.valueBlocks[i].end());
        }
        benchmark::DoNotOptimize(keys.data());
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Google Benchmark reports per benchmark; the ratios need both sides.
class RateCollector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate; // values per second by benchmark name (with its argument)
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

BENCHMARK(BM_EngineFlushDoubles)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EngineFlushDoublesFresh)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BaselineFill)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EngineIteratorBlocks)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BaselineBlocks)->Unit(benchmark::kMillisecond)->MinTime(1.0);

#define KELVO_BULK_SIZES Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->MinTime(0.5)
BENCHMARK(BM_SetReplaceBlocks)->KELVO_BULK_SIZES;
BENCHMARK(BM_BaselineSetBlocks)->KELVO_BULK_SIZES;
BENCHMARK(BM_DataWriteBlocksFresh)->KELVO_BULK_SIZES;
BENCHMARK(BM_DataWriteBlocksOverwrite)->KELVO_BULK_SIZES;
BENCHMARK(BM_BaselineDataBlocksCold)->KELVO_BULK_SIZES;
BENCHMARK(BM_BaselineDataBlocksWarm)->KELVO_BULK_SIZES;

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RateCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto show = [&](const char* what, const std::string& engine, const std::string& baseline) {
        auto e = reporter.rate.find(engine + "/min_time:1.000");
        auto b = reporter.rate.find(baseline + "/min_time:1.000");
        if (e == reporter.rate.end() || b == reporter.rate.end())
            return;
        std::printf(
            "  %-24s %8.1f M values/s  (baseline %8.1f M values/s, ratio %.2f; target > 10 M values/s)\n",
            what, e->second / 1e6, b->second / 1e6, e->second / b->second);
    };
    std::printf("\nhost engine, 10^6 values with two indices:\n");
    show("flushDoubles applied:", "BM_EngineFlushDoubles", "BM_BaselineFill");
    show("flushDoubles, new values:", "BM_EngineFlushDoublesFresh", "BM_BaselineFill");
    show("iterator blocks:", "BM_EngineIteratorBlocks", "BM_BaselineBlocks");

    // Cost per value: the engine's time over the baseline's for the same bytes.
    std::printf("\nbulk writes in the library's blocks, ns per value (ratio to appending the same "
                "bytes to plain vectors: kept for the set and for overwriting, fresh for new tuples):\n");
    std::printf("  %-30s %14s %14s %14s\n", "", "10^5", "10^6", "10^7");
    auto row = [&](const char* what, const char* engine, const char* baseline) {
        std::printf("  %-30s", what);
        for (const char* n : {"100000", "1000000", "10000000"}) {
            auto e = reporter.rate.find(std::string(engine) + "/" + n + "/min_time:0.500");
            auto b = reporter.rate.find(std::string(baseline) + "/" + n + "/min_time:0.500");
            if (e == reporter.rate.end() || b == reporter.rate.end()) {
                std::printf(" %14s", "-");
                continue;
            }
            char cell[32];
            std::snprintf(cell, sizeof cell, "%.1f (%.1fx)", 1e9 / e->second, b->second / e->second);
            std::printf(" %14s", cell);
        }
        std::printf("\n");
    };
    row("set replaced, ascending:", "BM_SetReplaceBlocks", "BM_BaselineSetBlocks");
    row("data written, new tuples:", "BM_DataWriteBlocksFresh", "BM_BaselineDataBlocksCold");
    row("data written, overwriting:", "BM_DataWriteBlocksOverwrite", "BM_BaselineDataBlocksWarm");

    std::printf("\nengine heap for 10^7, bytes per value after the write / at its peak (targets for "
                "a set: 8 / 12; payload 4 per element, 16 per two-index double), and resident (the "
                "store's columns of 4 MiB and more are mappings of their own, outside the heap):\n");
    for (auto& [what, f] : g_footprint)
        std::printf("  %-8s heap %6.1f / %6.1f   resident %6.1f / %6.1f\n", what.c_str(), f.rest, f.peak,
                    f.residentRest, f.residentPeak);
    return 0;
}
