/*
 * Drives reference-counted data objects through their teardown and checks which route each one
 * took, and in what order. The fixture's open() creates an object, registers it with the session
 * and gives it one user reference; close() gives such a reference back. Once neither user nor
 * internal references remain, the object goes through either its single-close or its session-close
 * hook and is then deleted. The hooks write to a log owned by the fixture, because the object
 * itself can no longer be asked afterwards. The later tests cover write refusal, value type names
 * and the case-insensitive registry key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BaseData.h"
#include "Common/SmartPtr.h"
#include "Config.h"
#include "ErrorHandler.h"
#include "InternalException.h"
#include "SdkTestSupport.h"
#include "Session.h"
#include "kelvo/Exceptions.h"

using sdktest::FakeRemoteData;
using sdktest::RecordingCallBack;
using tavi4cxx::BaseData;
using tavi4cxx::InternalException;
using tavi4cxx::Session;

namespace {

// An identifier that writes down what its teardown does.
class TestData : public BaseData {
public:
    // InternalObject is a virtual base, so this most derived class has to construct it itself, and
    // it is built before BaseData.
    TestData(TAVI::IData* remote, Session* session, const char* name, std::vector<std::string>* log,
             kelvo::ValueType valueType = kelvo::ValueType::Double)
        : InternalObject(DataKind, session, name),
          BaseData(remote),
          log_(log),
          valueType_(valueType)
    {
        // The handler gets the object's name, which reappears in front of its messages, as in
        // "Prices: teardown failed".
        errorHandler = new tavi4cxx::ErrorHandler(session->getCallBackField(), name);
    }
    ~TestData() override { log_->push_back("deleted"); }

    kelvo::DataType getType() const override { return kelvo::DataType::Scalar; }
    kelvo::ValueType getValueType() const override { return valueType_; }
    int getDimension() const override { return 0; }
    int getCardinality() const override { return cardinality; }
    // Changes no data; it exists to run the write check, which throws when the object is read
    // only.
    void empty() override { checkWritable(); }
    void init() override {}
    void onChanged(int) override {}

    void onUsersDetached() override { log_->push_back("usersDetached"); }
    // Looks itself up before handing on to BaseData, so the log tells whether the registry entry
    // was still there when the hook began.
    void onSingleClose() override
    {
        const bool registered = getSession()->getDataRegistry().count(getName()) == 1;
        log_->push_back(registered ? "singleClose(registered)" : "singleClose(unregistered)");
        BaseData::onSingleClose();
    }
    // The failure is raised last, after the base class has done its part, so a test can see that
    // deletion still follows an error from this hook.
    void onSessionClose() override
    {
        log_->push_back("sessionClose");
        BaseData::onSessionClose();
        if (failSessionClose)
            errorHandler->localError(kelvo::MessageGeneral, "teardown failed");
    }

    void setReadOnly(bool value) { readOnly = value; }
    bool failSessionClose = false;

private:
    std::vector<std::string>* log_;
    kelvo::ValueType valueType_;
};

struct ObjectFixture : ::testing::Test {
    // Declared before the session, which keeps a pointer to it from construction, so that it is
    // also destroyed after the session.
    tavi4cxx::Config config;
    Session session{nullptr, nullptr, &config, nullptr};
    std::vector<std::string> log;
    int closeCalls = 0;

    // Opened by the application once: registered, one user reference.
    TestData* open(const char* name, bool throwOnClose = false)
    {
        auto* d = new TestData(new FakeRemoteData(&closeCalls, throwOnClose), &session, name, &log);
        // Registration decides the teardown route: isClosedBySession() is true for an object that
        // was never registered and false after this call.
        session.registerData(d);
        d->_addRef();
        return d;
    }
    bool registered(const char* name) const { return session.getDataRegistry().count(name) == 1; }
};

using Log = std::vector<std::string>;

} // namespace

TEST_F(ObjectFixture, LastCloseWithoutInternalReferencesClosesWithTheHost)
{
    TestData* d = open("Prices");
    EXPECT_FALSE(d->isClosedBySession());
    EXPECT_TRUE(registered("prices")); // case-insensitive key
    d->close();
    // From here on d is dangling, so the checks use only the log, the counter and the registry
    // looked up by name.
    EXPECT_EQ(log, (Log{"usersDetached", "singleClose(registered)", "deleted"}));
    EXPECT_EQ(closeCalls, 1);
    EXPECT_FALSE(registered("Prices"));
}

TEST_F(ObjectFixture, AnInternalReferenceOutlivesTheApplicationsClose)
{
    TestData* d = open("Prices");
    {
        // Takes an internal reference, counted apart from the user references: the counts are now
        // one internal and one user.
        tavi4cxx::BaseDataPtr held(d); // a library object depending on it
        EXPECT_EQ(d->getInternalRefCount(), 1);
        d->close();
        // The last user close is announced at once, but the host close, the unregistering and the
        // deletion wait until the internal reference goes at the end of this block.
        EXPECT_EQ(log, (Log{"usersDetached"}));
        EXPECT_EQ(d->getUserRefCount(), 0);
        EXPECT_FALSE(d->hasUserReferences());
        EXPECT_TRUE(registered("Prices"));
        EXPECT_EQ(closeCalls, 0);
    }
    EXPECT_EQ(log, (Log{"usersDetached", "singleClose(registered)", "deleted"}));
    EXPECT_EQ(closeCalls, 1);
    EXPECT_FALSE(registered("Prices"));
}

TEST_F(ObjectFixture, InternalReferenceDroppedFirstLeavesTheObjectToItsUser)
{
    TestData* d = open("Prices");
    d->addRef();
    // The internal count goes 0, 1, 0 while the user count stays at 1. Reaching zero internally is
    // not enough to tear down as long as a user reference is left.
    d->releaseRef();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(d->getUserRefCount(), 1);
    d->close();
    EXPECT_EQ(log, (Log{"usersDetached", "singleClose(registered)", "deleted"}));
}

TEST_F(ObjectFixture, OnlyTheLastUserReferenceTearsDown)
{
    TestData* d = open("Prices");
    d->_addRef();
    // Takes the user count from 2 to 1, so no hook runs, not even the one for detached users.
    d->close();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(d->getUserRefCount(), 1);
    d->close();
    EXPECT_EQ(log, (Log{"usersDetached", "singleClose(registered)", "deleted"}));
}

TEST_F(ObjectFixture, ClosedBySessionTearsDownWithoutTheHostOrTheRegistry)
{
    TestData* d = open("Prices");
    d->setClosedBySession(true); // the session has taken the teardown over
    d->close();
    EXPECT_EQ(log, (Log{"usersDetached", "sessionClose", "deleted"}));
    EXPECT_EQ(closeCalls, 0);
    // Removing the entry is the session's business on that path.
    EXPECT_TRUE(registered("Prices"));
}

TEST_F(ObjectFixture, NeverRegisteredObjectsTakeTheSessionPath)
{
    auto* d = new TestData(new FakeRemoteData(&closeCalls), &session, "Loose", &log);
    EXPECT_TRUE(d->isClosedBySession());
    // Taking and dropping one internal reference is enough to trigger the teardown. No user
    // reference ever existed, so "usersDetached" is missing from the log.
    d->addRef();
    d->releaseRef();
    EXPECT_EQ(log, (Log{"sessionClose", "deleted"}));
    EXPECT_EQ(closeCalls, 0);
}

TEST_F(ObjectFixture, AFailedHostCloseStillUnregistersAndDeletesThenReports)
{
    RecordingCallBack recorder;
    // With a callback installed the failure is handed to it and close() returns normally, so the
    // checks below are reached.
    session.setCallBack(&recorder);
    TestData* d = open("Prices", /*throwOnClose=*/true);
    d->close();
    EXPECT_EQ(log, (Log{"usersDetached", "singleClose(registered)", "deleted"}));
    EXPECT_FALSE(registered("Prices"));
    ASSERT_EQ(recorder.calls.size(), 1u);
    ASSERT_EQ(recorder.calls[0].size(), 1u);
    EXPECT_EQ(recorder.calls[0][0].code, 9);
    EXPECT_EQ(recorder.calls[0][0].text, "Prices.close: connection gone");

    // With the default callback the report leaves as a public exception,
    // after the object is gone.
    session.setCallBack(nullptr);
    log.clear();
    TestData* e = open("Costs", true);
    // The object is already deleted when the exception arrives, so a caller that catches it must
    // not close or use e again.
    EXPECT_THROW(e->close(), kelvo::Exception);
    EXPECT_EQ(log, (Log{"usersDetached", "singleClose(registered)", "deleted"}));
}

TEST_F(ObjectFixture, AFailedSessionCloseStillDeletesThenReports)
{
    RecordingCallBack recorder;
    session.setCallBack(&recorder);
    TestData* d = open("Prices");
    d->failSessionClose = true;
    d->setClosedBySession(true);
    d->close();
    EXPECT_EQ(log, (Log{"usersDetached", "sessionClose", "deleted"}));
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].at(0).text, "Prices: teardown failed");
}

TEST_F(ObjectFixture, TheRemoteHandleIsCountedAndReleased)
{
    Common::SmartPtr<TAVI::IData> remote(new FakeRemoteData(&closeCalls));
    auto* d = new TestData(remote.get(), &session, "Prices", &log);
    // One reference belongs to the local smart pointer and one to the object. Keeping the local
    // one lets the count be read after the object is gone, when it must be back to 1.
    EXPECT_EQ(remote->refCount(), 2);
    EXPECT_EQ(d->getRemote(), remote.get());
    session.registerData(d);
    d->_addRef();
    d->close();
    EXPECT_EQ(remote->refCount(), 1);
    EXPECT_EQ(closeCalls, 1);
}

TEST_F(ObjectFixture, ReadOnlyDataRefusesWrites)
{
    TestData* d = open("Prices");
    // The same call passes before the flag is set and throws after it, which ties the refusal to
    // the flag alone.
    EXPECT_NO_THROW(d->empty());
    d->setReadOnly(true);
    try {
        d->empty();
        ADD_FAILURE() << "write accepted";
    } catch (const InternalException& e) {
        ASSERT_EQ(e.getMessages().size(), 1u);
        EXPECT_EQ(e.getMessages()[0].code, 4);
        EXPECT_EQ(e.getMessages()[0].text, "Prices: Write attempt on read only data.");
    }
    // Being read only does not stand in the way of closing.
    d->close();
}

TEST_F(ObjectFixture, ValueTypeNames)
{
    // The last two rows share the generic name: Set has no name of its own here, and neither has
    // the value made by the cast.
    const struct {
        kelvo::ValueType type;
        const char* name;
    } cases[] = {
        {kelvo::ValueType::Double, "double"},   {kelvo::ValueType::Int, "int"},
        {kelvo::ValueType::Element, "element"}, {kelvo::ValueType::String, "string"},
        {kelvo::ValueType::Set, "value type"},  {static_cast<kelvo::ValueType>(17), "value type"},
    };
    for (const auto& tc : cases) {
        // Lives on the stack, which works because no reference is ever taken: dropping a last one
        // would delete the object. It has no remote and is not registered.
        TestData d(nullptr, &session, "X", &log, tc.type);
        EXPECT_STREQ(d.getValueTypeName(), tc.name);
    }
}

TEST_F(ObjectFixture, NamesAndTheRegistryKey)
{
    TestData* first = open("Colour");
    EXPECT_STREQ(first->getName(), "Colour");
    EXPECT_EQ(first->getKind(), tavi4cxx::InternalObject::DataKind);
    EXPECT_EQ(first->getSession(), &session);
    // Names that differ only in case are one key, which keeps its first
    // spelling (beside the built-in "Integers").
    ASSERT_EQ(session.getDataRegistry().size(), 2u);
    EXPECT_EQ(session.getDataRegistry().find("colour")->first, "Colour");
    // Any spelling finds the same entry, and the entry points to the object itself.
    EXPECT_EQ(session.getDataRegistry().find("COLOUR")->second.data, first);
    first->close();
    EXPECT_EQ(session.getDataRegistry().count("Colour"), 0u);
    EXPECT_EQ(session.getDataRegistry().size(), 1u);
    // The constructor throws, so no object comes into being and its destructor does not write to
    // the log.
    EXPECT_THROW(TestData(nullptr, &session, nullptr, &log), std::logic_error);
}

TEST(CaseInsensitiveCompare, OrdersByLetterThenLength)
{
    using tavi4cxx::caseInsensitiveCompare;
    EXPECT_EQ(caseInsensitiveCompare("abc", "ABC"), 0);
    // Letters decide first and length only breaks a tie: "ab" matches the start of "ABC" and sorts
    // before it for being shorter, while "abd" sorts after it at the third letter. For unequal
    // strings only the sign of the result is checked.
    EXPECT_LT(caseInsensitiveCompare("ab", "ABC"), 0);
    EXPECT_GT(caseInsensitiveCompare("abd", "ABC"), 0);
    EXPECT_LT(caseInsensitiveCompare("", "a"), 0);
}
