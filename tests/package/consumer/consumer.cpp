// An application of the SDK as a user writes one: given a project file, it
// opens a session on the bundled engine home (KELVO_ENGINE_HOME, from the
// package), reads a scalar, runs a procedure that changes it, reads it again
// and closes. Without a project it only makes a configuration.
#include <cstdio>
#include <memory>
#include <vector>

#include <kelvo/kelvo.h>

int main(int argc, char** argv)
{
    std::unique_ptr<kelvo::IConfig> config(kelvo::createDefaultConfig());
    try {
        config->setCharacterSet(nullptr);
        std::puts("a null character set was accepted");
        return 1;
    } catch (const kelvo::InvalidUseException& e) {
        std::printf("refused [code %d] %s\n", static_cast<int>(e.which()), e.what());
    }
    if (argc < 2) {
        std::printf("configuration made, time-out %d s\n", config->getTimeout());
        return 0;
    }
    kelvo::ISession* session = nullptr;
    try {
        session = kelvo::openSession(KELVO_ENGINE_HOME, argv[1], config.get());
        kelvo::IScalarData* answer = session->openScalar("Answer");
        std::printf("Answer before %d\n", answer->asInt());
        kelvo::IProcedure* settle = session->openProcedure("Settle");
        std::vector<kelvo::IData*> none;
        std::printf("Settle returned %d\n", settle->run(none, 10000));
        std::printf("Answer after %d\n", answer->asInt());
        settle->close();
        answer->close();
        kelvo::ISession* closing = session;
        session = nullptr;
        closing->close();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "consumer failed: %s\n", e.what());
        if (session)
            session->close();
        return 1;
    }
}
