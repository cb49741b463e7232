/*
 * Carries a test from a started process to recorded callbacks. ChildHost or ListeningHost plus
 * serverAt yields an IServer stub, and Session opens a project on it and wraps the usual calls.
 * The callback classes turn what the host sends into Event records in an Inbox, where the test
 * waits for them with a time limit. Objects have to go in reverse order: a Session is declared
 * after its host, so that its destructor can still close the remote session while the host runs.
 */
#pragma once
// Shared helpers of the host tests: start kelvosdk_kvhost (as a child through
// the runtime, or listening), talk to it through the generated stubs, and
// record the callbacks it sends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Common/SmartPtr.h"
#include "TAVI/Records.h"
#include "TAVI/Skeletons.h"
#include "TAVI/Stubs.h"
#include "TempDir.h"
#include "VORI/VORI.h"

namespace hosttest {

constexpr int32_t AMSTERDAM = 1, BERLIN = 2, PARIS = 3, ROME = 4;
constexpr int32_t INTEGER_OFFSET = 0x3FFFFFFE;
// Shifts k by INTEGER_OFFSET: year(1) is 1073741823, or 0x3FFFFFFF. The sum fits an int32_t up to
// k = 1073741825.
inline int32_t year(int k)
{
    return k + INTEGER_OFFSET;
}

// The path comes from a macro the build has to define; there is no fallback.
inline std::string projects()
{
    return KVHOST_TEST_PROJECTS;
}
inline std::string hostExe()
{
    return std::string(KVHOST_SDK_HOME) + "/cpp/bin/kelvosdk_kvhost";
}
inline std::string engineLib()
{
    return std::string(KVHOST_ENGINE_HOME) + "/Lib";
}

// Puts a status on one line for failure messages. Flags 1 with one message of code 5 reads "flags
// 1 [5] Step failed on purpose."
inline std::string describe(const TAVI::Status& s)
{
    std::ostringstream o;
    o << "flags " << s.flags;
    for (auto& m : s.messages)
        o << " [" << m.code << "] " << m.message;
    return o.str();
}
// Not the exact opposite of EXPECT_STATUS_OK: an error must bring a message as well, so a status
// with flags set but no message counts neither as failed nor as OK.
inline bool failed(const TAVI::Status& s)
{
    return s.flags != 0 && !s.messages.empty();
}

// Evaluates expr once into a copy. The copy is called st_ so that it does not hide a variable st
// passed in as expr, and the do/while makes the macro a single statement, also after an if without
// braces.
#define EXPECT_STATUS_OK(expr)                                                                               \
    do {                                                                                                     \
        const TAVI::Status st_ = (expr);                                                                     \
        EXPECT_EQ(st_.flags, 0) << describe(st_);                                                            \
        EXPECT_TRUE(st_.messages.empty()) << describe(st_);                                                  \
    } while (0)

// Lines come back without their line ends. A file that cannot be opened gives an empty vector and
// no error, so callers that expect content must check for that.
inline std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// ---------------- callbacks ----------------

// One callback received, whatever its interface.
struct Event {
    // Equals the name of the callback method. Each callback fills just the fields it has values
    // for, and the rest stay 0 or empty.
    std::string method;
    int32_t requestNr = 0;
    int32_t seqNr = 0;
    int32_t offset = 0;
    int32_t total = 0;
    int32_t result = 0;
    std::vector<int32_t> ints; // elements, numbers, tuples
    std::vector<int32_t> intValues;
    std::vector<double> doubles;
    std::vector<std::string> strings;
    TAVI::Status status;

    Event() = default;
    // Not explicit, so the callbacks can push a braced list such as {"flushComplete", requestNr,
    // status}.
    Event(std::string m, int32_t r = 0, TAVI::Status st = {})
        : method(std::move(m)),
          requestNr(r),
          status(std::move(st))
    {}
};

// The callbacks of one object, in arrival order.
class Inbox {
public:
    // Locked because the callback may arrive on another thread than the test that waits. The event
    // is stored before the notification, so a woken waiter finds it.
    void push(Event e)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
        cv_.notify_all();
    }
    // Waits until at least n events are in; returns a copy of them all.
    std::vector<Event> wait(std::size_t n, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The lock is released while waiting, which lets push in. The condition is tested first,
        // so events that came before the call count too. When the time runs out the result simply
        // holds fewer than n events, and callers check the size.
        cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return events_.size() >= n; });
        return events_;
    }
    std::vector<Event> take(std::size_t n, int ms = 5000)
    {
        std::vector<Event> got = wait(n, ms);
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
        return got;
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

class SessionCallback : public TAVI::SessionCallbackSkeleton {
public:
    Inbox inbox;
    void onStatusMessage(const TAVI::Status& status) override { inbox.push({"onStatusMessage", 0, status}); }
    void serverShutdown() override { inbox.push(Event("serverShutdown")); }
};

class DataCallBack : public TAVI::DataCallBackSkeleton {
public:
    Inbox inbox;
    void flushComplete(const int32_t& requestNr, const TAVI::Status& status) override
    {
        inbox.push({"flushComplete", requestNr, status});
    }
    // Has offset and elements besides the status, so the event is built in steps; the elements go
    // to ints.
    void onData(const int32_t& requestNr, const int32_t& offset, const std::vector<int32_t>& elements,
                const TAVI::Status& status) override
    {
        Event e("onData", requestNr, status);
        e.offset = offset;
        e.ints = elements;
        inbox.push(std::move(e));
    }
};

class IteratorCallBack : public TAVI::IteratorCallBackSkeleton {
public:
    Inbox inbox;
    // Builds the part that the typed callbacks below have in common, with the tuples in ints. The
    // caller then adds the values in the field of their type.
    static Event block(const char* m, int32_t r, int32_t s, const std::vector<int32_t>& t,
                       const TAVI::Status& st)
    {
        Event e(m, r, st);
        e.seqNr = s;
        e.ints = t;
        return e;
    }
    void onDoubleData(const int32_t& r, const int32_t& s, const std::vector<int32_t>& t,
                      const std::vector<double>& v, const TAVI::Status& st) override
    {
        Event e = block("onDoubleData", r, s, t, st);
        e.doubles = v;
        inbox.push(std::move(e));
    }
    void onIntData(const int32_t& r, const int32_t& s, const std::vector<int32_t>& t,
                   const std::vector<int32_t>& v, const TAVI::Status& st) override
    {
        Event e = block("onIntData", r, s, t, st);
        e.intValues = v;
        inbox.push(std::move(e));
    }
    // The values are dropped, as Event has no field for them; a test sees the tuples and the
    // status only.
    void onBoolData(const int32_t& r, const int32_t& s, const std::vector<int32_t>& t,
                    const std::vector<bool>&, const TAVI::Status& st) override
    {
        inbox.push(block("onBoolData", r, s, t, st));
    }
    void onStringData(const int32_t& r, const int32_t& s, const std::vector<int32_t>& t,
                      const std::vector<std::string>& v, const TAVI::Status& st) override
    {
        Event e = block("onStringData", r, s, t, st);
        e.strings = v;
        inbox.push(std::move(e));
    }
};

class ElementSpaceCallBack : public TAVI::ElementSpaceCallBackSkeleton {
public:
    Inbox inbox;
    void onElementNames(const int32_t& r, const int32_t& total, const int32_t& offset,
                        const std::vector<std::string>& names, const TAVI::Status& st) override
    {
        Event e("onElementNames", r, st);
        e.offset = offset;
        e.total = total;
        e.strings = names;
        inbox.push(std::move(e));
    }
    void newElementNumbers(const int32_t& r, const std::vector<int32_t>& nrs, const TAVI::Status& st) override
    {
        Event e("newElementNumbers", r, st);
        e.ints = nrs;
        inbox.push(std::move(e));
    }
};

class ProcedureCallBack : public TAVI::ProcedureCallBackSkeleton {
public:
    Inbox inbox;
    void onProcedureFinished(const int32_t& r, const int32_t& result, const TAVI::Status& st) override
    {
        Event e("onProcedureFinished", r, st);
        e.result = result;
        inbox.push(std::move(e));
    }
    // A cancel brings neither result nor status, so both keep their defaults in the event: result
    // 0 and an empty status.
    void onProcedureCancelled(const int32_t& r) override { inbox.push(Event("onProcedureCancelled", r)); }
};

template <class T>
using Ptr = Common::SmartPtr<T>;

// ---------------- starting a host ----------------

// The start description the library would build: the executable, --service,
// the options, and LD_LIBRARY_PATH to the engine's Lib folder.
class StartInfo : public VORI::IProcessStartInfo {
public:
    // Takes both values over, since the getters hand out pointers into these strings. The pointers
    // hold as long as this object lives.
    StartInfo(std::vector<std::string> args, std::string libraryPath)
        : args_(std::move(args)),
          libraryPath_(std::move(libraryPath))
    {}
    size_t getNumberOfArguments() const override { return args_.size(); }
    const char* getArgument(size_t i) const override { return args_[i].c_str(); }
    // There is just one variable, so the getters below ignore their index.
    size_t getNumberOfEnvVars() const override { return 1; }
    bool inheritEnvironment() const override { return true; }
    const char* getEnvVarsKey(size_t) const override { return "LD_LIBRARY_PATH"; }
    const char* getEnvVarsVal(size_t) const override { return libraryPath_.c_str(); }
    // Together with the inherited environment this swaps the one variable for libraryPath and
    // keeps the others.
    EnvVarMode getEnvVarsMode(size_t) const override { return Replace; }

private:
    std::vector<std::string> args_;
    std::string libraryPath_;
};

// The executable comes first because it serves as argv[0] and as the program to start. The options
// follow the fixed part: {"--chunk", "2"} gives six entries in all.
inline std::vector<std::string> hostArgs(const std::vector<std::string>& options)
{
    std::vector<std::string> a = {hostExe(), "--service", "--project-root", projects()};
    a.insert(a.end(), options.begin(), options.end());
    return a;
}

// timeoutMs limits how long a call waits for its answer before it ends in a TimeOutException. A
// test that expects such a timeout should pass a small value.
inline Ptr<VORI::ICore> newCore(int32_t timeoutMs = 10000)
{
    Ptr<VORI::IConfig> config(VORI::ICore::standardConfig());
    int32_t t = timeoutMs;
    config->setTimeout(t);
    return Ptr<VORI::ICore>(VORI::ICore::createInstance(nullptr, config.get()));
}

// A host started as a child of the test through the runtime.
class ChildHost {
public:
    explicit ChildHost(const std::vector<std::string>& options = {}, int32_t timeoutMs = 10000)
        : core(newCore(timeoutMs))
    {
        Ptr<VORI::IChildProcessFactory> factory(core->getChildProcessFactory());
        Ptr<VORI::IProcessStartInfo> start(new StartInfo(hostArgs(options), engineLib()));
        // Throws when the host does not come up, for example when its engine library is not found.
        child = factory->createChildProcess(start.get());
        objects = child->getObjectRegister();
        // A host started with --no-server has no such entry, and server then stays null.
        Ptr<VORI::IRemoteObject> remote(objects->lookup("Server"));
        server = TAVI::ServerStub::create(remote.get());
    }
    ~ChildHost()
    {
        // Also runs after a test has called stop() itself, so the child is stopped a second time
        // then.
        if (child)
            child->stop();
        core->shutdown(0);
    }
    // Exit status once the host ended (stops it first).
    int stop()
    {
        // The status is asked for only after the stop, when the process has ended.
        child->stop();
        return child->getExitStatus();
    }

    // Declared first and therefore released last, after the child, the register and the stub that
    // were obtained through it.
    Ptr<VORI::ICore> core;
    Ptr<VORI::IChildProcess> child;
    Ptr<VORI::IObjectRegister> objects;
    Ptr<TAVI::IServer> server; // null when the host registered none
};

// A host started with --listen, reached at the URL it prints. Its stderr
// (its log) goes to errPath when one is given.
class ListeningHost {
public:
    explicit ListeningHost(const std::vector<std::string>& options,
                           const std::string& url = "tcp://127.0.0.1:0", const std::string& errPath = "")
    {
        std::vector<std::string> args = hostArgs(options);
        args.push_back("--listen");
        args.push_back(url);
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The host's stdout becomes the pipe, because the line with its URL is printed there.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (!errPath.empty())
            posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The engine path is set first and any inherited LD_LIBRARY_PATH is skipped below, so the
        // variable appears once.
        std::vector<std::string> env = {"LD_LIBRARY_PATH=" + engineLib()};
        for (char** e = ::environ; *e; ++e)
            if (std::string(*e).rfind("LD_LIBRARY_PATH=", 0) != 0)
                env.push_back(*e);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0)
            throw std::runtime_error("cannot start the host");
        FILE* in = ::fdopen(out[0], "r");
        char line[512] = {};
        // Blocks until the host prints its first line. The parent has closed its own write end by
        // now, so a host that exits early gives end of file here and not an endless wait.
        if (std::fgets(line, sizeof line, in)) {
            std::string l = line;
            const std::string prefix = "listening on ";
            if (l.rfind(prefix, 0) == 0)
                this->url = l.substr(prefix.size(), l.find_last_not_of("\r\n") + 1 - prefix.size());
        }
        // Closes the read end of the pipe along with the stream.
        std::fclose(in);
        if (this->url.empty())
            throw std::runtime_error("the host printed no 'listening on' line");
    }
    ~ListeningHost() { terminate(); }
    // Ends the host with SIGTERM and returns its raw wait status, to be read with WIFEXITED and
    // WEXITSTATUS. Further calls, the destructor's among them, return the stored status.
    int terminate()
    {
        if (pid <= 0)
            return status;
        ::kill(pid, SIGTERM);
        // Waits again when a signal interrupts the call, so the child is collected.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        // Marks the process as collected; its number may be given to another process, which must
        // not get the signal.
        pid = -1;
        return status;
    }

    pid_t pid = -1;
    int status = -1;
    std::string url;
};

// Connects and returns the stub of the host's "Server" object. The register goes to the caller
// through keep, who can later reach the connection by it and close it. A refused token ends in an
// exception from connect.
inline Ptr<TAVI::IServer> serverAt(VORI::ICore* core, const std::string& url, const char* token,
                                   Ptr<VORI::IObjectRegister>& keep)
{
    keep = core->connect(url.c_str(), token);
    Ptr<VORI::IRemoteObject> remote(keep->lookup("Server"));
    return Ptr<TAVI::IServer>(TAVI::ServerStub::create(remote.get()));
}

// Runs the host executable to its end with the given arguments; its exit
// status and what it wrote on stderr.
struct RunResult {
    // The exit code, or 128 plus the signal number when a signal ended the process; -1 until then.
    int exitCode = -1;
    std::string err;
};
RunResult runHost(const std::vector<std::string>& args, bool withEngine = true);

// ---------------- a session on a host ----------------

// A session of one host with its callback; helpers for the usual calls.
class Session {
public:
    // Opens the project too, unless its name is empty. Errors are recorded as test failures and do
    // not throw, so remote may be null afterwards.
    Session(TAVI::IServer* server, const std::string& project = "demo") : callback(new SessionCallback)
    {
        TAVI::Status st;
        remote = server->createSession("current", callback.get(), st);
        EXPECT_STATUS_OK(st);
        if (!project.empty() && remote) {
            TAVI::SessionOptions opts;
            opts.MaxTransmitSize = 1048576;
            remote->openProject(project.c_str(), opts, st);
            EXPECT_STATUS_OK(st);
        }
    }
    ~Session()
    {
        // Tests set closed when the host has ended or no longer answers; a close would then fail
        // or wait for the timeout.
        if (remote && !closed) {
            TAVI::Status st;
            // An exception that left a destructor would end the whole test program.
            try {
                remote->close(st);
            } catch (const std::exception&) {}
        }
    }
    // kinds goes in and the identifier's type comes back through the same variable: asking for
    // "rate" with 1 yields 19. type receives it when given.
    Ptr<TAVI::IData> data(const std::string& name, int32_t kinds = 1, int32_t* type = nullptr)
    {
        std::string n = name;
        int32_t t = kinds;
        TAVI::Status st;
        Ptr<TAVI::IData> d(remote->getData(n, t, st));
        EXPECT_STATUS_OK(st);
        if (type)
            *type = t;
        return d;
    }
    // An identifier with init (initData or initSetData) done; its answer
    // lands in info when given.
    template <class Info>
    Ptr<TAVI::IData> initWith(Info (TAVI::IData::*init)(TAVI::IDataCallBack*, TAVI::Status&),
                              const std::string& name, DataCallBack* cb, Info* info)
    {
        Ptr<TAVI::IData> d = data(name);
        TAVI::Status st;
        // init is a pointer to a member function, so one body serves both calls; the compiler
        // takes Info from the return type of the method passed in.
        Info i = (d.get()->*init)(cb, st);
        EXPECT_STATUS_OK(st);
        if (info)
            *info = i;
        return d;
    }
    Ptr<TAVI::IData> initData(const std::string& name, DataCallBack* cb, TAVI::DataInfo* info = nullptr)
    {
        return initWith(&TAVI::IData::initData, name, cb, info);
    }
    Ptr<TAVI::IData> initSet(const std::string& name, DataCallBack* cb, TAVI::SetDataInfo* info = nullptr)
    {
        return initWith(&TAVI::IData::initSetData, name, cb, info);
    }
    // Reads through an identifier opened for this call and closed again, so each call asks the
    // host for the current value. The caller picks dval, ival or sval to suit the type.
    TAVI::Value scalar(const std::string& name)
    {
        Ptr<TAVI::IData> d = data(name);
        TAVI::Value def, val;
        bool ro = false;
        TAVI::Status st;
        d->initScalar(def, val, ro, st);
        EXPECT_STATUS_OK(st);
        d->close();
        return val;
    }
    // Any exception from the heartbeat, a timeout included, counts as not alive.
    bool alive()
    {
        try {
            remote->heartbeat();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    Ptr<SessionCallback> callback;
    Ptr<TAVI::ISession> remote;
    bool closed = false;
};

// One host for all tests of a suite; each test opens its own session (its own model).
class HostSuite : public ::testing::Test {
protected:
    // The tests of a suite share this process, so none of them may end or hang it; those that do
    // start a ChildHost of their own.
    static void SetUpTestSuite() { host_ = new ChildHost({"--chunk", "2"}); }
    static void TearDownTestSuite()
    {
        delete host_;
        // The pointer is shared by all suites built on this class, so it must not keep pointing at
        // a deleted host.
        host_ = nullptr;
    }
    static ChildHost& host() { return *host_; }
    static ChildHost* host_;
};

} // namespace hosttest
