// Runs the logging set-up of the library in a process of its own (log4cxx is
// configured process-wide) and reports what it finds on stderr; exit code 0
// when the checks of the mode hold. Driven by logging_test.cpp.
//
//   logging_probe xml  <log4cxx.xml> <logfile>   both set: only the XML is used
//   logging_probe file <logfile> <second logfile> log file, then a second open
//   logging_probe off                             neither file set
//   logging_probe none <logfile>                  ConfigureLogging false
//   logging_probe levels                          levels changed after the loggers exist

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <log4cxx/appender.h>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include "Common/SmartPtr.h"
#include "Config.h"
#include "ErrorHandler.h"
#include "InternalException.h"
#include "KELVOInternal.h"

namespace {

int failures = 0;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::cerr << "CHECK FAILED: " << what << std::endl;
        ++failures;
    }
}

// Log through the library's own loggers, at several levels.
void logSomething()
{
    kelvo::logVersion();
    tavi4cxx::Config config;
    kelvo::logConfiguration("/opt/inst", "demo.prj", config);
    kelvo::ICallBack* cb = nullptr;
    Common::SmartPtr<tavi4cxx::ErrorHandler> handler(new tavi4cxx::ErrorHandler(&cb, "Probe"));
    handler->storeLocalError(kelvo::MessageRuntime,
                             "stored for later"); // ERROR event of tavi4cxx.ErrorHandler
    handler->resetError();                        // TRACE event, below INFO
}

// Keeps the events it is given, as "LEVEL logger message".
class Recorder : public log4cxx::AppenderSkeleton {
public:
    std::vector<std::string> events;
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override
    {
        events.push_back(event->getLevel()->toString() + " " + event->getLoggerName() + " " +
                         event->getMessage());
    }
    void close() override {}
    bool requiresLayout() const override { return false; }
};

// The TRACE events of one resetError while the levels stand as they are.
size_t tracesOfResetError(Recorder& recorder)
{
    kelvo::ICallBack* cb = nullptr;
    Common::SmartPtr<tavi4cxx::ErrorHandler> handler(new tavi4cxx::ErrorHandler(&cb, "Probe"));
    recorder.events.clear();
    handler->resetError();
    size_t n = 0;
    for (const std::string& e : recorder.events)
        n += e == "TRACE tavi4cxx.ErrorHandler resetError";
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    tavi4cxx::Config config;
    log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();

    if (mode == "xml" && argc == 4) {
        config.setLogConfigFile(argv[2]);
        config.setLogFile(argv[3]);
        kelvo::setUpLoggingOnce(config);
        logSomething();
    } else if (mode == "file" && argc == 4) {
        config.setLogFile(argv[2]);
        kelvo::setUpLoggingOnce(config);
        check(root->getLevel() == log4cxx::Level::getInfo(), "root level INFO");
        check(root->getAllAppenders().size() == 1, "one appender on the root");
        logSomething();
        // A second open with another log file changes nothing.
        tavi4cxx::Config second;
        second.setLogFile(argv[3]);
        kelvo::setUpLoggingOnce(second);
        kelvo::logVersion();
    } else if (mode == "off" && argc == 2) {
        kelvo::setUpLoggingOnce(config);
        check(kelvo::isLoggingSetUp(), "flag set");
        check(root->getLevel() == log4cxx::Level::getOff(), "root level OFF");
        const auto appenders = root->getAllAppenders();
        check(appenders.size() == 1, "exactly one appender on the root");
        check(appenders.size() == 1 && !appenders[0]->requiresLayout(),
              "the discarding appender needs no layout");
        logSomething();
    } else if (mode == "none" && argc == 3) {
        // The application configures log4cxx itself.
        auto layout = std::make_shared<log4cxx::PatternLayout>("APP [%p] {%c} %m%n");
        auto console =
            std::make_shared<log4cxx::ConsoleAppender>(layout, log4cxx::ConsoleAppender::getSystemErr());
        root->addAppender(console);
        root->setLevel(log4cxx::Level::getDebug());
        config.setConfigureLogging(false);
        config.setLogFile(argv[2]);
        kelvo::setUpLoggingOnce(config);
        check(kelvo::isLoggingSetUp(), "flag set although nothing was configured");
        check(root->getLevel() == log4cxx::Level::getDebug(), "root level left alone");
        check(root->getAllAppenders().size() == 1 && root->getAllAppenders()[0] == console,
              "root appenders left alone");
        // A later open that asks for logging does not set it up either.
        tavi4cxx::Config second;
        second.setLogFile(argv[2]);
        kelvo::setUpLoggingOnce(second);
        check(root->getAllAppenders().size() == 1, "still the application's appender only");
        logSomething();
    } else if (mode == "levels" && argc == 2) {
        // The library's loggers exist since it was loaded; the application
        // changes levels afterwards, and each change counts at once.
        auto recorder = std::make_shared<Recorder>();
        root->addAppender(recorder);
        root->setLevel(log4cxx::Level::getInfo());
        config.setConfigureLogging(false);
        kelvo::setUpLoggingOnce(config);
        check(tracesOfResetError(*recorder) == 0, "no TRACE at INFO");
        log4cxx::LoggerPtr library = log4cxx::Logger::getLogger("tavi4cxx");
        library->setLevel(log4cxx::Level::getTrace());
        check(tracesOfResetError(*recorder) == 1, "TRACE once the library's parent logger is at TRACE");
        log4cxx::Logger::getLogger("tavi4cxx.ErrorHandler")->setLevel(log4cxx::Level::getWarn());
        check(tracesOfResetError(*recorder) == 0, "no TRACE with the logger itself at WARN");
        log4cxx::Logger::getLogger("tavi4cxx.ErrorHandler")->setLevel(nullptr);
        check(tracesOfResetError(*recorder) == 1, "TRACE again when the logger inherits");
        root->getLoggerRepository()->setThreshold(log4cxx::Level::getError());
        check(tracesOfResetError(*recorder) == 0, "no TRACE below the repository's threshold");
        root->getLoggerRepository()->setThreshold(log4cxx::Level::getAll());
        library->setLevel(nullptr);
        check(tracesOfResetError(*recorder) == 0, "no TRACE when the root is at INFO again");
    } else {
        return 2;
    }
    return failures == 0 ? 0 : 1;
}
