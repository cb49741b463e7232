// The peer of the two-process round trip: serves the six host-side test
// interfaces on the channel its parent started it with, and calls back every
// callback object it is given.

#include <cstdio>
#include <exception>

#include "Common/SmartPtr.h"
#include "Parties.h"
#include "VORI/VORI.h"

int main()
{
    try {
        const Common::SmartPtr<VORI::IConfig> config(VORI::ICore::standardConfig());
        const Common::SmartPtr<VORI::ICore> core(VORI::ICore::createInstance(nullptr, config.get()));
        prototest::PeerParty peer;
        const Common::SmartPtr<prototest::TestServer> server(new prototest::TestServer(peer));
        core->registerName("Server", server.get());
        const Common::SmartPtr<VORI::IConnection> connection(core->serveInheritedChannel());
        if (!connection) {
            std::fprintf(stderr, "protocol_test_peer: no inherited channel\n");
            return 2;
        }
        connection->waitClosed();
        // Nothing may call into the test objects once they are gone.
        core->shutdown(0);
        peer.clear();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "protocol_test_peer: %s\n", e.what());
        return 1;
    }
}
