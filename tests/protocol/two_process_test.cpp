// Every method of all eleven interfaces between two processes through the
// runtime: this process calls the peer's host-side objects through the
// stubs, the peer checks what arrived and calls back every method of every
// callback object it was given through the callback stubs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Parties.h"
#include "TAVI/Stubs.h"
#include "VORI/VORI.h"

namespace {

class PeerStart : public VORI::IProcessStartInfo {
public:
    size_t getNumberOfArguments() const override { return 1; }
    const char* getArgument(size_t) const override { return PROTOCOL_TEST_PEER; }
    size_t getNumberOfEnvVars() const override { return 0; }
    bool inheritEnvironment() const override { return true; }
    const char* getEnvVarsKey(size_t) const override { return ""; }
    const char* getEnvVarsVal(size_t) const override { return ""; }
    EnvVarMode getEnvVarsMode(size_t) const override { return Replace; }
};

class TwoProcessRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Common::SmartPtr<VORI::IConfig> config(VORI::ICore::standardConfig());
        config->setTimeout(20000);
        core = VORI::ICore::createInstance(nullptr, config.get());
        for (VORI::ISkeletonObject* callback : client.callbackObjects())
            core->exportObject(callback, nullptr, nullptr);
    }

    void TearDown() override
    {
        client.clear();
        if (child)
            child->stop();
        // The callback objects refer to the client: no call may arrive after this.
        core->shutdown(0);
    }

    prototest::ClientParty client;
    Common::SmartPtr<VORI::ICore> core;
    Common::SmartPtr<VORI::IChildProcess> child;
};

TEST_F(TwoProcessRoundTrip, EveryMethodOfEveryInterface)
{
    const Common::SmartPtr<VORI::IChildProcessFactory> factory(core->getChildProcessFactory());
    const Common::SmartPtr<VORI::IProcessStartInfo> start(new PeerStart);
    child = factory->createChildProcess(start.get());
    ASSERT_TRUE(child);
    const Common::SmartPtr<VORI::IObjectRegister> objects(child->getObjectRegister());
    const Common::SmartPtr<VORI::IRemoteObject> remote(objects->lookup("Server"));
    const Common::SmartPtr<TAVI::IServer> server(TAVI::ServerStub::create(remote.get()));
    ASSERT_TRUE(server);

    EXPECT_EQ(client.callEverything(server.get()), "");
    EXPECT_EQ(client.awaitReceipts(20000), "");
}

} // namespace
