#pragma once

// A session on a project of the bundled host ("elements" unless a fixture
// says otherwise), with the host's trace to count what reached it.

#include <climits>
#include <filesystem>
#include <sstream>

#include "SessionTestSupport.h"

namespace sdktest {

class ElementsHost : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("KELVO_SDK_HOME", sdkHome().c_str(), 1);
        std::string t = (std::filesystem::temp_directory_path() / "kelvo-elements-XXXXXX").string();
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
        config = makeConfig(hostOptions() + " --trace " + dir + "/trace.json");
        adjust(*config);
        session = dynamic_cast<tavi4cxx::Session*>(
            kelvo::openSession(engineHome().c_str(), project().c_str(), config.get()));
        ASSERT_NE(session, nullptr);
        session->setCallBack(&callback);
    }
    void TearDown() override
    {
        if (session) {
            session->setCallBack(&callback);
            session->close();
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    virtual void adjust(kelvo::IConfig&) {}
    virtual std::string project() const { return "elements"; }
    // One element per chunk: every fetch of a set is put together from pieces.
    virtual std::string hostOptions() const { return "--chunk 1"; }

    // Trace lines of the host for that method (and identifier, when given).
    size_t calls(const std::string& method, const std::string& name = "") const
    {
        std::istringstream lines(readFile(dir + "/trace.json"));
        size_t n = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.find("\"method\":\"" + method + "\"") != std::string::npos &&
                (name.empty() || line.find("\"name\":\"" + name + "\"") != std::string::npos))
                ++n;
        return n;
    }
    std::string traceLines(const std::string& method) const
    {
        std::istringstream lines(readFile(dir + "/trace.json"));
        std::string out;
        for (std::string line; std::getline(lines, line);)
            if (line.find("\"method\":\"" + method + "\"") != std::string::npos)
                out += line + "\n";
        return out;
    }
    // The messages of the callback's last call as "code text", and forgets them.
    std::vector<std::string> lastMessages()
    {
        if (callback.calls.empty())
            return {};
        std::vector<std::string> out = texts(callback.calls.back());
        callback.calls.clear();
        return out;
    }
    kelvo::ISetData* set(const char* name)
    {
        kelvo::ISetData* s = session->openSet(name);
        EXPECT_NE(s, nullptr) << name << ": " << ::testing::PrintToString(lastMessages());
        return s;
    }
    void run(const char* procedure)
    {
        std::vector<kelvo::IData*> none;
        kelvo::IProcedure* p = session->openProcedure(procedure);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->run(none, 5000), 0) << ::testing::PrintToString(lastMessages());
        p->close();
    }

    std::string dir;
    std::unique_ptr<kelvo::IConfig> config;
    tavi4cxx::Session* session = nullptr;
    RecordingCallBack callback;
};

inline size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The integer labels of a set, by its iterator.
inline std::vector<int> labelsOf(kelvo::ISetData* set)
{
    std::vector<int> out;
    kelvo::ISetIterator* it = set->createIterator();
    if (!it)
        return out;
    while (it->next())
        out.push_back(it->element()->getIntLabel());
    it->close();
    return out;
}

} // namespace sdktest
