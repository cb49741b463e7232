// The other process of the runtime's tests, the benchmark and the demo.
//   vori_test_peer                      serve the inherited channel until it closes
//   vori_test_peer --linger             the same, but stay alive after the channel closed
//   vori_test_peer --listen URL VAR     listen at URL with the token in env VAR (may be
//                                       unset); print the real URL; run until stdin closes
//   vori_test_peer --spawn-child        start another peer through the runtime, print
//                                       its pid and wait to be killed
//   vori_test_peer --config JSON MODE...  any mode with the runtime configured by JSON
// It registers one object, "Peer" (methods in TestRpc.h).

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "TestRpc.h"

using namespace vtest;
using VORI::IArgumentReader;
using VORI::IArgumentWriter;

namespace {

const char* const kNone[] = {""};
const char* const kResult[] = {"returnValue", ""};

// Calls made on peer objects by the peer itself need the core.
VORI::ICore* g_core = nullptr;

std::mutex g_m;
std::vector<int32_t> g_pushed;

Common::SmartPtr<VORI::IRemoteObject> readObject(IArgumentReader* r, int32_t index)
{
    const int32_t id = readInt(r, index);
    VORI::ICallContext* ctx = r->getContext();
    return Common::SmartPtr<VORI::IRemoteObject>(ctx->getCore()->resolveObject(ctx->getConnection(), id));
}

LambdaSkeleton* makePeer()
{
    auto* p = new LambdaSkeleton("TestPeer");
    p->on(0, "heartbeat", true, [](IArgumentReader*, IArgumentWriter*) {});
    p->on(peer::Empty, "empty", true, [](IArgumentReader* r, IArgumentWriter* w) {
        r->setFieldNames(kNone);
        r->endFields();
        w->setFieldNames(kNone);
        w->endFields();
    });
    p->on(peer::Echo, "echo", true, [](IArgumentReader* r, IArgumentWriter* w) {
        AllValues v;
        v.read(r);
        v.write(w);
    });
    // push(seq, callback): records seq and calls callback.onPush(seq) one-way.
    p->on(peer::Push, "push", false, [](IArgumentReader* r, IArgumentWriter*) {
        const int32_t seq = readInt(r, 0);
        auto cb = readObject(r, 1);
        {
            std::lock_guard<std::mutex> g(g_m);
            g_pushed.push_back(seq);
        }
        if (cb)
            send(cb.get(), 2, "onPush", [seq](IArgumentWriter* w) { writeInt(w, 0, seq); });
    });
    p->on(peer::Pushed, "pushed", true, [](IArgumentReader*, IArgumentWriter* w) {
        std::lock_guard<std::mutex> g(g_m);
        const int32_t i0 = 0;
        w->writeIntVector(&i0, g_pushed);
        g_pushed.clear();
    });
    p->on(peer::Sleep, "sleep", true, [](IArgumentReader* r, IArgumentWriter* w) {
        const int32_t ms = readInt(r, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        writeInt(w, 0, ms);
    });
    // callMeBack(callback, n): returns callback.twice(n) + 1.
    p->on(peer::CallMeBack, "callMeBack", true, [](IArgumentReader* r, IArgumentWriter* w) {
        auto cb = readObject(r, 0);
        const int32_t n = readInt(r, 1);
        int32_t twice = 0;
        call(
            cb.get(), 3, "twice", [n](IArgumentWriter* a) { writeInt(a, 0, n); },
            [&twice](IArgumentReader* b) { twice = readInt(b, 0); });
        writeInt(w, 0, twice + 1);
    });
    // trigger(callback, n): callback.onEvent(n) one-way, then returns.
    p->on(peer::Trigger, "trigger", true, [](IArgumentReader* r, IArgumentWriter*) {
        auto cb = readObject(r, 0);
        const int32_t n = readInt(r, 1);
        send(cb.get(), 4, "onEvent", [n](IArgumentWriter* a) { writeInt(a, 0, n); });
    });
    p->on(peer::Add, "add", true, [](IArgumentReader* r, IArgumentWriter* w) {
        const int32_t a = readInt(r, 0);
        const int32_t b = readInt(r, 1);
        writeInt(w, 0, a + b);
    });
    p->on(peer::MakeServant, "makeServant", true, [](IArgumentReader* r, IArgumentWriter* w) {
        const std::string greeting = readString(r, 0);
        Common::SmartPtr<LambdaSkeleton> servant(new LambdaSkeleton("Servant"));
        servant->on(2, "hello", true,
                    [greeting](IArgumentReader*, IArgumentWriter* o) { writeString(o, 0, greeting); });
        w->setFieldNames(kResult);
        const int32_t i0 = 0;
        w->writeObject(&i0, servant.get()); // exports it
    });
    p->on(peer::Fail, "fail", true, [](IArgumentReader* r, IArgumentWriter*) {
        const int32_t mode = readInt(r, 0);
        if (mode == 1)
            throw VORI::UserException(42, std::string("user says no"));
        throw std::runtime_error("boom");
    });
    // bytes(s): the UTF-8 bytes that arrived, and s itself.
    p->on(peer::Bytes, "bytes", true, [](IArgumentReader* r, IArgumentWriter* w) {
        const std::string s = readString(r, 0);
        std::vector<int32_t> bytes;
        for (unsigned char c : s)
            bytes.push_back(c);
        const int32_t i0 = 0;
        w->writeIntVector(&i0, bytes);
        writeString(w, 1, s);
    });
    p->on(peer::GetEnv, "getenv", true, [](IArgumentReader* r, IArgumentWriter* w) {
        const std::string name = readString(r, 0);
        const char* v = std::getenv(name.c_str());
        const int32_t i0 = 0;
        const bool set = v != nullptr;
        w->writeBool(&i0, set);
        writeString(w, 1, v ? v : "");
    });
    p->on(peer::Bulk, "bulk", false, [](IArgumentReader* r, IArgumentWriter*) {
        std::vector<double> v;
        const int32_t i0 = 0;
        r->readDoubleVector(&i0, &v);
    });
    return p;
}

// unregisterSelf is added once the object is known, as it refers to itself.
void addUnregister(LambdaSkeleton* p)
{
    p->on(peer::UnregisterSelf, "unregisterSelf", true, [p](IArgumentReader*, IArgumentWriter* w) {
        p->unregister();
        p->unregister();
        const int32_t i0 = 0;
        const bool registered = p->isRegistered();
        w->writeBool(&i0, registered);
    });
}

} // namespace

int main(int argc, char** argv)
{
    // stdout carries what the modes print.
    vtest::logWarningsToStderr("vori_test_peer");
    Common::SmartPtr<VORI::IConfig> config(VORI::ICore::standardConfig());
    if (argc > 2 && std::string(argv[1]) == "--config") {
        std::istringstream json(argv[2]);
        config->readJson(json);
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    Common::SmartPtr<VORI::ICore> core(VORI::ICore::createInstance(nullptr, config.get()));
    g_core = core.get();

    if (mode == "--spawn-child") {
        Common::SmartPtr<VORI::IChildProcessFactory> f(core->getChildProcessFactory());
        Common::SmartPtr<StartInfo> info(new StartInfo({argv[0]}));
        Common::SmartPtr<VORI::IChildProcess> child(f->createChildProcess(info.get()));
        std::printf("%d\n", child->getPid());
        std::fflush(stdout);
        for (;;)
            ::pause();
    }

    Common::SmartPtr<LambdaSkeleton> p(makePeer());
    addUnregister(p.get());
    core->registerName("Peer", p.get());

    int rc = 0;
    if (mode == "--listen" && argc > 3) {
        const char* token = std::getenv(argv[3]);
        Common::SmartPtr<VORI::IListener> l(core->listen(argv[2], token ? token : ""));
        std::printf("%s\n", l->getUrl().c_str());
        std::fflush(stdout);
        char buf[64];
        while (::read(0, buf, sizeof buf) > 0) {}
    } else {
        Common::SmartPtr<VORI::IConnection> channel(core->serveInheritedChannel());
        if (!channel) {
            std::fprintf(stderr, "vori_test_peer: no inherited channel\n");
            rc = 2;
        } else {
            // The parent closing the channel (or dying) ends this process.
            channel->waitClosed();
            if (mode == "--linger")
                for (;;)
                    ::pause();
        }
    }
    p->unregister();
    core->shutdown(0);
    return rc;
}
