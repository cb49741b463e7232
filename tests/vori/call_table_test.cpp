// The call table: replies matched to their calls, time-outs, closes.

#include <gtest/gtest.h>
#include <thread>

#include "CallTable.h"
#include "FrameFakes.h"

using namespace VORI;
using namespace VORI::wire;

namespace {

// Builds the frame as bytes and parses them back, so the table gets the same Frame a real parse
// yields. The id is the one part that differs between the replies built here.
std::unique_ptr<Frame> reply(uint32_t id)
{
    return std::make_unique<Frame>(vtest::parseFrame(vtest::frameBytes(Kind::Reply, id, 0, 0, "")));
}

} // namespace

TEST(CallTable, RepliesReachTheirOwnCalls)
{
    CallTable table;
    const uint32_t a = table.nextId(), b = table.nextId();
    EXPECT_NE(a, b);
    // The table is given the addresses of these stack objects, so each must outlive its entry:
    // until it is completed, withdrawn or closed.
    PendingCall ca, cb;
    ASSERT_TRUE(table.add(a, &ca));
    ASSERT_TRUE(table.add(b, &cb));
    // Answered out of order, from another thread.
    std::thread replier([&] {
        EXPECT_TRUE(table.complete(reply(b)));
        EXPECT_TRUE(table.complete(reply(a)));
    });
    EXPECT_TRUE(ca.signal.wait(Common::Time()));
    EXPECT_TRUE(cb.signal.wait(Common::Time()));
    replier.join();
    ASSERT_TRUE(ca.reply && cb.reply);
    EXPECT_EQ(ca.reply->decoded.header.requestId, a);
    EXPECT_EQ(cb.reply->decoded.header.requestId, b);
    EXPECT_FALSE(ca.lost || cb.lost);
    // A second reply to the same request, or one to no request, finds nobody.
    EXPECT_FALSE(table.complete(reply(a)));
    EXPECT_FALSE(table.complete(reply(999)));
}

TEST(CallTable, WithdrawnCallsGetNoReply)
{
    CallTable table;
    const uint32_t id = table.nextId();
    PendingCall call;
    ASSERT_TRUE(table.add(id, &call));
    // Nobody answers, so the wait runs into its one-millisecond deadline and returns false. That
    // alone leaves the entry in the table; withdraw takes it out.
    EXPECT_FALSE(call.signal.wait(Common::Time::now() + Common::TimeDelta::fromMilliseconds(1)));
    EXPECT_TRUE(table.withdraw(id, &call));
    EXPECT_FALSE(table.complete(reply(id))); // the late reply is dropped
    EXPECT_FALSE(call.reply);

    // A reply that came first wins over the withdrawal.
    const uint32_t late = table.nextId();
    PendingCall answered;
    ASSERT_TRUE(table.add(late, &answered));
    EXPECT_TRUE(table.complete(reply(late)));
    // False tells a caller that gave up waiting that its PendingCall already holds the reply.
    EXPECT_FALSE(table.withdraw(late, &answered));
    EXPECT_TRUE(answered.reply);
}

TEST(CallTable, CloseLosesEveryWaitingAndLaterCall)
{
    CallTable table;
    PendingCall a, b;
    ASSERT_TRUE(table.add(table.nextId(), &a));
    ASSERT_TRUE(table.add(table.nextId(), &b));
    std::thread closer([&] { table.close("connection to peer lost: gone"); });
    EXPECT_TRUE(a.signal.wait(Common::Time()));
    EXPECT_TRUE(b.signal.wait(Common::Time()));
    closer.join();
    for (PendingCall* c : {&a, &b}) {
        EXPECT_TRUE(c->lost);
        EXPECT_EQ(c->lostReason, "connection to peer lost: gone");
    }
    PendingCall later;
    // A closed table refuses the call at once; were it accepted, its caller would wait for a
    // signal that nobody is left to give.
    EXPECT_FALSE(table.add(table.nextId(), &later));
    table.close("second close");
    // The first reason sticks, so calls report the original cause and not a later clean-up.
    EXPECT_EQ(table.lostReason(), "connection to peer lost: gone");
}
