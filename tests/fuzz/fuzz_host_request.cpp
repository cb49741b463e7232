// The bundled host's request decoding after the handshake: any bytes as the
// frames of one connection, run through the host's skeletons, servants and
// engine as its runtime would run them, on a fresh host with the fuzz project.

#include <cstdint>

#include <log4cxx/logger.h>

#include "HostHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
        return true;
    }();
    (void)quiet;
    fuzzhost::Harness harness(FUZZ_PROJECTS);
    harness.dispatchAll(reinterpret_cast<const char*>(data), size);
    return 0;
}
