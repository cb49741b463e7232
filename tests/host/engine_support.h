/*
 * Opens an engine session on a test project before each test and wraps its calls so that a test
 * can read plain values. SetUp calls open, which fills session; the lookups and readers go through
 * that member and so need it open. Labels, set elements and scan blocks arrive in pieces and are
 * gathered into one vector. A failing call is recorded as a test failure and not thrown, so a
 * helper still returns whatever it holds.
 */
#pragma once
// Shared helpers of the engine tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "kelvo3/Engine.h"

namespace kelvo3::test {

constexpr int32_t AMSTERDAM = 1, BERLIN = 2, PARIS = 3, ROME = 4;
inline int32_t year(int k)
{
    return k + INTEGER_OFFSET;
}

inline std::string describe(const Status& s)
{
    std::ostringstream o;
    o << "flags " << s.flags;
    for (auto& [code, text] : s.messages)
        o << " [" << code << "] " << text;
    return o.str();
}

// The expression is evaluated once, into st_, so a call with side effects can be passed. Being ok
// is not enough: a status that carries any message fails as well.
#define EXPECT_OK(expr)                                                                                      \
    do {                                                                                                     \
        ::kelvo3::Status st_ = (expr);                                                                       \
        EXPECT_TRUE(st_.ok()) << describe(st_);                                                              \
        EXPECT_TRUE(st_.messages.empty());                                                                   \
    } while (0)

// A session on one of the test projects in tests/host/data.
class EngineTest : public ::testing::Test {
protected:
    void open(const std::string& project = "model", Settings settings = {}, int32_t maxTransmit = 1048576)
    {
        if (settings.projectRoot.empty())
            settings.projectRoot = KELVO3_TEST_DATA;
        // When a test calls open again after SetUp, the new Session is built while the old one
        // still exists; the assignment destroys the old one afterwards.
        session = std::make_unique<Session>(settings, hostFaults, hooks);
        Status s = session->openProject(project, maxTransmit);
        ASSERT_TRUE(s.ok()) << describe(s);
    }
    void SetUp() override { open(); }

    DataPtr data(const std::string& name)
    {
        std::string n = name;
        int32_t type = AnyKind;
        DataPtr d;
        Status s = session->getData(n, type, d);
        EXPECT_TRUE(s.ok()) << name << ": " << describe(s);
        return d;
    }
    ElementSpacePtr space(const std::string& name)
    {
        ElementSpacePtr e;
        Status s = session->getElementSpace(name, e);
        EXPECT_TRUE(s.ok()) << describe(s);
        return e;
    }
    std::vector<std::string> labels(const std::string& spaceName)
    {
        std::vector<LabelChunk> chunks;
        EXPECT_OK(space(spaceName)->getLabels(chunks));
        std::vector<std::string> all;
        for (auto& c : chunks)
            all.insert(all.end(), c.names.begin(), c.names.end());
        return all;
    }
    std::vector<int32_t> elements(const std::string& setName)
    {
        std::vector<int32_t> all;
        for (auto& c : setChunks(setName))
            all.insert(all.end(), c.elements.begin(), c.elements.end());
        return all;
    }
    std::vector<ElementChunk> setChunks(const std::string& setName)
    {
        std::vector<ElementChunk> chunks;
        EXPECT_OK(data(setName)->getSetData([&](ElementChunk&& c) { chunks.push_back(std::move(c)); }));
        return chunks;
    }
    Value value(const std::string& name, const std::vector<int32_t>& tuple = {})
    {
        Value v;
        bool found = false;
        EXPECT_OK(data(name)->find(tuple, v, found));
        return v;
    }
    int32_t cardinality(const std::string& name)
    {
        // Starts at -1 so that a failed call that leaves it untouched is not mistaken for an empty
        // set.
        int32_t c = -1;
        EXPECT_OK(data(name)->getCardinality(c));
        return c;
    }
    // Every block of a full scan of d (filter optional).
    std::vector<Block> scan(const DataPtr& d, int32_t blockSize, int32_t requestNr = 0)
    {
        IteratorPtr it;
        int32_t version = 0;
        EXPECT_OK(d->openIterator(blockSize, version, it));
        std::vector<Block> blocks;
        // The block is stored before its count is tested, so the result ends with the empty block
        // that closes the scan, for example sizes 3, 2, 0.
        for (;;) {
            auto b = it->requestNextBlock(requestNr);
            EXPECT_TRUE(b.has_value());
            blocks.push_back(*b);
            if (b->count() == 0)
                break;
        }
        return blocks;
    }
    std::vector<DataChange> changedData()
    {
        std::vector<DataChange> d;
        std::vector<std::string> s;
        EXPECT_OK(session->getChanged(d, s));
        return d;
    }

    // Members are destroyed in reverse order of declaration, so session goes before the hooks and
    // faults it was built with.
    std::shared_ptr<FaultSet> hostFaults = std::make_shared<FaultSet>();
    Hooks hooks;
    std::unique_ptr<Session> session;
};

} // namespace kelvo3::test
