#pragma once
// --trace: one JSON line per call received and per callback sent.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "kelvo3/Export.h"

namespace kelvo3 {

class KELVO3_API TraceWriter {
public:
    // Appends to path; ok() tells whether the file could be opened.
    explicit TraceWriter(const std::string& path);
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;
    bool ok() const { return file_ != nullptr; }

    // kind is "call" (received) or "callback" (sent). fields holds the small values:
    // "requestNr", "seqNr", counts, names, element numbers. Each line also gets "time"
    // (UTC, ISO 8601 with microseconds), "kind", "object" and "method".
    void write(const std::string& kind, const std::string& object, const std::string& method,
               const nlohmann::json& fields = nlohmann::json::object());

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr; // owned
};

} // namespace kelvo3
