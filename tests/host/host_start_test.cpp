// Both roads to the host (a child through the runtime, a listening host), its
// command line, and its end.
#include "host_support.h"

namespace hosttest {
namespace {

TEST(HostStart, ChildThroughTheRuntimeServesASession)
{
    ChildHost host;
    ASSERT_TRUE(host.server);
    // What the host reports by default; --server-version replaces it in
    // ServerVersionAndNoServerOptions.
    EXPECT_EQ(host.server->getVersion(), "f0f0e164b7f345f06af6264ff4b1d00873d189d8");
    Session s(host.server.get());
    int32_t type = 0;
    // Asked for as "rate" here and "RATE" below, while the model calls it "Rate": names are found
    // whatever their case.
    Ptr<TAVI::IData> rate = s.data("rate", 1, &type);
    EXPECT_EQ(type, 19);
    TAVI::Value v = s.scalar("RATE");
    EXPECT_EQ(v.type, TAVI::Value::Double);
    EXPECT_DOUBLE_EQ(v.dval, 1.5);
}

TEST(HostStart, EndsWhenItsChannelCloses)
{
    ChildHost host;
    Session s(host.server.get());
    // The session is left open on purpose, so the closing channel alone has to end the host. The
    // flag stops the destructor from calling a process that has exited.
    s.closed = true;
    const auto t0 = std::chrono::steady_clock::now();
    const int status = host.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Well inside the runtime's grace period: the host ended on its own.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
}

TEST(HostStart, WithoutTheEngineLibraryTheStartFails)
{
    Ptr<VORI::ICore> core = newCore();
    Ptr<VORI::IChildProcessFactory> factory(core->getChildProcessFactory());
    // StartInfo replaces LD_LIBRARY_PATH with this folder, so an engine path inherited from the
    // test's environment cannot rescue the start.
    Ptr<VORI::IProcessStartInfo> start(new StartInfo(hostArgs({}), "/nonexistent"));
    // The failure has to show in createChildProcess itself, not only later when "Server" is looked
    // up.
    EXPECT_THROW(Ptr<VORI::IChildProcess>(factory->createChildProcess(start.get())), VORI::RuntimeException);
    // No ChildHost owns this core, so the test shuts it down itself.
    core->shutdown(0);
}

TEST(HostStart, ServerVersionAndNoServerOptions)
{
    {
        // The inner block ends this host before the next one starts.
        ChildHost host({"--server-version", "0000"});
        ASSERT_TRUE(host.server);
        EXPECT_EQ(host.server->getVersion(), "0000");
    }
    ChildHost host({"--no-server"});
    // The process runs and its register answers, but the lookup of "Server" finds nothing, which
    // leaves the pointer null.
    EXPECT_FALSE(host.server);
}

TEST(HostStart, ListeningHostWithAToken)
{
    TempDir dir;
    // The file ends in a newline while the clients below pass the token without one, so the host
    // must drop the line end when it reads the file.
    const std::string tokenFile = dir.write("token", "s3cret-token\n");
    ListeningHost host({"--token-file", tokenFile});
    // rfind with position 0 tests for a prefix. The port is left out because the host was asked
    // for port 0 and prints the one it was given.
    EXPECT_EQ(host.url.rfind("tcp://127.0.0.1:", 0), 0u) << host.url;
    Ptr<VORI::ICore> core = newCore();
    {
        Ptr<VORI::IObjectRegister> keep;
        // A wrong token and a missing one are both refused while connecting, before any session
        // exists.
        EXPECT_THROW(serverAt(core.get(), host.url, "wrong", keep), VORI::Exception);
        EXPECT_THROW(serverAt(core.get(), host.url, nullptr, keep), VORI::Exception);
    }
    // Two connections, two sessions, two models: a write in one is not seen in the other.
    Ptr<VORI::IObjectRegister> r1, r2;
    // Each connection keeps its own register, so that one can be closed below without touching the
    // other.
    Ptr<TAVI::IServer> s1 = serverAt(core.get(), host.url, "s3cret-token", r1);
    Ptr<TAVI::IServer> s2 = serverAt(core.get(), host.url, "s3cret-token", r2);
    ASSERT_TRUE(s1 && s2);
    Session a(s1.get()), b(s2.get());
    TAVI::Status st;
    // Rate starts at 1.5 in both models. After this write the first session reads 9.0 and the
    // second must still read 1.5.
    a.data("Rate")->setScalarValue(TAVI::Value(9.0), st);
    EXPECT_STATUS_OK(st);
    EXPECT_DOUBLE_EQ(a.scalar("Rate").dval, 9.0);
    EXPECT_DOUBLE_EQ(b.scalar("Rate").dval, 1.5);
    // A connection that goes away leaves the host serving the others.
    r1->getConnection()->close();
    EXPECT_TRUE(b.alive());
    core->shutdown(0);
    // terminate sends SIGTERM. WIFEXITED with status 0 means the host handled the signal and left
    // in order; a host killed by it would fail the check.
    const int status = host.terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(HostStart, ListeningOnAUnixSocketWithoutAToken)
{
    TempDir dir;
    ListeningHost host({}, "unix://" + dir.path("host.sock"));
    // A socket path has no port to fill in, so the host prints the URL just as it was given.
    EXPECT_EQ(host.url, "unix://" + dir.path("host.sock"));
    Ptr<VORI::ICore> core = newCore();
    Ptr<VORI::IObjectRegister> keep;
    // A null token is accepted here, unlike on the host that was started with a token file.
    Ptr<TAVI::IServer> server = serverAt(core.get(), host.url, nullptr, keep);
    ASSERT_TRUE(server);
    Session s(server.get());
    EXPECT_EQ(s.scalar("Title").sval, "demo");
    core->shutdown(0);
}

TEST(HostStart, BadCommandLinesAreRefused)
{
    TempDir dir;
    // A file with nothing but a line end counts as holding no token. The same file also serves the
    // case without --listen, where the missing option is reported instead.
    const std::string empty = dir.write("empty-token", "\n");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "--service is missing"},
        {{"--service", "--bogus"}, "unknown option '--bogus'"},
        {{"--service", "--listen"}, "--listen needs a value"},
        {{"--service", "--max-block", "0"}, "--max-block needs a whole number"},
        {{"--service", "--chunk", "12x"}, "--chunk needs a whole number"},
        {{"--service", "--fault", "{\"on\": \"getData\"}"}, "bad --fault: /action"},
        {{"--service", "--fault", "not json"}, "bad --fault"},
        {{"--service", "--token-file", empty}, "--token-file needs --listen"},
        {{"--service", "--listen", "tcp://127.0.0.1:0", "--token-file", empty}, "holds no token"},
        {{"--service", "--listen", "tcp://127.0.0.1:0", "--token-file", dir.path("none")},
         "cannot read the token file"},
        {{"--service", "--project-root", dir.path("none")}, "is not a folder"},
        {{"--service", "--logcfg", dir.path("none.xml")}, "cannot read the log configuration"},
        {{"--service", "--trace", dir.path("none/trace.jsonl")}, "cannot open the trace file"},
        {{"--service", "--listen", "ftp://x"}, "kelvosdk_kvhost: "},
        // Reachable from other machines, a host needs a token.
        {{"--service", "--listen", "tcp://0.0.0.0:0"}, "give --token-file"},
        {{"--service", "--listen", "tcp://[::]:0"}, "give --token-file"},
        {{"--service"}, "no inherited channel"},
    };
    for (const auto& c : cases) {
        // runHost returns only when the process has ended, so each case must be one the host
        // refuses. A command line that it accepts and serves would keep the test waiting here.
        RunResult r = runHost(c.args);
        std::string line;
        // Rebuilds the command line so that a failure names its case.
        for (auto& a : c.args)
            line += a + " ";
        EXPECT_NE(r.exitCode, 0) << line;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
    }
}

TEST(HostStart, TheTokenNeverReachesTheLog)
{
    TempDir dir;
    const std::string tokenFile = dir.write("token", "tok-98765\n");
    // TRACE on the root logger lets every level through to the file, so a token logged at even the
    // lowest level would be found.
    const std::string logcfg =
        dir.write("log.properties", "log4j.rootLogger=TRACE, F\n"
                                    "log4j.appender.F=org.apache.log4j.FileAppender\n"
                                    "log4j.appender.F.File=" +
                                        dir.path("host.log") +
                                        "\n"
                                        "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
                                        "log4j.appender.F.layout.ConversionPattern=%m%n\n");
    {
        // The block ends the host before its log is read, so lines written during shutdown are
        // searched too.
        ListeningHost host({"--logcfg", logcfg, "--token-file", tokenFile});
        Ptr<VORI::ICore> core = newCore();
        Ptr<VORI::IObjectRegister> keep;
        // A refused token must stay out of the log just like the valid one, so one of each is
        // sent.
        EXPECT_THROW(serverAt(core.get(), host.url, "tok-wrong", keep), VORI::Exception);
        Ptr<TAVI::IServer> server = serverAt(core.get(), host.url, "tok-98765", keep);
        Session s(server.get());
        EXPECT_TRUE(s.alive());
        core->shutdown(0);
    }
    const std::vector<std::string> log = readLines(dir.path("host.log"));
    // With an empty log the loop below would pass without checking a line.
    EXPECT_FALSE(log.empty());
    for (const std::string& l : log) {
        EXPECT_EQ(l.find("tok-98765"), std::string::npos) << l;
        EXPECT_EQ(l.find("tok-wrong"), std::string::npos) << l;
    }
}

} // namespace
} // namespace hosttest
