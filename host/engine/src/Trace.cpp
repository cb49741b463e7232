/*
 * Appends one JSON object per line to a trace file held open for the writer's lifetime. The text
 * is built before the mutex is taken, and the lock covers text, newline and flush, so lines of
 * concurrent callers cannot mix but may land slightly out of time order. If the file did not open,
 * writing does nothing.
 */
#include "kelvo3/Trace.h"

#include <chrono>
#include <ctime>

namespace kelvo3 {

TraceWriter::TraceWriter(const std::string& path) : file_(std::fopen(path.c_str(), "a")) {}

TraceWriter::~TraceWriter()
{
    if (file_)
        std::fclose(file_);
}

static std::string utcNow()
{
    auto now = std::chrono::system_clock::now();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(us / 1000000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[40];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    // The remainder is padded to six digits: 1000042 µs gives second 1 and ".000042Z".
    std::snprintf(buf + n, sizeof buf - n, ".%06lldZ", static_cast<long long>(us % 1000000));
    return buf;
}

void TraceWriter::write(const std::string& kind, const std::string& object, const std::string& method,
                        const nlohmann::json& fields)
{
    if (!file_)
        return;
    nlohmann::json line = nlohmann::json::object();
    line["time"] = utcNow();
    line["kind"] = kind;
    line["object"] = object;
    line["method"] = method;
    // Copied last, so a field named like one of the four above replaces it.
    if (fields.is_object())
        for (auto it = fields.begin(); it != fields.end(); ++it)
            line[it.key()] = it.value();
    // Invalid UTF-8 in a name must not make the writer throw.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputs(text.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

} // namespace kelvo3
