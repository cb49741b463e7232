// Every method of all eleven interfaces, stub to skeleton to implementation
// and back, inside one process: a loopback stands in for the runtime, so the
// generated code is checked even where the runtime is not at hand.

#include <gtest/gtest.h>

#include "MemoryWire.h"
#include "Parties.h"
#include "TAVI/Stubs.h"

namespace {

TEST(LoopbackRoundTrip, EveryMethodOfEveryInterface)
{
    const Common::SmartPtr<prototest::Loopback> loop(new prototest::Loopback);
    prototest::PeerParty peer;
    prototest::ClientParty client;
    const Common::SmartPtr<prototest::TestServer> server(new prototest::TestServer(peer));
    const int32_t serverId = loop->exportSkeleton(server.get());
    for (VORI::ISkeletonObject* callback : client.callbackObjects())
        loop->exportObject(callback, nullptr, nullptr);

    const Common::SmartPtr<VORI::IRemoteObject> remote(loop->reference(serverId));
    const Common::SmartPtr<TAVI::IServer> stub(TAVI::ServerStub::create(remote.get()));
    EXPECT_EQ(client.callEverything(stub.get()), "");
    EXPECT_EQ(client.awaitReceipts(0), "");
    for (const std::string& failure : loop->oneWayFailures)
        ADD_FAILURE() << failure;

    client.clear();
    peer.clear();
    loop->shutdown(0);
}

} // namespace
