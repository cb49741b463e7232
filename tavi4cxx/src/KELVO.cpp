/*
 * Opens sessions: it sets up logging, decides from the location whether to start a host process or
 * connect to a running one, and then opens the project. Both roads fill an Opening with the
 * runtime, the object register and the server stub, and share connectSession, which checks the
 * server's version and passes the parts to a new Session. If a road fails, runRoad releases what
 * the Opening holds and raises a RuntimeException. The logging state is shared by the whole
 * process and set up at most once, while an Opening serves a single open.
 */
#include "kelvo/KELVO.h"

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/basicconfigurator.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/rolling/fixedwindowrollingpolicy.h>
#include <log4cxx/rolling/rollingfileappender.h>
#include <log4cxx/rolling/sizebasedtriggeringpolicy.h>
#include <log4cxx/xml/domconfigurator.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "Common/SmartPtr.h"
#include "Config.h"
#include "HostProcessStartInfo.h"
#include "KELVOInternal.h"
#include "Logging.h"
#include "ProductVersion.h"
#include "Session.h"
#include "TAVI/Stubs.h"
#include "TAVI/Tables.h"
#include "VORI/Core.h"
#include "VORI/Exceptions.h"
#include "kelvo/Exceptions.h"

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
    // No layout is needed because append never formats an event.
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

// An XML configuration file takes precedence and ends the setup, so a log file named beside it is
// ignored. Without one, a log file gives the root level Info and a rolling file; with neither, the
// root is switched off.
void setUpLogging(const IConfig& config)
{
    const std::string logConfigFile = config.getLogConfigFile();
    if (!logConfigFile.empty()) {
        log4cxx::xml::DOMConfigurator::configure(logConfigFile);
        return;
    }
    const std::string logFile = config.getLogFile();
    // BasicConfigurator attaches a console appender to the root, which is why the appenders are
    // removed before the chosen one is added.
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
        // Backups are numbered from 1 up to the appender's own limit, and %i in the pattern takes
        // that number: run.log rolls over to run.log.1.
        rolling->setMinIndex(1);
        rolling->setMaxIndex(appender->getMaxBackupIndex());
        rolling->setFileNamePattern(logFile + ".%i");
        rolling->activateOptions(pool);
        auto trigger = std::make_shared<log4cxx::rolling::SizeBasedTriggeringPolicy>();
        trigger->setMaxFileSize(appender->getMaximumFileSize());
        trigger->activateOptions(pool);
        appender->setRollingPolicy(rolling);
        appender->setTriggeringPolicy(trigger);
        // Activated after the file, the layout and both policies are set, because log4cxx puts the
        // settings into effect with this call.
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
    // The flag stays set even if the setup is switched off or throws, so later opens do not try
    // again, whatever their configuration says.
    loggingSetUp = true;
    if (config.getConfigureLogging())
        setUpLogging(config);
}

bool isLoggingSetUp()
{
    // Also true when the configuration left logging to the application, since the flag marks the
    // attempt and not its result.
    return loggingSetUp;
}

void logVersion()
{
    ProductVersion::Description description;
    KELVO_INFO(logger, "KELVO SDK C++ " << description.text(ProductVersion::current()));
}

void logConfiguration(const char* location, const char* project, const IConfig& config)
{
    // Leaves early so that the getters are not called for lines that would be discarded.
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

namespace {

const char* const serverName = TAVI::ServerTables::NAME;
const char* const serverVersion = TAVI::ServerTables::VERSION;

Common::SmartPtr<TAVI::IServer> lookupServer(VORI::IObjectRegister* objects)
{
    // An object that is not registered gives a null result, not an exception; connectSession turns
    // it into an error.
    Common::SmartPtr<VORI::IRemoteObject> remote(objects->lookup(serverName));
    if (!remote)
        return nullptr;
    Common::SmartPtr<TAVI::IServer> stub(TAVI::ServerStub::create(remote.get()));
    remote.reset();
    std::string answer;
    try {
        // A failure of this first call, timeouts included, is reported as a version mismatch with
        // the cause in its text.
        answer = stub->getVersion();
    } catch (const VORI::TimeOutException& e) {
        throw VORI::VersionMismatchException(std::string("Unable to determine version for object '") +
                                                 serverName + "', due to TimeOutException '" + e.what() + "'",
                                             true);
    } catch (const std::exception& e) {
        throw VORI::VersionMismatchException(std::string("Unable to determine version for object '") +
                                                 serverName + "', due to exception '" + e.what() + "'",
                                             true);
    }
    // The versions must be equal character for character; there is no range of compatible ones.
    if (answer.size() != std::strlen(serverVersion) || answer != serverVersion)
        throw VORI::VersionMismatchException("Remote version ('" + answer + "') for object '" + serverName +
                                                 "' does not match the expected version '" + serverVersion +
                                                 "'",
                                             true);
    return stub;
}

// Settings into the runtime configuration; the runtime's effective
// communication configuration back into the application's object.
void applyConfig(kelvo::IConfig* c, VORI::IConfig* r)
{
    // Both timeouts are multiplied by 1000 in 64 bits and capped: 3,000,000 would give
    // 3,000,000,000, which does not fit 32 bits, so INT32_MAX is used.
    const int32_t connectMs = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(c->getConnectTimeout()) * 1000, INT32_MAX));
    const int32_t timeoutMs =
        static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(c->getTimeout()) * 1000, INT32_MAX));
    r->setConnectTimeout(connectMs);
    r->setTimeout(timeoutMs);
    r->setCharacterSet(c->getCharacterSet());
    // The settings are read in and written back out, so the application's config object is changed
    // by an open: it then holds the text the runtime produced, not necessarily the string it was
    // given.
    std::istringstream in(c->getCommunicationConfig());
    r->readJson(in);
    std::ostringstream out;
    r->writeJson(out);
    c->setCommunicationConfig(out.str().c_str());
}

// What the two roads hold while they open, released in order on the way out.
struct Opening {
    // Not reset by cleanUp; it is released together with the Opening.
    Common::SmartPtr<VORI::IConfig> runtimeConfig;
    Common::SmartPtr<VORI::ICore> core;
    Common::SmartPtr<VORI::IChildProcessFactory> factory;
    // Stays null on the road to a running host, so the session is then constructed with a null
    // child.
    Common::SmartPtr<VORI::IChildProcess> child;
    Common::SmartPtr<VORI::IObjectRegister> objects;
    Common::SmartPtr<TAVI::IServer> server;
    // A plain pointer, set only from the session's construction until activate has succeeded.
    // While it is set, cleanUp has a session to close.
    tavi4cxx::Session* session = nullptr;

    void cleanUp()
    {
        child.reset();
        factory.reset();
        objects.reset();
        server.reset();
        // Once a session exists it is closed in place of the core. The core is shut down directly
        // only if the road failed before a session was made.
        if (session) {
            tavi4cxx::Session* failed = session;
            // Cleared before the close, so that a second cleanUp would not close the same session
            // again.
            session = nullptr;
            try {
                failed->close();
            } catch (...) {
                // The open's own error is the one reported.
            }
        } else if (core) {
            try {
                core->shutdown(0);
            } catch (...) {}
        }
        core.reset();
    }
};

void prepareRuntime(kelvo::IConfig* config, Opening& opening)
{
    opening.runtimeConfig = VORI::ICore::standardConfig();
    try {
        // Runs before the core exists, so a setting that is refused can be reported with no
        // runtime to shut down.
        applyConfig(config, opening.runtimeConfig.get());
    } catch (const std::exception& e) {
        KELVO_ERROR(logger, "exception caught: " << e.what());
        throw kelvo::RuntimeException(e.what());
    }
    opening.core = VORI::ICore::createInstance(nullptr, opening.runtimeConfig.get());
}

// Steps shared by both roads once the object register is there.
kelvo::ISession* connectSession(kelvo::IConfig* config, Opening& opening)
{
    opening.server = lookupServer(opening.objects.get());
    // runRoad catches this error, cleans up and raises it again as a RuntimeException.
    if (!opening.server)
        throw std::runtime_error("unable to startup host");
    try {
        opening.session =
            new tavi4cxx::Session(opening.core.get(), opening.server.get(), config, opening.child.get());
    } catch (...) {
        opening.session = nullptr;
        throw;
    }
    opening.core.reset();
    // opening.session is still set during activate, so a failure lets cleanUp close the half-open
    // session. Clearing it afterwards hands the session over to the caller.
    opening.session->activate();
    tavi4cxx::Session* session = opening.session;
    opening.session = nullptr;
    opening.child.reset();
    opening.factory.reset();
    opening.objects.reset();
    opening.server.reset();
    return session;
}

// Steps returns the session or throws. In each handler cleanUp runs before the new exception is
// raised, so the caller gets the error with the parts already released. Only the message text is
// carried over, not the original type.
template <class Steps>
kelvo::ISession* runRoad(Opening& opening, Steps&& steps)
{
    try {
        return steps();
    } catch (const kelvo::Exception& e) {
        // A failure of activate, raised by the session's default callback.
        KELVO_ERROR(logger, "exception caught: " << e.what());
        opening.cleanUp();
        throw kelvo::RuntimeException(e.what());
    } catch (const std::exception& e) {
        KELVO_ERROR(logger, "exception caught: " << e.what());
        opening.cleanUp();
        throw kelvo::RuntimeException(e.what());
    } catch (...) {
        KELVO_ERROR(logger, "caught unknown exception");
        opening.cleanUp();
        throw kelvo::RuntimeException("unknown exception");
    }
}

kelvo::ISession* createInstance(kelvo::IConfig* config, const char* folder)
{
    KELVO_TRACE(logger, "createInstance");
    Common::SmartPtr<tavi4cxx::HostProcessStartInfo> startInfo(
        new tavi4cxx::HostProcessStartInfo(folder, config));
    // Validated before the runtime is created, so an unusable folder or setting fails here with
    // nothing to clean up and does not pass through runRoad.
    startInfo->prepareAndValidate();
    Opening opening;
    prepareRuntime(config, opening);
    return runRoad(opening, [&] {
        // Each step needs the one before it: the core gives the factory, the factory creates the
        // child process, and the child gives the register in which the server is looked up.
        opening.factory = opening.core->getChildProcessFactory();
        opening.child = opening.factory->createChildProcess(startInfo.get());
        opening.objects = opening.child->getObjectRegister();
        return connectSession(config, opening);
    });
}

kelvo::ISession* openInstance(kelvo::IConfig* config, const char* location, const char* extra)
{
    KELVO_TRACE(logger, "openInstance");
    Opening opening;
    prepareRuntime(config, opening);
    return runRoad(opening, [&] {
        opening.objects = opening.core->connect(location, extra);
        return connectSession(config, opening);
    });
}

} // namespace

namespace kelvo {

LocationKind classifyLocation(const char* location, std::string& target)
{
    const std::string text(location);
    const size_t mark = text.find("://");
    if (mark == std::string::npos || mark == 0) {
        target = text;
        return LocationKind::LocalFolder;
    }
    // The comparison is exact, so a scheme written as File counts as a running host.
    if (text.compare(0, mark, "file") == 0) {
        target = text.substr(mark + 3);
        return LocationKind::LocalFolder;
    }
    target = text;
    return LocationKind::RunningHost;
}

ISession* openSessionImpl(const char* szKelvoLocation, const char* szProjectLocation, IConfig* sessionConfig,
                          const char* extra)
{
    // Null arguments are refused before the logging steps, which stream both strings and read the
    // configuration.
    if (!szKelvoLocation)
        throw InvalidUseException("The szKelvoLocation argument cannot be null.");
    if (!szProjectLocation)
        throw InvalidUseException("The szProjectLocation argument cannot be null.");
    if (!sessionConfig)
        throw InvalidUseException("The sessionConfig argument cannot be null.");
    // Comes before the two log calls so that their lines reach the log just configured.
    setUpLoggingOnce(*sessionConfig);
    logVersion();
    logConfiguration(szKelvoLocation, szProjectLocation, *sessionConfig);
    std::string target;
    // The extra argument matters only for a running host; the local road does not receive it.
    ISession* opened = classifyLocation(szKelvoLocation, target) == LocationKind::LocalFolder
                           ? createInstance(sessionConfig, target.c_str())
                           : openInstance(sessionConfig, target.c_str(), extra);
    // Both roads return a tavi4cxx::Session, so the cast succeeds; it is needed to reach
    // openProject.
    auto* session = dynamic_cast<tavi4cxx::Session*>(opened);
    try {
        session->openProject(szProjectLocation);
    } catch (...) {
        // The session is already active but the caller will not receive it, so it is closed here.
        // A failure of that close is only logged, to keep it from replacing the error of
        // openProject.
        try {
            session->close();
        } catch (const std::exception& e) {
            KELVO_ERROR(logger, "exception during close of failed to open project:" << e.what());
        } catch (...) {
            KELVO_ERROR(logger, "unknown exception during close of failed to open project");
        }
        // The inner handlers have ended by now, so this rethrows the original exception from
        // openProject with its type intact.
        throw;
    }
    return session;
}

ISession* openSession(const char* location, const char* project, IConfig* config)
{
    // The null extra is passed on to connect when the location names a running host.
    return openSessionImpl(location, project, config, nullptr);
}

ISession* openSessionExt(const char* location, const char* project, IConfig* config, const char* extra)
{
    return openSessionImpl(location, project, config, extra);
}

} // namespace kelvo
