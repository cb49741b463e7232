// Elements, tuples, the set contents receiver and the opening of integer
// subsets, against fake host objects where the bundled host cannot show the
// case: label elements (no label set kind in this build), a parent chain that
// loops, chunks the host would never send.

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "Element.h"
#include "IntegerSubSet.h"
#include "SessionTestSupport.h"
#include "SharedElementArray.h"
#include "Tuple.h"

using namespace sdktest;
using tavi4cxx::ElNr;

namespace {

using Texts = std::vector<std::string>;

Texts lastTexts(RecordingCallBack& callback)
{
    if (callback.calls.empty())
        return {};
    Texts out = texts(callback.calls.back());
    callback.calls.clear();
    return out;
}

// A label root set over the session's label space "Cities": members are
// the host numbers given; adds create labels with temporary numbers.
class TestLabelSet : public TestSet {
public:
    // InternalObject and BaseData are virtual bases, so this most derived class has to initialise
    // them itself; the initialisers for them inside TestSet are ignored here. The set then
    // registers as the root set of its own space, which makes it the one to answer for labels of
    // "Cities".
    TestLabelSet(tavi4cxx::Session* session, TAVI::IData* remote, std::set<ElNr> members)
        : InternalObject(DataKind, session, "Cities"),
          BaseData(remote),
          TestSet(remote, session, "Cities", nullptr),
          members_(std::move(members))
    {
        space = session->getCreateElementSpace("Cities");
        space->registerRootSet(this);
    }
    bool inSet(ElNr n) const override
    {
        // Pending inserts count as members, whether their label has a host number or a temporary
        // one. They have no ordinal, though: ordToElNr and elnrToOrd look only at members_.
        return members_.count(n) > 0 || realInserts.count(n) > 0 || tempInserts.count(n) > 0;
    }
    bool checkInSetForWrite(ElNr n) override { return inSet(n); }
    ElNr ordToElNr(int ordinal) override
    {
        // Ordinals start at 1. With the members {1, 2}, ordinal 2 gives element 2 and ordinal 3
        // gives ElNrNotFound. Without the check, std::next would run past the end of the set.
        if (ordinal < 1 || ordinal > static_cast<int>(members_.size()))
            return tavi4cxx::ElNrNotFound;
        return *std::next(members_.begin(), ordinal - 1);
    }
    int elnrToOrd(ElNr n) override
    {
        auto it = members_.find(n);
        // The inverse of ordToElNr: the distance from the first member plus 1, or -1 for a number
        // that is not a member.
        return it == members_.end() ? -1 : static_cast<int>(std::distance(members_.begin(), it)) + 1;
    }
    ElNr internalAddLabel(const char* label) override
    {
        ElNr number = 0;
        // The space either finds the label or creates it with a temporary number. A new label such
        // as "Madrid" is recorded as a temporary insert. A label the space already has, such as
        // "Paris" with number 3, becomes a real insert, unless the set holds it already, in which
        // case nothing is recorded.
        space->getCreateElement(label, number);
        if (tavi4cxx::isTemporaryElNr(number))
            recordTempInsert(number, true);
        else if (!inSet(number))
            recordRealInsert(number, true);
        return number;
    }

private:
    std::set<ElNr> members_;
};

// Sets up a session whose label space has one label more than the set over it, so that tests can
// tell a label missing from the set from one missing from the space. The set is registered with
// the session under its name.
struct LabelFixture {
    LabelFixture()
    {
        // The position in the list is the element number: Amsterdam is 1, Berlin 2 and Paris 3,
        // with the empty label at 0. The labels must be in place before the set is made, because
        // its constructor asks the session for this space.
        host.remote->spaceLabels["Cities"] = {"", "Amsterdam", "Berlin", "Paris"};
        host.session->setCallBack(&host.callback);
        data = new RecordingRemoteData("Cities", &host.log);
        data->session = host.session;
        // Only Amsterdam and Berlin are members; Paris stays in the space alone.
        set = new TestLabelSet(host.session, data, {1, 2});
        set->addRef();
        host.session->registerData(set);
    }
    Texts last() { return lastTexts(host.callback); }

    FakeHost host;
    RecordingRemoteData* data;
    TestLabelSet* set;
};

} // namespace

TEST(LabelElements, SetByLabelAndOrdinalWithTheCheckingAndUncheckedVariants)
{
    LabelFixture f;
    // A new element is invalid until it is set. Reading it gives null and a message instead of a
    // label.
    auto* e = new tavi4cxx::Element(f.set, false);
    EXPECT_EQ(e->getLabel(), nullptr);
    EXPECT_EQ(f.last(), (Texts{"4 Cities: Invalid element."}));
    e->setLabel("berlin");
    EXPECT_STREQ(e->getLabel(), "Berlin");
    EXPECT_EQ(e->getOrdinal(), 2);
    e->setLabel("Paris"); // in the root set only: kept, with a message
    EXPECT_EQ(f.last(), (Texts{"5 Cities: The label 'Paris' does not exist in the set."}));
    EXPECT_EQ(e->asString(), "Paris");
    // Unlike Paris, a label unknown to the root set leaves the element invalid, so the ordinal
    // below is -1 with a second message.
    e->setLabel("Rome");
    EXPECT_EQ(f.last(), (Texts{"5 Cities: The label 'Rome' does not exist in the root set."}));
    EXPECT_EQ(e->getOrdinal(), -1);
    EXPECT_EQ(f.last(), (Texts{"4 Cities: Invalid element."}));
    // The check_ variants answer with false for an unknown label, a label outside the set and
    // null, and report nothing. The nocheck_ variant takes Paris silently although it is no
    // member, but still reports a null label.
    EXPECT_FALSE(e->check_setLabel("Rome"));
    EXPECT_FALSE(e->check_setLabel("Paris"));
    EXPECT_FALSE(e->check_setLabel(nullptr));
    e->nocheck_setLabel("Paris");
    EXPECT_TRUE(f.host.callback.calls.empty());
    e->nocheck_setLabel(nullptr);
    EXPECT_EQ(f.last(), (Texts{"4 Cities: The label argument cannot be null."}));
    e->setLabel("");
    EXPECT_TRUE(e->isEmpty());
    kelvo::IElement* empty = e->clone();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isEmpty());
    empty->close();

    // A check_ call that succeeds also sets the element, as the printed label shows. printLabel
    // puts the label in quotes, which getLabel does not.
    EXPECT_TRUE(e->check_setOrdinal(1));
    std::ostringstream printed;
    e->printLabel(printed);
    EXPECT_EQ(printed.str(), "'Amsterdam'");
    // The set has two members, so ordinal 3 is refused, and the element is left invalid. The copy
    // further down depends on that.
    e->setOrdinal(3);
    EXPECT_EQ(f.last(), (Texts{"5 Cities: Set contains less than 3 elements."}));

    // Integer forms are refused by a label element.
    using Call = std::function<void()>;
    // Each call must produce exactly its own message. The wording differs between setting, adding
    // and the nocheck_ form, and the two readers also return 0. The cast in the last entry selects
    // the label form of add.
    const std::pair<Call, const char*> refused[] = {
        {[&] { e->setIntLabel(3); }, "4 Cities: Setting 3: Set is no subset of Integers."},
        {[&] { e->add(3); }, "4 Cities: Adding 3: Set is no subset of Integers."},
        {[&] { e->nocheck_setIntLabel(3); }, "4 Cities: Setting 3: The set is not a subset of integers."},
        {[&] { EXPECT_EQ(e->getIntLabel(), 0); }, "4 Cities: Set is no subset of Integers."},
        {[&] { EXPECT_EQ(e->asInt(), 0); }, "4 Cities: Set is no subset of Integers."},
        {[&] { e->add(static_cast<const char*>(nullptr)); }, "4 Cities: The label argument cannot be null."},
    };
    for (const auto& c : refused) {
        c.first();
        EXPECT_EQ(f.last(), (Texts{c.second}));
    }
    EXPECT_FALSE(e->check_setIntLabel(3));
    EXPECT_TRUE(f.host.callback.calls.empty());

    // Copies between elements of the same space only.
    auto* other = new tavi4cxx::Element(f.set, false);
    other->copy(e);
    EXPECT_EQ(f.last(), (Texts{"4 Cities: Invalid element."})); // e is invalid after the failed ordinal
    e->setLabel("Berlin");
    EXPECT_EQ(e->getOrdinal(), 2);
    other->copy(e);
    EXPECT_STREQ(other->getLabel(), "Berlin");
    e->copy(other); // the same number: the cached ordinal survives
    EXPECT_EQ(e->getOrdinal(), 2);
    // The element comes from another space. Its number alone would mean nothing in "Cities", so
    // the copy is refused.
    kelvo::IElement* integer = f.host.session->openSet("Integers")->createElement();
    integer->setIntLabel(3);
    other->copy(integer);
    EXPECT_EQ(f.last(), (Texts{"4 Cities: The elements are not compatible."}));
    integer->close();
    other->close();
    e->close();
    // Every element made above, the clone and the integer element included, has been closed by
    // now; a forgotten close would show in this count.
    EXPECT_EQ(f.host.session->getElementCount(), 0u);
}

TEST(LabelElements, AFullFlushRenumbersNewLabelsAndInvalidatesPendingDeletes)
{
    LabelFixture f;
    auto* created = new tavi4cxx::Element(f.set, false);
    // New labels get temporary numbers counting down from -1: Madrid is -1, and Lisbon in the
    // tuple below is -2. toString prints these numbers, while print shows the labels.
    created->add("Madrid");
    EXPECT_EQ(created->getElementNumber(), -1);
    EXPECT_STREQ(created->getLabel(), "Madrid");
    auto* tuple = new tavi4cxx::Tuple(2, {f.set, f.set});
    tuple->elementAt(0)->add("Lisbon");
    tuple->elementAt(1)->setLabel("Berlin");
    EXPECT_STREQ(tuple->toString(), "{-2,2}");
    auto* doomed = new tavi4cxx::Element(f.set, false);
    doomed->setLabel("Amsterdam");
    // The removal of Amsterdam, number 1, is only pending here. The doomed element still refers to
    // it until the flush.
    f.set->internalRemove(1);

    // The host reports the space changed: its labels are loaded again.
    f.host.remote->changedSpaces = {"Cities"};
    // The update has to send the pending labels and follow the reloaded space in one go. The space
    // had numbers 1 to 3, so Madrid becomes 4 and Lisbon 5, and both the free element and the one
    // inside the tuple are renumbered.
    f.host.session->updateData(5);
    EXPECT_TRUE(f.host.callback.calls.empty()) << ::testing::PrintToString(f.last());
    EXPECT_EQ(created->getElementNumber(), 4);
    EXPECT_STREQ(created->getLabel(), "Madrid");
    EXPECT_STREQ(tuple->toString(), "{5,2}");
    std::ostringstream printed;
    tuple->print(printed);
    EXPECT_EQ(printed.str(), "('Lisbon', 'Berlin')");
    // Its label was deleted with the flush that renumbered.
    EXPECT_EQ(doomed->getElementNumber(), tavi4cxx::ElNrDeleted);
    EXPECT_EQ(doomed->getLabel(), nullptr);
    EXPECT_EQ(f.last(), (Texts{"4 Cities: Invalid element."}));

    // Clearing the buffers invalidates elements that were fine a moment ago, also those inside a
    // tuple. The marker differs from ElNrDeleted, which stands for a removed label. Invalid
    // objects must still be closed.
    f.host.session->clearBuffers();
    EXPECT_FALSE(tuple->isValid());
    EXPECT_EQ(created->getElementNumber(), tavi4cxx::ElNrInvalidated);
    doomed->close();
    created->close();
    tuple->close();
}

TEST(LabelElements, TheSessionDeletesElementsAndTuplesStillOpenAtItsClose)
{
    LabelFixture f;
    // The pointers are dropped on purpose: the session keeps track of its open elements and tuples
    // and deletes them when it closes.
    new tavi4cxx::Element(f.set, false);
    new tavi4cxx::Tuple(1, {f.set});
    new tavi4cxx::Tuple(f.host.session);
    // The element inside the first tuple belongs to the tuple and is not counted, so one element
    // and two tuples are open.
    EXPECT_EQ(f.host.session->getElementCount(), 1u);
    EXPECT_EQ(f.host.session->getTupleCount(), 2u);
    // Leak-checked by the sanitizer build.
    f.host.close();
}

// ------------------------------------------------------ set contents receiver

namespace {

// Drives a SharedElementArray directly: the tests call prepareRetrieveElements for a request
// number and then play the host by passing chunks to onData. The members depend on their order:
// host comes first because the set is built from its session, and array comes last so that it is
// released before the elements vector it writes to.
struct Receiver {
    Receiver() : set(new TestSet(nullptr, host.session, "Years", nullptr))
    {
        set->addRef();
        host.session->registerData(set);
        array = new tavi4cxx::SharedElementArray(set, host.session, &elements);
        // Numbers outside this range are refused when a chunk arrives; the cases below and above
        // Integers rely on it.
        array->setValidRange(tavi4cxx::FirstIntegerElNr, tavi4cxx::LastIntegerElNr);
    }
    // The messages the wait throws.
    Texts wait()
    {
        // The value is in microseconds, so the wait ends after at most 0.2 s. An empty result
        // means that the wait ended without an exception, not that the data is complete or in
        // order; checkComplete covers the order.
        Common::TimeDelta timeout(200000);
        try {
            array->waitForData(timeout, "set data", nullptr);
        } catch (const tavi4cxx::InternalException& e) {
            return texts(e.getMessages());
        }
        return {};
    }
    FakeHost host;
    TestSet* set;
    std::vector<ElNr> elements;
    Common::SmartPtr<tavi4cxx::SharedElementArray> array;
};

} // namespace

TEST(SetContents, ChunksOutsideTheCountOutOfOrderOrNoElementAreRefusedUnwritten)
{
    const std::string outside = "9 Years: The host sent set data outside the requested range.";
    const std::string order = "9 Years: The host sent set data that is not ascending or holds no element.";
    struct Case {
        const char* what;
        int32_t offset;
        std::vector<int32_t> chunk;
        const std::string& refused;
    };
    // The request is for 3 elements. Offset 2 with two elements would end at 4 and is too long,
    // and offset 4 is refused even with an empty chunk. The other cases fit the count and fail on
    // their numbers. The refused member is a reference, so the two texts above must outlive the
    // table.
    const Case cases[] = {
        {"negative offset", -1, {5}, outside},
        {"offset past the count", 4, {}, outside},
        {"too long", 2, {5, 6}, outside},
        {"descending", 0, {6, 5}, order},
        {"repeated", 0, {5, 5}, order},
        {"the empty element", 0, {0, 5}, order},
        {"below Integers", 0, {1}, order},
        {"above Integers", 0, {static_cast<int32_t>(0x7FFFFFFA)}, order},
        {"a marker", 0, {static_cast<int32_t>(0xCDCDCDCD)}, order},
    };
    for (const Case& c : cases) {
        Receiver r;
        const int request = r.array->prepareRetrieveElements(3);
        // A good chunk goes first, so that the refusal has to discard data already received and
        // not just leave an empty array empty.
        r.array->onData(request, 0, {2}, TAVI::Status());
        r.array->onData(request, c.offset, c.chunk, TAVI::Status());
        EXPECT_EQ(r.wait(), (Texts{c.refused})) << c.what;
        EXPECT_EQ(r.array->getState(), tavi4cxx::SharedElementArray::Idle) << c.what;
        EXPECT_TRUE(r.elements.empty()) << c.what;
        // The rest of the old request is dropped.
        r.array->onData(request, 1, {7, 8}, TAVI::Status());
        EXPECT_TRUE(r.elements.empty()) << c.what;
    }
}

TEST(SetContents, AStepDownAnywhereInALongChunkRefusesIt)
{
    const std::string order = "9 Years: The host sent set data that is not ascending or holds no element.";
    std::vector<int32_t> ascending(20);
    for (size_t i = 0; i < ascending.size(); ++i)
        ascending[i] = 10 + 2 * static_cast<int32_t>(i);
    {
        // First the unchanged list, 10, 12 and so on up to 48, to show that a chunk of this length
        // is accepted and arrives complete.
        Receiver r;
        const int request = r.array->prepareRetrieveElements(20);
        r.array->onData(request, 0, ascending, TAVI::Status());
        EXPECT_EQ(r.wait(), Texts{});
        EXPECT_EQ(r.elements, (std::vector<ElNr>(ascending.begin(), ascending.end())));
    }
    // Each position, among the first eight, the next eight and the rest.
    for (size_t at = 1; at < ascending.size(); ++at) {
        std::vector<int32_t> chunk = ascending;
        // Copying the left neighbour makes exactly one step fail. With at = 1 the list is 10, 10,
        // 14, and every later step still goes up, so the refusal depends on the comparison at this
        // position alone.
        chunk[at] = chunk[at - 1];
        Receiver r;
        const int request = r.array->prepareRetrieveElements(20);
        r.array->onData(request, 0, chunk, TAVI::Status());
        EXPECT_EQ(r.wait(), (Texts{order})) << at;
        EXPECT_TRUE(r.elements.empty()) << at;
    }
}

TEST(SetContents, ChunksThatAreAscendingEachButNotTogetherFailTheTransfer)
{
    Receiver r;
    const int request = r.array->prepareRetrieveElements(3);
    r.array->onData(request, 0, {10, 11}, TAVI::Status());
    // Each chunk is ascending and within the count, so both are stored and the wait succeeds. Only
    // the finished list 10, 11, 5 shows the step down, and checkComplete has to be called to find
    // it.
    r.array->onData(request, 2, {5}, TAVI::Status());
    EXPECT_EQ(r.wait(), Texts{});
    try {
        r.array->checkComplete();
        ADD_FAILURE() << "accepted";
    } catch (const tavi4cxx::InternalException& e) {
        EXPECT_EQ(e.getMessages().at(0).code, 9);
    }
    Receiver good;
    const int second = good.array->prepareRetrieveElements(3);
    // Chunks may arrive in any order. The one for offset 1 comes first and the gap at 0 is filled
    // later, which is why a chunk cannot be compared with its neighbours on arrival.
    good.array->onData(second, 1, {10, 11}, TAVI::Status());
    good.array->onData(second, 0, {5}, TAVI::Status());
    EXPECT_EQ(good.wait(), Texts{});
    EXPECT_NO_THROW(good.array->checkComplete());
    EXPECT_EQ(good.elements, (std::vector<ElNr>{5, 10, 11}));
}

TEST(SetContents, AnErrorStatusEndsTheTransferWithNothingValid)
{
    Receiver r;
    const int request = r.array->prepareRetrieveElements(3);
    r.array->onData(request, 0, {2, 3}, TAVI::Status());
    // The error arrives after two of three elements. They are discarded with the request, so a
    // caller cannot mistake them for a short but valid result.
    r.array->onData(request, 2, {}, makeStatus(1, {{9, "Chunk failed."}}));
    EXPECT_EQ(r.wait(), (Texts{"9 Years: Chunk failed."}));
    EXPECT_EQ(r.array->getState(), tavi4cxx::SharedElementArray::Idle);
    EXPECT_TRUE(r.elements.empty());
    // A new request fills the array again.
    const int again = r.array->prepareRetrieveElements(1);
    // Each request needs its own number: it is what lets onData tell answers to this request from
    // late ones to the failed request.
    EXPECT_NE(again, request);
    r.array->onData(again, 0, {4}, TAVI::Status());
    EXPECT_EQ(r.wait(), Texts{});
    EXPECT_EQ(r.elements, (std::vector<ElNr>{4}));
}

namespace {

// Takes lock the moment it is free, then waits, holding it, until done is set
// (at most 10 s); false when it was not.
bool setWhileHeld(Common::LockImpl& lock, const std::atomic<bool>& done) NO_THREAD_SAFETY_ANALYSIS
{
    // Spins without yielding to get the lock as early as possible after the error shows. The
    // analysis is switched off for this function because it cannot follow a lock taken in a loop
    // on try_lock.
    while (!lock.try_lock()) {}
    const Common::Time deadline = Common::Time::now() + Common::TimeDelta(10000000);
    while (!done && Common::Time::now() < deadline)
        std::this_thread::yield();
    // Released before returning, so that a callback still waiting for the lock can go on.
    // Otherwise the caller's join would hang instead of the test failing.
    lock.unlock();
    return done;
}

} // namespace

TEST(SetContents, ARefusedChunkHasEndedItsRequestOnceItsErrorShows)
{
    // A waiter woken by the refusal asks again at once. A callback that still
    // had to end the refused request then would end the new one instead, and
    // its answers would be dropped until the wait timed out. Here the lock is
    // taken the moment the error shows: the callback must not need it again.
    Receiver r;
    // The outcome depends on thread timing, so one round proves little. All rounds use the same
    // receiver, which also shows that it can be used again after each refusal.
    for (int round = 0; round < 200; ++round) {
        const int request = r.array->prepareRetrieveElements(2);
        std::atomic<bool> returned{false};
        // This thread stands for the host's callback and delivers a descending chunk. The flag is
        // set only after onData has returned, so it tells whether the callback is completely
        // through.
        std::thread runtime([&] {
            r.array->onData(request, 0, {6, 5}, TAVI::Status());
            returned = true;
        });
        // Polls instead of calling wait(), which would take the error away and could react later
        // than this loop.
        while (!r.array->hasError()) {}
        const bool done = setWhileHeld(r.array->getLock(), returned);
        // The join has to come before the ASSERT: a failed ASSERT leaves the function, and
        // destroying a thread that was not joined ends the whole program.
        runtime.join();
        ASSERT_TRUE(done) << "round " << round << ": the refusal was still under way";
        ASSERT_EQ(r.wait(),
                  (Texts{"9 Years: The host sent set data that is not ascending or holds no element."}));
        ASSERT_EQ(r.array->getState(), tavi4cxx::SharedElementArray::Idle);
    }
    // After all the refusals an ordinary request must still be answered.
    const int again = r.array->prepareRetrieveElements(1);
    r.array->onData(again, 0, {4}, TAVI::Status());
    EXPECT_EQ(r.wait(), Texts{});
    EXPECT_EQ(r.elements, (std::vector<ElNr>{4}));
}

// ------------------------------------------------------ opening integer subsets

namespace {

// A host data object of an integer subset naming its parent.
class SubsetData : public RecordingRemoteData {
public:
    // The counter belongs to the test and is shared by all subsets it makes, so it tells how many
    // host objects were closed during one open.
    SubsetData(std::string name, std::string parent, Log* log, int* closes)
        : RecordingRemoteData(std::move(name), log),
          parent_(std::move(parent)),
          closes_(closes)
    {}
    TAVI::SetDataInfo initSetData(TAVI::IDataCallBack*, TAVI::Status&) override
    {
        TAVI::SetDataInfo info;
        // The parent's name is the only information filled in. Following the names from subset to
        // subset is left to the session, and an empty name means that the parent is not known.
        info.ParentSet = parent_;
        return info;
    }
    void close() override { ++*closes_; }

private:
    std::string parent_;
    int* closes_;
};

// Has the signature that ScopedDataKind expects, so that a host object of the kind registered with
// it is opened as a TestSet.
tavi4cxx::BaseData* makeLabelSet(TAVI::IData* remote, tavi4cxx::Session* session, const char* name)
{
    return new TestSet(remote, session, name, nullptr);
}

} // namespace

TEST(IntegerSubsetOpen, AParentChainThatLoopsOrLeavesTheIntegersFailsTheOpen)
{
    FakeHost host;
    host.session->setCallBack(&host.callback);
    int closes = 0;
    auto subset = [&](const char* name, const char* parent) {
        FakeRemoteSession::Answer a;
        a.type = 11;
        // The name and the parent are captured by value because make runs later, when the set is
        // opened and the parameters of this lambda are gone. Each call returns a new object, so a
        // subset can be opened again in a later case.
        a.make = [&, name, parent] { return new SubsetData(name, parent, &host.log, &closes); };
        host.remote->data[name] = a;
    };
    subset("A", "B");
    subset("B", "A");
    // The parent differs from the set's own name in case only, so the loop must be found by a
    // comparison that ignores case. The message repeats the spelling given by the host.
    subset("Self", "self");
    subset("D", "L");
    subset("Orphan", "");
    FakeRemoteSession::Answer label;
    label.type = 9;
    label.make = [&] { return new RecordingRemoteData("L", &host.log); };
    host.remote->data["L"] = label;
    // L exists and can be opened, so the open of D fails because L holds labels, not because it is
    // missing.
    ScopedDataKind labelSets(9, &makeLabelSet);

    struct Case {
        const char* name;
        int closes;
        const char* message;
    };
    // Opening A leads to B, whose parent is A again, so two host objects are closed and the
    // message names B as the subset that closes the loop. For D the count is 1, because the host
    // object of L does not use the counter.
    const Case cases[] = {
        {"A", 2, "9 Session: The parent sets of subset B form a loop through A."},
        {"Self", 1, "9 Session: The parent sets of subset Self form a loop through self."},
        {"D", 1, "9 Session: The parent set L of subset D is not a set of integers."},
        {"Orphan", 1, "9 Session: Was not able to determine the parent set for subset Orphan."},
    };
    for (const Case& c : cases) {
        // The counter runs on across the cases, so it is reset before each open.
        closes = 0;
        EXPECT_EQ(host.session->openSet(c.name), nullptr) << c.name;
        EXPECT_EQ(lastTexts(host.callback), (Texts{c.message})) << c.name;
        // Every subset opened on the way closed its host object.
        EXPECT_EQ(closes, c.closes) << c.name;
        // A failed open must leave no entry behind, or the next open of the name would find a
        // half-made set.
        EXPECT_EQ(host.session->getDataRegistry().count(c.name), 0u) << c.name;
    }
}

// ------------------------------------------------------------------ scalars

namespace {

// A host data object of a double scalar whose calls fail while told to.
class ScalarData : public RecordingRemoteData {
public:
    // The public fields are switches for the tests: failInit makes initScalar fail, failedFinds is
    // the number of finds still to fail, finds counts all calls and hostValue is the value served.
    ScalarData(Log* log, int* closes) : RecordingRemoteData("X", log), closes_(closes) {}
    bool failInit = false;
    int failedFinds = 0;
    int finds = 0;
    double hostValue = 2.5;

    void initScalar(TAVI::Valuerecord& def, TAVI::Valuerecord& val, bool&, TAVI::Status& status) override
    {
        // On failure the two records are left untouched, so the caller must look at the status
        // before it reads them.
        if (failInit) {
            status = makeStatus(1, {{9, "No such scalar."}});
            return;
        }
        def.type = val.type = TAVI::Value::Double;
        def.dval = 0;
        val.dval = hostValue;
    }
    bool find(const std::vector<int32_t>&, TAVI::Valuerecord& val, TAVI::Status& status) override
    {
        ++finds;
        val.type = TAVI::Value::Double;
        // The failing branch returns true with a value of -1, so a caller that trusts the result
        // without checking the status would cache -1. The counter goes down with each failure, and
        // later calls succeed again.
        if (failedFinds > 0) {
            --failedFinds;
            val.dval = -1; // what a failing host may leave behind
            status = makeStatus(1, {{9, "Lookup failed."}});
            return true;
        }
        val.dval = hostValue;
        // The result tells whether the value differs from the default, which initScalar sets to 0.
        // The test's 2.5 gives true.
        return hostValue != 0;
    }
    void close() override { ++*closes_; }

private:
    int* closes_;
};

} // namespace

TEST(ScalarFakes, AFailedInitClosesTheHostObjectAndRegistersNothing)
{
    FakeHost host;
    host.session->setCallBack(&host.callback);
    int closes = 0;
    FakeRemoteSession::Answer a;
    a.type = 19;
    a.make = [&] {
        auto* d = new ScalarData(&host.log, &closes);
        // The flag has to be set before the object is handed over, because the session calls
        // initScalar during the open.
        d->failInit = true;
        return d;
    };
    host.remote->data["X"] = a;
    EXPECT_EQ(host.session->openScalar("X"), nullptr);
    EXPECT_EQ(lastTexts(host.callback), (Texts{"9 X: No such scalar."}));
    // The host object was already created when the init failed, so it must be closed once,
    // although no scalar is returned to the caller.
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(host.session->getDataRegistry().count("X"), 0u);
}

TEST(ScalarFakes, ARefreshThatFailsLeavesTheCacheUnknown)
{
    FakeHost host;
    host.session->setCallBack(&host.callback);
    int closes = 0;
    ScalarData* data = nullptr;
    FakeRemoteSession::Answer a;
    a.type = 19;
    // The lambda also stores the pointer in data, so that the test can change the fake's behaviour
    // after the session has opened it.
    a.make = [&] { return data = new ScalarData(&host.log, &closes); };
    host.remote->data["X"] = a;
    kelvo::IScalarData* x = host.session->openScalar("X");
    ASSERT_NE(x, nullptr);
    // Marks the cached value as out of date. Without this the next read would be answered from the
    // value delivered at the open, and find would not be called.
    dynamic_cast<tavi4cxx::BaseData*>(x)->onChanged(1);
    data->failedFinds = 1;
    // This read makes the first find, which fails as ordered. The -1 is the error result of
    // getCardinality and not a cardinality.
    EXPECT_EQ(x->getCardinality(), -1);
    EXPECT_EQ(lastTexts(host.callback), (Texts{"9 X: Lookup failed."}));
    // Asked again, not answered from what the failed call left.
    EXPECT_EQ(x->asDouble(), 2.5);
    // One failed and one successful find. The read after this one is answered from the cache that
    // the second find filled, so the count stays at 2.
    EXPECT_EQ(data->finds, 2);
    EXPECT_EQ(x->asDouble(), 2.5);
    EXPECT_EQ(data->finds, 2);
    x->close();
}
