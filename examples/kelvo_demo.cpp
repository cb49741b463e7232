// Starts the runtime's test peer as a child process, calls it two-way and
// one-way, receives its callbacks and stops it.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <log4cxx/basicconfigurator.h>
#include <log4cxx/logger.h>

#include "TestRpc.h"

using namespace vtest;

int main()
{
    // Runtime warnings to the console, nothing chattier.
    log4cxx::BasicConfigurator::configure();
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getWarn());
    try {
        Common::SmartPtr<VORI::IConfig> config(VORI::ICore::standardConfig());
        Common::SmartPtr<VORI::ICore> core(VORI::ICore::createInstance(nullptr, config.get()));
        Common::SmartPtr<VORI::IChildProcessFactory> factory(core->getChildProcessFactory());
        Common::SmartPtr<StartInfo> info(new StartInfo({VORI_TEST_PEER}));
        Common::SmartPtr<VORI::IChildProcess> child(factory->createChildProcess(info.get()));
        std::printf("started peer %s (pid %d)\n", VORI_TEST_PEER, child->getPid());

        Common::SmartPtr<VORI::IRemoteObject> peerObj(child->getObjectRegister()->lookup("Peer"));
        if (!peerObj) {
            std::printf("the peer has no \"Peer\" object\n");
            return 1;
        }

        int32_t sum = 0;
        call(peerObj.get(), peer::Add, "add",
             [](VORI::IArgumentWriter* w) {
                 writeInt(w, 0, 40);
                 writeInt(w, 1, 2);
             },
             [&](VORI::IArgumentReader* r) { sum = readInt(r, 0); });
        std::printf("two-way add(40, 2) = %d\n", sum);

        // The peer answers every one-way push with a one-way onPush callback.
        std::mutex m;
        std::condition_variable cv;
        int callbacks = 0;
        Common::SmartPtr<LambdaSkeleton> listener(new LambdaSkeleton("Client"));
        listener->on(2, "onPush", false, [&](VORI::IArgumentReader* r, VORI::IArgumentWriter*) {
            const int32_t seq = readInt(r, 0);
            std::lock_guard<std::mutex> g(m);
            std::printf("callback onPush(%d)\n", seq);
            ++callbacks;
            cv.notify_all();
        });
        core->exportObject(listener.get(), nullptr, nullptr);
        for (int32_t seq = 1; seq <= 3; ++seq) {
            send(peerObj.get(), peer::Push, "push", [&](VORI::IArgumentWriter* w) {
                writeInt(w, 0, seq);
                const int32_t i1 = 1;
                w->writeObject(&i1, listener.get());
            });
            std::printf("one-way push(%d) sent\n", seq);
        }
        {
            std::unique_lock<std::mutex> g(m);
            cv.wait_for(g, std::chrono::seconds(10), [&] { return callbacks == 3; });
        }
        listener->unregister();

        peerObj.reset();
        child->stop();
        std::printf("peer stopped, exit status %d\n", child->getExitStatus());
        core->shutdown(0);
        return callbacks == 3 ? 0 : 1;
    } catch (const std::exception& e) {
        std::printf("demo failed: %s\n", e.what());
        return 1;
    }
}
