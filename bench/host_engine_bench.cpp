// Host-side rates of the engine for 10^6 values with two indices: applying flushDoubles
// and producing iterator blocks, each against a plain copy of the same data.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelvo3/Engine.h"

namespace {

constexpr int kSide = 1000; // 1000 x 1000 tuples
constexpr int64_t kValues = int64_t{kSide} * kSide;
constexpr int32_t kBlock = 10000;

struct Fixture {
    std::string dir;
    std::unique_ptr<kelvo3::Session> session;
    kelvo3::DataPtr data;
    std::vector<int32_t> tuples;
    std::vector<double> values;

    Fixture()
    {
        std::string t = (std::filesystem::temp_directory_path() / "kelvo3-bench-XXXXXX").string();
        if (!::mkdtemp(t.data()))
            std::abort();
        dir = t;
        std::string labels;
        for (int i = 0; i < kSide; ++i)
            labels += (i ? ",\"L" : "\"L") + std::to_string(i) + "\"";
        std::ofstream(dir + "/bench.json")
            << R"({"sets": [{"name": "A", "labels": [)" << labels << R"(]}, {"name": "B", "labels": [)"
            << labels << R"(]}], "data": [{"name": "V", "index": ["A", "B"], "type": "double"}]})";
        session = std::make_unique<kelvo3::Session>();
        if (!session->openProject(dir + "/bench").ok())
            std::abort();
        std::string name = "V";
        int32_t type = kelvo3::AnyKind;
        if (!session->getData(name, type, data).ok())
            std::abort();
        tuples.reserve(2 * kValues);
        values.reserve(kValues);
        for (int32_t a = 1; a <= kSide; ++a)
            for (int32_t b = 1; b <= kSide; ++b) {
                tuples.push_back(a);
                tuples.push_back(b);
                values.push_back(a + b * 0.5);
            }
    }
    ~Fixture()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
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

// Google Benchmark reports per benchmark; the ratios need both sides.
class RateCollector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate; // values per second by benchmark name
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && !r.error_occurred)
                rate[r.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

BENCHMARK(BM_EngineFlushDoubles)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EngineFlushDoublesFresh)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BaselineFill)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EngineIteratorBlocks)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BaselineBlocks)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RateCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto show = [&](const char* what, const char* engine, const char* baseline) {
        auto e = reporter.rate.find(engine), b = reporter.rate.find(baseline);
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
    return 0;
}
