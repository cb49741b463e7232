// The handshake over a fake frame stream: what each side sends, accepts and
// refuses, and why a connection closes.

#include <gtest/gtest.h>

#include "FrameFakes.h"
#include "Handshake.h"
#include "VORI/Exceptions.h"

using namespace VORI;
using namespace VORI::wire;
using vtest::frameBytes;
using vtest::parseFrame;

namespace {

// Passed as the ordinary frame limit. It has to differ from Handshake::kLimit, or the checks on
// the recorded limits could not tell which of the two was used.
constexpr size_t kMax = 1 << 20;

// Stands in for a connection without a socket or a second thread. A test queues the other side's
// frames in stream.incoming before it calls greet or welcome, and afterwards inspects what was
// sent in stream.sent.
struct FakeChannel : HandshakeChannel {
    vtest::MemoryStream stream;
    std::vector<std::string> what;
    FrameStream& frames() override { return stream; }
    // Ignores the time-out and keeps the frame's bytes, so sending through this channel neither
    // waits nor reports a failed connection.
    void send(const FrameWriter& w, int32_t, What w2) override
    {
        stream.sent.push_back(w.bytes());
        what.push_back(w2.str());
    }
};

// The version travels in the header's method number and the magic in the frame's name; only the
// token is an argument, at index 0. The defaults make a well-formed hello, so a case overrides
// just the part it wants wrong.
std::string hello(const std::string& token, int32_t version = static_cast<int32_t>(kProtocolVersion),
                  const std::string& magic = kMagic)
{
    return frameBytes(Kind::Hello, 0, 0, version, magic, [&](FrameWriter& w) {
        const int32_t i0 = 0;
        w.writeString(&i0, token);
    });
}

// The reason is argument 0 and the message argument 1, the same layout that readRefusal takes
// apart.
std::string refusal(RefusalReason why, const std::string& message)
{
    return frameBytes(Kind::HelloRefused, 0, 0, 0, "", [&](FrameWriter& w) {
        const int32_t i0 = 0, i1 = 1;
        w.writeInt(&i0, static_cast<int32_t>(why));
        w.writeString(&i1, message);
    });
}

// The reason and message of a refusal that was sent.
std::pair<int32_t, std::string> readRefusal(const std::string& bytes)
{
    const Frame f = parseFrame(bytes);
    EXPECT_EQ(f.decoded.header.kind, Kind::HelloRefused);
    FrameReader r(f, nullptr, nullptr);
    int32_t why = 0;
    std::string message;
    const int32_t i0 = 0, i1 = 1;
    r.readInt(&i0, &why);
    r.readString(&i1, &message);
    return {why, message};
}

} // namespace

TEST(Handshake, ClientSendsItsTokenAndTakesTheAcknowledgement)
{
    FakeChannel c;
    // Queued before the call because greet sends and then reads on this one thread; nothing could
    // supply the answer later.
    c.stream.incoming.push_back(frameBytes(Kind::HelloAck, 0, 0, kProtocolVersion, kMagic));
    Handshake::Failure failure;
    Handshake::greet(c, "peer", "secret", 1000, kMax, failure);
    // A handshake that succeeds leaves no close reason behind.
    EXPECT_TRUE(failure.reason.empty());
    ASSERT_EQ(c.stream.sent.size(), 1u);
    const Frame sent = parseFrame(c.stream.sent[0]);
    EXPECT_EQ(sent.decoded.header.kind, Kind::Hello);
    EXPECT_EQ(sent.name(), kMagic);
    EXPECT_EQ(sent.decoded.header.method, static_cast<int32_t>(kProtocolVersion));
    FrameReader r(sent, nullptr, nullptr);
    std::string token;
    const int32_t i0 = 0;
    r.readString(&i0, &token);
    EXPECT_EQ(token, "secret");
    // The server's answer is read under the handshake limit, not the frame
    // limit: a peer that is no server cannot make the client take a large frame.
    EXPECT_EQ(c.stream.limits, std::vector<size_t>{Handshake::kLimit});
}

TEST(Handshake, ClientWhoseHelloCannotBeSentReadsARefusalThatCame)
{
    // Throws as a write to a closed connection would, while the incoming queue stays readable.
    // This is the state after a server has refused and closed before the client's hello went out.
    struct ClosedChannel : FakeChannel {
        void send(const FrameWriter&, int32_t, What) override
        {
            throw ConnectionLostException("send failed: Broken pipe");
        }
    };
    ClosedChannel c;
    c.stream.incoming.push_back(
        refusal(RefusalReason::Busy, "too many connections wait for their handshake"));
    Handshake::Failure failure;
    try {
        Handshake::greet(c, "peer", "", 1000, kMax, failure);
        ADD_FAILURE() << "accepted";
    } catch (const ConnectionLostException& e) {
        // Both outcomes in this test are a ConnectionLostException, so only the text shows that
        // the queued refusal took precedence over the send failure.
        EXPECT_STREQ(e.what(), "peer refused the connection: too many connections wait for their handshake");
    }
    ClosedChannel silent; // nothing came: the send failure is what is reported
    EXPECT_THROW(Handshake::greet(silent, "peer", "", 1000, kMax, failure), ConnectionLostException);
}

TEST(Handshake, ClientFailuresThrowTheirExceptionsAndNameTheCloseReason)
{
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        // With no answers queued, this decides between the first two cases: false leaves the
        // client waiting until its time-out, true makes the stream report that the peer closed.
        bool ended;
        const char* exception; // the type, by what() prefix below
        const char* message;
        // The exception text is for the caller and names the peer; the close reason is handed back
        // through Failure and is worded separately. Both are compared in full.
        const char* closeReason;
        Severity severity;
    };
    const Case cases[] = {
        {"no answer",
         {},
         false,
         "timeout",
         "peer did not answer the handshake within 50 ms",
         "no answer to the handshake",
         Severity::Info},
        {"closed",
         {},
         true,
         "lost",
         "connection to peer closed during the handshake: peer closed the connection",
         "handshake failed: peer closed the connection",
         Severity::Info},
        {"wrong version",
         {refusal(RefusalReason::VersionMismatch, "protocol version 9 is not supported")},
         false,
         "version",
         "peer refused the connection: protocol version 9 is not supported",
         "handshake refused: protocol version 9 is not supported",
         Severity::Info},
        {"access denied",
         {refusal(RefusalReason::AccessDenied, "access denied")},
         false,
         "lost",
         "peer refused the connection: access denied",
         "handshake refused: access denied",
         Severity::Info},
        {"not a handshake frame",
         {frameBytes(Kind::Reply, 1, 0, 0, "")},
         false,
         "lost",
         "connection to peer: protocol error during the handshake",
         "unexpected reply during the handshake",
         Severity::Warn},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeChannel c;
        for (const auto& a : k.answers)
            c.stream.incoming.push_back(a);
        c.stream.ended = k.ended;
        Handshake::Failure failure;
        // The kind is set by the catch clause that is reached. If greet returns normally it stays
        // empty and matches no case.
        std::string kind, message;
        try {
            // The 50 here is the number expected in the time-out message of the first case.
            Handshake::greet(c, "peer", "", 50, kMax, failure);
        } catch (const VersionMismatchException& e) {
            kind = "version";
            message = e.what();
        } catch (const TimeOutException& e) {
            kind = "timeout";
            message = e.what();
        } catch (const ConnectionLostException& e) {
            kind = "lost";
            message = e.what();
        }
        EXPECT_EQ(kind, k.exception);
        EXPECT_EQ(message, k.message);
        EXPECT_EQ(failure.reason, k.closeReason);
        EXPECT_EQ(failure.severity, k.severity);
    }
}

TEST(Handshake, ServerAcceptsTheRightTokenWithinTheHandshakeLimit)
{
    // An empty required token means the server asks for none, so a hello that carries one anyway
    // is still accepted.
    for (const char* required : {"", "secret"}) {
        SCOPED_TRACE(required);
        FakeChannel c;
        c.stream.incoming.push_back(hello("secret"));
        Handshake::Failure failure;
        EXPECT_TRUE(Handshake::welcome(c, required, 1000, kMax, failure));
        ASSERT_EQ(c.stream.sent.size(), 1u);
        EXPECT_EQ(parseFrame(c.stream.sent[0]).decoded.header.kind, Kind::HelloAck);
        EXPECT_EQ(c.stream.limits, std::vector<size_t>{Handshake::kLimit});
    }
}

TEST(Handshake, ServerRefusesWithAReasonThePeerReads)
{
    struct Case {
        const char* what;
        std::string frame;
        RefusalReason why;
        // The message goes to the peer, the close reason stays on the server and may say more. For
        // a bad token the peer reads only "access denied", while the server's reason adds that the
        // token was wrong or missing.
        std::string message;
        std::string closeReason;
    };
    const std::string versionText =
        "protocol version 9 is not supported, expected " + std::to_string(kProtocolVersion);
    // The server in these cases requires "secret". The longer token begins with exactly that, so a
    // comparison of only the first characters would let it in. A frame of another kind and a hello
    // with another magic get the same answer.
    const Case cases[] = {
        {"wrong token", hello("guess"), RefusalReason::AccessDenied, "access denied",
         "handshake refused: access denied (wrong or missing token)"},
        {"no token", hello(""), RefusalReason::AccessDenied, "access denied",
         "handshake refused: access denied (wrong or missing token)"},
        {"longer token", hello("secret-and-more"), RefusalReason::AccessDenied, "access denied",
         "handshake refused: access denied (wrong or missing token)"},
        {"other version", hello("secret", 9), RefusalReason::VersionMismatch, versionText,
         "handshake refused: " + versionText},
        {"not a hello", frameBytes(Kind::OneWay, 0, 1, 1, "m"), RefusalReason::BadHello,
         "expected a hello frame", "handshake refused: the first frame is not a hello"},
        {"other magic", hello("secret", kProtocolVersion, "XORI"), RefusalReason::BadHello,
         "expected a hello frame", "handshake refused: the first frame is not a hello"},
        {"no token field", frameBytes(Kind::Hello, 0, 0, kProtocolVersion, kMagic), RefusalReason::BadHello,
         "malformed hello", "handshake refused: malformed hello: "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeChannel c;
        c.stream.incoming.push_back(k.frame);
        Handshake::Failure failure;
        EXPECT_FALSE(Handshake::welcome(c, "secret", 1000, kMax, failure));
        // Exactly one frame goes out, so a refusal is neither preceded nor followed by an
        // acknowledgement.
        ASSERT_EQ(c.stream.sent.size(), 1u);
        const auto refused = readRefusal(c.stream.sent[0]);
        EXPECT_EQ(refused.first, static_cast<int32_t>(k.why));
        EXPECT_EQ(refused.second, k.message);
        // A match at position 0 means the reason starts with the expected text. The malformed
        // hello needs this, since its expected text ends in a colon with the detail left open.
        EXPECT_EQ(failure.reason.rfind(k.closeReason, 0), 0u) << failure.reason;
        EXPECT_EQ(failure.severity, Severity::Warn);
        // The presented token is never part of a reason.
        EXPECT_EQ(failure.reason.find("guess"), std::string::npos);
    }
}

TEST(Handshake, ServerWithoutAHelloSendsNothing)
{
    FakeChannel silent;
    // Shared by both halves of the test, so the second call has to replace the reason and also
    // bring the severity down from Warn to Info.
    Handshake::Failure failure;
    EXPECT_FALSE(Handshake::welcome(silent, "", 10, kMax, failure));
    EXPECT_EQ(failure.reason, "handshake failed: no data within the time-out");
    EXPECT_EQ(failure.severity, Severity::Warn);
    // Without a hello there is not even a refusal frame; the outcome is reported only through the
    // return value and Failure.
    EXPECT_TRUE(silent.stream.sent.empty());

    FakeChannel closed;
    // The only difference from the silent channel: the stream now reports its end instead of
    // running into the time-out.
    closed.stream.ended = true;
    EXPECT_FALSE(Handshake::welcome(closed, "", 10, kMax, failure));
    EXPECT_EQ(failure.reason, "handshake failed: peer closed the connection");
    EXPECT_EQ(failure.severity, Severity::Info);
    EXPECT_TRUE(closed.stream.sent.empty());
}
