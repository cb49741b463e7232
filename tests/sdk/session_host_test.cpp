// The session end to end: opened the way an application opens it, against
// the bundled host of the build tree (engine-home, sdk-home).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "HostProcessStartInfo.h"
#include "Procedure.h"
#include "SessionTestSupport.h"

extern char** environ;

using namespace sdktest;
using tavi4cxx::ElNr;

namespace {

// Google Test runs SetUp once before the first test, so a test that changes KELVO_SDK_HOME has to
// put this value back itself.
class SdkHomeEnvironment : public testing::Environment {
public:
    void SetUp() override { setenv("KELVO_SDK_HOME", sdkHome().c_str(), 1); }
};
// Registered during static initialisation, before main runs the tests. Google Test takes ownership
// of the object, so nothing here deletes it.
const testing::Environment* const sdkHomeEnvironment =
    testing::AddGlobalTestEnvironment(new SdkHomeEnvironment);

// A scratch folder removed with the test.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters inside the buffer, so the string has to be a
        // modifiable local. path_ is set only after the folder exists.
        std::string t = (std::filesystem::temp_directory_path() / "kelvo-session-XXXXXX").string();
        if (!mkdtemp(t.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = t;
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// One byte of content is enough for the checks that look for a file. The parent folder must exist
// already.
void touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The closing quote belongs to the pattern: it keeps "close" from also counting "closeAllData",
// and "run" from counting longer names that start with it.
std::string method(const char* name)
{
    return std::string("\"method\":\"") + name + "\"";
}

// The cast gives the tests access to members beyond the public interface. It yields null if the
// object has another type, so callers check the result before using it.
tavi4cxx::Session* open(kelvo::IConfig& config, const char* project = "session")
{
    return dynamic_cast<tavi4cxx::Session*>(kelvo::openSession(engineHome().c_str(), project, &config));
}

// steady_clock does not follow changes of the system time, so the measured bounds hold even if the
// clock is set during a test. Fractions of a millisecond are cut off.
int64_t millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// Turns a library exception into its text so that a test can compare it in one line. code is
// written only when such an exception arrives; otherwise it keeps its earlier value. Exceptions of
// other types pass through to the test.
template <class Call>
std::string publicError(Call&& call, int* code = nullptr)
{
    try {
        call();
    } catch (const kelvo::Exception& e) {
        if (code)
            *code = e.which();
        return e.what();
    }
    return "(no exception)";
}

} // namespace

// ------------------------------------------------------------ entry points

TEST(SessionEntry, ArgumentsAreCheckedInOrderBeforeAnythingElse)
{
    auto config = makeConfig();
    struct Case {
        const char* location;
        const char* project;
        kelvo::IConfig* config;
        const char* message;
    };
    // The rows fix the order location, project, config: with all three null the location is named,
    // and with only the last one null the config is.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "The szKelvoLocation argument cannot be null."},
        {nullptr, "p", config.get(), "The szKelvoLocation argument cannot be null."},
        {"/x", nullptr, nullptr, "The szProjectLocation argument cannot be null."},
        {"/x", "p", nullptr, "The sessionConfig argument cannot be null."},
    };
    for (const Case& c : cases) {
        try {
            kelvo::openSessionExt(c.location, c.project, c.config, "token");
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const kelvo::InvalidUseException& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.which(), 4);
        }
    }
}

TEST(SessionEntry, LocationsAreClassifiedByTheirScheme)
{
    struct Case {
        const char* location;
        kelvo::LocationKind kind;
        const char* target;
    };
    const Case cases[] = {
        {"/opt/inst", kelvo::LocationKind::LocalFolder, "/opt/inst"},
        {"file:///opt/inst", kelvo::LocationKind::LocalFolder, "/opt/inst"},
        {"file://rel", kelvo::LocationKind::LocalFolder, "rel"},
        {"://x", kelvo::LocationKind::LocalFolder, "://x"},
        {"FILE:///opt/inst", kelvo::LocationKind::RunningHost, "FILE:///opt/inst"},
        {"tcp://127.0.0.1:5000", kelvo::LocationKind::RunningHost, "tcp://127.0.0.1:5000"},
    };
    for (const Case& c : cases) {
        std::string target;
        EXPECT_EQ(kelvo::classifyLocation(c.location, target), c.kind) << c.location;
        EXPECT_EQ(target, c.target) << c.location;
    }
}

TEST(SessionEntry, InstallationChecksNameWhatIsUnusable)
{
    // The installation is built up piece by piece, and each check expects the message for the
    // first piece still lacking. The order of these steps is therefore the order of the
    // validation.
    TempDir dir;
    const std::string inst = dir / "inst";
    // Each call makes a new start info, so no result of an earlier validation carries over. An
    // empty string means that validation passed.
    auto check = [&](const kelvo::IConfig& config) -> std::string {
        Common::SmartPtr<tavi4cxx::HostProcessStartInfo> info(
            new tavi4cxx::HostProcessStartInfo(inst.c_str(), &config));
        try {
            info->prepareAndValidate();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    };
    auto config = makeConfig();
    config->setHostCommandLineOptions("");
    EXPECT_EQ(check(*config), "Unable to access KELVO folder '" + inst + "'.");
    // A plain file under the folder's name is refused with the same text as a missing folder.
    touch(inst);
    EXPECT_EQ(check(*config), "Unable to access KELVO folder '" + inst + "'.");
    // The file has to go first, because a directory cannot be created under a name that a file
    // holds.
    std::filesystem::remove(inst);
    std::filesystem::create_directories(inst);
    EXPECT_EQ(check(*config), "Unable to access KELVO lib folder '" + inst + "/Lib'.");
    std::filesystem::create_directories(inst + "/Lib");
    EXPECT_EQ(check(*config), "Unable to access KELVO solver folder '" + inst + "/Solvers'.");
    std::filesystem::create_directories(inst + "/Solvers");
    EXPECT_EQ(check(*config), "Unable to access '" + inst + "/Lib/libkelvo3.so'.");
    touch(inst + "/Lib/libkelvo3.so");
    // The host executable: the current folder, then the trusted SDK home.
    const std::string here = "./kelvosdk_kvhost";
    struct Home {
        std::string value;
        std::string error;
    };
    const std::string fake = dir / "sdk";
    std::filesystem::create_directories(fake + "/cpp/bin");
    touch(fake + "/cpp/bin/kelvosdk_kvhost");
    // The first five values do not serve as a home, and their message ends without a full stop.
    // inst is an existing folder without the executable, which gives the text with the full stop.
    // fake has the executable but not yet cpp/lib, so the error moves on to that folder.
    const Home homes[] = {
        {"", here + " not found"},
        {"relative/sdk", here + " not found"},
        {"/tmp\tx", here + " not found"},
        {"/", here + " not found"},
        {inst + "/Lib/libkelvo3.so", here + " not found"},
        {inst, here + " not found."},
        {fake, fake + "/cpp/lib not found."},
    };
    for (const Home& home : homes) {
        setenv("KELVO_SDK_HOME", home.value.c_str(), 1);
        EXPECT_EQ(check(*config), home.error) << "KELVO_SDK_HOME=" << home.value;
    }
    std::filesystem::create_directories(fake + "/cpp/lib");
    // The value now ends in a slash, which must be accepted just like the bare path.
    setenv("KELVO_SDK_HOME", (fake + "/").c_str(), 1);
    EXPECT_EQ(check(*config), "");
    // A host folder chosen by the application is not looked past.
    auto chosen = makeConfig();
    chosen->setHostFolder(".");
    EXPECT_EQ(check(*chosen), here + " not found.");
    // Later tests in this process start hosts through this variable, so the real home is restored
    // before the test ends.
    setenv("KELVO_SDK_HOME", sdkHome().c_str(), 1);
    // The rest of the installation validates by now, which leaves the log configuration as the
    // thing to refuse: it names a folder instead of a file.
    config->setHostLogFile(dir.path().c_str());
    EXPECT_EQ(check(*config), "Unable to access host log file config '" + dir.path() + "'.");
}

TEST(SessionEntry, ArgumentsAndLibraryPathOfTheHost)
{
    TempDir dir;
    const std::string inst = dir / "k";
    for (const char* sub : {"/Lib", "/Solvers", "/bin"})
        std::filesystem::create_directories(inst + sub);
    touch(inst + "/Lib/libkelvo3.so");
    touch(inst + "/bin/kelvosdk_kvhost");
    touch(dir / "host.xml");
    auto config = makeConfig();
    // This folder and the installation path below are given with a trailing slash. The expected
    // paths contain no doubled slash, so both must be trimmed.
    config->setHostFolder((inst + "/bin/").c_str());
    config->setHostLogFile((dir / "host.xml").c_str());
    // Blanks, tabs and the newline all separate options, and runs of them produce no empty
    // arguments: this text yields "-a", "b" and "c".
    config->setHostCommandLineOptions("  -a   b\tc \n");
    Common::SmartPtr<tavi4cxx::HostProcessStartInfo> info(
        new tavi4cxx::HostProcessStartInfo((inst + "/").c_str(), config.get()));
    info->prepareAndValidate();
    // The order matters because the dynamic loader searches the entries from left to right.
    // Solvers is expected both before and after the host folder, and the list ends in a colon.
    EXPECT_EQ(info->getLibraryPath(),
              inst + "/Lib:" + inst + "/Solvers:" + inst + "/bin:" + inst + "/Solvers:");
    std::vector<std::string> arguments;
    for (size_t i = 0; i < info->getNumberOfArguments(); ++i)
        arguments.emplace_back(info->getArgument(i));
    EXPECT_EQ(arguments, (std::vector<std::string>{inst + "/bin/kelvosdk_kvhost", "--service", "--logcfg",
                                                   dir / "host.xml", "-a", "b", "c"}));
    // A fatal check, since the next line reads entry 0.
    ASSERT_EQ(info->getNumberOfEnvVars(), 1u);
    EXPECT_STREQ(info->getEnvVarsKey(0), "LD_LIBRARY_PATH");
    // From the SDK home, the SDK's libraries come first.
    auto fromHome = makeConfig();
    Common::SmartPtr<tavi4cxx::HostProcessStartInfo> home(
        new tavi4cxx::HostProcessStartInfo(engineHome().c_str(), fromHome.get()));
    home->prepareAndValidate();
    // The home is expected in its resolved form, while the engine folder appears in the path
    // exactly as it was passed in.
    const std::string sdk = std::filesystem::weakly_canonical(sdkHome()).string();
    EXPECT_EQ(home->getLibraryPath(),
              sdk + "/cpp/lib:" + engineHome() + "/Lib:" + engineHome() + "/Solvers:");
}

TEST(SessionEntry, OpensTheBundledHostPassesItsOptionsAndClosesIt)
{
    TempDir dir;
    // The surrounding blanks and the tab check that the options are split correctly on their way
    // to the host: the trace file appears only if its path arrives intact.
    auto config = makeConfig(" \t--trace  " + (dir / "trace.json") + "  ");
    config->setCommunicationConfig("{\"heartbeatInterval\": 700}");
    tavi4cxx::Session* session = open(*config);
    ASSERT_NE(session, nullptr);
    // The runtime's complete configuration is written back.
    const std::string written = config->getCommunicationConfig();
    EXPECT_NE(written.find("\"heartbeatInterval\":700"), std::string::npos) << written;
    EXPECT_NE(written.find("requestTimeout"), std::string::npos) << written;
    EXPECT_STREQ(session->getConfig()->getCommunicationConfig(), written.c_str());
    ASSERT_NE(session->getChildProcess(), nullptr);
    // Read before close, because the process is looked up by number after the session has ended.
    const int pid = session->getChildProcess()->getPid();
    // A copy of the trace as it stands now. It has to be read again after close to see the later
    // calls.
    const std::string trace = readFile(dir / "trace.json");
    EXPECT_EQ(count(trace, method("createSession")), 1u);
    EXPECT_EQ(count(trace, method("openProject")), 1u);
    session->close();
    EXPECT_EQ(count(readFile(dir / "trace.json"), method("close")), 1u);
    // The host process is gone.
    EXPECT_NE(kill(pid, 0), 0);
}

TEST(SessionEntry, HostFolderSetExplicitlyAndTheFileRoad)
{
    auto config = makeConfig();
    config->setHostFolder((sdkHome() + "/cpp/bin").c_str());
    const std::string url = "file://" + engineHome();
    kelvo::ISession* session = kelvo::openSession(url.c_str(), "session", config.get());
    ASSERT_NE(session, nullptr);
    session->close();
    // The same config now points to a folder without the host executable, so the next open must
    // fail while the start is being prepared.
    config->setHostFolder(engineHome().c_str());
    try {
        kelvo::openSession(engineHome().c_str(), "session", config.get());
        FAIL() << "opened";
    } catch (const kelvo::Exception&) {
        FAIL() << "the installation error is not a library exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), engineHome() + "/kelvosdk_kvhost not found.");
    }
}

TEST(SessionEntry, AVersionMismatchOrAHostWithoutServerFailsTheOpen)
{
    struct Case {
        const char* options;
        std::string message;
    };
    const Case cases[] = {
        {"--server-version 0123",
         "Remote version ('0123') for object 'Server' does not match the expected version "
         "'f0f0e164b7f345f06af6264ff4b1d00873d189d8'"},
        {"--no-server", "unable to startup host"},
    };
    // Each row gets its own config, since the options apply to the host started for that open.
    for (const Case& c : cases) {
        auto config = makeConfig(c.options);
        try {
            open(*config);
            ADD_FAILURE() << "opened with " << c.options;
        } catch (const kelvo::RuntimeException& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.which(), 5);
        }
    }
}

TEST(SessionEntry, ARefusedCommunicationConfigAndAFailedActivationFailTheOpen)
{
    auto config = makeConfig();
    config->setCommunicationConfig("{\"noSuchKey\": 1}");
    // The empty entry stands for the engine folder, whose path is known only at run time; the
    // other entry takes the road to a running host. Both messages must name the refused key, so a
    // mere connection error would not pass.
    for (const char* location : {"", "tcp://127.0.0.1:1"}) {
        const std::string where = *location ? location : engineHome();
        try {
            kelvo::openSession(where.c_str(), "session", config.get());
            ADD_FAILURE() << "opened " << where;
        } catch (const kelvo::RuntimeException& e) {
            EXPECT_NE(std::string(e.what()).find("noSuchKey"), std::string::npos) << e.what();
        }
    }
    // The options are split at blanks, so the JSON is written without any. The host answers with
    // code 4, yet the caller sees the text behind "Session: " and code 5.
    auto refusing = makeConfig("--fault {\"on\":\"createSession\",\"action\":\"error\",\"code\":4,"
                               "\"message\":\"No.\"}");
    try {
        open(*refusing);
        FAIL() << "opened";
    } catch (const kelvo::RuntimeException& e) {
        EXPECT_STREQ(e.what(), "Session: No.");
        EXPECT_EQ(e.which(), 5);
    }
}

TEST(SessionEntry, AProjectThatFailsToOpenClosesTheSession)
{
    TempDir dir;
    auto config = makeConfig("--trace " + (dir / "trace.json"));
    int code = 0;
    const std::string missing = publicError([&] { open(*config, "no-such-project"); }, &code);
    // rfind with position 0 looks at the start only, which makes this a prefix test.
    EXPECT_EQ(missing.rfind("Session: ", 0), 0u) << missing;
    EXPECT_NE(missing.find("no-such-project"), std::string::npos) << missing;
    EXPECT_NE(code, 0);
    // The session already existed at the host when the project failed, so the failed open has to
    // close it. This is read before the next open, which uses the same trace path.
    EXPECT_EQ(count(readFile(dir / "trace.json"), method("close")), 1u);
    EXPECT_EQ(publicError([&] { open(*config, ""); }, &code), "Session: No projectname provided.");
    EXPECT_EQ(code, 4);
}

// -------------------------------------------------------------- a session

class SessionHost : public testing::Test {
protected:
    // The short heartbeat times let a hanging host be noticed well within the limits of the tests.
    // If the fatal check fails, Google Test skips the test body but still calls TearDown.
    void SetUp() override
    {
        config = makeConfig("--trace " + (dir / "trace.json"));
        config->setCommunicationConfig("{\"heartbeatInterval\": 200, \"heartbeatTimeout\": 300}");
        session = open(*config);
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override
    {
        // Null when SetUp failed or when the test closed the session itself.
        if (session) {
            // Callbacks that a test installed lived on its stack and are gone by now. The
            // fixture's own callback replaces them and takes errors from closing, which would
            // otherwise be thrown.
            session->setCallBack(&ignored);
            session->close();
        }
    }
    // Reads the file anew on each call, so a count reflects the calls the host has recorded up to
    // then.
    std::string trace() const { return readFile(dir / "trace.json"); }
    kelvo::IProcedure* procedure(const char* name)
    {
        kelvo::IProcedure* p = session->openProcedure(name);
        // A fatal check cannot be used in a function that returns a value, so a null pointer is
        // reported here and still handed to the caller.
        EXPECT_NE(p, nullptr) << name;
        return p;
    }

    TempDir dir;
    std::unique_ptr<kelvo::IConfig> config;
    tavi4cxx::Session* session = nullptr;
    // A member, so that it outlives the close in TearDown.
    RecordingCallBack ignored;
    std::vector<kelvo::IData*> none;
};

TEST_F(SessionHost, ProceduresRunWithResultsErrorsTimeOutsAndAborts)
{
    kelvo::IProcedure* answer = procedure("Answer");
    EXPECT_EQ(answer->getNumberOfArguments(), 0);
    // The return value is the procedure's own result, so 42 is success here just as 0 is for
    // "Empty".
    EXPECT_EQ(answer->run(none, 5000), 42);
    EXPECT_EQ(session->openProcedure("answer"), answer); // one object per name
    EXPECT_EQ(procedure("Empty")->run(none, 5000), 0);
    int code = 0;
    EXPECT_EQ(publicError([&] { procedure("Broken")->run(none, 5000); }, &code),
              "Broken: Step failed on purpose.");
    EXPECT_EQ(code, 5);

    kelvo::IProcedure* slow = procedure("Slow");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(publicError([&] { slow->run(none, 200); }, &code),
              "Slow: Time out while waiting for procedure to finish.");
    EXPECT_EQ(code, 7);
    // Far more than the 200 ms limit, to leave room for a busy machine.
    EXPECT_LT(millisSince(start), 3000);
    // The one-way cancel reached the host once a two-way call behind it is answered.
    session->getChangedData();
    EXPECT_EQ(count(trace(), method("cancelRun")), 1u);

    // Aborted from another thread.
    bool aborted = false;
    std::thread aborter([&] {
        // Gives the run time to begin. An abort without a run in progress returns false, as
        // checked further down.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        aborted = slow->abort(2000);
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(publicError([&] { slow->run(none, -1); }, &code), "Slow: Procedure was aborted.");
    aborter.join();
    EXPECT_EQ(code, 3);
    EXPECT_TRUE(aborted);
    EXPECT_LT(millisSince(start), 3000);
    EXPECT_FALSE(slow->abort(100)); // no run in progress
    // Neither the time-out nor the abort may leave the session unusable for the next run.
    EXPECT_EQ(answer->run(none, 5000), 42);
    answer->close();
    // A second close of the same procedure must pass without an error.
    answer->close();
}

TEST_F(SessionHost, ErrorsReachTheApplicationsCallbackAndNullRestoresTheDefault)
{
    RecordingCallBack callback;
    session->setCallBack(&callback);
    kelvo::IProcedure* broken = procedure("Broken");
    // With a callback installed the error is recorded and not thrown, and the call returns 1.
    EXPECT_EQ(broken->run(none, 5000), 1);
    ASSERT_EQ(callback.calls.size(), 1u);
    EXPECT_EQ(texts(callback.calls[0]), (std::vector<std::string>{"5 Broken: Step failed on purpose."}));
    EXPECT_EQ(session->openSet("NoSuchSet"), nullptr);
    ASSERT_EQ(callback.calls.size(), 2u);
    session->setCallBack(nullptr);
    int code = 0;
    EXPECT_EQ(publicError([&] { broken->run(none, 5000); }, &code), "Broken: Step failed on purpose.");
    // Still two: the last error was thrown and did not go to the callback that was taken out.
    EXPECT_EQ(callback.calls.size(), 2u);
}

TEST_F(SessionHost, UpdateDataAsksForChangesOnlyWhenSomethingWasWritten)
{
    // Opening may have caused such calls already, so the test compares with this count and not
    // with zero.
    const size_t before = count(trace(), method("getChanged"));
    session->updateData(5);
    EXPECT_EQ(count(trace(), method("getChanged")), before);
    session->setDataChanged();
    session->updateData(5);
    EXPECT_EQ(count(trace(), method("getChanged")), before + 1);
    // A procedure run fetches the changes itself.
    procedure("Answer")->run(none, 5000);
    // One call from the update after setDataChanged and one from the run make two.
    EXPECT_EQ(count(trace(), method("getChanged")), before + 2);
}

TEST_F(SessionHost, ArgumentsOfTheWrongCountAreRefusedBeforeAnythingIsSent)
{
    kelvo::IProcedure* total = procedure("Total");
    EXPECT_EQ(total->getNumberOfArguments(), 2);
    RecordingCallBack callback;
    session->setCallBack(&callback);
    // No arguments are passed where two are declared. The refusal is made on this side, which the
    // empty count of "run" in the trace confirms.
    EXPECT_EQ(total->run(none, 1000), 1);
    EXPECT_EQ(texts(callback.calls.at(0)),
              (std::vector<std::string>{"4 Total: Incorrect number of arguments."}));
    // Two arguments have the indexes 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(total->getArgument(2), nullptr);
    EXPECT_EQ(texts(callback.calls.at(1)),
              (std::vector<std::string>{"4 Total: Argument index out of bounds."}));
    EXPECT_EQ(count(trace(), method("run")), 0u);
}

TEST_F(SessionHost, AHostThatStopsAnsweringHeartbeatsIsDropped)
{
    kelvo::IProcedure* hang = procedure("Hang");
    auto start = std::chrono::steady_clock::now();
    int code = 0;
    EXPECT_EQ(publicError([&] { hang->run(none, -1); }, &code), "Hang: KELVO session does not respond.");
    EXPECT_EQ(code, 7);
    // Generous against the configured heartbeat times of 200 and 300 ms, but still a bound, as the
    // run itself has no time limit that would end it.
    EXPECT_LT(millisSince(start), 8000);
    EXPECT_FALSE(session->hasRemote());
    // With the remote object dropped, a new request must report the loss at once under the
    // session's name.
    EXPECT_EQ(publicError([&] { session->openSet("Cities"); }, &code),
              "Session: The connection to the host was lost.");
    EXPECT_EQ(code, 7);
    hang->close();
    // Closing reports nothing: the host was already given up.
    session->close();
    // Tells TearDown that the session is closed already.
    session = nullptr;
}

TEST_F(SessionHost, AHostThatCrashesDuringARunIsGivenUp)
{
    kelvo::IProcedure* crash = procedure("Crash");
    int code = 0;
    // The message must be the lost connection and not a time-out, so the crash has to be noticed
    // before the 20 seconds are over.
    EXPECT_EQ(publicError([&] { crash->run(none, 20000); }, &code),
              "Crash: The connection to the host was lost.");
    EXPECT_EQ(code, 7);
    EXPECT_FALSE(session->isRemoteAlive());
}

TEST_F(SessionHost, CloseAfterTheHostWasKilledReportsTheFailuresOnce)
{
    procedure("Answer");
    const int pid = session->getChildProcess()->getPid();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // Lets the kill take effect, so that close meets a host that is already dead.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RecordingCallBack callback;
    session->setCallBack(&callback);
    session->close();
    session = nullptr;
    // All failures of the close arrive together in a single call, which may carry several
    // messages.
    ASSERT_EQ(callback.calls.size(), 1u);
    ASSERT_FALSE(callback.calls[0].empty());
    EXPECT_EQ(callback.calls[0][0].text.rfind("Session.close: ", 0), 0u) << callback.calls[0][0].text;
}

TEST_F(SessionHost, NewLabelsOfTwoSpacesGetTheHostsNumbers)
{
    tavi4cxx::ElementSpace* cities = session->getCreateElementSpace("Cities");
    tavi4cxx::ElementSpace* colours = session->getCreateElementSpace("colours");
    EXPECT_EQ(cities->findElement("berlin"), 2);
    ElNr madrid = 0, blue = 0, lisbon = 0;
    EXPECT_TRUE(cities->getCreateElement("Madrid", madrid));
    EXPECT_TRUE(colours->getCreateElement("Blue", blue));
    EXPECT_TRUE(cities->getCreateElement("Lisbon", lisbon));
    // Three provisional numbers and one existing number, 3, which must come through unchanged.
    auto* holder = new TestHolder({madrid, blue, lisbon, 3});
    session->registerTuple(holder);
    session->lastElNr() = lisbon;
    // The budget holds the new labels, so the update sends them.
    session->updateData(5);
    // The host numbers each space separately: Madrid and Lisbon become 5 and 6 in Cities, Blue
    // becomes 3 in colours. That 3 and the existing 3 at the end are equal by chance of numbering
    // and belong to different elements.
    EXPECT_EQ(holder->numbers, (std::vector<ElNr>{5, 3, 6, 3}));
    EXPECT_EQ(session->lastElNr(), 6);
    EXPECT_EQ(cities->findElement("MADRID"), 5);
    EXPECT_EQ(colours->findElement("blue"), 3);
    EXPECT_EQ(cities->getLabel(6), "Lisbon");
    // Three labels travel in two calls, one for each space.
    EXPECT_EQ(count(trace(), method("sendNewLabels")), 2u);
}

namespace {
tavi4cxx::BaseData* makeArgument(TAVI::IData* remote, tavi4cxx::Session* session, const char* name)
{
    return new TestSet(remote, session, name, nullptr);
}
} // namespace

TEST_F(SessionHost, CloseAllDataLeavesProceduresThatFetchTheirArgumentsAgain)
{
    // Lets the session build argument objects through makeArgument. Declared first, it stays in
    // place until the procedure and its arguments are closed.
    ScopedDataKind arguments(35, &makeArgument);
    kelvo::IProcedure* total = procedure("Total");
    kelvo::IData* first = total->getArgument(0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->getName(), "Total::d");
    kelvo::ISetData* integers = session->openSet("Integers");
    session->closeAllData();
    EXPECT_NE(session->openSet("Integers"), integers);
    kelvo::IData* again = total->getArgument(0);
    ASSERT_NE(again, nullptr);
    // One fetch before closeAllData and one after it: the procedure survived, but its argument had
    // to be requested again.
    EXPECT_EQ(count(trace(), method("getArgument")), 2u);
    EXPECT_EQ(count(trace(), method("closeAllData")), 1u);
    EXPECT_EQ(procedure("Answer")->run(none, 5000), 42);
    again->close();
    total->close();
}

// -------------------------------------------------------- the remote road

namespace {

// kelvosdk_kvhost listening on a loopback port with an access token.
class ListeningHost {
public:
    // Returns only once the host has printed its address, so a constructed object can be connected
    // to right away.
    explicit ListeningHost(const TempDir& dir) : tokenFile_(dir / "token")
    {
        std::ofstream(tokenFile_) << token() << "\n";
        chmod(tokenFile_.c_str(), 0600);
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the write end of the pipe, and the read end is
        // closed in the child.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string exe = hostExecutable();
        const std::string root = projectsDir();
        // Port 0 lets the system pick a free port, which is why the address is read from the
        // host's output afterwards.
        std::vector<std::string> args{
            exe,        "--service",      "--listen", "tcp://127.0.0.1:0", "--token-file",
            tokenFile_, "--project-root", root};
        // These pointers refer into the strings of args, which must stay unchanged until the
        // spawn. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The child receives just this one variable and inherits nothing from the test's
        // environment.
        std::vector<std::string> env{"LD_LIBRARY_PATH=" + engineHome() + "/Lib"};
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        // While the parent kept this end open, reading would never see the end of the stream, and
        // a host that exits without a line would block the test.
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        char line[256] = {0};
        if (!fgets(line, sizeof line, in))
            throw std::runtime_error("the host printed no address");
        fclose(in);
        std::string text(line);
        const std::string prefix = "listening on ";
        url_ = text.substr(text.find(prefix) + prefix.size());
        // fgets keeps the line ending, which is not part of the address.
        while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r'))
            url_.pop_back();
    }
    ~ListeningHost()
    {
        // Waiting after the signal reaps the child, so no host outlives the test that started it.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    static const char* token() { return "s3cret-test-token"; }
    const std::string& url() const { return url_; }

private:
    std::string tokenFile_;
    pid_t pid_ = 0;
    std::string url_;
};

} // namespace

TEST(SessionRemote, ARunningHostIsReachedWithItsTokenAndRefusesAWrongOne)
{
    TempDir dir;
    // Declared after dir and so destroyed first: the host has ended before its token file is
    // removed.
    ListeningHost host(dir);
    auto config = makeConfig();
    config->setConnectTimeout(5);
    kelvo::ISession* session =
        kelvo::openSessionExt(host.url().c_str(), "session", config.get(), ListeningHost::token());
    ASSERT_NE(session, nullptr);
    auto* typed = dynamic_cast<tavi4cxx::Session*>(session);
    // The session did not start this host, so it has no child process to manage.
    EXPECT_EQ(typed->getChildProcess(), nullptr);
    std::vector<kelvo::IData*> none;
    EXPECT_EQ(session->openProcedure("Answer")->run(none, 5000), 42);
    session->close();
    // The cast gives both entries the type const char*, which the list needs. Null stands for no
    // token at all.
    for (const char* wrong : {"wrong-token", static_cast<const char*>(nullptr)}) {
        try {
            kelvo::openSessionExt(host.url().c_str(), "session", config.get(), wrong);
            ADD_FAILURE() << "a wrong token was accepted";
        } catch (const kelvo::RuntimeException& e) {
            EXPECT_EQ(e.which(), 5);
            // The refusal must not reveal the right token in its text.
            EXPECT_EQ(std::string(e.what()).find(ListeningHost::token()), std::string::npos);
        }
    }
}

TEST(SessionCancel, AbortWaitsForTheHostsConfirmationOnlyWhenConfiguredTo)
{
    // "Stubborn" ignores the cancel and finishes after 1.5 s.
    for (bool wait : {true, false}) {
        SCOPED_TRACE(wait ? "waiting" : "not waiting");
        auto config = makeConfig();
        config->setWaitForProcedureCancel(wait);
        tavi4cxx::Session* session = open(*config);
        ASSERT_NE(session, nullptr);
        kelvo::IProcedure* stubborn = session->openProcedure("Stubborn");
        std::thread aborter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stubborn->abort(5000);
        });
        const auto start = std::chrono::steady_clock::now();
        std::vector<kelvo::IData*> none;
        int code = 0;
        EXPECT_EQ(publicError([&] { stubborn->run(none, -1); }, &code), "Stubborn: Procedure was aborted.");
        // Taken before the join, so that time spent in the aborting thread does not count.
        const int64_t elapsed = millisSince(start);
        aborter.join();
        EXPECT_EQ(code, 3);
        if (wait) {
            // The abort comes after 200 ms, but the run lasts 1.5 s at the host. Waiting for it
            // takes at least 1200 ms with some tolerance; without waiting the call returns soon
            // after the abort, well below 1000 ms.
            EXPECT_GE(elapsed, 1200); // until the run ended at the host
        } else {
            EXPECT_LT(elapsed, 1000);
        }
        session->close();
    }
}
