#pragma once

#include <sstream>

#include <log4cxx/logger.h>

// One logger per source file, created when the library is loaded.
#define KELVO_DEFINE_LOGGER(name)                                                                            \
    namespace {                                                                                              \
    const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger(name);                                      \
    }

// Tests the level first, so the text is built only when the event is logged,
// then logs it with the source location. expr is streamed: "a=" << a.
#define KELVO_LOG(log, lvl, expr)                                                                            \
    do {                                                                                                     \
        if ((log)->is##lvl##Enabled()) {                                                                     \
            std::ostringstream kelvoLogText_;                                                                \
            kelvoLogText_ << expr; /* NOLINT(bugprone-macro-parentheses): a chain of << operands */          \
            (log)->forcedLog(::log4cxx::Level::get##lvl(), kelvoLogText_.str(), LOG4CXX_LOCATION);           \
        }                                                                                                    \
    } while (0)

#define KELVO_TRACE(log, expr) KELVO_LOG(log, Trace, expr)
#define KELVO_DEBUG(log, expr) KELVO_LOG(log, Debug, expr)
#define KELVO_INFO(log, expr) KELVO_LOG(log, Info, expr)
#define KELVO_WARN(log, expr) KELVO_LOG(log, Warn, expr)
#define KELVO_ERROR(log, expr) KELVO_LOG(log, Error, expr)
#define KELVO_FATAL(log, expr) KELVO_LOG(log, Fatal, expr)
