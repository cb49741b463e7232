#pragma once
// Process-wide state of the bundled host: its options, the armed faults, the
// trace file, the timer that sends delayed answers, and the hang switch.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "TAVI/Tables.h"
#include "kelvo3/Engine.h"
#include "kelvo3/Faults.h"
#include "kelvo3/Trace.h"

namespace kvhost {

constexpr const char* SERVER_VERSION = TAVI::ServerTables::VERSION;

struct Options {
    std::string listenUrl; // empty: serve the inherited channel
    std::string token;     // read from --token-file
    std::string logConfig;
    std::string tracePath;
    kelvo3::Settings settings;
    std::vector<kelvo3::Fault> faults;
    std::string serverVersion = SERVER_VERSION;
    bool noServer = false;
};

// Runs functions at a later time on one thread of its own, in time order.
class Timer {
public:
    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    void after(int32_t ms, std::function<void()> fn);
    // Drops what is still pending and ends the thread.
    void stop();

private:
    struct Entry {
        std::chrono::steady_clock::time_point when;
        uint64_t order;
        std::function<void()> fn;
    };
    static bool later(const Entry& a, const Entry& b); // heap order: the earliest on top
    void loop();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Entry> queue_; // a heap on (when, order)
    uint64_t next_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

class Host {
public:
    explicit Host(Options options);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const Options& options() const { return options_; }
    const std::shared_ptr<kelvo3::FaultSet>& faults() const { return faults_; }
    Timer& timer() { return timer_; }

    // kind: "call" (received) or "callback" (sent).
    void trace(const char* kind, const std::string& object, const std::string& method,
               const nlohmann::json& fields = nlohmann::json::object());
    bool tracing() const { return trace_ != nullptr; }

    // Every entry into the host passes here: once the host hangs, nobody gets through.
    void gate();
    // From now on the host answers nothing; the calling thread blocks for good.
    [[noreturn]] void hang();
    bool hung() const;
    [[noreturn]] static void crash();
    // Ends the process at once with status, as a crash would: no exit
    // handler runs, neither the process's nor a sanitizer's (whose checks
    // would report the threads left running or unjoined).
    [[noreturn]] static void exitNow(int status);
    // Blocks until stop() (a dropped two-way answer: the caller sees its time-out).
    void holdUntilStopped();
    void stop();

private:
    Options options_;
    std::shared_ptr<kelvo3::FaultSet> faults_;
    std::unique_ptr<kelvo3::TraceWriter> trace_;
    Timer timer_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    // Read without the lock by every call that passes the gate.
    std::atomic<bool> hung_{false};
    bool stopped_ = false;
};

} // namespace kvhost
