#pragma once

#include <cstdint>
#include <string>

#include "FrameStream.h"
#include "VORI/Export.h"

namespace VORI {

// How loudly a connection's close is logged.
enum class Severity { Debug, Info, Warn };

// What a handshake needs of its connection: its frames and its send, which
// throws (closing the connection) on a stall or failure.
class HandshakeChannel {
public:
    virtual ~HandshakeChannel() = default;
    virtual FrameStream& frames() = 0;
    virtual void send(const wire::FrameWriter& w, int32_t timeoutMs, const std::string& what) = 0;
};

// The first frames of a connection: the client's hello (protocol version and
// access token), the server's acknowledgement or refusal.
class VORI_API Handshake {
public:
    // Why a handshake failed: the reason the connection closes with.
    struct Failure {
        std::string reason;
        Severity severity = Severity::Info;
    };

    // The largest frame a peer may send before its handshake is done.
    static constexpr size_t kLimit = 64 * 1024;

    // Sends the hello and waits up to timeoutMs for the answer. When refused
    // or cut, fills failure and throws TimeOutException,
    // VersionMismatchException or ConnectionLostException.
    static void greet(HandshakeChannel& c, const std::string& peer, const std::string& token,
                      int32_t timeoutMs, size_t maxFrame, Failure& failure);
    // Reads the hello within timeoutMs, checks its version and token
    // (required when token is not empty) and answers. False, with failure,
    // when refused or cut. The presented token is never logged.
    static bool welcome(HandshakeChannel& c, const std::string& token, int32_t timeoutMs, size_t maxFrame,
                        Failure& failure);
};

} // namespace VORI
