/*
 * Runs the logging probe through the shell, one fresh process per test, and judges the library's
 * logging set-up from the outside. The fixture gives each test a temporary directory, and its
 * run() starts the probe there and hands back the exit code and the captured stdout and stderr. A
 * test first requires or expects exit code 0, which covers the checks made inside the probe. Most
 * then look at the captured streams, at the log files written, and at files that must not have
 * appeared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Each case runs the logging probe in a fresh process: log4cxx is configured
// once per process.

namespace {

struct ProbeRun {
    // Stays -1 when the shell did not exit normally, so it can't be mistaken for success.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A file that can't be opened reads as empty text, so a missing log shows up in the callers'
// checks on its lines.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The newline ending the last line adds no empty entry: "a\nb\n" gives two elements, and empty
// text gives none.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

class LoggingSetUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kelvo-logging-XXXXXX";
        // A fatal failure here makes GoogleTest skip the test body, which relies on dir.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        const std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Pastes args unquoted into a shell command, so callers put single quotes around each path
    // they pass. The streams go to files inside dir, which TearDown removes, and are read back
    // once the process has ended.
    ProbeRun run(const std::string& args)
    {
        const std::string out = dir + "/stdout", err = dir + "/stderr";
        // Keep the environment from configuring log4cxx behind the probe's
        // back. log4cxx 1.0 deletes FixedWindowRollingPolicy's private part
        // through its base at exit (a sized-delete mismatch inside log4cxx,
        // harmless with glibc), which AddressSanitizer would abort on.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // Appended after a colon, the separator for sanitizer options, so settings already in the
        // environment are kept.
        const std::string asanOptions = std::string(asan ? asan : "") + ":new_delete_type_mismatch=0";
        const std::string command = "cd '" + dir + "' && env -u LOG4CXX_CONFIGURATION ASAN_OPTIONS='" +
                                    asanOptions + "' '" KELVO_LOGGING_PROBE "' " + args + " >'" + out +
                                    "' 2>'" + err + "'";
        ProbeRun r;
        const int status = std::system(command.c_str());
        // system() returns a wait status, not an exit code; WEXITSTATUS has meaning only when
        // WIFEXITED holds.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = readFile(out);
        r.err = readFile(err);
        return r;
    }

    std::string path(const char* name) const { return dir + "/" + name; }

    std::string dir;
};

// Has to match the text logged by the library's logVersion, double space included; three of the
// tests compare against it.
const char* const versionLine = "KELVO SDK C++  2.0.0.32 linux x64";

// One line of "%d{yyyy-MM-dd HH:mm:ss,SSS} %t [%p] {%c} %m": false when the
// line does not have that form, else level, logger and message.
bool parseLogLine(const std::string& line, std::string& level, std::string& loggerName, std::string& message)
{
    // Here 'd' stands for any digit and every other character for itself, including the final
    // space, 24 characters in all.
    const std::string stamp = "dddd-dd-dd dd:dd:dd,ddd ";
    if (line.size() < stamp.size())
        return false;
    for (size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (stamp[i] == 'd' ? !digit : line[i] != stamp[i])
            return false;
    }
    // The thread name runs to the first space after the stamp and must not be empty.
    const size_t threadEnd = line.find(' ', stamp.size());
    if (threadEnd == std::string::npos || threadEnd == stamp.size() || line.compare(threadEnd, 2, " [") != 0)
        return false;
    const size_t levelEnd = line.find("] {", threadEnd + 2);
    if (levelEnd == std::string::npos)
        return false;
    const size_t loggerEnd = line.find("} ", levelEnd + 3);
    if (loggerEnd == std::string::npos)
        return false;
    // With a three-character thread name threadEnd is 27, so INFO starts at 29 and levelEnd is 33;
    // kelvo.KELVO then starts at 36, loggerEnd is 47 and the message starts at 49.
    level = line.substr(threadEnd + 2, levelEnd - threadEnd - 2);
    loggerName = line.substr(levelEnd + 3, loggerEnd - levelEnd - 3);
    message = line.substr(loggerEnd + 2);
    return true;
}

} // namespace

TEST_F(LoggingSetUp, LogFileGetsThePatternTheVersionLineAndNothingGoesToTheConsole)
{
    // The log is created beforehand so that truncation by the library would lose its first line.
    const std::string log = path("sdk.log");
    {
        std::ofstream previous(log);
        previous << "line of an earlier run\n";
    }
    const ProbeRun r = run("file '" + log + "' '" + path("second.log") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    const std::vector<std::string> all = lines(readFile(log));
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[0], "line of an earlier run"); // append mode

    std::vector<std::string> messages;
    // Starts at 1 because the seeded line does not follow the pattern.
    for (size_t i = 1; i < all.size(); ++i) {
        std::string level, loggerName, message;
        ASSERT_TRUE(parseLogLine(all[i], level, loggerName, message)) << all[i];
        EXPECT_TRUE(level == "INFO" || level == "ERROR") << all[i]; // root level INFO
        messages.push_back("[" + level + "] {" + loggerName + "} " + message);
    }
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], std::string("[INFO] {kelvo.KELVO} ") + versionLine);
    EXPECT_EQ(messages[1], "[INFO] {kelvo.KELVO} configuration in use:");
    EXPECT_EQ(messages[2], "[INFO] {kelvo.KELVO}   KelvoLocation='/opt/inst'");
    // Looks for a message anywhere, so the order of the remaining configuration lines is left
    // open.
    const auto has = [&](const std::string& text) {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    };
    EXPECT_TRUE(has("[INFO] {kelvo.KELVO}   Timeout=10"));
    EXPECT_TRUE(has("[INFO] {kelvo.KELVO}   HostCommandLineOptions ="));
    EXPECT_TRUE(has("[INFO] {kelvo.KELVO}   Wait for procedure cancel =1"));
    EXPECT_TRUE(has("[ERROR] {tavi4cxx.ErrorHandler} Probe: stored for later"));
    // The second open kept writing here.
    EXPECT_EQ(messages.back(), std::string("[INFO] {kelvo.KELVO} ") + versionLine);
    EXPECT_FALSE(exists(path("second.log")));
}

TEST_F(LoggingSetUp, XmlConfigurationWinsOverTheLogFile)
{
    // The inner block closes the stream, so the XML is fully written before the probe reads it.
    const std::string xmlOut = path("from-xml.log");
    {
        std::ofstream xml(path("log4cxx.xml"));
        xml << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
               "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
               "  <appender name=\"F\" class=\"org.apache.log4j.FileAppender\">\n"
               "    <param name=\"File\" value=\""
            << xmlOut
            << "\"/>\n"
               "    <param name=\"Append\" value=\"false\"/>\n"
               "    <layout class=\"org.apache.log4j.PatternLayout\">\n"
               "      <param name=\"ConversionPattern\" value=\"XML %p %c %m%n\"/>\n"
               "    </layout>\n"
               "  </appender>\n"
               "  <root><priority value=\"debug\"/><appender-ref ref=\"F\"/></root>\n"
               "</log4j:configuration>\n";
    }
    const ProbeRun r = run("xml '" + path("log4cxx.xml") + "' '" + path("sdk.log") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> all = lines(readFile(xmlOut));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0], std::string("XML INFO kelvo.KELVO ") + versionLine);
    EXPECT_NE(std::find(all.begin(), all.end(), "XML ERROR tavi4cxx.ErrorHandler Probe: stored for later"),
              all.end());
    // The file decides the level: DEBUG, so the TRACE event stays out.
    for (const std::string& line : all)
        EXPECT_EQ(line.rfind("XML TRACE", 0), std::string::npos) << line;
    EXPECT_FALSE(exists(path("sdk.log")));
}

TEST_F(LoggingSetUp, WithoutFilesEverythingIsDiscarded)
{
    const ProbeRun r = run("off");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(LoggingSetUp, ConfigureLoggingFalseLeavesLog4cxxToTheApplication)
{
    const ProbeRun r = run("none '" + path("sdk.log") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Stderr is expected to hold output here, since the probe's own console appender writes there
    // with the APP prefix.
    const std::vector<std::string> all = lines(r.err);
    EXPECT_NE(std::find(all.begin(), all.end(), std::string("APP [INFO] {kelvo.KELVO} ") + versionLine),
              all.end())
        << r.err;
    EXPECT_NE(
        std::find(all.begin(), all.end(), "APP [ERROR] {tavi4cxx.ErrorHandler} Probe: stored for later"),
        all.end());
    EXPECT_FALSE(exists(path("sdk.log")));
}

TEST_F(LoggingSetUp, LevelsChangedAfterTheLoggersExistCountAtOnce)
{
    // The level checks are all made within the probe; on failure its stderr names the ones that
    // did not hold.
    const ProbeRun r = run("levels");
    EXPECT_EQ(r.exitCode, 0) << r.err;
}
