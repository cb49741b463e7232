// The session's write budget, flush stages, acknowledgements and label
// renumbering, driven against fake host objects (no runtime).

#include <gtest/gtest.h>

#include <algorithm>

#include "IntegerRootSet.h"
#include "SessionTestSupport.h"
#include "VORI/Exceptions.h"

using namespace sdktest;
using tavi4cxx::ElNr;
using tavi4cxx::Session;

namespace {

// GoogleTest takes ownership of the environment and sets it up before the first test. The variable
// exists so that the registration runs during static initialisation.
const testing::Environment* const quiet = testing::AddGlobalTestEnvironment(new QuietLogging);

// A fake host with two label spaces and one registered set over Cities. The host is the first
// member, so it is constructed before the raw pointers below are filled from its session and
// destroyed after them.
struct SpaceFixture {
    FakeHost host;
    tavi4cxx::LabelElementSpace* cities = nullptr;
    RecordingRemoteData* citiesData = nullptr;
    TestSet* set = nullptr;

    explicit SpaceFixture(std::function<void(kelvo::IConfig&)> adjust = nullptr) : host(std::move(adjust))
    {
        // The position in the list is the element number: the empty label is 0 and Amsterdam is 1,
        // so the first new label of either space gets 2 from the host.
        host.remote->spaceLabels["Cities"] = {"", "Amsterdam"};
        host.remote->spaceLabels["Colours"] = {"", "Red"};
        cities = static_cast<tavi4cxx::LabelElementSpace*>(host.session->getCreateElementSpace("Cities"));
        citiesData = new RecordingRemoteData("Cities", &host.log);
        citiesData->session = host.session;
        set = new TestSet(citiesData, host.session, "Cities", cities);
        host.session->registerData(set);
    }
    Session& session() { return *host.session; }
    // For labels the space does not know yet: getCreateElement returns true just for a label it
    // adds, and a known one would fail the expectation. The number returned is negative until a
    // flush replaces it with the host's.
    ElNr create(const char* label, tavi4cxx::ElementSpace* space = nullptr)
    {
        ElNr number = 0;
        EXPECT_TRUE((space ? space : cities)->getCreateElement(label, number));
        return number;
    }
};

} // namespace

TEST(SessionFlush, StagesRunInOrderWithNewestWriterFirst)
{
    SpaceFixture f;
    // The session is handed the addresses of these local objects, and they are destroyed before
    // the fixture. That is why the test takes them out again at its end.
    TestFlushAdmin older("older", &f.host.log), newer("newer", &f.host.log);
    f.session().addFlushAdmin(&older);
    f.session().addFlushAdmin(&newer);
    ElNr created = f.create("Berlin");
    // Berlin still has the provisional number -1 here. The flush has to renumber it to 2 before it
    // can go into an insert block.
    f.set->recordTempInsert(created, true);
    ElNr existing = 1;
    f.set->recordRealInsert(existing, true);
    // Removing 1 does not cancel its recorded insert: the block below still contains 1, and a
    // delete stage follows as well.
    f.set->internalRemove(1);
    // Drops the calls made while the fixture was set up, so that the comparison below covers the
    // flush alone.
    f.host.log.clear();

    f.session().flushAll(false, -1);

    // Renumbering precedes the inserts; the insert block carries the host's number.
    const Log expected{"sendNewLabels",       "older.renumberBuffers",     "newer.renumberBuffers",
                       "Cities.flushInserts", "newer.storeCurrentFlusher", "older.storeCurrentFlusher",
                       "Cities.flushDeletes"};
    // Renumbering visits the writers in the order they were added, storing visits them newest
    // first. The set's inserts go out before the first store and its deletes after the last one.
    EXPECT_EQ(f.host.log, expected);
    ASSERT_EQ(f.citiesData->insertBlocks.size(), 1u);
    std::vector<int32_t> block = f.citiesData->insertBlocks[0];
    // The order of elements within a block is not part of what is tested.
    std::sort(block.begin(), block.end());
    EXPECT_EQ(block, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(f.session().getBufferInUse(), 0);
    f.session().removeFlushAdmin(&older);
    f.session().removeFlushAdmin(&newer);
}

TEST(SessionFlush, UpdateWithoutChangesAsksTheHostNothing)
{
    FakeHost host;
    host.session->updateData(5);
    EXPECT_TRUE(host.log.empty());
    // A write outside the budget makes the update fetch the changes.
    host.session->setDataChanged();
    host.session->updateData(5);
    EXPECT_EQ(host.log, (Log{"getChanged"}));
    // The update that fetched the changes also resets the flag, so the third update adds nothing
    // to the log.
    EXPECT_FALSE(host.session->isDataChanged());
    host.session->updateData(5);
    EXPECT_EQ(host.log, (Log{"getChanged"}));
}

TEST(SessionFlush, UpdateReportsChangedIdentifiersOnceInNameOrder)
{
    FakeHost host;
    // The names differ in case from the ones the host reports below, and the expected order puts
    // alpha before Beta. Both matching and sorting therefore ignore case; a plain byte comparison
    // would put Beta first.
    auto* a = new TestSet(nullptr, host.session, "Beta", nullptr);
    auto* b = new TestSet(nullptr, host.session, "alpha", nullptr);
    auto* internal = new TestSet(nullptr, host.session, "Gamma", nullptr);
    for (TestSet* s : {a, b, internal})
        host.session->registerData(s);
    // These references stand for a user of the library holding the two sets. Gamma gets none and
    // is left out of the result although the host reports it.
    a->_addRef();
    b->_addRef();
    host.remote->changes.resize(4);
    host.remote->changes[0].DataName = "beta";
    host.remote->changes[1].DataName = "Gamma";
    host.remote->changes[2].DataName = "Alpha";
    host.remote->changes[3].DataName = "Closed";
    host.session->setDataChanged();
    std::vector<kelvo::IData*> changed;
    host.session->updateData(changed, 0);
    // Gamma is held by the library only; Closed is not open.
    EXPECT_EQ(changed, (std::vector<kelvo::IData*>{b, a}));
    // Emptied by the test itself, so that the last check sees only what the second update adds.
    changed.clear();
    host.remote->changes.clear();
    host.session->setDataChanged();
    host.session->updateData(changed, 0);
    EXPECT_TRUE(changed.empty());
}

TEST(SessionFlush, BudgetGrantsExactFitFlushesWhenFullAndRefusesAnOversizedFirstRequest)
{
    FakeHost host([](kelvo::IConfig& c) {
        c.setMaxTransmitSize(5120);
        c.setMaxBufferSize(5120);
    });
    Session& s = *host.session;
    // A request may fill the budget to the last unit: 5000 + 120 = 5120 equals the limit and is
    // still granted.
    EXPECT_TRUE(s.reserveBuffer(5000));
    EXPECT_TRUE(s.reserveBuffer(120));
    EXPECT_EQ(s.getBufferInUse(), 5120);
    // Full: the budget flush runs, nothing is reserved.
    EXPECT_FALSE(s.reserveBuffer(1));
    EXPECT_EQ(s.getBufferInUse(), 0);
    try {
        // The budget is empty at this point, so flushing could not make room for 5121 out of 5120.
        // Such a request raises an error, whereas the full budget above returned false and could
        // be asked again.
        s.reserveBuffer(5121);
        FAIL() << "no error";
    } catch (const tavi4cxx::InternalException& e) {
        EXPECT_EQ(texts(e.getMessages()),
                  (std::vector<std::string>{
                      "9 Session: The configured maximum size for buffers (5120) is too small "
                      "for the first request (5121)."}));
    }
    // The refused request leaves no reservation behind.
    EXPECT_EQ(s.getBufferInUse(), 0);
}

// A block holds 5120 / 4 + 1 = 1281 numbers, so 1282 inserts need two blocks. With one flush
// allowed in flight, the second block can go out only after the first is acknowledged.
TEST(SessionFlush, SecondBlockWaitsForAFreeSlotAndTimesOutWithMaxFlushOne)
{
    SpaceFixture f([](kelvo::IConfig& c) {
        c.setMaxFlush(1);
        c.setMaxTransmitSize(5120);
        c.setTimeout(1);
    });
    // The fake keeps silent about the blocks it receives, so the single slot stays taken until the
    // time-out.
    f.citiesData->acknowledge = false;
    for (ElNr e = 1; e <= 1282; ++e) {
        ElNr number = e;
        f.set->recordRealInsert(number, true);
    }
    const int epochBefore = f.session().getEpoch();
    try {
        f.session().flushAll(false, -1);
        FAIL() << "no time-out";
    } catch (const tavi4cxx::InternalException& e) {
        EXPECT_EQ(texts(e.getMessages()),
                  (std::vector<std::string>{"7 Session: Timeout while waiting for flushes to return."}));
    }
    // One block went out; the second never got a slot.
    EXPECT_EQ(f.citiesData->insertBlocks.size(), 1u);
    EXPECT_EQ(f.citiesData->insertBlocks[0].size(), 1281u);
    // The time-out gives up on the unanswered block and counts it out, or later flushes would go
    // on waiting for it.
    EXPECT_EQ(f.session().getActiveFlushCount(), 0);
    // The epoch rises by at least two. An answer to the lost block that arrives late then carries
    // an old epoch, and flushComplete refuses such answers.
    EXPECT_GT(f.session().getEpoch(), epochBefore + 1);
}

TEST(SessionFlush, ReceiversMessagesComeFirstInOrderThenTheSessionsOwn)
{
    FakeHost host;
    Session& s = *host.session;
    Common::SmartPtr<tavi4cxx::ErrorHandler> first(new tavi4cxx::ErrorHandler(s.getCallBackField(), "Dist"));
    Common::SmartPtr<tavi4cxx::ErrorHandler> second(new tavi4cxx::ErrorHandler(s.getCallBackField(), "Pop"));
    const int epoch = s.getEpoch();
    // One count for each of the three acknowledgements of the current epoch that follow.
    s.increaseActiveFlushCount(Common::Time());
    s.increaseActiveFlushCount(Common::Time());
    s.increaseActiveFlushCount(Common::Time());
    // A receiver acknowledges with its own lock held.
    auto complete = [&](int32_t requestNumber, const TAVI::Status& status, tavi4cxx::ErrorHandler* receiver) {
        Common::LockGuard guard(receiver->getLock());
        return s.flushComplete(requestNumber, status, receiver);
    };
    EXPECT_TRUE(complete(epoch, makeStatus(1, {{5, "dist failed"}}), first.get()));
    // Without a receiver the message belongs to the session itself. It arrives second but is
    // reported last, after those of Dist and Pop.
    s.flushComplete(epoch, makeStatus(1, {{9, "set failed"}}));
    EXPECT_TRUE(complete(epoch, makeStatus(1, {{4, "pop failed"}}), second.get()));
    // An answer of an earlier epoch changes nothing.
    EXPECT_FALSE(complete(epoch - 1, makeStatus(1, {{9, "stale"}}), second.get()));
    // Three flushes counted up, three counted down. Had the stale answer been counted too, the
    // result would not be 0.
    EXPECT_EQ(s.getActiveFlushCount(), 0);
    try {
        s.handleMessages();
        FAIL() << "nothing thrown";
    } catch (const tavi4cxx::InternalException& e) {
        EXPECT_EQ(
            texts(e.getMessages()),
            (std::vector<std::string>{"5 Dist: dist failed", "4 Pop: pop failed", "9 Session: set failed"}));
    }
    // Throwing used up the messages, so they are not reported a second time.
    EXPECT_NO_THROW(s.handleMessages());
}

// Provisional numbers come from one counter for the whole session, while the host numbers each
// space separately. Berlin -1, Blue -2 and Paris -3 become 2, 2 and 3, so two different labels may
// end up with the same number.
TEST(SessionFlush, NewLabelsOfTwoSpacesAreRenumberedInOnePass)
{
    SpaceFixture f;
    auto* colours = f.session().getCreateElementSpace("Colours");
    const ElNr berlin = f.create("Berlin");
    const ElNr blue = f.create("Blue", colours);
    const ElNr paris = f.create("Paris");
    EXPECT_EQ((std::vector<ElNr>{berlin, blue, paris}), (std::vector<ElNr>{-1, -2, -3}));
    // A label created twice is one label.
    ElNr again = 0;
    // Labels are compared without regard to case. The false result says that nothing was added,
    // and the number is still the one Berlin holds.
    EXPECT_FALSE(f.cities->getCreateElement("BERLIN", again));
    EXPECT_EQ(again, -1);
    // The 1 is a number the host already knows. It has to come through the renumbering unchanged.
    auto* tuple = new TestHolder({berlin, blue, paris, 1});
    auto* element = new TestHolder({paris});
    f.session().registerTuple(tuple);
    f.session().registerElement(element);
    ElNr pending = paris;
    f.set->recordTempInsert(pending, true);
    // lastElNr gives a reference into the session, and the value kept there is renumbered along
    // with the holders: -2 becomes 2.
    f.session().lastElNr() = blue;

    f.session().flushAll(false, -1);

    EXPECT_EQ(tuple->numbers, (std::vector<ElNr>{2, 2, 3, 1}));
    EXPECT_EQ(element->numbers, (std::vector<ElNr>{3}));
    EXPECT_EQ(f.session().lastElNr(), 2);
    EXPECT_EQ(f.session().getPendingNewLabels(), 0);
    ASSERT_EQ(f.citiesData->insertBlocks.size(), 1u);
    EXPECT_EQ(f.citiesData->insertBlocks[0], (std::vector<int32_t>{3}));
    // The counter starts again after a completed renumbering.
    EXPECT_EQ(f.create("Rome"), -1);
}

TEST(SessionFlush, TimedOutLabelWaitKeepsThePendingLabelsAndTheirNumbers)
{
    SpaceFixture f([](kelvo::IConfig& c) { c.setTimeout(1); });
    // The host leaves one send of new labels unanswered, so the first flush times out and the
    // second one succeeds.
    f.host.remote->spaces["Cities"]->silentSends = 1;
    const ElNr berlin = f.create("Berlin");
    auto* first = new TestHolder({berlin});
    f.session().registerElement(first);
    try {
        f.session().flushAll(false, -1);
        FAIL() << "no time-out";
    } catch (const tavi4cxx::InternalException& e) {
        EXPECT_EQ(texts(e.getMessages()),
                  (std::vector<std::string>{"7 Session: Timeout while waiting for new elementnumbers."}));
    }
    // Another label must not get the number Berlin still holds.
    const ElNr paris = f.create("Paris");
    EXPECT_NE(paris, berlin);
    auto* second = new TestHolder({paris});
    f.session().registerElement(second);
    // Sends both labels. The holder registered before the time-out is still known to the session
    // and gets its number now, together with the later one.
    f.session().flushAll(false, -1);
    EXPECT_EQ(first->numbers, (std::vector<ElNr>{2}));
    EXPECT_EQ(second->numbers, (std::vector<ElNr>{3}));
    // Berlin appears once, although it was still pending after the first flush and was covered by
    // the second.
    EXPECT_EQ(f.host.remote->spaces["Cities"]->labels(),
              (std::vector<std::string>{"", "Amsterdam", "Berlin", "Paris"}));
}

TEST(SessionFlush, UnusableNewElementNumbersAreAnErrorAndChangeNothing)
{
    struct Case {
        const char* what;
        // Receives the numbers the host would answer with, here 2 and 3, and returns what the
        // session gets to see instead.
        std::function<std::vector<int32_t>(std::vector<int32_t>)> tamper;
    };
    const Case cases[] = {
        {"one number too many",
         [](std::vector<int32_t> n) {
             n.push_back(9);
             return n;
         }},
        {"one number missing",
         [](std::vector<int32_t> n) {
             n.pop_back();
             return n;
         }},
        {"a marker number",
         [](std::vector<int32_t> n) {
             n[0] = tavi4cxx::ElNrNotFound;
             return n;
         }},
        {"the empty element",
         [](std::vector<int32_t> n) {
             // 0 belongs to the empty label, so it cannot be the number of a new one.
             n[0] = 0;
             return n;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpaceFixture f;
        f.host.remote->spaces["Cities"]->tamper = c.tamper;
        // A braced list is evaluated from left to right, which makes Berlin -1 and Paris -2 for
        // certain.
        auto* holder = new TestHolder({f.create("Berlin"), f.create("Paris")});
        f.session().registerTuple(holder);
        try {
            f.session().flushAll(false, -1);
            FAIL() << "no error";
        } catch (const tavi4cxx::InternalException& e) {
            ASSERT_EQ(e.getMessages().size(), 1u);
            EXPECT_EQ(e.getMessages()[0].code, 9);
            // Compares only the part of the text that is the same for the four cases.
            EXPECT_NE(e.getMessages()[0].text.find("element numbers for 2 new labels of 'Cities'"),
                      std::string::npos)
                << e.getMessages()[0].text;
        }
        // The answer is taken as a whole or not at all. In the last two cases the 3 for Paris was
        // usable, yet Paris keeps -2 as well, and both labels stay pending.
        EXPECT_EQ(holder->numbers, (std::vector<ElNr>{-1, -2}));
        EXPECT_EQ(f.cities->getNewLabelCount(), 2);
    }
}

TEST(SessionFlush, LabelChunksOutsideTheAnnouncedTotalAreRefused)
{
    struct Case {
        int32_t total, offset;
        std::vector<std::string> names;
    };
    // A negative total, a negative offset, an offset past the total even without names, and a
    // chunk that runs over the end: offset 1 plus two names makes 3, but 2 were announced.
    const Case cases[] = {
        {-1, 0, {}},
        {2, -1, {"a"}},
        {2, 3, {}},
        {2, 1, {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "total " << c.total << " offset " << c.offset);
        FakeHost host;
        auto* data = new tavi4cxx::LabelElementSpaceData(host.session->getCallBackField(), "Cities");
        tavi4cxx::LabelElementSpace space(data, host.session, "Cities");
        const int request = data->nextRequestNumber();
        data->onElementNames(request, c.total, c.offset, c.names, TAVI::Status());
        try {
            // The bad chunk is not reported while it is delivered. The error is kept and thrown
            // when the labels are first needed.
            space.findElement("a");
            FAIL() << "no error";
        } catch (const tavi4cxx::InternalException& e) {
            EXPECT_EQ(texts(e.getMessages()),
                      (std::vector<std::string>{
                          "9 Cities: getLabels: The host sent labels outside the announced range."}));
        }
    }
}

TEST(SessionFlush, AnInterruptedFlushWithoutMessagesKeepsTheUnsentBuffers)
{
    InterruptedFlushHost f;
    FakeHost& host = f.host;
    // The interruption reaches the callback as a message and does not leave updateData as an
    // exception.
    host.session->updateData(0);
    ASSERT_EQ(host.callback.calls.size(), 1u);
    EXPECT_EQ(texts(host.callback.calls[0]),
              (std::vector<std::string>{"9 Session: A flush was interrupted."}));
    // The writer was not told to drop its buffers and is still registered, so a later flush can
    // send them. Session::clearBuffers does the opposite on both points.
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "Dist.clearBuffers"), 0);
    EXPECT_EQ(host.session->getFlushAdmins().size(), 1u);
}

TEST(SessionFlush, AnInsertRecordedAfterABudgetFlushIsSentByTheNextFlush)
{
    SpaceFixture f([](kelvo::IConfig& c) {
        c.setMaxTransmitSize(5120);
        c.setMaxBufferSize(5120);
    });
    for (ElNr e = 1; e <= 16; ++e) {
        ElNr number = e;
        f.set->recordRealInsert(number, true);
    }
    // Takes whatever is left of the budget, so that it is full to the last unit whatever the 16
    // entries reserved.
    f.session().reserveBuffer(5120 - f.session().getBufferInUse());
    // The 17th entry needs budget: the budget flush sends the first 16.
    ElNr last = 17;
    // The budget flush runs in the middle of this call. The entry being recorded must neither go
    // out with the first 16 nor be lost with the emptied map, so it shows up alone in the second
    // block.
    f.set->recordRealInsert(last, true);
    ASSERT_EQ(f.citiesData->insertBlocks.size(), 1u);
    EXPECT_EQ(f.citiesData->insertBlocks[0].size(), 16u);
    f.session().flushAll(false, -1);
    ASSERT_EQ(f.citiesData->insertBlocks.size(), 2u);
    EXPECT_EQ(f.citiesData->insertBlocks[1], (std::vector<int32_t>{17}));
}

TEST(SessionFlush, InsertBlocksHoldTheTransmitLimitPlusOneAndClearFirstGoesWithTheFirst)
{
    SpaceFixture f([](kelvo::IConfig& c) { c.setMaxTransmitSize(5120); });
    // 1282 + 1281 = 2563 inserts, which split into blocks of 1281, 1281 and 1.
    for (ElNr e = 1; e <= 1282 + 1281; ++e) {
        ElNr number = e;
        f.set->recordRealInsert(number, true);
    }
    ElNr implied = 99999;
    // An entry recorded with false is implied: it stays in the map but is not sent. The block
    // sizes below add up to 2563 without it.
    f.set->recordRealInsert(implied, false);
    EXPECT_TRUE(f.set->flushInserts(f.session().getEpoch(), true, Common::Time()));
    ASSERT_EQ(f.citiesData->insertBlocks.size(), 3u);
    EXPECT_EQ(f.citiesData->insertBlocks[0].size(), 1281u);
    EXPECT_EQ(f.citiesData->insertBlocks[1].size(), 1281u);
    EXPECT_EQ(f.citiesData->insertBlocks[2].size(), 1u);
    // Only the first block may ask the host to clear the set; on a later block the request would
    // also hit the elements just inserted.
    EXPECT_EQ(f.citiesData->clearFirstFlags, (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(f.set->getRealInserts().empty());
    // Only implied entries: nothing is sent, the map is emptied anyway.
    f.set->recordRealInsert(implied, false);
    // The return value tells whether a block was sent.
    EXPECT_FALSE(f.set->flushInserts(f.session().getEpoch(), false, Common::Time()));
    EXPECT_TRUE(f.set->getRealInserts().empty());
}

TEST(SessionFlush, ClearBuffersDropsEverythingUnsentWithoutAHostCall)
{
    SpaceFixture f;
    TestFlushAdmin admin("Dist", &f.host.log);
    f.session().addFlushAdmin(&admin);
    auto* tuple = new TestHolder({f.create("Berlin"), 1});
    f.session().registerTuple(tuple);
    ElNr number = 1;
    f.set->recordRealInsert(number, true);
    f.set->internalRemove(1);
    f.host.log.clear();
    f.session().clearBuffers();
    EXPECT_EQ(f.host.log, (Log{"Dist.clearBuffers"}));
    // The holder is invalidated as a whole: the 1, which the host knows, is lost together with the
    // provisional number of Berlin.
    EXPECT_EQ(tuple->numbers, (std::vector<ElNr>{tavi4cxx::ElNrInvalidated, tavi4cxx::ElNrInvalidated}));
    EXPECT_EQ(f.session().getBufferInUse(), 0);
    EXPECT_EQ(f.session().getPendingNewLabels(), 0);
    EXPECT_TRUE(f.set->getRealInserts().empty());
    EXPECT_EQ(f.set->getDeleteCount(), 0);
    EXPECT_EQ(f.cities->getNewLabelCount(), 0);
    // Clearing also unregisters the writers, so the local admin needs no removeFlushAdmin before
    // it goes out of scope.
    EXPECT_TRUE(f.session().getFlushAdmins().empty());
    f.host.log.clear();
    // With nothing left to send and no writer registered, a full flush makes no call at all.
    f.session().flushAll(false, -1);
    EXPECT_TRUE(f.host.log.empty());
}

TEST(SessionFlush, HostAnswersOutsideTheRequestAreRefusedAndChangeNothing)
{
    SpaceFixture f;
    // With a callback set, the error is delivered there and getCardinality returns -1; it does not
    // throw.
    f.host.session->setCallBack(&f.host.callback);
    f.citiesData->cardinality = -5;
    EXPECT_EQ(f.set->getCardinality(), -1);
    ASSERT_EQ(f.host.callback.calls.size(), 1u);
    EXPECT_EQ(
        texts(f.host.callback.calls[0]),
        (std::vector<std::string>{"9 Cities: getCardinality: The host answered a negative cardinality."}));
    // The cache was not filled: the next call asks again.
    f.citiesData->cardinality = 3;
    EXPECT_EQ(f.set->getCardinality(), 3);
    EXPECT_EQ(std::count(f.host.log.begin(), f.host.log.end(), "Cities.getCardinality"), 2);

    // Set contents: a chunk beyond the array asked for.
    tavi4cxx::SharedElementArray* receiver =
        dynamic_cast<tavi4cxx::SharedElementArray*>(f.set->getErrorHandler());
    ASSERT_NE(receiver, nullptr);
    const int request = receiver->prepareRetrieveElements(2);
    // The array was prepared for two elements. Two values from offset 1 would need a third place,
    // so the chunk is refused, and the error surfaces in waitForData.
    receiver->onData(request, 1, {7, 8}, TAVI::Status());
    Common::TimeDelta wait(Common::TimeDelta::fromSeconds(1));
    try {
        receiver->waitForData(wait, "set data", nullptr);
        FAIL() << "no error";
    } catch (const tavi4cxx::InternalException& e) {
        EXPECT_EQ(
            texts(e.getMessages()),
            (std::vector<std::string>{"9 Cities: The host sent set data outside the requested range."}));
    }
}

// Set flushes whose send fails (the host is gone): a communication message
// through the callback instead of a runtime type, and the count of flushes in
// flight is lowered again, so the next update does not wait out the time-out.
TEST(SessionFlush, ASetFlushWhoseSendFailsIsReportedAndCountedOut)
{
    for (bool deletes : {false, true}) {
        SCOPED_TRACE(deletes ? "delete" : "insert");
        SpaceFixture f;
        f.session().setCallBack(&f.host.callback);
        // The text of this exception does not reach the user. The message expected below has its
        // own wording, with the name of the set and of the failed call in front.
        f.citiesData->failSend = [] {
            throw VORI::ConnectionLostException(std::string("child pid 1: connection lost"));
        };
        ElNr existing = 1;
        if (deletes)
            f.set->internalRemove(existing);
        else
            f.set->recordRealInsert(existing, true);
        f.session().reserveBuffer(8);
        f.session().updateData(0);
        ASSERT_EQ(f.host.callback.calls.size(), 1u);
        EXPECT_EQ(
            texts(f.host.callback.calls[0]),
            (std::vector<std::string>{std::string("7 Cities.") + (deletes ? "flushDeletes" : "flushInserts") +
                                      ": The connection to the host was lost."}));
        // No acknowledgement will come for a block that was not sent, so the failure itself has to
        // lower the count.
        EXPECT_EQ(f.session().getActiveFlushCount(), 0);
        f.host.callback.calls.clear();
        f.citiesData->failSend = nullptr;
        // The second round uses an insert in both cases. It must go through without a message, and
        // it is the only block the fake has received.
        f.set->recordRealInsert(existing, true);
        f.session().reserveBuffer(8);
        f.session().updateData(0);
        EXPECT_TRUE(f.host.callback.calls.empty()) << ::testing::PrintToString(f.host.callback.calls);
        EXPECT_EQ(f.citiesData->insertBlocks.size(), 1u);
    }
}
