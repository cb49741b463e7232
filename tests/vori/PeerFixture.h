/*
 * Starts the test peer as a child process of a core and looks up its "Peer" object, so a test gets
 * a ready remote object and everything is torn down when the struct goes out of scope.
 */
#pragma once

#include <gtest/gtest.h>

#include "TestRpc.h"

namespace vtest {

// A core with the test peer started as its child and the peer's "Peer" object.
struct PeerProcess {
    Common::SmartPtr<VORI::ICore> core;
    Common::SmartPtr<VORI::IChildProcess> child;
    Common::SmartPtr<VORI::IRemoteObject> peer;

    explicit PeerProcess(VORI::IConfig* config = nullptr, std::vector<std::string> args = {},
                         std::vector<StartInfo::Env> env = {}, bool inherit = true)
    {
        // Declared outside the branch so that the standard configuration outlives it: config is a
        // raw pointer still used below.
        Common::SmartPtr<VORI::IConfig> own;
        if (!config) {
            own = VORI::ICore::standardConfig();
            config = own.get();
        }
        core = VORI::ICore::createInstance(nullptr, config);
        args.insert(args.begin(), VORI_TEST_PEER);
        Common::SmartPtr<VORI::IChildProcessFactory> factory(core->getChildProcessFactory());
        Common::SmartPtr<StartInfo> info(new StartInfo(args, env, inherit));
        child = factory->createChildProcess(info.get());
        peer = child->getObjectRegister()->lookup("Peer");
    }
    ~PeerProcess()
    {
        peer.reset();
        if (child)
            child->stop();
        core->shutdown(0);
    }
    VORI::IConnection* connection() { return peer->getConnection(); }
};

} // namespace vtest
