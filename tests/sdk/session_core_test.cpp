// The session's registries, opens, closeAllData and close, procedures and
// the set "Integers", driven against fake host objects (no runtime).

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "IntegerRootSet.h"
#include "Procedure.h"
#include "SessionTestSupport.h"

using namespace sdktest;
using tavi4cxx::ElNr;
using tavi4cxx::Session;

namespace {

// A kind for the tests: every identifier of a registered test type code is
// a TestSet without element space.
tavi4cxx::BaseData* makeTestSet(TAVI::IData* remote, Session* session, const char* name)
{
    return new TestSet(remote, session, name, nullptr);
}

// Makes a type code known for the tests that declare one. They declare it ahead of the host, so it
// is destroyed after the host and covers the closing of the session too.
struct TestKind : ScopedDataKind {
    explicit TestKind(int32_t type) : ScopedDataKind(type, &makeTestSet) {}
};

// A host procedure: one argument, answered from a factory.
class FakeRemoteProcedure : public TAVI::IProcedure {
public:
    FakeRemoteProcedure(Log* log, int32_t arguments) : log_(log), arguments_(arguments) {}
    // Fills in the type code and the name through its reference parameters and returns the host
    // object. Left unset, it makes getArgument return null, like a host that has no object to
    // give.
    std::function<TAVI::IData*(int32_t&, std::string&)> argument;
    int32_t initProcedure(TAVI::IProcedureCallBack*, TAVI::Status&) override { return arguments_; }
    TAVI::IData* getArgument(const int32_t&, int32_t& type, std::string& name, TAVI::Status&) override
    {
        log_->push_back("getArgument");
        return argument ? argument(type, name) : nullptr;
    }
    // Records the call and reports no end of the run, so a test can count whether a run reached
    // the host at all.
    void run(const int32_t&, const std::vector<std::string>&) override { log_->push_back("run"); }
    void cancelRun() override { log_->push_back("cancelRun"); }
    void close() override { log_->push_back("procedure.close"); }
    const int32_t* getObjectId() const override { return &id_; }
    void heartbeat() override {}
    bool equals(const VORI::IObject* other) const override { return other == this; }
    std::string getVersion() override { return ""; }

private:
    int32_t id_ = 11;
    Log* log_;
    int32_t arguments_;
};

// Takes the close counts that a test has to supply but does not check.
int ignoredCloses = 0;

// Builds and registers a procedure directly on the session, without asking the fake host for it,
// so that a test can choose the remote object behind it.
tavi4cxx::Procedure* makeProcedure(FakeHost& host, FakeRemoteProcedure* remote, const char* name)
{
    Common::SmartPtr<tavi4cxx::Procedure> p(new tavi4cxx::Procedure(remote, host.session, name));
    p->init();
    host.session->registerProcedure(p.get());
    // The SmartPtr gives up its reference on return, so another one is taken for the raw pointer
    // handed to the test.
    p->_addRef();
    return p.get();
}

// Gives the messages of the latest callback, or an empty list when there was none. The record
// itself stays as it is.
std::vector<std::string> lastTexts(const RecordingCallBack& cb)
{
    return cb.calls.empty() ? std::vector<std::string>{} : texts(cb.calls.back());
}

} // namespace

TEST(SessionCore, OpensShareOneObjectPerNameAndRefuseTheWrongKind)
{
    TestKind kind(9);
    FakeHost host;
    int closes = 0;
    // Asked for as "cities", the host answers with the name "Cities". The answered spelling is the
    // one getName shows, and a later "CITIES" still finds the same object.
    host.remote->data["cities"] = {[&] { return new FakeRemoteData(&closes); }, 9, "Cities"};
    host.session->setCallBack(&host.callback);
    kelvo::ISetData* set = host.session->openSet("cities");
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set->getName(), "Cities");
    kelvo::IData* same = host.session->openData("CITIES");
    EXPECT_EQ(same, static_cast<kelvo::IData*>(set));
    // Two opens of one name count as two references of the application on a single object, and the
    // host was asked for it once.
    EXPECT_EQ(dynamic_cast<tavi4cxx::InternalObject*>(set)->getUserRefCount(), 2);
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "getData cities"), 1);
    // The name is already registered as a set, so the kind is checked against the existing object.
    // The refusal must neither replace it nor hand it out.
    EXPECT_EQ(host.session->openScalar("Cities"), nullptr);
    EXPECT_EQ(lastTexts(host.callback),
              (std::vector<std::string>{"4 Session: Symbol (already retrieved) is not of requested type."}));
    EXPECT_EQ(host.session->openMultiDim("integers"), nullptr);
    EXPECT_EQ(lastTexts(host.callback),
              (std::vector<std::string>{"4 Session: Symbol (already retrieved) is not of requested type."}));
    // "Integers" is built in: no host call, the same object every time.
    const size_t calls = host.log.size();
    EXPECT_EQ(host.session->openSet("integers"), host.session->openData("Integers"));
    EXPECT_EQ(host.log.size(), calls);
}

TEST(SessionCore, UnknownTypeCodesAndMissingObjectsAreErrorsThatRegisterNothing)
{
    FakeHost host;
    int closes = 0;
    // No kind is registered for type code 22 in this test. The host's name is left blank, and the
    // message falls back on the name that was asked for.
    host.remote->data["Odd"] = {[&] { return new FakeRemoteData(&closes); }, 22, ""};
    host.remote->data["Ghost"] = {nullptr, 9, ""};
    host.session->setCallBack(&host.callback);
    EXPECT_EQ(host.session->openData("Odd"), nullptr);
    EXPECT_EQ(lastTexts(host.callback),
              (std::vector<std::string>{"9 Session: Unexpected identifier type: 22 for identifier Odd."}));
    // The host had already created an object, so refusing its type includes closing it.
    EXPECT_EQ(closes, 1); // the host's object is not kept
    EXPECT_EQ(host.session->openSet("Odd"), nullptr);
    EXPECT_EQ(lastTexts(host.callback),
              (std::vector<std::string>{"9 Session: Unexpected identifier type: 22 for identifier Odd."}));
    // A null object with an ok status.
    EXPECT_EQ(host.session->openData("Ghost"), nullptr);
    EXPECT_EQ(lastTexts(host.callback),
              (std::vector<std::string>{"9 Session: openData: The host returned no object."}));
    EXPECT_EQ(host.session->openSet("Ghost"), nullptr);
    // The message names the function in which the null object was noticed, so openSet reports a
    // different text than openData.
    EXPECT_EQ(lastTexts(host.callback),
              (std::vector<std::string>{"9 Session: internalGetSet: The host returned no object."}));
    EXPECT_EQ(host.session->getDataRegistry().size(), 1u); // Integers
}

TEST(SessionCore, NullArgumentsAreRefusedNamingTheArgument)
{
    FakeHost host;
    host.session->setCallBack(&host.callback);
    Session& s = *host.session;
    using Open = std::function<const void*()>;
    // The casts give the five opens, which return different interface types, one common return
    // type.
    const Open opens[] = {
        [&] { return static_cast<const void*>(s.openData(nullptr)); },
        [&] { return static_cast<const void*>(s.openSet(nullptr)); },
        [&] { return static_cast<const void*>(s.openScalar(nullptr)); },
        [&] { return static_cast<const void*>(s.openMultiDim(nullptr)); },
        [&] { return static_cast<const void*>(s.openProcedure(nullptr)); },
    };
    for (const Open& open : opens) {
        EXPECT_EQ(open(), nullptr);
        EXPECT_EQ(lastTexts(host.callback),
                  (std::vector<std::string>{"4 Session: The name argument cannot be null."}));
    }
    // The null check comes before the host is involved in any of the five opens.
    EXPECT_TRUE(host.log.empty());
    kelvo::ISetData* integers = s.openSet("Integers");
    EXPECT_FALSE(integers->contains(static_cast<const kelvo::IElement*>(nullptr)));
    EXPECT_EQ(lastTexts(host.callback),
              (std::vector<std::string>{"4 Integers: The element argument cannot be null."}));
    EXPECT_FALSE(integers->elementCompatible(nullptr));
    EXPECT_EQ(lastTexts(host.callback),
              (std::vector<std::string>{"4 Integers: The element argument cannot be null."}));

    // The procedure takes one argument and gets a list of one, so the count is right and the check
    // reaches the null entry itself.
    FakeRemoteProcedure* remote = new FakeRemoteProcedure(&host.log, 1);
    tavi4cxx::Procedure* p = makeProcedure(host, remote, "P");
    std::vector<kelvo::IData*> arguments{nullptr};
    // A refused run returns 1, and the host must not have been told to run.
    EXPECT_EQ(p->run(arguments, 100), 1);
    EXPECT_EQ(lastTexts(host.callback),
              (std::vector<std::string>{"4 P: The argument at position 0 cannot be null."}));
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "run"), 0);
}

TEST(SessionCore, AfterTheHostWasDroppedHostCallsReportTheLostConnectionAndChangeNothing)
{
    FakeHost host;
    host.remote->data["Cities"] = {[] { return new FakeRemoteData(&ignoredCloses); }, 9, ""};
    host.session->setCallBack(&host.callback);
    // "Integers" is the one entry of a new session's registry, so begin is enough to find it. The
    // pointer is kept to show later that the object was not replaced.
    tavi4cxx::BaseData* integers = host.session->getDataRegistry().begin()->second.data;
    host.session->dropRemote();
    EXPECT_FALSE(host.session->isRemoteAlive());
    const std::vector<std::string> lost{"7 Session: The connection to the host was lost."};
    EXPECT_EQ(host.session->openSet("Cities"), nullptr);
    EXPECT_EQ(lastTexts(host.callback), lost);
    EXPECT_EQ(host.session->openProcedure("P"), nullptr);
    EXPECT_EQ(lastTexts(host.callback), lost);
    host.session->closeAllData();
    EXPECT_EQ(lastTexts(host.callback), lost);
    // A closeAllData that works creates a new "Integers". With the host gone it must stop before
    // that, and the old object stays registered.
    EXPECT_EQ(host.session->getDataRegistry().begin()->second.data, integers);
    // Marks data as changed first, so that updateData has a reason to turn to the host and meets
    // the lost connection.
    host.session->setDataChanged();
    host.session->updateData(0);
    EXPECT_EQ(lastTexts(host.callback), lost);
    EXPECT_TRUE(host.log.empty());
}

TEST(SessionCore, CloseAllDataEmptiesArgumentCachesAndFinishesTheTeardownAfterAFailedFlush)
{
    TestKind kind(35);
    FakeHost host;
    auto* remote = new FakeRemoteProcedure(&host.log, 1);
    RecordingRemoteData* argumentData = nullptr;
    remote->argument = [&](int32_t& type, std::string& name) {
        type = 35;
        name = "Total::d";
        argumentData = new RecordingRemoteData("arg", &host.log);
        return argumentData;
    };
    tavi4cxx::Procedure* p = makeProcedure(host, remote, "Total");
    kelvo::IData* before = p->getArgument(0);
    ASSERT_NE(before, nullptr);
    // Drops the application's reference and leaves the procedure's cached one, which closeAllData
    // has to clear.
    before->close();
    // A flush that fails: its set's acknowledgement carries an error.
    host.remote->spaceLabels["Cities"] = {"", "A"};
    auto* space = host.session->getCreateElementSpace("Cities");
    auto* citiesData = new RecordingRemoteData("Cities", &host.log);
    citiesData->session = host.session;
    // The fake host acknowledges the flush with this status, so the failure comes back as a host's
    // answer and not as an exception.
    citiesData->ackStatus = makeStatus(1, {{9, "flush refused"}});
    auto* set = new TestSet(citiesData, host.session, "Cities", space);
    host.session->registerData(set);
    ElNr e = 1;
    // A pending insert gives the flush something to send; without it there would be no
    // acknowledgement to carry the error.
    set->recordRealInsert(e, true);
    int deleted = 0;
    // The two holders stand in the registries of tuples and elements. Both raise the same counter
    // when deleted, so 2 means that both registries were emptied.
    host.session->registerTuple(new TestHolder({1}, &deleted));
    host.session->registerElement(new TestHolder({1}, &deleted));
    tavi4cxx::BaseData* oldIntegers = host.session->getDataRegistry().find("Integers")->second.data;
    // Set as late as this so that the record holds messages from closeAllData onwards.
    host.session->setCallBack(&host.callback);

    host.session->closeAllData();

    // The failed flush is reported, yet the teardown goes on: the host is told, the holders are
    // deleted, and a new "Integers" with its element space is all that remains.
    EXPECT_EQ(lastTexts(host.callback), (std::vector<std::string>{"9 Session: flush refused"}));
    EXPECT_EQ(deleted, 2);
    ASSERT_EQ(host.session->getDataRegistry().size(), 1u);
    EXPECT_NE(host.session->getDataRegistry().begin()->second.data, oldIntegers);
    EXPECT_EQ(host.session->getElementSpaceRegistry().size(), 1u);
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "closeAllData"), 1);
    // The procedure fetches its argument again.
    const auto fetches = std::count(host.log.begin(), host.log.end(), "getArgument");
    kelvo::IData* after = p->getArgument(0);
    ASSERT_NE(after, nullptr);
    // A cached argument would leave the count of fetches as it was. The extra one shows that the
    // procedure no longer points to the data closed above.
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "getArgument"), fetches + 1);
    EXPECT_EQ(after->getType(), kelvo::DataType::Set);
    after->close();
    p->close();
}

TEST(SessionCore, AnArgumentAlreadyOpenIsTheSameObjectAndOnlyItsOwnCloseUnregistersIt)
{
    TestKind kind(99);
    FakeHost host;
    int surplusCloses = 0;
    host.remote->data["X"] = {[&] { return new FakeRemoteData(&ignoredCloses); }, 99, ""};
    kelvo::IData* open = host.session->openData("X");
    ASSERT_NE(open, nullptr);
    auto* remote = new FakeRemoteProcedure(&host.log, 1);
    // Answers with a second host object for a name that is already open, spelled in lower case.
    // The registered object must win, which leaves this one over.
    remote->argument = [&](int32_t& type, std::string& name) {
        type = 99;
        name = "x";
        return new FakeRemoteData(&surplusCloses);
    };
    tavi4cxx::Procedure* p = makeProcedure(host, remote, "P");
    kelvo::IData* argument = p->getArgument(0);
    EXPECT_EQ(argument, open);
    // The surplus host object is closed once, as nothing refers to it after the registered one was
    // chosen.
    EXPECT_EQ(surplusCloses, 1);
    EXPECT_EQ(host.session->getDataRegistry().size(), 2u);
    // An object of the same name that is not the registered one leaves the entry.
    TestSet stray(nullptr, host.session, "X", nullptr);
    host.session->unregisterObject(&stray);
    EXPECT_EQ(host.session->getDataRegistry().find("X")->second.data,
              dynamic_cast<tavi4cxx::BaseData*>(open));
    // Three references hold X: two of the application, from openData and getArgument, and one of
    // the procedure. The entry goes when the last of them, the procedure's, is released.
    argument->close();
    open->close();
    EXPECT_EQ(host.session->getDataRegistry().count("X"), 1u); // the procedure still holds it
    p->close();
    EXPECT_EQ(host.session->getDataRegistry().count("X"), 0u);
}

TEST(SessionCore, ProcedureArgumentChecks)
{
    FakeHost host;
    host.session->setCallBack(&host.callback);
    tavi4cxx::Procedure* none = makeProcedure(host, new FakeRemoteProcedure(&host.log, 0), "None");
    tavi4cxx::Procedure* two = makeProcedure(host, new FakeRemoteProcedure(&host.log, 2), "Two");
    EXPECT_EQ(none->getArgument(0), nullptr);
    EXPECT_EQ(lastTexts(host.callback), (std::vector<std::string>{"4 None: Procedure has no arguments."}));
    // With two arguments the valid positions are 0 and 1, so these are the nearest values outside
    // on either side.
    for (int index : {-1, 2}) {
        EXPECT_EQ(two->getArgument(index), nullptr);
        EXPECT_EQ(lastTexts(host.callback),
                  (std::vector<std::string>{"4 Two: Argument index out of bounds."}));
    }
    // Position 1 is in range, so this reaches the host, which has no factory and returns null. It
    // is a different error from the one for a bad index.
    EXPECT_EQ(two->getArgument(1), nullptr);
    EXPECT_EQ(lastTexts(host.callback),
              (std::vector<std::string>{"9 Two: Argument could not be retrieved."}));
    std::vector<kelvo::IData*> arguments;
    EXPECT_EQ(two->run(arguments, 100), 1);
    EXPECT_EQ(lastTexts(host.callback), (std::vector<std::string>{"4 Two: Incorrect number of arguments."}));
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "run"), 0);
    // No run was started by the refused call, so there is nothing to abort.
    EXPECT_FALSE(two->abort(0));
}

TEST(SessionCore, AbortAfterARunWhoseFlushFailedFindsNoRun)
{
    InterruptedFlushHost f;
    FakeHost& host = f.host;
    tavi4cxx::Procedure* p = makeProcedure(host, new FakeRemoteProcedure(&host.log, 0), "P");
    // The cast selects the run without arguments that the interface offers. The flush ahead of the
    // run fails, which ends the call with 1.
    EXPECT_EQ(static_cast<kelvo::IProcedure*>(p)->run(), 1);
    EXPECT_EQ(lastTexts(host.callback), (std::vector<std::string>{"9 Session: A flush was interrupted."}));
    // A failed flush has to leave the procedure in the state of not running; otherwise abort would
    // act on a run that the host never got.
    EXPECT_FALSE(p->getShared()->isRunning());
    EXPECT_FALSE(p->abort(0));
}

TEST(SessionCore, CloseRunsEveryStepAndReportsEachFailureOnce)
{
    FakeHost host;
    TestFlushAdmin admin("Dist", &host.log);
    // The first of two failures planted for one close: this one strikes while the session flushes,
    // the other when it closes the host's side.
    admin.onStore = [] { throw std::runtime_error("send failed"); };
    host.session->addFlushAdmin(&admin);
    host.remote->throwOnClose = true;
    makeProcedure(host, new FakeRemoteProcedure(&host.log, 0), "P");
    host.close();
    // Both failures arrive in a single callback, in the order of the steps, flush before close.
    // The failed flush did not keep the host from being closed.
    ASSERT_EQ(host.callback.calls.size(), 1u);
    EXPECT_EQ(texts(host.callback.calls[0]), (std::vector<std::string>{"9 Session.flush: send failed",
                                                                       "9 Session.close: connection reset"}));
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "close"), 1);
    // Closed by the session, the procedure's host object is not told.
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "procedure.close"), 0);
}

TEST(SessionCore, CloseWithTheDefaultCallbackThrowsTheFirstMessageAndStillDeletesTheSession)
{
    Log log;
    auto* remote = new FakeRemoteSession(&log);
    remote->throwOnClose = true;
    std::unique_ptr<kelvo::IConfig> config(kelvo::createDefaultConfig());
    config->setConfigureLogging(false);
    // No callback is set on this session, so a failure to close leaves as an exception. The test
    // does not touch the pointer after close.
    auto* session = new Session(config.get(), nullptr, remote);
    try {
        session->close();
        FAIL() << "no exception";
    } catch (const kelvo::Exception& e) {
        EXPECT_EQ(e.which(), 9);
        EXPECT_STREQ(e.what(), "Session.close: connection reset");
    }
}

// ---------------------------------------------------------------- Integers

TEST(Integers, ArithmeticMembershipAndOrdinals)
{
    FakeHost host;
    auto* integers = dynamic_cast<tavi4cxx::IntegerRootSet*>(host.session->openSet("Integers"));
    ASSERT_NE(integers, nullptr);
    struct Case {
        // Wider than an int so that adding the offset below cannot overflow while the expected
        // number is worked out.
        long long label;
        bool member;
    };
    // The element number is the label plus 0x3FFFFFFE, that is 1073741822. The lowest label
    // -1073741820 gives 2 and the highest 1073741819 gives 0x7FFFFFF9. For 2000000000 the sum
    // would exceed 32 bits, so such labels must be refused and not wrapped.
    const Case cases[] = {{0, true},           {1073741819, true},   {1073741820, false},
                          {-1073741820, true}, {-1073741821, false}, {INT_MAX, false},
                          {INT_MIN, false},    {2000000000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(integers->contains(static_cast<int>(c.label)), c.member);
        ElNr number = 0;
        EXPECT_EQ(tavi4cxx::integerLabelToElNr(c.label, number), c.member);
        if (c.member) {
            EXPECT_EQ(number, static_cast<ElNr>(c.label + 0x3FFFFFFE));
        }
    }
    // The numbers 2 to 2147483641 inclusive make 2147483640 elements.
    EXPECT_EQ(integers->getCardinality(), 2147483640);
    // Ordinals start at 1 and element numbers at 2, so the two differ by one throughout:
    // 0x3FFFFFFE, the label 0, has the ordinal 0x3FFFFFFD.
    EXPECT_EQ(integers->ordToElNr(1), 2);
    EXPECT_EQ(integers->elnrToOrd(2), 1);
    EXPECT_EQ(integers->elnrToOrd(0x3FFFFFFE), 0x3FFFFFFD);
    // Includes the neighbours of the valid range on both sides, 1 and 0x7FFFFFFA, besides negative
    // numbers and the markers.
    for (ElNr invalid :
         {1, 0x7FFFFFFA, -1, tavi4cxx::ElNrNotFound, tavi4cxx::ElNrInvalidated, tavi4cxx::ElNrDeleted})
        EXPECT_EQ(integers->elnrToOrd(invalid), -1) << invalid;
    EXPECT_TRUE(host.log.empty());
}

TEST(Integers, MutatorsAreRefusedWithTheirCodesAndLeaveNothingPending)
{
    FakeHost host;
    host.session->setCallBack(&host.callback);
    kelvo::ISetData* integers = host.session->openSet("Integers");
    const int labels[] = {1, 2};
    const char* const names[] = {"a"};
    struct Case {
        const char* what;
        std::function<void()> call;
        // Refusals of single changes carry code 9 and those of whole label arrays carry code 4,
        // while the text is the same for both.
        int code;
    };
    const Case cases[] = {
        {"empty", [&] { integers->empty(); }, 9},
        {"add(int)", [&] { integers->add(3); }, 9},
        {"add(char)", [&] { integers->add("3"); }, 9},
        {"remove(int)", [&] { integers->remove(3); }, 9},
        {"remove(char)", [&] { integers->remove("3"); }, 9},
        {"appendLabels(int)", [&] { integers->appendLabels(labels, 2); }, 4},
        {"setLabels(int)", [&] { integers->setLabels(labels, 2); }, 4},
        {"appendLabels(char)", [&] { integers->appendLabels(names, 1); }, 4},
        {"setLabels(char)", [&] { integers->setLabels(names, 1); }, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        EXPECT_EQ(lastTexts(host.callback),
                  (std::vector<std::string>{std::to_string(c.code) +
                                            " Integers: The integer root set is readonly."}));
    }
    // Reading by a string label is refused for another reason: the set knows integer labels, so
    // even "3" is no member.
    EXPECT_FALSE(integers->contains("3"));
    EXPECT_EQ(lastTexts(host.callback), (std::vector<std::string>{"4 Integers: Label type is integer."}));
    // A flush would send whatever a refused change had left behind, so the empty log shows that
    // nothing was queued.
    host.session->flushAll(false, -1);
    EXPECT_TRUE(host.log.empty());
}

TEST(Integers, IteratorWalksPositionsAndBounds)
{
    FakeHost host;
    host.session->setCallBack(&host.callback);
    kelvo::ISetData* set = host.session->openSet("Integers");
    auto* it = dynamic_cast<tavi4cxx::IntegerRootSetIterator*>(set->createIterator());
    ASSERT_NE(it, nullptr);
    int label = 0;
    // A new iterator stands before the first element, so there is no label or element until next
    // has been called.
    EXPECT_FALSE(it->currentLabel(label));
    EXPECT_EQ(it->element(), nullptr);
    EXPECT_EQ(lastTexts(host.callback), (std::vector<std::string>{"5 integers: Not currently on position."}));
    EXPECT_TRUE(it->next());
    EXPECT_EQ(it->currentElementNumber(), 2);
    struct Case {
        long long label;
        bool result;
        ElNr position;
    };
    // A lower bound is the first element whose label is not less than the one given. Labels below
    // the range land on 2, the first element. Those above it have no such element, so the result
    // is false and the position is 0x7FFFFFFA, one past the last.
    const Case cases[] = {
        {0, true, 0x3FFFFFFE},          {-2000000000, true, 2},          {INT_MIN, true, 2},
        {1073741819, true, 0x7FFFFFF9}, {1073741820, false, 0x7FFFFFFA}, {INT_MAX, false, 0x7FFFFFFA}};
    // The cases move one iterator back and forth. The last one leaves it at the end, which the
    // refused next below relies on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(it->lowerBoundLabel(static_cast<int>(c.label)), c.result);
        EXPECT_EQ(it->currentElementNumber(), c.position);
    }
    // At end: next is refused until reset.
    host.callback.calls.clear();
    EXPECT_FALSE(it->next());
    EXPECT_EQ(lastTexts(host.callback), (std::vector<std::string>{"4 integers: Iterator already at end."}));
    // A lower bound can lead back from the end to the last element, from where one step reaches
    // the end again.
    it->lowerBoundLabel(1073741819);
    EXPECT_FALSE(it->next());
    EXPECT_EQ(it->getState(), tavi4cxx::BaseSetIterator::AtEnd);
    it->reset();
    EXPECT_TRUE(it->next());
    EXPECT_TRUE(it->next());
    EXPECT_TRUE(it->currentLabel(label));
    // After reset two steps lead to element number 3, and 3 - 1073741822 is -1073741819.
    EXPECT_EQ(label, -1073741819);
    // The set's change marks its iterators; "Integers" walks on.
    dynamic_cast<tavi4cxx::BaseSet*>(set)->onChanged(1);
    // Being out of date does not stop this iterator: its positions are computed from numbers, and
    // next still succeeds.
    EXPECT_EQ(it->getState(), tavi4cxx::BaseSetIterator::OutOfDate);
    EXPECT_TRUE(it->next());
    EXPECT_FALSE(it->lowerBoundLabel("x"));
    EXPECT_EQ(lastTexts(host.callback), (std::vector<std::string>{"4 integers: Label type is integer."}));
    EXPECT_EQ(dynamic_cast<tavi4cxx::BaseSet*>(set)->getIteratorCount(), 1u);
    it->close();
    EXPECT_EQ(dynamic_cast<tavi4cxx::BaseSet*>(set)->getIteratorCount(), 0u);
    // Iterators left open go with the application's last reference.
    set->createIterator();
    set->createIterator();
    // This is the application's single reference to the set, so releasing it also removes the two
    // iterators that were not closed.
    set->close();
    EXPECT_EQ(dynamic_cast<tavi4cxx::BaseSet*>(set)->getIteratorCount(), 0u);
}

TEST(Integers, IntegerSpaceValidity)
{
    FakeHost host;
    tavi4cxx::ElementSpace* space = host.session->getCreateElementSpace("Integers");
    EXPECT_TRUE(space->isIntegerSpace());
    // The first number, the one for label 0, and the last number of the range.
    for (ElNr valid : {2, 0x3FFFFFFE, 0x7FFFFFF9})
        EXPECT_TRUE(space->isValid(valid)) << valid;
    for (ElNr invalid : {1, 0, 0x7FFFFFFA, -1, tavi4cxx::ElNrNotFound, tavi4cxx::ElNrInvalidated})
        EXPECT_FALSE(space->isValid(invalid)) << invalid;
    // The space has no string labels: a search finds nothing, and asking to create one is refused.
    EXPECT_EQ(space->findElement("x"), tavi4cxx::ElNrNotFound);
    ElNr number = 0;
    EXPECT_FALSE(space->getCreateElement("x", number));
}
