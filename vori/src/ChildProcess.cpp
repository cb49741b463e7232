/*
 * Starts child processes that talk to this one over a socket pair, and ends them again. The
 * factory composes arguments and environment, spawns with one socket end inherited and its number
 * in an environment variable, and completes the handshake before the core adopts the connection.
 * Once wrapped in a ChildProcessImpl, the process is ended through stop, which closes the channel,
 * escalates to SIGTERM and SIGKILL if needed and records the exit status.
 */
#include <cerrno>
#include <csignal>
#include <cstring>
#include <log4cxx/logger.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Runtime.h"

extern char** environ;

namespace VORI {

namespace {

log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("VORI.ChildProcess");

// Granted twice, after the channel closes and after SIGTERM, so a stubborn child gets SIGKILL
// after about 4 seconds.
constexpr int kGraceMillis = 2000;
const char* const kChannelVar = "VORI_CHANNEL_FD";

// Looks only at the end of the name: PATH and LD_LIBRARY_PATH match, "Path" does not.
bool isPathList(const std::string& name)
{
    return name.size() >= 4 && name.compare(name.size() - 4, 4, "PATH") == 0;
}

// Drops empty entries: an empty entry of a search path means the working directory.
std::string cleanPathList(const std::string& value)
{
    // Colons are written only between kept entries: ":/a::/b:" becomes "/a:/b", and ":" becomes an
    // empty string.
    std::string out;
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(':', start);
        if (end == std::string::npos)
            end = value.size();
        if (end > start) {
            if (!out.empty())
                out += ':';
            out.append(value, start, end - start);
        }
        start = end + 1;
    }
    return out;
}

// The child's environment as name/value pairs, in a stable order.
std::vector<std::pair<std::string, std::string>> composeEnvironment(IProcessStartInfo* info, int channelFd)
{
    std::vector<std::pair<std::string, std::string>> env;
    auto find = [&env](const std::string& name) {
        for (auto it = env.begin(); it != env.end(); ++it)
            if (it->first == name)
                return it;
        return env.end();
    };
    if (info->inheritEnvironment()) {
        for (char** e = environ; e && *e; ++e) {
            // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
            const char* eq = std::strchr(*e, '=');
            if (!eq)
                continue;
            env.emplace_back(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
        }
    }
    const size_t n = info->getNumberOfEnvVars();
    for (size_t i = 0; i < n; ++i) {
        const char* k = info->getEnvVarsKey(i);
        if (!k || !*k || std::strchr(k, '='))
            throw RuntimeException("invalid environment variable name for the child process");
        const char* v = info->getEnvVarsVal(i);
        const std::string key = k;
        std::string value = v ? v : "";
        auto it = find(key);
        // Prepending "/a" to "/b" gives "/a:/b" for a path list; other variables are joined
        // without a separator. The old value may also come from an earlier entry of info, so the
        // later of two prepends ends up in front.
        if (info->getEnvVarsMode(i) == IProcessStartInfo::Prepend && it != env.end() && !it->second.empty())
            value = isPathList(key) ? value + ":" + it->second : value + it->second;
        if (it != env.end())
            it->second = value;
        else
            env.emplace_back(key, value);
    }
    for (auto it = env.begin(); it != env.end();) {
        // Drops any channel variable inherited or passed by the caller, so the child finds only
        // the number appended below.
        if (it->first == kChannelVar) {
            it = env.erase(it);
            continue;
        }
        if (isPathList(it->first)) {
            it->second = cleanPathList(it->second);
            // A path list left with no entries is removed, because an empty value could itself be
            // read as an empty entry.
            if (it->second.empty()) {
                it = env.erase(it);
                continue;
            }
        }
        ++it;
    }
    env.emplace_back(kChannelVar, std::to_string(channelFd));
    return env;
}

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&fa_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&fa_); }
    posix_spawn_file_actions_t* get() { return &fa_; }

private:
    posix_spawn_file_actions_t fa_;
};

// The signal mask and ignored signals survive exec. Resetting them keeps a parent that blocks or
// ignores SIGTERM from passing that on to the child, where stop relies on it.
class SpawnAttr {
public:
    SpawnAttr()
    {
        posix_spawnattr_init(&a_);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigmask(&a_, &none);
        posix_spawnattr_setsigdefault(&a_, &defaults);
        posix_spawnattr_setflags(&a_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttr() { posix_spawnattr_destroy(&a_); }
    posix_spawnattr_t* get() { return &a_; }

private:
    posix_spawnattr_t a_;
};

// Waits up to ms for the child to end; true once reaped.
bool reapWithin(int pid, int ms, int& status)
{
    const auto until = Common::Time::now() + Common::TimeDelta::fromMilliseconds(ms);
    for (;;) {
        const int r = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so it counts as ended and status
        // keeps the value the caller gave it.
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        // Tested after waitpid, so the child is checked at least once even when ms is 0.
        if (Common::Time::now() >= until)
            return false;
        ::usleep(5000);
    }
}

} // namespace

ChildProcessFactoryImpl::ChildProcessFactoryImpl(CoreImpl* core) : core_(core) {}

IChildProcess* ChildProcessFactoryImpl::createChildProcess(IProcessStartInfo* info)
{
    if (!info)
        throw RuntimeException("createChildProcess: no start description");
    core_->checkOpen();
    const size_t argc = info->getNumberOfArguments();
    if (argc == 0 || !info->getArgument(0) || !*info->getArgument(0))
        throw RuntimeException("createChildProcess: the start description names no executable");
    std::vector<std::string> args;
    for (size_t i = 0; i < argc; ++i) {
        const char* a = info->getArgument(i);
        args.emplace_back(a ? a : "");
    }
    const std::string& path = args[0];

    int sv[2];
    // Both ends close on exec; only the duplicate made for the child stays open there. A parent
    // end leaking into a child would keep the channel from closing.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
        throw RuntimeException(std::string("cannot create the channel for the child process: ") +
                               std::strerror(errno));
    const int parentEnd = sv[0];
    const int childEnd = sv[1];
    // dup2 onto the same number would keep FD_CLOEXEC set.
    const int target = childEnd == 3 ? 4 : 3;

    std::vector<std::pair<std::string, std::string>> env;
    // Nothing owns the two descriptors yet, so each failure up to the spawn has to close them by
    // hand.
    try {
        env = composeEnvironment(info, target);
    } catch (...) {
        ::close(parentEnd);
        ::close(childEnd);
        throw;
    }
    std::vector<std::string> envText;
    envText.reserve(env.size());
    for (auto& e : env)
        envText.push_back(e.first + "=" + e.second);
    // These arrays point into args and envText, which must not change until posix_spawn has
    // returned.
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envText)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    SpawnActions actions;
    SpawnAttr attr;
    // Takes effect in the child only, so replacing whatever holds the target number there leaves
    // this process untouched.
    posix_spawn_file_actions_adddup2(actions.get(), childEnd, target);
    pid_t pid = -1;
    // The parent's copy of childEnd is closed right after this; if it stayed open, the child's
    // death would not show as end of stream.
    const int rc = ::posix_spawn(&pid, path.c_str(), actions.get(), attr.get(), argv.data(), envp.data());
    ::close(childEnd);
    // posix_spawn returns the error number, so the message uses rc and not errno.
    if (rc != 0) {
        ::close(parentEnd);
        throw RuntimeException("cannot start child process '" + path + "': " + std::strerror(rc));
    }
    LOG4CXX_INFO(logger, "started child process '" << path << "' (pid " << pid << ")");

    Common::SmartPtr<ConnectionImpl> conn(new ConnectionImpl(
        core_.get(), parentEnd, "child pid " + std::to_string(pid), ConnectionImpl::Role::Client, ""));
    // Owns the process from here: a failure below stops and reaps it.
    std::unique_ptr<ChildProcessImpl> child(new ChildProcessImpl(conn.get(), pid, path));
    const int32_t timeoutMs = core_->config()->getConnectTimeout();
    try {
        // A configured time-out of 0 or less becomes 1 ms.
        conn->clientHandshake("", timeoutMs > 0 ? timeoutMs : 1);
    } catch (const TimeOutException&) {
        child->stop();
        throw RuntimeException("child process '" + path + "' (pid " + std::to_string(pid) +
                               ") did not answer the handshake within " + std::to_string(timeoutMs) + " ms");
    } catch (const Exception& e) {
        // Stopping first reaps the child, so the message can include its exit status. The time-out
        // handler stands before this one because TimeOutException is also an Exception.
        child->stop();
        throw RuntimeException("child process '" + path + "' (pid " + std::to_string(pid) +
                               ") closed its channel before the handshake (exit status " +
                               std::to_string(child->getExitStatus()) + "): " + e.what());
    }
    // Reached only after a successful handshake, so the core never adopts a connection whose start
    // failed.
    core_->adopt(conn.get());
    // Handed over with count 0, like every new runtime object.
    return child.release();
}

ChildProcessImpl::ChildProcessImpl(ConnectionImpl* c, int pid, std::string path)
    : conn_(c),
      register_(new RegisterImpl(c)),
      pid_(pid),
      path_(std::move(path))
{}

// Returns quickly if the child was already reaped; otherwise it can block for both grace periods.
ChildProcessImpl::~ChildProcessImpl()
{
    stop();
}

int ChildProcessImpl::getExitStatus() const
{
    Common::LockGuard g(m_);
    // This is the raw wait status: on Linux, exit code 1 reads as 256.
    return reaped_ ? status_ : -1;
}

void ChildProcessImpl::stop()
{
    // Held until the child is reaped, so a second stop or a getExitStatus call blocks meanwhile.
    Common::LockGuard g(m_);
    // Once reaped, the pid may be reused, so no signal may be sent to it again.
    if (reaped_)
        return;
    // Closing the channel asks the child to end.
    conn_->closeWith("child process stopped", ConnectionImpl::Level::Debug, true);
    int status = 0;
    if (!reapWithin(pid_, kGraceMillis, status)) {
        LOG4CXX_WARN(logger, "child process " << pid_ << " did not end within " << kGraceMillis
                                              << " ms; sending SIGTERM");
        ::kill(pid_, SIGTERM);
        if (!reapWithin(pid_, kGraceMillis, status)) {
            LOG4CXX_WARN(logger, "child process " << pid_ << " ignored SIGTERM; sending SIGKILL");
            ::kill(pid_, SIGKILL);
            // SIGKILL cannot be caught, so this waits without a limit and repeats only when a
            // signal interrupts it.
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        }
    }
    status_ = status;
    reaped_ = true;
    LOG4CXX_INFO(logger, "child process " << pid_ << " ended with status " << status);
}

} // namespace VORI
