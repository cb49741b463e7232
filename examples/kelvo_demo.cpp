// The SDK in a few steps: opens a session on the bundled installation, runs
// procedures (with a result, into a time-out, aborted from a second thread),
// receives an error through its own callback, walks a little of the set
// "Integers" and closes.

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "kelvo/kelvo.h"

namespace {

// Prints the messages of failed operations instead of letting them throw.
class PrintingCallBack : public kelvo::ICallBack {
public:
    void onMessages(const std::vector<kelvo::Message>& messages) override
    {
        for (const kelvo::Message& m : messages)
            std::printf("  callback received [code %d] %s\n", static_cast<int>(m.code), m.text.c_str());
    }
};

long long millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    std::unique_ptr<kelvo::IConfig> config(kelvo::createDefaultConfig());
    config->setHostFolder(KELVO_DEMO_HOST_FOLDER);
    config->setHostCommandLineOptions("--project-root " KELVO_DEMO_PROJECTS);
    kelvo::ISession* session = nullptr;
    try {
        std::printf("opening project 'demo' on %s\n", KELVO_DEMO_ENGINE_HOME);
        auto start = std::chrono::steady_clock::now();
        session = kelvo::openSession(KELVO_DEMO_ENGINE_HOME, "demo", config.get());
        std::printf("  session open in %lld ms\n", millisSince(start));

        std::vector<kelvo::IData*> none;
        kelvo::IProcedure* twice = session->openProcedure("Double");
        std::printf("running 'Double' (%d arguments)\n", twice->getNumberOfArguments());
        std::printf("  result %d\n", twice->run(none, 5000));

        kelvo::IProcedure* slow = session->openProcedure("Slow");
        std::printf("running 'Slow' with a time-out of 300 ms\n");
        start = std::chrono::steady_clock::now();
        try {
            slow->run(none, 300);
        } catch (const kelvo::CommunicationException& e) {
            std::printf("  after %lld ms: [code %d] %s\n", millisSince(start), static_cast<int>(e.which()), e.what());
        }

        std::printf("running 'Slow' again, aborted from a second thread after 300 ms\n");
        bool wasRunning = false;
        std::thread aborter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            wasRunning = slow->abort(2000);
        });
        start = std::chrono::steady_clock::now();
        try {
            slow->run(none, -1);
        } catch (const kelvo::Exception& e) {
            std::printf("  after %lld ms: [code %d] %s\n", millisSince(start), static_cast<int>(e.which()), e.what());
        }
        aborter.join();
        std::printf("  abort found a run in progress: %s\n", wasRunning ? "yes" : "no");

        std::printf("running 'Broken' with the demo's own callback\n");
        PrintingCallBack printer;
        session->setCallBack(&printer);
        kelvo::IProcedure* broken = session->openProcedure("Broken");
        std::printf("  run returned %d\n", broken->run(none, 5000));
        session->setCallBack(nullptr);

        std::printf("the set 'Integers'\n");
        kelvo::ISetData* integers = session->openSet("Integers");
        std::printf("  cardinality %d; contains 0: %s, contains 2000000000: %s\n", integers->getCardinality(),
                    integers->contains(0) ? "yes" : "no", integers->contains(2000000000) ? "yes" : "no");
        kelvo::ISetIterator* it = integers->createIterator();
        int steps = 0;
        while (steps < 1000 && it->next())
            ++steps;
        std::printf("  iterator stepped over the first %d elements\n", steps);
        it->close();
        session->setCallBack(&printer);
        integers->add(5);
        session->setCallBack(nullptr);
        integers->close();

        broken->close();
        slow->close();
        twice->close();
        std::printf("closing the session\n");
        kelvo::ISession* closing = session;
        session = nullptr;
        closing->close();
        std::printf("done\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "demo failed: %s\n", e.what());
        if (session)
            session->close();
        return 1;
    }
}
