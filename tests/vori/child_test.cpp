// Starting, stopping and reaping child processes, and their environment.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "PeerFixture.h"

using namespace vtest;
using VORI::IArgumentReader;
using VORI::IArgumentWriter;
using Clock = std::chrono::steady_clock;

// POSIX leaves the declaration of environ to the program; it is passed on to posix_spawn below.
extern char** environ;

namespace {

// Polls every 10 ms, so that a child that never ends cannot block the test. Status is filled in
// only when this returns true; a pid that is not a child of this process uses up the whole time
// and gives false.
bool reapedWithin(int pid, int ms, int& status)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The flag tells a variable that is unset from one that is set but empty.
std::pair<bool, std::string> peerEnv(VORI::IRemoteObject* peer, const std::string& name)
{
    bool set = false;
    std::string value;
    call(
        peer, peer::GetEnv, "getenv", [&](IArgumentWriter* w) { writeString(w, 0, name); },
        [&](IArgumentReader* r) {
            const int32_t i0 = 0;
            r->readBool(&i0, &set);
            value = readString(r, 1);
        });
    return {set, value};
}

} // namespace

TEST(Child, StopReapsOnceAndIsIdempotent)
{
    PeerProcess p;
    const int pid = p.child->getPid();
    EXPECT_EQ(p.child->getExitStatus(), -1);
    const auto t0 = Clock::now();
    p.child->stop();
    // Closing the channel is enough: no grace period is spent.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
    // This is a raw wait status, to be taken apart with the W macros; -1 means that the child has
    // not ended yet.
    const int st = p.child->getExitStatus();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    // Cleared so that the ECHILD seen below must come from this waitpid.
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1); // already reaped: no zombie
    EXPECT_EQ(errno, ECHILD);
    p.child->stop();
    EXPECT_EQ(p.child->getExitStatus(), st);
}

TEST(Child, StopTerminatesAChildThatOutlivesItsChannel)
{
    PeerProcess p(nullptr, {"--linger"});
    const auto t0 = Clock::now();
    p.child->stop();
    // The lingering child ignores the closed channel, so stop() has to sit out its grace period of
    // about two seconds before it sends SIGTERM. The 1900 ms leave some room for timer slack.
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(1900));
    const int st = p.child->getExitStatus();
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGTERM);
}

TEST(Child, ReleasingTheLastReferenceStopsTheChild)
{
    int pid = 0;
    {
        PeerProcess p;
        pid = p.child->getPid();
        // Dropping the reference must stop and reap the child before reset() returns, since the
        // waitpid right after it does not wait.
        p.child.reset();
        errno = 0;
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST(Child, ChildEndsWhenItsParentDies)
{
    // Orphans come back to this process, so the grandchild can be reaped here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The intermediate process gets the pipe as its standard output, where it prints the pid of
    // the child it starts.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char arg0[] = VORI_TEST_PEER;
    char arg1[] = "--spawn-child";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t parent = 0;
    ASSERT_EQ(::posix_spawn(&parent, arg0, &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string line;
    char c = 0;
    // Reads up to the newline and not to the end of the stream, which would not come while the
    // process keeps running with its end of the pipe open.
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    const int grandchild = std::atoi(line.c_str());
    // An empty or unreadable line gives 0, and kill with pid 0 would address this process's own
    // group, so the test must stop here.
    ASSERT_GT(grandchild, 0) << "no pid from the intermediate process";
    // Signal 0 delivers nothing; it only checks that the process exists.
    ASSERT_EQ(::kill(grandchild, 0), 0);

    ::kill(parent, SIGKILL);
    int st = 0;
    // Once the parent is dead the grandchild is handed to this process, which is what makes the
    // waitpid in reapedWithin possible.
    ASSERT_EQ(::waitpid(parent, &st, 0), parent);
    EXPECT_TRUE(reapedWithin(grandchild, 5000, st)) << "the child outlived its parent";
    // It must have ended by itself on losing its channel, not through a signal.
    EXPECT_TRUE(WIFEXITED(st));
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(Child, StartFailuresAreRuntimeExceptions)
{
    struct Case {
        const char* path;
        const char* text;
    };
    // The first path cannot be started at all. The second starts but exits without speaking the
    // protocol, so the failure shows up only when the handshake is awaited.
    for (const Case c :
         {Case{"/nonexistent/vori_peer", "cannot start child process '/nonexistent/vori_peer'"},
          Case{"/bin/true", "closed its channel before the handshake"}}) {
        SCOPED_TRACE(c.path);
        Common::SmartPtr<VORI::IConfig> config(VORI::ICore::standardConfig());
        Common::SmartPtr<VORI::ICore> core(VORI::ICore::createInstance(nullptr, config.get()));
        Common::SmartPtr<VORI::IChildProcessFactory> f(core->getChildProcessFactory());
        Common::SmartPtr<StartInfo> info(new StartInfo({c.path}));
        try {
            Common::SmartPtr<VORI::IChildProcess> child(f->createChildProcess(info.get()));
            ADD_FAILURE() << "started";
        } catch (const VORI::RuntimeException& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
        core->shutdown(0);
    }
}

TEST(Child, EnvironmentModesAndPathLists)
{
    ::setenv("VORI_T_PATH", "/inherited::/x:", 1);
    ::setenv("VORI_T_REPLACE", "old", 1);
    ::setenv("VORI_T_PLAIN", "fix", 1);
    ::setenv("VORI_T_KEPT", "kept", 1);
    ::unsetenv("VORI_T_NEWPATH");
    using E = StartInfo::Env;
    // Prepending to a path list joins with a single colon and drops empty entries: "/a::/b:"
    // before "/inherited::/x:" gives "/a:/b:/inherited:/x". A plain value is joined as it is,
    // "pre" and "fix" giving "prefix".
    const std::vector<E> env = {
        {"VORI_T_PATH", "/a::/b:", VORI::IProcessStartInfo::Prepend},
        {"VORI_T_REPLACE", "new", VORI::IProcessStartInfo::Replace},
        {"VORI_T_PLAIN", "pre", VORI::IProcessStartInfo::Prepend},
        {"VORI_T_NEWPATH", "::/only:", VORI::IProcessStartInfo::Prepend},
        {"LD_LIBRARY_PATH", "/opt/k/Lib:/opt/k/Solvers:", VORI::IProcessStartInfo::Prepend},
    };
    struct Expect {
        const char* name;
        bool set;
        std::string value;
    };
    const std::string ld = std::getenv("LD_LIBRARY_PATH") ? std::getenv("LD_LIBRARY_PATH") : "";
    {
        PeerProcess p(nullptr, {}, env, true);
        for (const Expect& e :
             {Expect{"VORI_T_PATH", true, "/a:/b:/inherited:/x"}, Expect{"VORI_T_REPLACE", true, "new"},
              Expect{"VORI_T_PLAIN", true, "prefix"}, Expect{"VORI_T_NEWPATH", true, "/only"},
              Expect{"VORI_T_KEPT", true, "kept"}}) {
            EXPECT_EQ(peerEnv(p.peer.get(), e.name), std::make_pair(e.set, e.value)) << e.name;
        }
        const auto libPath = peerEnv(p.peer.get(), "LD_LIBRARY_PATH");
        // With position 0, rfind tests for a prefix; whatever this process had in the variable may
        // follow.
        EXPECT_EQ(libPath.second.rfind("/opt/k/Lib:/opt/k/Solvers", 0), 0u) << libPath.second;
        // The dynamic loader takes an empty entry as the current directory, so neither a double
        // nor a trailing colon may remain.
        EXPECT_EQ(libPath.second.find("::"), std::string::npos) << libPath.second;
        EXPECT_NE(libPath.second.back(), ':') << libPath.second;
        // The channel variable is taken out of the child's environment once used.
        EXPECT_FALSE(peerEnv(p.peer.get(), "VORI_CHANNEL_FD").first);
    }
    {
        // Without inheritance the child sees the listed variables, but not VORI_T_KEPT, although
        // it is still set in this process.
        PeerProcess p(nullptr, {}, {{"VORI_T_REPLACE", "only", VORI::IProcessStartInfo::Replace}}, false);
        EXPECT_EQ(peerEnv(p.peer.get(), "VORI_T_REPLACE"), std::make_pair(true, std::string("only")));
        EXPECT_FALSE(peerEnv(p.peer.get(), "VORI_T_KEPT").first);
    }
}
