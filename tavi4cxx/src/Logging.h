#pragma once

#include <sstream>

#include <log4cxx/logger.h>

#include "Common/ThreadAnnotations.h"

// One logger per source file, created when the library is loaded.
#define KELVO_DEFINE_LOGGER(name)                                                                            \
    namespace {                                                                                              \
    const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger(name);                                      \
    }

namespace tavi4cxx::logging {

// Builds the text of an event that is logged and logs it; out of line and
// cold, so that an operation that may log keeps a small frame of its own.
template <class Text>
[[gnu::noinline, gnu::cold]] void emit(const log4cxx::LoggerPtr& log, log4cxx::LevelPtr (*level)(),
                                       const log4cxx::spi::LocationInfo& where, const Text& text)
{
    std::ostringstream out;
    text(out);
    log->forcedLog(level(), out.str(), where);
}

// For the per-element operations of a walk: whether they may take their leaf
// path (tracing off); a traced call goes the checked way, which logs.
inline bool traceOff(const log4cxx::LoggerPtr& log)
{
    return !log4cxx::Logger::isTraceEnabledFor(log);
}

} // namespace tavi4cxx::logging

#define KELVO_LIKELY(x) __builtin_expect(!!(x), 1)

// Tests the level first, so the text is built only when the event is logged,
// then logs it with the source location. expr is streamed: "a=" << a.
// The test reads the level log4cxx keeps on each logger (updated whenever a
// level is set or the configuration changes) before anything else: a level
// that is off costs one comparison, so operations on single elements may log.
// The text is built in a lambda called at once, under whatever locks the
// caller holds: the lock analysis, which does not follow into lambdas, is
// off for it.
#define KELVO_LOG(log, lvl, expr)                                                                            \
    do {                                                                                                     \
        if (LOG4CXX_UNLIKELY(::log4cxx::Logger::is##lvl##EnabledFor(log)))                                   \
            ::tavi4cxx::logging::emit(log, &::log4cxx::Level::get##lvl, LOG4CXX_LOCATION,                    \
                                      [&](std::ostream& kelvoLogText_) NO_THREAD_SAFETY_ANALYSIS {           \
                                          kelvoLogText_ << expr; /* NOLINT(bugprone-macro-parentheses) */    \
                                      });                                                                    \
    } while (0)

#define KELVO_TRACE(log, expr) KELVO_LOG(log, Trace, expr)
#define KELVO_DEBUG(log, expr) KELVO_LOG(log, Debug, expr)
#define KELVO_INFO(log, expr) KELVO_LOG(log, Info, expr)
#define KELVO_WARN(log, expr) KELVO_LOG(log, Warn, expr)
#define KELVO_ERROR(log, expr) KELVO_LOG(log, Error, expr)
#define KELVO_FATAL(log, expr) KELVO_LOG(log, Fatal, expr)
