// The JSON form of the communication configuration.

#include <gtest/gtest.h>
#include <sstream>

#include "Common/SmartPtr.h"
#include "VORI/VORI.h"

namespace {

// Each call asks the library for a configuration again, so a test can change one and compare it
// with another that still holds the defaults.
Common::SmartPtr<VORI::IConfig> fresh()
{
    return Common::SmartPtr<VORI::IConfig>(VORI::ICore::standardConfig());
}

// The tests compare configurations by this text. A setting that the writer leaves out would not
// show up as a difference.
std::string json(const VORI::IConfig& c)
{
    std::ostringstream out;
    c.writeJson(out);
    return out.str();
}

void read(VORI::IConfig& c, const std::string& text)
{
    std::istringstream in(text);
    c.readJson(in);
}

} // namespace

TEST(Config, WrittenJsonReadsBackToTheSameConfiguration)
{
    auto a = fresh();
    read(*a, "{}"); // what the library passes by default
    EXPECT_EQ(json(*a), json(*fresh()));
    // The values differ from one another, so a value read back into the wrong setting is noticed.
    a->setTimeout(1234);
    a->setConnectTimeout(4321);
    a->setHeartbeatInterval(77);
    a->setHeartbeatTimeout(88);
    a->setMaxFrameSize(1 << 20);
    a->setFrameTimeout(99);
    a->setMaxPendingConnections(7);
    a->setCharacterSet("ISO-8859-1");
    auto b = fresh();
    read(*b, json(*a));
    EXPECT_EQ(json(*b), json(*a));
    // The text comparison alone would pass if a setting were neither written nor read. The getters
    // show that each value really arrived.
    EXPECT_EQ(b->getTimeout(), 1234);
    EXPECT_EQ(b->getConnectTimeout(), 4321);
    EXPECT_EQ(b->getHeartbeatInterval(), 77);
    EXPECT_EQ(b->getHeartbeatTimeout(), 88);
    EXPECT_EQ(b->getMaxFrameSize(), 1 << 20);
    EXPECT_EQ(b->getFrameTimeout(), 99);
    EXPECT_EQ(b->getMaxPendingConnections(), 7);
    EXPECT_EQ(b->getCharacterSet(), "ISO-8859-1");
    // A round trip works with any spelling that writer and reader share, so the key names are
    // pinned here. The quotes make the search match a whole key.
    for (const char* key : {"requestTimeout", "connectTimeout", "heartbeatInterval", "heartbeatTimeout",
                            "maxFrameSize", "frameTimeout", "maxPendingConnections", "characterSet"})
        EXPECT_NE(json(*a).find(std::string("\"") + key + "\""), std::string::npos) << key;
}

TEST(Config, RefusedTextNamesTheKeyAndChangesNothing)
{
    struct Case {
        const char* text;
        const char* mention;
    };
    // Two cases put a valid requestTimeout of 5 before the bad entry: if entries were applied as
    // they are read, the 5 would remain and the final comparison would fail. 3000000000 is above
    // 2147483647, the largest signed 32-bit value, while 10 fits the type but is still refused as
    // a frame size.
    const Case cases[] = {
        {"[1, 2]", "not a JSON object"},
        {"\"requestTimeout\"", "not a JSON object"},
        {"{\"requestTimeout\": ", "not valid JSON"},
        {"{\"requestTimeout\": 5, \"bogus\": 1}", "'bogus'"},
        {"{\"requestTimeout\": \"10\"}", "'requestTimeout'"},
        {"{\"requestTimeout\": 0}", "'requestTimeout'"},
        {"{\"connectTimeout\": 1.5}", "'connectTimeout'"},
        {"{\"heartbeatInterval\": true}", "'heartbeatInterval'"},
        {"{\"heartbeatTimeout\": -1}", "'heartbeatTimeout'"},
        {"{\"maxFrameSize\": 3000000000}", "'maxFrameSize'"},
        {"{\"maxFrameSize\": 10}", "'maxFrameSize'"},
        {"{\"frameTimeout\": 0}", "'frameTimeout'"},
        {"{\"maxPendingConnections\": -3}", "'maxPendingConnections'"},
        {"{\"characterSet\": 8}", "'characterSet'"},
        {"{\"requestTimeout\": 5, \"characterSet\": \"NO-SUCH-SET\"}", "'characterSet'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto cfg = fresh();
        const std::string before = json(*cfg);
        try {
            read(*cfg, c.text);
            // This records a failure without leaving the loop, so the comparison with the earlier
            // text still runs.
            ADD_FAILURE() << "accepted";
        } catch (const VORI::RuntimeException& e) {
            EXPECT_NE(std::string(e.what()).find(c.mention), std::string::npos) << e.what();
        }
        EXPECT_EQ(json(*cfg), before);
    }
}

TEST(Config, DefaultsBoundWhatAPeerCanCost)
{
    auto cfg = fresh();
    EXPECT_EQ(cfg->getMaxFrameSize(), 64 * 1024 * 1024);
    EXPECT_EQ(cfg->getFrameTimeout(), 30000);
    EXPECT_EQ(cfg->getMaxPendingConnections(), 64);
}

TEST(Config, UnknownCharacterSetIsRefused)
{
    auto cfg = fresh();
    EXPECT_THROW(cfg->setCharacterSet("NO-SUCH-SET"), VORI::RuntimeException);
    // The refused call must leave the earlier value in place.
    EXPECT_EQ(cfg->getCharacterSet(), "UTF-8");
}

TEST(Config, CoreWorksOnACopy)
{
    auto cfg = fresh();
    cfg->setTimeout(700);
    Common::SmartPtr<VORI::ICore> core(VORI::ICore::createInstance(nullptr, cfg.get()));
    // Changed only after the core exists: a core that kept the caller's object would now report
    // 900 instead of 700.
    cfg->setTimeout(900);
    EXPECT_EQ(core->getConfig()->getTimeout(), 700);
    EXPECT_NE(core->getConfig(), cfg.get());
    core->shutdown(0);
}
