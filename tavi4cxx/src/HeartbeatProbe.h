#pragma once

#include <cstdint>

#include "TAVI/Interfaces.h"

namespace tavi4cxx {

// One synchronous heartbeat to a host session with a time-out of its own:
// whether the host still answers. Any failure is logged and is a no.
class HeartbeatProbe {
public:
    // remote may be null (no); a session that is no stub (a test double) is
    // taken as alive. timeoutMs 0 is the runtime's default.
    static bool answers(TAVI::ISession* remote, int32_t timeoutMs);
};

} // namespace tavi4cxx
