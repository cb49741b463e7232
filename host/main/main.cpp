// kelvosdk_kvhost: the bundled host process.
//   kelvosdk_kvhost --service [--logcfg FILE] [OPTION ...]
// Without --listen it serves the channel inherited from the process that
// started it and ends when that closes; with --listen it serves every
// connection made to the URL until it is terminated.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/propertyconfigurator.h>
#include <log4cxx/xml/domconfigurator.h>

#include "Common/SmartPtr.h"
#include "ProductVersion.h"
#include "VORI/VORI.h"
#include "kvhost/Host.h"
#include "kvhost/Service.h"

namespace {

// Printed to stderr after a usage error and to stdout ahead of HELP. A new option needs an entry
// here and in HELP as well as its branch in parse().
const char* const USAGE =
    "usage: kelvosdk_kvhost --service [--logcfg FILE] [--listen URL [--token-file FILE]]\n"
    "         [--runtime-config FILE] [--project-root DIR] [--trace FILE] [--max-block N] [--chunk N] "
    "[--fault JSON]...\n"
    "         [--server-version TEXT] [--no-server]\n"
    "       kelvosdk_kvhost --help | --version\n";

const char* const HELP =
    "The bundled host: serves sessions of the KELVO SDK on an in-memory model loaded from\n"
    "JSON project files. Started by the SDK, it serves the channel it inherits and ends\n"
    "when that closes; with --listen it serves every connection to URL until SIGTERM or\n"
    "SIGINT.\n"
    "\n"
    "  --service              required to serve\n"
    "  --logcfg FILE          log4cxx configuration of the host (.xml, else properties);\n"
    "                         default: warnings and errors to stderr\n"
    "  --listen URL           serve tcp://HOST:PORT (no HOST: 127.0.0.1; PORT 0 picks one)\n"
    "                         or unix:///PATH; prints 'listening on URL' when ready\n"
    "  --token-file FILE      with --listen: every connection must present the token on the\n"
    "                         file's first line; needed for an address other than loopback.\n"
    "                         The token crosses the network in the clear: across machines\n"
    "                         use a tunnel (ssh -L) to a loopback or Unix-socket host\n"
    "  --runtime-config FILE  the runtime's settings, a JSON object with any of the keys of\n"
    "                         the SDK's CommunicationConfig; for a listening host notably\n"
    "                         \"maxPendingConnections\" (connections before their handshake,\n"
    "                         default 64), \"connectTimeout\" (ms a peer has for its hello,\n"
    "                         default 30000), \"maxFrameSize\" (bytes, default 67108864) and\n"
    "                         \"frameTimeout\" (ms a begun frame has to arrive, default 30000)\n"
    "  --project-root DIR     relative project names resolve against DIR (default: the\n"
    "                         working directory)\n"
    "  --trace FILE           append one JSON line per call received and callback sent\n"
    "  --max-block N          largest iterator block answered (default: what is asked)\n"
    "  --chunk N              labels or elements per chunk (default: by the transmit size)\n"
    "  --fault JSON           arm a fault, for tests; may repeat\n"
    "  --server-version TEXT  answer getVersion of \"Server\" with TEXT, for tests\n"
    "  --no-server            register no \"Server\" object, for tests\n"
    "  --help                 this text\n"
    "  --version              the product version\n";

// Kept apart from other exceptions so that main can answer a bad command line with the usage text
// and status 2, where a failure while serving gives status 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the command line asks for.
struct CommandLine {
    kvhost::Options options;
    // main hands this text to readJson even when no file was given, so the default has to be a
    // valid, empty JSON object.
    std::string runtimeConfig = "{}"; // JSON
    // When this or version is set, parse() has returned early and the options are neither complete
    // nor checked; main has to test both flags before it uses them.
    bool help = false;
    bool version = false;
};

bool isLoopback(const sockaddr* address)
{
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& in = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&in))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&in) && in.s6_addr[12] == 127;
    }
    // An address of another family counts as reachable from outside, which makes parse() ask for a
    // token.
    return false;
}

// Whether a listening URL can be reached from this machine only: a Unix
// socket, or a TCP address all of whose resolutions are loopback. A URL the
// runtime will refuse anyway, or a name that does not resolve, is left to the
// runtime's own error.
bool reachableOnlyLocally(const std::string& url)
{
    const std::string tcp = "tcp://";
    if (url.compare(0, tcp.size(), tcp) != 0)
        return true;
    const std::string rest = url.substr(tcp.size());
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:5000"
    // splits into "[::1]" and the port. The brackets are then removed because getaddrinfo expects
    // the bare "::1".
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos)
        return true;
    std::string host = rest.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty())
        return true; // the runtime's default, 127.0.0.1
    addrinfo hints{};
    // Asks for IPv4 and IPv6 alike, so that a name with a loopback address in one family and an
    // outside address in the other is seen in full.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return true;
    // A single address that is not loopback makes the answer false, whatever the others are.
    bool local = true;
    for (const addrinfo* a = found; a; a = a->ai_next)
        local = local && isLoopback(a->ai_addr);
    ::freeaddrinfo(found);
    return local;
}

bool isDirectory(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder passes as a folder.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isReadableFile(const std::string& path)
{
    struct stat st {};
    // Anything but a folder will do, so a named pipe is accepted too.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// Converts an option's value to an int from 1 to 0x7fffffff and throws UsageError for everything
// else, naming the option in the message.
int positive(const std::string& option, const std::string& text)
{
    std::size_t used = 0;
    long v = 0;
    try {
        v = std::stol(text, &used);
    } catch (const std::exception&) {
        // When stol throws, v is still 0, so the range test below refuses the value, even an empty
        // text whose size equals used.
        used = 0;
    }
    // stol stops at the first character it cannot use: "12x" yields 12 with used at 2 of 3
    // characters, and comparing with the size catches the rest. The upper bound keeps the cast to
    // int from changing the value.
    if (used != text.size() || v < 1 || v > 0x7fffffff)
        throw UsageError(option + " needs a whole number of 1 or more, not '" + text + "'");
    return static_cast<int>(v);
}

// The token is the file's first line; it never appears on the command line or in a log.
std::string readToken(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw UsageError("cannot read the token file '" + path + "'");
    std::string token;
    std::getline(in, token);
    // getline removes only the newline, so a file with CRLF line ends would leave '\r' in the
    // token. Blanks at the end go as well, while those at the start stay part of the token.
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t'))
        token.pop_back();
    // Only the first line counts: a file that starts with a blank line is refused even if a later
    // line has text.
    if (token.empty())
        throw UsageError("the token file '" + path + "' holds no token");
    return token;
}

// The runtime's JSON settings from a file, checked here so that a bad one is
// a usage error.
std::string readRuntimeConfig(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw UsageError("cannot read the runtime configuration '" + path + "'");
    std::ostringstream text;
    text << in.rdbuf();
    // A throwaway object that only tests the text. The text itself is returned, and main reads it
    // again into the configuration the core is created with.
    const Common::SmartPtr<VORI::IConfig> check(VORI::ICore::standardConfig());
    try {
        std::istringstream json(text.str());
        check->readJson(json);
    } catch (const VORI::Exception& e) {
        throw UsageError("bad --runtime-config '" + path + "': " + e.what());
    }
    return text.str();
}

// Reads the arguments in one pass, then makes the checks that need the whole line, so --token-file
// may come before or after --listen. A repeated option keeps its last value, except --fault, which
// collects. Every complaint leaves as a UsageError.
CommandLine parse(int argc, char** argv)
{
    CommandLine line;
    kvhost::Options& o = line.options;
    bool service = false;
    std::string tokenFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures i by reference: taking the value moves the loop past it. The next argument is
        // taken as it is, even if it starts with dashes, so call this once per option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError(a + " needs a value");
            return argv[++i];
        };
        // Returns at once, so --help needs no --service and skips the checks after the loop.
        // Arguments before it have already been handled: "--chunk 0 --help" is still a usage
        // error.
        if (a == "--help" || a == "-h") {
            line.help = true;
            return line;
        }
        if (a == "--version") {
            line.version = true;
            return line;
        }
        if (a == "--service")
            service = true;
        else if (a == "--logcfg")
            o.logConfig = value();
        else if (a == "--listen")
            o.listenUrl = value();
        else if (a == "--token-file")
            tokenFile = value();
        else if (a == "--runtime-config")
            line.runtimeConfig = readRuntimeConfig(value());
        else if (a == "--project-root")
            o.settings.projectRoot = value();
        else if (a == "--trace")
            o.tracePath = value();
        else if (a == "--max-block")
            o.settings.maxBlock = positive(a, value());
        else if (a == "--chunk")
            o.settings.chunk = positive(a, value());
        else if (a == "--server-version")
            o.serverVersion = value();
        else if (a == "--no-server")
            o.noServer = true;
        else if (a == "--fault") {
            std::string error;
            auto f = kelvo3::parseFaultText(value(), error);
            if (!f)
                throw UsageError("bad --fault: " + error);
            o.faults.push_back(*f);
        } else {
            throw UsageError("unknown option '" + a + "'");
        }
    }
    if (!service)
        throw UsageError("--service is missing");
    // Tested before any logging is set up, so that a wrong path ends with the usage text.
    if (!o.logConfig.empty() && !isReadableFile(o.logConfig))
        throw UsageError("cannot read the log configuration '" + o.logConfig + "'");
    if (!o.settings.projectRoot.empty() && !isDirectory(o.settings.projectRoot))
        throw UsageError("the project root '" + o.settings.projectRoot + "' is not a folder");
    if (!tokenFile.empty()) {
        if (o.listenUrl.empty())
            throw UsageError("--token-file needs --listen");
        // Read only after --listen is known to be present; without it the file is never opened.
        o.token = readToken(tokenFile);
    } else if (!o.listenUrl.empty() && !reachableOnlyLocally(o.listenUrl)) {
        // Anyone who can reach the port could drive the model.
        throw UsageError("--listen " + o.listenUrl +
                         " is reachable from other machines: give --token-file (the token crosses the "
                         "network in the clear; across machines prefer a tunnel to a loopback or Unix-socket "
                         "host)");
    }
    return line;
}

void setUpLogging(const std::string& config)
{
    // Three cases: a default set up in code, a name ending in ".xml", and properties for any other
    // name. The length test before the suffix comparison also keeps size() - 4 from wrapping
    // around on short names.
    if (config.empty()) {
        // Warnings and errors of the runtime and the host go to stderr; stdout is for the "listening on"
        // line.
        auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("kelvosdk_kvhost [%p] {%c} %m%n"));
        // The target has to be named, because a ConsoleAppender writes to stdout by default.
        auto appender = std::make_shared<log4cxx::ConsoleAppender>(layout, LOG4CXX_STR("System.err"));
        log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
        root->addAppender(appender);
        root->setLevel(log4cxx::Level::getWarn());
    } else if (config.size() > 4 && config.compare(config.size() - 4, 4, ".xml") == 0) {
        log4cxx::xml::DOMConfigurator::configure(config);
    } else {
        log4cxx::PropertyConfigurator::configure(config);
    }
}

} // namespace

// Ends with 0 after normal service, --help or --version, with 2 for a usage error or when there is
// no channel to serve, and with 1 when an exception ends the setup or the serving.
int main(int argc, char** argv)
{
    CommandLine line;
    try {
        line = parse(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kelvosdk_kvhost: %s\n%s", e.what(), USAGE);
        return 2;
    }
    if (line.help) {
        std::printf("%s\n%s", USAGE, HELP);
        return 0;
    }
    if (line.version) {
        ProductVersion::Description description;
        std::printf("kelvosdk_kvhost%s\n", description.text(ProductVersion::current()));
        return 0;
    }
    const kvhost::Options& options = line.options;
    const bool listening = !options.listenUrl.empty();
    // Threads inherit the signal mask of their creator. Blocking these two signals first keeps
    // them pending for sigwait below, instead of ending the process on some other thread before
    // the orderly shutdown.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    if (listening)
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); // before any thread exists
    ::signal(SIGPIPE, SIG_IGN);

    int rc = 0;
    try {
        // Comes before the host and the core are built, so that whatever they log already has a
        // destination.
        setUpLogging(options.logConfig);
        // Declared before the service and the core, because locals are destroyed in reverse order:
        // the core pointer goes first, then the service, and last the host that the service was
        // built on.
        kvhost::Host host(options);
        kvhost::Service service(host);
        const Common::SmartPtr<VORI::IConfig> config(VORI::ICore::standardConfig());
        std::istringstream runtimeConfig(line.runtimeConfig);
        config->readJson(runtimeConfig);
        const Common::SmartPtr<VORI::ICore> core(VORI::ICore::createInstance(nullptr, config.get()));
        // Holds references to two locals, so it must not run once they are gone; the shutdown
        // below clears it first. After a hang, closed connections are no longer passed to the
        // service.
        core->setConnectionClosedHandler([&service, &host](VORI::IConnection* c) {
            if (!host.hung())
                service.connectionClosed(c);
        });
        // Registered before listening or serving starts, so that the first peer can already find
        // the name.
        if (!options.noServer)
            core->registerName(TAVI::ServerTables::NAME, service.server());
        if (listening) {
            const Common::SmartPtr<VORI::IListener> listener(
                core->listen(options.listenUrl.c_str(), options.token));
            // The listener is asked for its URL because with PORT 0 the option does not tell which
            // port was picked.
            std::printf("listening on %s\n", listener->getUrl().c_str());
            // stdout is fully buffered when it is a pipe; without the flush, a process waiting for
            // this line would not see it.
            std::fflush(stdout);
            int sig = 0;
            // Main sleeps here while other threads serve. Which of the two signals arrived makes
            // no difference: both lead to the same shutdown and status 0.
            sigwait(&stopSignals, &sig);
            listener->close();
        } else {
            const Common::SmartPtr<VORI::IConnection> channel(core->serveInheritedChannel());
            if (!channel) {
                std::fprintf(stderr,
                             "kelvosdk_kvhost: no inherited channel (use --listen URL to serve a socket)\n");
                // Sets the status instead of returning, so that the shutdown below still runs.
                rc = 2;
            } else {
                channel->waitClosed();
            }
        }
        // Threads blocked by a hang never return: leave without waiting for them.
        if (host.hung())
            kvhost::Host::exitNow(rc);
        // The order matters: with the handler emptied, connections closed from here on no longer
        // call into the service. Stopping the host then releases threads waiting in
        // holdUntilStopped, before the service closes what it has and the core shuts down.
        core->setConnectionClosedHandler({});
        host.stop();
        service.closeAll();
        core->shutdown(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvosdk_kvhost: %s\n", e.what());
        return 1;
    }
    return rc;
}
