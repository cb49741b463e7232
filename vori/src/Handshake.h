#pragma once

#include <cstdint>
#include <string>

#include "FrameStream.h"
#include "VORI/Export.h"
#include "What.h"

namespace VORI {

// How loudly a connection's close is logged.
enum class Severity { Debug, Info, Warn };

// What a handshake needs of its connection: its frames and its send, which
// throws (closing the connection) on a stall or failure.
class HandshakeChannel {
public:
    virtual ~HandshakeChannel() = default;
    virtual FrameStream& frames() = 0;
    virtual void send(const wire::FrameWriter& w, int32_t timeoutMs, What what) = 0;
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
    // Reads the hello within timeoutMs, checks it and acknowledges it. False,
    // with failure, when refused or cut. The presented token is never logged.
    static bool welcome(HandshakeChannel& c, const std::string& token, int32_t timeoutMs, size_t maxFrame,
                        Failure& failure);

    // The steps of welcome, for a server that reads hellos without waiting:
    // the outcome of a read of the hello (Timeout: not all of it is there).
    static ReadStatus readHello(FrameStream& frames, Common::Time deadline, wire::Frame& hello,
                                Failure& failure);
    // Checks a hello's version and token (required when token is not
    // empty). False, with failure, when refused: the refusal is sent.
    static bool check(HandshakeChannel& c, const wire::Frame& hello, const std::string& token,
                      int32_t timeoutMs, size_t maxFrame, Failure& failure);
    // Sends the acknowledgement; false, with failure, when it cannot.
    static bool acknowledge(HandshakeChannel& c, int32_t timeoutMs, size_t maxFrame, Failure& failure);
    // Sends a refusal; a peer that is gone already is refused either way.
    static void refuse(HandshakeChannel& c, wire::RefusalReason why, const std::string& message,
                       int32_t timeoutMs, size_t maxFrame);
    // A refusal frame, whole (for a socket that has no connection yet).
    static std::string refusal(wire::RefusalReason why, const std::string& message);
};

} // namespace VORI
