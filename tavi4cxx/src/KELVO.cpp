#include "kelvo/KELVO.h"

#include <log4cxx/basicconfigurator.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/rolling/fixedwindowrollingpolicy.h>
#include <log4cxx/rolling/rollingfileappender.h>
#include <log4cxx/rolling/sizebasedtriggeringpolicy.h>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/xml/domconfigurator.h>

#include "Config.h"
#include "KELVOInternal.h"
#include "Logging.h"
#include "ProductVersion.h"

KELVO_DEFINE_LOGGER("kelvo.KELVO")

// The log4cxx object macros name their types relative to namespace log4cxx.
namespace log4cxx {
namespace {

// Discards every event: attached to the root when logging is switched off, so
// log4cxx does not complain about a logger without appenders.
class NilAppender : public log4cxx::AppenderSkeleton {
public:
    DECLARE_LOG4CXX_OBJECT(NilAppender)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(NilAppender)
    LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
    END_LOG4CXX_CAST_MAP()

    void close() override {}
    bool requiresLayout() const override { return false; }

protected:
    void append(const log4cxx::spi::LoggingEventPtr&, log4cxx::helpers::Pool&) override {}
};

IMPLEMENT_LOG4CXX_OBJECT(NilAppender)

} // namespace
} // namespace log4cxx

namespace {

const char* const logPattern = "%d{yyyy-MM-dd HH:mm:ss,SSS} %t [%p] {%c} %m%n";

// Set by the first open of the process, before it looks at the configuration.
bool loggingSetUp = false;

} // namespace

namespace kelvo {

IConfig* createDefaultConfig()
{
    return new tavi4cxx::Config();
}

void setUpLogging(const IConfig& config)
{
    const std::string logConfigFile = config.getLogConfigFile();
    if (!logConfigFile.empty()) {
        log4cxx::xml::DOMConfigurator::configure(logConfigFile);
        return;
    }
    const std::string logFile = config.getLogFile();
    log4cxx::BasicConfigurator::configure();
    log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    root->removeAllAppenders();
    if (!logFile.empty()) {
        root->setLevel(log4cxx::Level::getInfo());
        auto layout = std::make_shared<log4cxx::PatternLayout>();
        layout->setConversionPattern(logPattern);
        auto appender = std::make_shared<log4cxx::rolling::RollingFileAppender>();
        appender->setLayout(layout);
        appender->setFile(logFile);
        appender->setAppend(true);
        // Size-based rolling with the appender's own default limits, given
        // as policies so that log4cxx does not warn about missing ones.
        log4cxx::helpers::Pool pool;
        auto rolling = std::make_shared<log4cxx::rolling::FixedWindowRollingPolicy>();
        rolling->setMinIndex(1);
        rolling->setMaxIndex(appender->getMaxBackupIndex());
        rolling->setFileNamePattern(logFile + ".%i");
        rolling->activateOptions(pool);
        auto trigger = std::make_shared<log4cxx::rolling::SizeBasedTriggeringPolicy>();
        trigger->setMaxFileSize(appender->getMaximumFileSize());
        trigger->activateOptions(pool);
        appender->setRollingPolicy(rolling);
        appender->setTriggeringPolicy(trigger);
        appender->activateOptions(pool);
        root->addAppender(appender);
    } else {
        root->setLevel(log4cxx::Level::getOff());
        root->addAppender(std::make_shared<log4cxx::NilAppender>());
    }
}

void setUpLoggingOnce(const IConfig& config)
{
    if (loggingSetUp)
        return;
    loggingSetUp = true;
    if (config.getConfigureLogging())
        setUpLogging(config);
}

bool isLoggingSetUp()
{
    return loggingSetUp;
}

void logVersion()
{
    ProductVersion::Description description;
    KELVO_INFO(logger, "KELVO SDK C++ " << description.text(ProductVersion::current()));
}

void logConfiguration(const char* location, const char* project, const IConfig& config)
{
    if (!logger->isInfoEnabled())
        return;
    KELVO_INFO(logger, "configuration in use:");
    KELVO_INFO(logger, "  KelvoLocation='" << location << "'");
    KELVO_INFO(logger, "  ProjectLocation='" << project << "'");
    KELVO_INFO(logger, "  Timeout=" << config.getTimeout());
    KELVO_INFO(logger, "  MaxBufferSize=" << config.getMaxBufferSize());
    KELVO_INFO(logger, "  MaxFlush=" << config.getMaxFlush());
    KELVO_INFO(logger, "  CommunicationConfig='" << config.getCommunicationConfig() << "'");
    KELVO_INFO(logger, "  KelvoCommandLine='" << config.getKelvoCommandLine() << "'");
    KELVO_INFO(logger, "  HostFolder='" << config.getHostFolder() << "'");
    KELVO_INFO(logger, "  HostCommandLineOptions =" << config.getHostCommandLineOptions());
    KELVO_INFO(logger, "  ConnectTimeout=" << config.getConnectTimeout());
    KELVO_INFO(logger, "  Character set=" << config.getCharacterSet());
    KELVO_INFO(logger, "  Wait for procedure cancel =" << (config.getWaitForProcedureCancel() ? 1 : 0));
}

} // namespace kelvo
