/*
 * Carries out both sides of the opening exchange of a connection. The client calls greet(), which
 * sends a hello and returns only on an acknowledgement; other outcomes leave as exceptions. The
 * server calls welcome(), or its steps in the same order: readHello(), check(), acknowledge().
 * These report trouble by returning a status or false and filling failure, whose text and severity
 * serve the closing of the connection. No state is kept between calls except what the channel and
 * its stream hold.
 */
#include "Handshake.h"

#include "VORI/Exceptions.h"

namespace VORI {

namespace {

const char* const kRefusalNames[] = {"reason", "message", ""};
const char* const kHelloNames[] = {"token", ""};

// Gathers the differences instead of returning at the first one, so the time taken does not tell
// how many leading bytes matched. The lengths count as a difference too: for "ab" against "abc", 2
// ^ 3 = 1 already makes the result false, whatever the loop finds.
bool constantTimeEquals(const std::string& a, const std::string& b)
{
    // Runs over the expected token whatever the presented one is.
    unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
    for (size_t i = 0; i < b.size(); ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        diff |= x ^ static_cast<unsigned char>(b[i]);
    }
    return diff == 0;
}

// A time-out of 0 or less becomes 1 ms, so a handshake read always has a real deadline.
Common::Time deadlineIn(int32_t ms)
{
    return Common::Time::now() + Common::TimeDelta::fromMilliseconds(ms > 0 ? ms : 1);
}

// The order of the fields, reason and then message, must match the reads in throwRefusal().
void writeRefusal(wire::FrameWriter& w, wire::RefusalReason reason, const std::string& message)
{
    w.setFieldNames(kRefusalNames);
    const int32_t i0 = 0, i1 = 1;
    w.writeInt(&i0, static_cast<int32_t>(reason));
    w.writeString(&i1, message);
}

} // namespace

void Handshake::refuse(HandshakeChannel& c, wire::RefusalReason why, const std::string& message,
                       int32_t timeoutMs, size_t maxFrame)
{
    // Exceptions from building or sending the refusal are swallowed: the peer is turned away
    // anyway, and check() goes on to report its own reason.
    try {
        wire::FrameWriter w(wire::Kind::HelloRefused, 0, 0, 0, "", nullptr, false);
        writeRefusal(w, why, message);
        w.finish(maxFrame);
        c.send(w, timeoutMs, "hello-refused");
    } catch (const Exception&) {}
}

namespace {

// Throws what a refusal frame says.
[[noreturn]] void throwRefusal(const wire::Frame& f, const std::string& peer, Handshake::Failure& failure)
{
    int32_t why = 0;
    std::string message;
    try {
        wire::FrameReader r(f, nullptr, nullptr);
        r.setFieldNames(kRefusalNames);
        const int32_t i0 = 0, i1 = 1;
        r.readInt(&i0, &why);
        r.readString(&i1, &message);
    } catch (const Exception&) {
        // A refusal that cannot be decoded is still a refusal. If the reason was read before the
        // message failed, why keeps it, so a version mismatch is still told apart below.
        message = "refused";
    }
    failure = {"handshake refused: " + message, Severity::Info};
    if (why == static_cast<int32_t>(wire::RefusalReason::VersionMismatch))
        throw VersionMismatchException(peer + " refused the connection: " + message);
    throw ConnectionLostException(peer + " refused the connection: " + message);
}

// How long a client whose hello could not be sent looks for a refusal.
constexpr int32_t kRefusalLookMs = 200;

} // namespace

void Handshake::greet(HandshakeChannel& c, const std::string& peer, const std::string& token,
                      int32_t timeoutMs, size_t maxFrame, Failure& failure)
{
    // The version travels in the header's method number and the magic in its name, so check() can
    // judge both before it decodes the body.
    wire::FrameWriter hello(wire::Kind::Hello, 0, 0, static_cast<int32_t>(wire::kProtocolVersion),
                            wire::kMagic, nullptr, false);
    hello.setFieldNames(kHelloNames);
    const int32_t i0 = 0;
    hello.writeString(&i0, token);
    hello.finish(maxFrame);
    // The server's answer is small: a larger frame is not one.
    const ReadLimit limit{kLimit, "the handshake limit"};
    wire::Frame f;
    std::string reason;
    try {
        c.send(hello, timeoutMs, "hello");
    } catch (const ConnectionLostException&) {
        // A server that refuses at once may close before the hello comes:
        // its refusal can still wait to be read.
        if (c.frames().read(f, deadlineIn(kRefusalLookMs), limit, reason) == ReadStatus::Ok &&
            f.decoded.header.kind == wire::Kind::HelloRefused)
            throwRefusal(f, peer, failure);
        throw;
    }

    const ReadStatus st = c.frames().read(f, deadlineIn(timeoutMs), limit, reason);
    // Only a plain time-out becomes TimeOutException; a stalled, oversized or cut answer counts as
    // a lost connection below.
    if (st == ReadStatus::Timeout) {
        failure = {"no answer to the handshake", Severity::Info};
        throw TimeOutException(peer + " did not answer the handshake within " + std::to_string(timeoutMs) +
                               " ms");
    }
    if (st != ReadStatus::Ok) {
        failure = {"handshake failed: " + reason, Severity::Info};
        throw ConnectionLostException("connection to " + peer + " closed during the handshake: " + reason);
    }
    const wire::Kind kind = f.decoded.header.kind;
    if (kind == wire::Kind::HelloAck)
        return;
    if (kind != wire::Kind::HelloRefused) {
        failure = {std::string("unexpected ") + wire::kindName(kind) + " during the handshake",
                   Severity::Warn};
        throw ConnectionLostException("connection to " + peer + ": protocol error during the handshake");
    }
    throwRefusal(f, peer, failure);
}

std::string Handshake::refusal(wire::RefusalReason why, const std::string& message)
{
    wire::FrameWriter w(wire::Kind::HelloRefused, 0, 0, 0, "", nullptr, false);
    writeRefusal(w, why, message);
    // Bounded by kLimit because greet() reads the answer under that same limit.
    w.finish(kLimit);
    return w.bytes();
}

// After Timeout the caller may call again on the same stream, which keeps the part already read.
// failure is filled in that case too, so a caller that goes on must not take it as final.
ReadStatus Handshake::readHello(FrameStream& frames, Common::Time deadline, wire::Frame& hello,
                                Failure& failure)
{
    std::string reason;
    const ReadStatus st = frames.read(hello, deadline, {kLimit, "the handshake limit"}, reason);
    if (st != ReadStatus::Ok)
        failure = {"handshake failed: " + reason, st == ReadStatus::Eof ? Severity::Info : Severity::Warn};
    return st;
}

bool Handshake::check(HandshakeChannel& c, const wire::Frame& f, const std::string& token, int32_t timeoutMs,
                      size_t maxFrame, Failure& failure)
{
    // message goes to the peer and logReason stays on this side, so the peer does not learn
    // details such as the decoder's error. Returning false lets each test below refuse in one
    // statement.
    const auto refused = [&](wire::RefusalReason why, const std::string& message,
                             const std::string& logReason) {
        refuse(c, why, message, timeoutMs, maxFrame);
        failure = {"handshake refused: " + logReason, Severity::Warn};
        return false;
    };
    const wire::Header& h = f.decoded.header;
    if (h.kind != wire::Kind::Hello || f.name() != wire::kMagic)
        return refused(wire::RefusalReason::BadHello, "expected a hello frame",
                       "the first frame is not a hello");
    // Tested before the body is decoded, so a peer of another version gets this answer even if its
    // body is laid out differently.
    if (h.method != static_cast<int32_t>(wire::kProtocolVersion)) {
        const std::string m = "protocol version " + std::to_string(h.method) +
                              " is not supported, expected " + std::to_string(wire::kProtocolVersion);
        return refused(wire::RefusalReason::VersionMismatch, m, m);
    }
    std::string presented;
    try {
        wire::FrameReader r(f, nullptr, nullptr);
        r.setFieldNames(kHelloNames);
        const int32_t i0 = 0;
        r.readString(&i0, &presented);
    } catch (const Exception& e) {
        return refused(wire::RefusalReason::BadHello, "malformed hello",
                       std::string("malformed hello: ") + e.what());
    }
    // With an empty expected token, whatever the client presented is accepted, though the body had
    // to decode. A client without a token presents an empty string, which fails here when one is
    // required.
    if (!token.empty() && !constantTimeEquals(presented, token))
        return refused(wire::RefusalReason::AccessDenied, "access denied",
                       "access denied (wrong or missing token)");
    return true;
}

bool Handshake::acknowledge(HandshakeChannel& c, int32_t timeoutMs, size_t maxFrame, Failure& failure)
{
    try {
        wire::FrameWriter ack(wire::Kind::HelloAck, 0, 0, static_cast<int32_t>(wire::kProtocolVersion),
                              wire::kMagic, nullptr, false);
        ack.finish(maxFrame);
        c.send(ack, timeoutMs, "hello-ack");
    } catch (const Exception&) {
        failure = {"handshake failed", Severity::Info};
        return false;
    }
    return true;
}

bool Handshake::welcome(HandshakeChannel& c, const std::string& token, int32_t timeoutMs, size_t maxFrame,
                        Failure& failure)
{
    wire::Frame f;
    if (readHello(c.frames(), deadlineIn(timeoutMs), f, failure) != ReadStatus::Ok)
        return false;
    // The order matters: the acknowledgement goes out only after check() has passed. The time-out
    // applies to the read and to each send separately, so the whole may take longer than
    // timeoutMs.
    return check(c, f, token, timeoutMs, maxFrame, failure) && acknowledge(c, timeoutMs, maxFrame, failure);
}

} // namespace VORI
