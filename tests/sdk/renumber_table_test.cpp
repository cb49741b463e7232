// The numbering of labels created on the client: the table that maps
// temporary numbers to the host's, and the protocol of a renumbering.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Common/SmartPtr.h"
#include "Common/Time.h"
#include "ConnectionLoss.h"
#include "ErrorHandler.h"
#include "LabelRenumbering.h"
#include "RenumberTable.h"
#include "SdkTestSupport.h"

using tavi4cxx::ElNr;
using tavi4cxx::ErrorHandler;
using tavi4cxx::LabelRenumbering;
using tavi4cxx::RenumberTable;
using Wait = tavi4cxx::LabelRenumbering::Wait;

TEST(RenumberTable, MapsAnsweredTemporaryNumbersAndLeavesEveryOtherNumberAlone)
{
    RenumberTable table;
    // Room for 3 means the numbers -1 to -3. A temporary number's distance from zero decides
    // whether it fits, so -4 is refused below.
    table.reserve(3);
    EXPECT_TRUE(table.assign(-1, 57));
    EXPECT_TRUE(table.assign(-3, 12));
    EXPECT_FALSE(table.assign(-4, 99)); // no room
    EXPECT_FALSE(table.assign(5, 99));  // not temporary
    // A number without an answer comes back unchanged, whether it had room in the table, as -2
    // did, or lay outside it, as -4 did. The refused assignments of 99 must therefore leave no
    // trace in these results.
    const struct {
        ElNr number, expect;
        const char* label;
    } cases[] = {
        {-1, 57, "answered"},
        {-3, 12, "answered, the last entry"},
        {-2, -2, "room, not answered"},
        {-4, -4, "out of range"},
        {-0x20000000, -0x20000000, "lowest temporary, out of range"},
        {tavi4cxx::ElNrDeleted, tavi4cxx::ElNrDeleted, "marker"},
        {tavi4cxx::ElNrInvalidated, tavi4cxx::ElNrInvalidated, "marker"},
        {0, 0, "the empty element"},
        {41, 41, "a host number"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.map(c.number), c.expect) << c.label;
    EXPECT_EQ(RenumberTable().map(-1), -1); // an empty table maps nothing
}

TEST(RenumberTable, GrowingKeepsStoredAnswersAtTheirNumbers)
{
    RenumberTable table;
    table.reserve(2);
    table.assign(-2, 20);
    table.reserve(1); // never shrinks
    EXPECT_EQ(table.size(), 2);
    // Growing from 2 to 5 after an answer was stored must not move it: -2 still gives 20, while
    // the new entry -3 is unanswered and gives itself.
    table.reserve(5);
    table.assign(-5, 50);
    EXPECT_EQ(table.size(), 5);
    EXPECT_EQ(table.map(-2), 20);
    EXPECT_EQ(table.map(-5), 50);
    EXPECT_EQ(table.map(-3), -3);
}

TEST(RenumberTable, OneSpacesAnswersMakeATableOfTheirOwn)
{
    // The two vectors are paired by position, and the size follows the temporary number farthest
    // from zero: -7 gives 7 entries although there are three answers. The gaps, such as -2, map to
    // themselves.
    const RenumberTable table(std::vector<ElNr>{-4, -1, -7}, std::vector<int32_t>{40, 10, 70});
    EXPECT_EQ(table.size(), 7);
    EXPECT_EQ(table.map(-4), 40);
    EXPECT_EQ(table.map(-1), 10);
    EXPECT_EQ(table.map(-7), 70);
    EXPECT_EQ(table.map(-2), -2); // another space's label
    // More numbers than temporaries: the extra ones are ignored.
    EXPECT_EQ(RenumberTable(std::vector<ElNr>{-1}, std::vector<int32_t>{5, 6}).map(-1), 5);
}

namespace {

// Holds a renumbering with the error handler and connection loss it works against. The order of
// the members matters: labels refers to session and loss and so comes after them, and session is
// given the address of current.
struct RenumberingFixture : ::testing::Test {
    sdktest::RecordingCallBack recorder;
    kelvo::ICallBack* current = &recorder;
    Common::SmartPtr<ErrorHandler> session{new ErrorHandler(&current, "Session")};
    Common::SmartPtr<tavi4cxx::ConnectionLoss> loss{new tavi4cxx::ConnectionLoss()};
    LabelRenumbering labels{*session, loss.get()};

    // Waits take an absolute point in time, so the delay is added to the clock at the moment of
    // the call.
    static Common::Time in(int ms) { return Common::Time::now() + Common::TimeDelta::fromMilliseconds(ms); }

    // What a label space does with the host's answer: store its numbers.
    void answer(int32_t request, std::vector<ElNr> temporaries, std::vector<int32_t> numbers,
                const TAVI::Status& status = TAVI::Status())
    {
        // The count passed here is what is set against expectAnswers. The function that stores the
        // numbers has an effect only when the request matches the renumbering in progress.
        labels.applyAnswer(request, status, static_cast<int>(numbers.size()), [&](RenumberTable& table) {
            for (size_t i = 0; i < numbers.size(); ++i)
                table.assign(temporaries[i], numbers[i]);
            // Returning no text accepts the answer. A text would refuse it, as the test of refused
            // answers does on purpose.
            return std::string();
        });
    }
};

} // namespace

TEST_F(RenumberingFixture, TemporaryNumbersCountDownAndARenumberingStartsThemAgain)
{
    EXPECT_FALSE(labels.begin(3)); // nothing pending
    EXPECT_EQ(labels.newTemporary(), -1);
    EXPECT_EQ(labels.newTemporary(), -2);
    EXPECT_EQ(labels.pending(), 2);
    ASSERT_TRUE(labels.begin(3));
    labels.expectAnswers(2);
    // The renumbering in progress is request 3, so this answer to request 2 leaves two numbers
    // awaited and the wait below runs into its 30 ms limit.
    answer(2, {-1, -2}, {70, 80}); // another request: nothing stored, nothing counted
    EXPECT_EQ(labels.waitForAnswers(in(30)), Wait::TimedOut);
    // The time-out gave up request 3 but kept both labels pending, so a new renumbering can begin
    // without new temporaries.
    ASSERT_TRUE(labels.begin(4));
    labels.expectAnswers(2);
    answer(4, {-1, -2}, {57, 12});
    EXPECT_EQ(labels.waitForAnswers(in(1000)), Wait::Answered);
    // finish hands the table over and ends the cycle: nothing is pending afterwards and the next
    // temporary number is -1 again.
    const RenumberTable table = labels.finish();
    EXPECT_EQ(table.map(-1), 57);
    EXPECT_EQ(table.map(-2), 12);
    EXPECT_EQ(labels.pending(), 0);
    EXPECT_EQ(labels.newTemporary(), -1);
}

TEST_F(RenumberingFixture, TheWaitEndsWithTheLastAnswerFromAnotherThread)
{
    labels.newTemporary();
    labels.newTemporary();
    ASSERT_TRUE(labels.begin(0));
    labels.expectAnswers(1);
    // Expected answers add up, as when two spaces send one label each; the wait needs both
    // numbers.
    labels.expectAnswers(1);
    std::thread host([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        answer(0, {-1}, {8});
        // Placed between the two real answers on purpose. If it counted, the wait could end with
        // -2 still unanswered or mapped to 99.
        answer(7, {-2}, {99}); // another request: not counted
        answer(0, {-2}, {9});
    });
    EXPECT_EQ(labels.waitForAnswers(in(30000)), Wait::Answered);
    host.join();
    const RenumberTable table = labels.finish();
    EXPECT_EQ(table.map(-1), 8);
    EXPECT_EQ(table.map(-2), 9);
}

TEST_F(RenumberingFixture, ATimedOutWaitGivesTheRenumberingUpButKeepsTheLabelsPending)
{
    labels.newTemporary();
    ASSERT_TRUE(labels.begin(4));
    labels.expectAnswers(1);
    EXPECT_EQ(labels.waitForAnswers(in(30)), Wait::TimedOut);
    // The request number matches, yet the time-out has already given this renumbering up, so the
    // number 8 must not be stored.
    answer(4, {-1}, {8}); // the late answer changes nothing
    EXPECT_EQ(labels.pending(), 1);
    // The next flush sends the label again and its answer counts.
    ASSERT_TRUE(labels.begin(5));
    labels.expectAnswers(1);
    answer(5, {-1}, {8});
    EXPECT_EQ(labels.waitForAnswers(in(1000)), Wait::Answered);
    EXPECT_EQ(labels.finish().map(-1), 8);
}

TEST_F(RenumberingFixture, AnAnswerWithAnErrorOrRefusedByTheSpaceEndsTheRenumbering)
{
    labels.newTemporary();
    ASSERT_TRUE(labels.begin(1));
    labels.expectAnswers(1);
    answer(1, {-1}, {3}, sdktest::makeStatus(1, {{9, "no numbers"}}));
    EXPECT_EQ(labels.waitForAnswers(in(30000)), Wait::Failed);
    // Removes the error left by the first failure, because the end of the test expects exactly one
    // stored message, the one from the refusal.
    session->resetError();
    // Given up: a later answer changes nothing and nothing is awaited.
    answer(1, {-1}, {3});
    // With nothing awaited a wait counts as answered, so this result does not mean that the late
    // answer was accepted.
    EXPECT_EQ(labels.waitForAnswers(in(1000)), Wait::Answered);
    EXPECT_EQ(labels.pending(), 1);

    ASSERT_TRUE(labels.begin(2));
    labels.expectAnswers(1);
    // The status is good here; it is the text returned by the space that makes the answer fail.
    // That text becomes a general message in the session's error handler.
    labels.applyAnswer(2, TAVI::Status(), 1,
                       [](RenumberTable&) { return std::string("two numbers for one"); });
    EXPECT_EQ(labels.waitForAnswers(in(30000)), Wait::Failed);
    // The refusal is stored and not yet reported, so the callback has seen nothing and the message
    // can be fetched from the session.
    EXPECT_TRUE(recorder.calls.empty());
    std::vector<kelvo::Message> stored;
    session->moveMessagesTo(stored);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].code, kelvo::MessageGeneral);
    EXPECT_EQ(stored[0].text, "Session: two numbers for one");
    EXPECT_EQ(labels.finish().map(-1), -1); // nothing was stored
}

TEST_F(RenumberingFixture, ALostConnectionGivesTheRenumberingUpAtOnce)
{
    labels.newTemporary();
    ASSERT_TRUE(labels.begin(4));
    labels.expectAnswers(1);
    std::thread runtime([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loss->markLost();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(labels.waitForAnswers(in(30000)), Wait::Lost);
    runtime.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    answer(4, {-1}, {8}); // too late: nothing more is awaited
    EXPECT_EQ(labels.pending(), 1);
    ASSERT_TRUE(labels.begin(5));
    // The connection is still lost, but having nothing to wait for is decided first. Once one
    // answer is expected, the same call reports the loss.
    EXPECT_EQ(labels.waitForAnswers(in(30000)), Wait::Answered); // nothing awaited
    labels.expectAnswers(1);
    EXPECT_EQ(labels.waitForAnswers(in(30000)), Wait::Lost);
}

TEST_F(RenumberingFixture, ClearDropsPendingNumbersAwaitedAnswersAndTheTable)
{
    labels.newTemporary();
    ASSERT_TRUE(labels.begin(1));
    labels.expectAnswers(1);
    // Stores a real answer first, so that clear has a pending label and a filled table to drop.
    answer(1, {-1}, {3});
    labels.clear();
    EXPECT_EQ(labels.pending(), 0);
    EXPECT_FALSE(labels.begin(2));
    EXPECT_EQ(labels.newTemporary(), -1);
    ASSERT_TRUE(labels.begin(2));
    // Request 2 began without expectAnswers, so a wait that blocked here would still be counting
    // the request from before clear.
    EXPECT_EQ(labels.waitForAnswers(in(1000)), Wait::Answered); // nothing awaited
    EXPECT_EQ(labels.finish().map(-1), -1);                     // the old answer is gone
}
