// The session's costs against baselines measured in the same binary:
//  - opening and closing a session on the bundled installation (host start,
//    connect, version check, project open, close) against the runtime alone
//    starting the same host, looking up "Server" and stopping it;
//  - the round trip of running an empty procedure against one two-way call
//    of the same session (getChanged, which every run also makes).
// The ratios are printed after the runs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/SmartPtr.h"
#include "HostProcessStartInfo.h"
#include "KELVOInternal.h"
#include "RatioReporter.h"
#include "Session.h"
#include "TAVI/Stubs.h"
#include "VORI/Core.h"
#include "kelvo/kelvo.h"

namespace {

std::unique_ptr<kelvo::IConfig> benchConfig()
{
    std::unique_ptr<kelvo::IConfig> config(kelvo::createDefaultConfig());
    config->setHostCommandLineOptions("--project-root " KELVO_BENCH_PROJECTS);
    return config;
}

void BM_BaselineRuntimeStartsTheHost(benchmark::State& state)
{
    auto config = benchConfig();
    for (auto _ : state) {
        Common::SmartPtr<tavi4cxx::HostProcessStartInfo> info(
            new tavi4cxx::HostProcessStartInfo(KELVO_BENCH_ENGINE_HOME, config.get()));
        info->prepareAndValidate();
        Common::SmartPtr<VORI::IConfig> runtimeConfig(VORI::ICore::standardConfig());
        Common::SmartPtr<VORI::ICore> core(VORI::ICore::createInstance(nullptr, runtimeConfig.get()));
        Common::SmartPtr<VORI::IChildProcessFactory> factory(core->getChildProcessFactory());
        Common::SmartPtr<VORI::IChildProcess> child(factory->createChildProcess(info.get()));
        Common::SmartPtr<VORI::IRemoteObject> remote(child->getObjectRegister()->lookup("Server"));
        Common::SmartPtr<TAVI::IServer> server(TAVI::ServerStub::create(remote.get()));
        benchmark::DoNotOptimize(server->getVersion());
        server.reset();
        remote.reset();
        child->stop();
        core->shutdown(0);
    }
}
BENCHMARK(BM_BaselineRuntimeStartsTheHost)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenAndCloseASession(benchmark::State& state)
{
    auto config = benchConfig();
    for (auto _ : state) {
        kelvo::ISession* session = kelvo::openSession(KELVO_BENCH_ENGINE_HOME, "session", config.get());
        session->close();
    }
}
BENCHMARK(BM_OpenAndCloseASession)->Unit(benchmark::kMillisecond)->UseRealTime();

struct OpenSession {
    std::unique_ptr<kelvo::IConfig> config = benchConfig();
    tavi4cxx::Session* session = dynamic_cast<tavi4cxx::Session*>(
        kelvo::openSession(KELVO_BENCH_ENGINE_HOME, "session", config.get()));
    ~OpenSession() { session->close(); }
};

void BM_BaselineTwoWayCall(benchmark::State& state)
{
    OpenSession open;
    for (auto _ : state)
        open.session->getChangedData();
}
BENCHMARK(BM_BaselineTwoWayCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_EmptyProcedureRoundTrip(benchmark::State& state)
{
    OpenSession open;
    kelvo::IProcedure* empty = open.session->openProcedure("Empty");
    std::vector<kelvo::IData*> none;
    for (auto _ : state)
        benchmark::DoNotOptimize(empty->run(none, 5000));
    empty->close();
}
BENCHMARK(BM_EmptyProcedureRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    setenv("KELVO_SDK_HOME", KELVO_BENCH_SDK_HOME, 0);
    // Logging off for the whole run.
    kelvo::setUpLoggingOnce(*benchConfig());
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* measured, const char* baseline) {
        auto m = reporter.seconds.find(measured), b = reporter.seconds.find(baseline);
        if (m == reporter.seconds.end() || b == reporter.seconds.end() || b->second <= 0)
            return;
        std::printf("%s: %.3f ms, %.2f x %s (%.3f ms)\n", measured, m->second * 1e3, m->second / b->second,
                    baseline, b->second * 1e3);
    };
    ratio("BM_OpenAndCloseASession/real_time", "BM_BaselineRuntimeStartsTheHost/real_time");
    ratio("BM_EmptyProcedureRoundTrip/real_time", "BM_BaselineTwoWayCall/real_time");
    benchmark::Shutdown();
    return 0;
}
