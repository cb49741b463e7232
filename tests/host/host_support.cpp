/*
 * Holds what the host tests need compiled once: the pointer to the suite's shared host, the log
 * set-up of the test process, and runHost. runHost spawns the executable with its stderr on a
 * pipe, reads that to the end and then collects the exit status.
 */
#include "host_support.h"

#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

namespace hosttest {

ChildHost* HostSuite::host_ = nullptr;

namespace {
// The runtime's warnings of the test side go to stderr.
const bool loggingSetUp = [] {
    auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("test [%p] {%c} %m%n"));
    log4cxx::Logger::getRootLogger()->addAppender(
        std::make_shared<log4cxx::ConsoleAppender>(layout, LOG4CXX_STR("System.err")));
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getWarn());
    return true;
}();
} // namespace

RunResult runHost(const std::vector<std::string>& args, bool withEngine)
{
    int err[2];
    if (::pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> all = {hostExe()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    if (withEngine)
        env.push_back("LD_LIBRARY_PATH=" + engineLib());
    // The inherited LD_LIBRARY_PATH is dropped in either case, so withEngine = false really leaves
    // the host without one.
    for (char** e = ::environ; *e; ++e)
        if (std::string(*e).rfind("LD_LIBRARY_PATH=", 0) != 0)
            env.push_back(*e);
    std::vector<char*> envp;
    // Pointers are taken only once env is complete, since a later push_back could move the
    // strings.
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    if (rc != 0)
        throw std::runtime_error("cannot start the host");
    RunResult r;
    char buf[4096];
    // Reads until the child's end of the pipe closes. Waiting for the process first could block
    // both sides once the pipe is full.
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
        r.err.append(buf, static_cast<size_t>(n));
    ::close(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Death by a signal is reported the shell's way: signal 9 gives 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

} // namespace hosttest
