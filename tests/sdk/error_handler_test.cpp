/*
 * Checks how messages travel through the error layer and where they come out. The tests drive an
 * ErrorHandler in three ways: calls that throw an InternalException at once, calls that store
 * messages until they are thrown or moved out, and calls that report to a callback. A handler is
 * built on the address of a callback pointer, so a test redirects existing handlers by assigning
 * that pointer. RecordingCallBack keeps each reported list for comparison, while DefaultCallBack
 * turns a list into a public exception.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "Common/SmartPtr.h"
#include "Config.h"
#include "DefaultCallBack.h"
#include "ErrorHandler.h"
#include "InternalException.h"
#include "SdkTestSupport.h"
#include "Session.h"
#include "VORI/Exceptions.h"
#include "kelvo/Exceptions.h"

using sdktest::makeStatus;
using sdktest::RecordingCallBack;
using tavi4cxx::ErrorHandler;
using tavi4cxx::InternalException;

namespace {

// Takes a plain int and casts it, so a table can pass numbers such as -4 or 12 without naming an
// enumerator.
kelvo::Message msg(int code, const char* text)
{
    return kelvo::Message{static_cast<kelvo::KelvoMessageCode>(code), text};
}

// The messages of the InternalException that f throws; fails when it throws
// nothing.
std::vector<kelvo::Message> thrownMessages(const std::function<void()>& f)
{
    // Only InternalException is caught. Any other type, such as a public exception thrown by the
    // default callback, leaves this function and fails the test.
    try {
        f();
    } catch (const InternalException& e) {
        return e.getMessages();
    }
    // A fatal assertion needs a function that returns void, so the failure is only recorded here.
    // The empty list returned next then also fails the caller's comparison with a non-empty one.
    ADD_FAILURE() << "no InternalException";
    return {};
}

// Compares two lists by position, code and text. ASSERT_EQ leaves only this function, not the
// calling test, so a size mismatch is reported and the test goes on with its next step.
void expectMessages(const std::vector<kelvo::Message>& actual, const std::vector<kelvo::Message>& expected)
{
    // Must be fatal: the loop uses one index for both lists and would read past the end of a
    // shorter expected list.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].code, expected[i].code) << "message " << i;
        EXPECT_EQ(actual[i].text, expected[i].text) << "message " << i;
    }
}

// googletest builds a new fixture for each test, so recorded calls and stored errors do not carry
// over. The members are destroyed in reverse order, which keeps the callback pointer alive until
// the fixture has released its handler.
struct HandlerFixture : ::testing::Test {
    RecordingCallBack recorder;
    // Typed as the interface so that a test can put another recorder, the default callback or null
    // here.
    kelvo::ICallBack* current = &recorder;
    // Receives the address of current, not its value, and "Session" as the name that begins its
    // message texts.
    Common::SmartPtr<ErrorHandler> handler{new ErrorHandler(&current, "Session")};
};

} // namespace

// Codes 1 and 2 are passed over, and the first message with another code decides type, code and
// text. For codes 2 then 4 the result is an InvalidUseException with which() 4 and the text "bad
// use"; for 1, 9, 4 the 9 wins and the 4 is dropped.
TEST(DefaultCallBack, ThrowsTheFirstNonInformationalMessageByCode)
{
    // Plain means the base class kelvo::Exception itself, expected for the codes that have no
    // subclass of their own, here 9, 0, 3, 6, 12 and -4.
    enum Expect { Nothing, InvalidUse, Runtime, Communication, Plain };
    const struct {
        const char* label;
        std::vector<kelvo::Message> list;
        Expect expect;
        int code;
        const char* text;
    } cases[] = {
        {"empty list", {}, Nothing, 0, ""},
        {"informational only", {msg(1, "a"), msg(2, "b"), msg(1, "c")}, Nothing, 0, ""},
        {"2 then 4", {msg(2, "note"), msg(4, "bad use")}, InvalidUse, 4, "bad use"},
        {"5", {msg(5, "conflict")}, Runtime, 5, "conflict"},
        {"7", {msg(7, "timeout")}, Communication, 7, "timeout"},
        {"9", {msg(9, "general")}, Plain, 9, "general"},
        {"0", {msg(0, "zero")}, Plain, 0, "zero"},
        {"3", {msg(3, "aborted")}, Plain, 3, "aborted"},
        {"6", {msg(6, "six")}, Plain, 6, "six"},
        {"12", {msg(12, "twelve")}, Plain, 12, "twelve"},
        {"negative", {msg(-4, "minus")}, Plain, -4, "minus"},
        {"first decides", {msg(1, "i"), msg(9, "first"), msg(4, "second")}, Plain, 9, "first"},
    };
    tavi4cxx::DefaultCallBack callBack;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.label);
        try {
            callBack.onMessages(tc.list);
            // Reached only when onMessages returned normally, so it fails for a row that expects
            // an exception.
            EXPECT_EQ(tc.expect, Nothing) << "nothing thrown";
        } catch (const kelvo::Exception& e) {
            ASSERT_NE(tc.expect, Nothing) << "threw " << e.what();
            // typeid yields an lvalue and std::type_info cannot be copied, so the chain of
            // conditions picks one of four existing objects and binds a reference to it.
            const std::type_info& expectedType = tc.expect == InvalidUse ? typeid(kelvo::InvalidUseException)
                                                 : tc.expect == Runtime  ? typeid(kelvo::RuntimeException)
                                                 : tc.expect == Communication
                                                     ? typeid(kelvo::CommunicationException)
                                                     : typeid(kelvo::Exception);
            // Because e refers to a polymorphic object, typeid gives the type really thrown. The
            // comparison is exact: a subclass thrown for code 9 would still be caught above as the
            // base class, but fails here.
            EXPECT_EQ(typeid(e), expectedType);
            EXPECT_EQ(e.which(), tc.code);
            EXPECT_STREQ(e.what(), tc.text);
        }
    }
}

// Two calls must return the same non-null pointer, and the shared object must convert code 4 just
// as a separately built callback does.
TEST(DefaultCallBack, OneInstanceIsInPlace)
{
    ASSERT_NE(tavi4cxx::DefaultCallBack::instance(), nullptr);
    EXPECT_EQ(tavi4cxx::DefaultCallBack::instance(), tavi4cxx::DefaultCallBack::instance());
    EXPECT_THROW(tavi4cxx::DefaultCallBack::instance()->onMessages({msg(4, "x")}),
                 kelvo::InvalidUseException);
}

// localError puts "Session: " before its text, while the calls that take a cause and an operation
// build "Session.getChanged: " followed by the cause's text. onUnknownException has no cause to
// quote, so the operation itself becomes the text.
TEST_F(HandlerFixture, ImmediateErrorsCarryTheirPrefixAndCode)
{
    expectMessages(thrownMessages([&] { handler->localError(kelvo::MessageRuntime, "Label not found."); }),
                   {msg(5, "Session: Label not found.")});
    // A null text counts as empty: only the prefix is left, and the code is still reported.
    expectMessages(thrownMessages([&] { handler->localError(kelvo::MessageInvalidUse, nullptr); }),
                   {msg(4, "Session: ")});

    const std::runtime_error cause("no reply within 10000 ms");
    // The same cause goes through two methods, which shows that the method called, not the
    // exception's type, sets the code: 7 here and 9 for onGeneralException.
    expectMessages(thrownMessages([&] { handler->onTimeOutException(cause, "getChanged"); }),
                   {msg(7, "Session.getChanged: no reply within 10000 ms")});
    expectMessages(thrownMessages([&] { handler->onGeneralException(cause, "getChanged"); }),
                   {msg(9, "Session.getChanged: no reply within 10000 ms")});
    expectMessages(thrownMessages([&] { handler->onUnknownException("getChanged"); }),
                   {msg(9, "Session: getChanged")});
    // Nothing of it is stored.
    EXPECT_FALSE(handler->hasError());
    EXPECT_NO_THROW(handler->handleMessages());
}

// The cast methods return normally after handing the callback one message with code 4. The
// specialised ones fill in one side of the pair: castErrorToInt("double") gives from 'double' to
// 'int', and castErrorFromInt("string") gives from 'int' to 'string'.
TEST_F(HandlerFixture, CastErrorsGoStraightToTheCallback)
{
    using Call = std::function<void(const ErrorHandler&)>;
    const struct {
        // The signature takes a const handler, so the rows compile only while the cast methods are
        // const.
        Call call;
        const char* text;
    } cases[] = {
        {[](const ErrorHandler& h) { h.castError("a", "b"); }, "Session: Cannot cast from 'a' to 'b'."},
        {[](const ErrorHandler& h) { h.castErrorToInt("double"); },
         "Session: Cannot cast from 'double' to 'int'."},
        {[](const ErrorHandler& h) { h.castErrorFromInt("string"); },
         "Session: Cannot cast from 'int' to 'string'."},
        {[](const ErrorHandler& h) { h.castErrorToDouble("int"); },
         "Session: Cannot cast from 'int' to 'double'."},
        {[](const ErrorHandler& h) { h.castErrorFromDouble("element"); },
         "Session: Cannot cast from 'double' to 'element'."},
        {[](const ErrorHandler& h) { h.castErrorToString("int"); },
         "Session: Cannot cast from 'int' to 'std::string'."},
        {[](const ErrorHandler& h) { h.castErrorFromString("double"); },
         "Session: Cannot cast from 'std::string' to 'double'."},
        {[](const ErrorHandler& h) { h.castErrorToCString("int"); },
         "Session: Cannot cast from 'int' to 'const char*'."},
        {[](const ErrorHandler& h) { h.castErrorFromCString("double"); },
         "Session: Cannot cast from 'const char*' to 'double'."},
        {[](const ErrorHandler& h) { h.castErrorToElement("string"); },
         "Session: Cannot cast from 'string' to 'kelvo::IElement'."},
        {[](const ErrorHandler& h) { h.castErrorFromElement("integer element"); },
         "Session: Cannot cast from 'kelvo::IElement' to 'integer element'."},
    };
    for (const auto& tc : cases) {
        // All rows share one recorder; without this the size check below would also count the
        // reports of earlier rows.
        recorder.calls.clear();
        tc.call(*handler);
        // Fatal because the next line reads element 0. It also proves that a cast error is
        // reported exactly once.
        ASSERT_EQ(recorder.calls.size(), 1u) << tc.text;
        expectMessages(recorder.calls[0], {msg(4, tc.text)});
    }

    // With the default callback the report is a public exception, not an
    // internal one.
    current = tavi4cxx::DefaultCallBack::instance();
    try {
        handler->castErrorToInt("double");
        ADD_FAILURE() << "nothing thrown";
    } catch (const kelvo::InvalidUseException& e) {
        EXPECT_STREQ(e.what(), "Session: Cannot cast from 'double' to 'int'.");
    }
}

// storeLocalError returns to its caller and keeps the message. handleMessages then throws one
// exception with both messages in the order they were stored and empties the store, so the second
// call has nothing to throw.
TEST_F(HandlerFixture, StoredLocalErrorsAreThrownTogetherOnce)
{
    handler->storeLocalError(kelvo::MessageRuntime, "first");
    handler->storeLocalError(kelvo::MessageCommunication, "second");
    EXPECT_TRUE(handler->hasError());
    expectMessages(thrownMessages([&] { handler->handleMessages(); }),
                   {msg(5, "Session: first"), msg(7, "Session: second")});
    EXPECT_FALSE(handler->hasError());
    EXPECT_NO_THROW(handler->handleMessages());
}

// Flags 0 mean success, so the call returns true and hasError stays false, yet the message is kept
// and handleMessages throws it. A false hasError therefore does not promise that handleMessages
// returns quietly.
TEST_F(HandlerFixture, StatusWithZeroFlagsStoresMessagesWithoutAnError)
{
    bool ok = false;
    {
        // setStatus_nolock leaves the locking to its caller. The inner block ends the guard before
        // the handler is used again below.
        Common::LockGuard guard(handler->getLock());
        ok = handler->setStatus_nolock(makeStatus(0, {{2, "host note"}}));
    }
    EXPECT_TRUE(ok);
    EXPECT_FALSE(handler->hasError());
    handler->resetError(); // clears only when an error is stored
    expectMessages(thrownMessages([&] { handler->handleMessages(); }), {msg(2, "Session: host note")});
}

// Nonzero flags make setStatus return false and mark an error. All three messages are kept in the
// status's order with the handler's prefix, including the informational one with code 1.
TEST_F(HandlerFixture, StatusWithSeveralMessagesKeepsThemInOrder)
{
    EXPECT_FALSE(handler->setStatus(makeStatus(3, {{5, "one"}, {9, "two"}, {1, "three"}})));
    EXPECT_TRUE(handler->hasError());
    std::vector<kelvo::Message> gathered{msg(4, "earlier")};
    // Appends after what the list already holds, so "earlier" stays first and unprefixed. The move
    // also clears the error mark, and handleMessages finds nothing afterwards.
    handler->moveMessagesTo(gathered);
    expectMessages(gathered, {msg(4, "earlier"), msg(5, "Session: one"), msg(9, "Session: two"),
                              msg(1, "Session: three")});
    EXPECT_FALSE(handler->hasError());
    EXPECT_NO_THROW(handler->handleMessages());

    // resetError drops messages stored with an error.
    handler->setStatus(makeStatus(1, {{5, "x"}}));
    handler->resetError();
    EXPECT_FALSE(handler->hasError());
    EXPECT_NO_THROW(handler->handleMessages());
}

// Flags 0 without messages pass, but flags 0 with two messages throw both, so a message alone is
// enough to throw. Unlike setStatus, this path leaves nothing behind for a later handleMessages.
TEST_F(HandlerFixture, HandleStatusThrowsEveryMessageAndStoresNothing)
{
    EXPECT_NO_THROW(handler->handleStatus(makeStatus(0)));
    expectMessages(thrownMessages([&] {
                       handler->handleStatus(makeStatus(0, {{5, "a"}, {7, "b"}}));
                   }),
                   {msg(5, "Session: a"), msg(7, "Session: b")});
    EXPECT_FALSE(handler->hasError());
    EXPECT_NO_THROW(handler->handleMessages());
}

// A status that reports failure in its flags but carries no message must not
// pass as success.
TEST_F(HandlerFixture, FailureFlagsWithoutMessageBecomeACode9Message)
{
    // The message made up for the missing one quotes the flags, 3 in this case. The operation is
    // optional: with it the prefix is "Session.getChanged: ", without it "Session: ".
    expectMessages(thrownMessages([&] { handler->handleStatus(makeStatus(3), "getChanged"); }),
                   {msg(9, "Session.getChanged: the host reported failure (flags 3) without a message.")});
    expectMessages(thrownMessages([&] { handler->handleStatus(makeStatus(1)); }),
                   {msg(9, "Session: the host reported failure (flags 1) without a message.")});
    EXPECT_FALSE(handler->hasError());

    // In a callback it is stored, so the next wait raises it.
    EXPECT_FALSE(handler->setStatus(makeStatus(4), "flushComplete"));
    EXPECT_TRUE(handler->hasError());
    expectMessages(thrownMessages([&] { handler->handleMessages(); }),
                   {msg(9, "Session.flushComplete: the host reported failure (flags 4) without a message.")});
}

// directError adds the prefix of the handler it is called on, whereas reportToCallback passes the
// exception's messages on unchanged. Both look up the callback at the time of the report.
TEST_F(HandlerFixture, ReportsGoToTheCurrentCallbackOfTheSharedField)
{
    Common::SmartPtr<ErrorHandler> other(new ErrorHandler(&current, "Tuple"));
    // Two messages in one exception reach the callback as one call with a list of two, which is
    // why two reports give two recorded calls and not three.
    handler->reportToCallback(
        InternalException(std::vector<kelvo::Message>{msg(5, "Session: a"), msg(9, "Session: b")}));
    other->directError(kelvo::MessageInvalidUse, "argument out of bounds");
    ASSERT_EQ(recorder.calls.size(), 2u);
    expectMessages(recorder.calls[0], {msg(5, "Session: a"), msg(9, "Session: b")});
    expectMessages(recorder.calls[1], {msg(4, "Tuple: argument out of bounds")});

    // Changing the field redirects every handler at once.
    RecordingCallBack second;
    current = &second;
    other->directError(kelvo::MessageRuntime, "x");
    // The text "y" arrives without "Session: ", because the prefix has to be in the exception's
    // text already.
    handler->reportToCallback(InternalException(kelvo::MessageCommunication, "y"));
    EXPECT_EQ(recorder.calls.size(), 2u);
    ASSERT_EQ(second.calls.size(), 2u);
    expectMessages(second.calls[0], {msg(5, "Tuple: x")});
    expectMessages(second.calls[1], {msg(7, "y")});
}

TEST(ErrorHandler, RefusesANullName)
{
    kelvo::ICallBack* cb = nullptr;
    // EXPECT_THROW catches by reference, so a class derived from std::logic_error, such as
    // std::invalid_argument, would satisfy this too.
    EXPECT_THROW(ErrorHandler(&cb, nullptr), std::logic_error);
}

// Follows one callback setting through three states: the initial one, which throws public
// exceptions, a recorder that receives the reports of both handlers, and null, which brings the
// exceptions back.
TEST(ErrorHandler, SessionCallBackSettingReachesItsHandlers)
{
    tavi4cxx::Config config;
    tavi4cxx::Session session(nullptr, nullptr, &config, nullptr);
    ErrorHandler* sessionHandler = session.getErrorHandler();
    ASSERT_NE(sessionHandler, nullptr);
    EXPECT_EQ(sessionHandler->getName(), "Session");
    // Built on the session handler's own callback field, so later setCallBack calls reach this
    // handler although the session is never told about it.
    Common::SmartPtr<ErrorHandler> element(new ErrorHandler(sessionHandler->getCallbackField(), "Colours"));

    // Default: a public exception.
    EXPECT_THROW(element->reportToCallback(InternalException(kelvo::MessageRuntime, "Colours: gone")),
                 kelvo::RuntimeException);

    RecordingCallBack recorder;
    session.setCallBack(&recorder);
    element->directError(kelvo::MessageInvalidUse, "first");
    sessionHandler->directError(kelvo::MessageCommunication, "second");
    ASSERT_EQ(recorder.calls.size(), 2u);
    expectMessages(recorder.calls[0], {msg(4, "Colours: first")});
    expectMessages(recorder.calls[1], {msg(7, "Session: second")});

    // Null restores the throwing default and does not silence reports: code 7 comes out as
    // CommunicationException, and the recorder stays at two calls.
    session.setCallBack(nullptr);
    EXPECT_THROW(element->directError(kelvo::MessageCommunication, "third"), kelvo::CommunicationException);
    EXPECT_EQ(recorder.calls.size(), 2u);
}

// callHost runs the given function with a status, turns what it throws into an InternalException,
// and handles the status only if the function returned. A time-out keeps its own text behind the
// prefix and gets code 7.
TEST_F(HandlerFixture, CallHostConvertsRuntimeFailuresAndHandlesTheStatus)
{
    expectMessages(thrownMessages([&] {
                       handler->callHost("getData", [](TAVI::Status&) -> int {
                           throw VORI::TimeOutException(std::string("no reply"));
                       });
                   }),
                   {msg(7, "Session.getData: no reply")});
    // For a lost connection the exception's own text, "closed", is replaced by a fixed sentence;
    // the code is 7 as for a time-out.
    expectMessages(thrownMessages([&] {
                       handler->callHost("getData", [](TAVI::Status&) {
                           throw VORI::ConnectionLostException(std::string("closed"));
                       });
                   }),
                   {msg(7, "Session.getData: The connection to the host was lost.")});
    // An int carries no text and belongs to no exception class, so the result is the message for
    // unknown exceptions: code 9 with the operation as text.
    expectMessages(thrownMessages([&] { handler->callHost("getData", [](TAVI::Status&) { throw 42; }); }),
                   {msg(9, "Session: getData")});
    // A library message passes unchanged.
    expectMessages(thrownMessages([&] {
                       handler->callHost("getData", [](TAVI::Status&) {
                           throw InternalException(kelvo::MessageRuntime, "Tuple: inner");
                       });
                   }),
                   {msg(5, "Tuple: inner")});

    // The status the call fills in is handled after it returns.
    expectMessages(thrownMessages([&] {
                       handler->callHost("getData", [](TAVI::Status& s) {
                           s = makeStatus(1, {{4, "Unknown identifier X."}});
                           // This result never reaches the caller, since the status with flags 1
                           // makes callHost throw after the function has returned.
                           return 1;
                       });
                   }),
                   {msg(4, "Session: Unknown identifier X.")});
    // The function may also return nothing. Flags 2 without a message then bring the made-up text
    // with code 9.
    expectMessages(
        thrownMessages([&] { handler->callHost("getData", [](TAVI::Status& s) { s.flags = 2; }); }),
        {msg(9, "Session.getData: the host reported failure (flags 2) without a message.")});

    // Success returns the call's result; each call gets a fresh status.
    EXPECT_EQ(handler->callHost("getCardinality",
                                [](TAVI::Status& s) {
                                    // Runs inside callHost. The calls above left flags 1 and 2 in
                                    // their statuses, so 0 and no messages here show that nothing
                                    // is carried over.
                                    EXPECT_EQ(s.flags, 0);
                                    EXPECT_TRUE(s.messages.empty());
                                    return 42;
                                }),
              42);
}

// The guard of the public operations: the body's result on success; on an
// internal error one report to the callback and the neutral result.
TEST_F(HandlerFixture, GuardReportsAnInternalErrorAndReturnsTheNeutralResult)
{
    // The failing step of the bodies below: it throws an InternalException with code 5 and the
    // text "Session: gone".
    auto fail = [&] { handler->localError(kelvo::MessageRuntime, "gone"); };
    EXPECT_EQ(handler->guard([] { return 7; }, -1), 7);
    EXPECT_TRUE(recorder.calls.empty());

    EXPECT_EQ(handler->guard(
                  [&]() -> int {
                      // The throw skips the return after it. Getting -1 and not 7 shows that guard
                      // supplied the result.
                      fail();
                      return 7;
                  },
                  -1),
              -1);
    // Without a neutral: null, false, 0.
    EXPECT_EQ(handler->guard([&]() -> const char* {
        fail();
        return "x";
    }),
              nullptr);
    EXPECT_FALSE(handler->guard([&]() -> bool {
        fail();
        return true;
    }));
    EXPECT_EQ(handler->guard([&]() -> int {
        fail();
        return 3;
    }),
              0);
    bool after = false;
    // A body without a result needs no neutral. guard returns normally after the report, so the
    // test continues, while after stays false because the throw ended the body.
    handler->guard([&] {
        fail();
        after = true;
    });
    EXPECT_FALSE(after);
    // Five failing bodies ran above, returning int with a neutral, pointer, bool, int and void,
    // with one report each. The successful first call added none.
    ASSERT_EQ(recorder.calls.size(), 5u);
    for (const auto& call : recorder.calls)
        expectMessages(call, {msg(5, "Session: gone")});

    // A reference result: the body's object, or the neutral object.
    const std::string kept = "kept";
    // A named object and not a temporary, because guard returns a reference to it that must stay
    // valid for the comparison.
    const std::string neutral;
    // Addresses are compared because a copy with equal text would pass a comparison of values. The
    // lambda must spell out its return type; a deduced one would be std::string by value.
    EXPECT_EQ(&handler->guard([&]() -> const std::string& { return kept; }, neutral), &kept);
    EXPECT_EQ(&handler->guard(
                  [&]() -> const std::string& {
                      fail();
                      return kept;
                  },
                  neutral),
              &neutral);
}

// No type of the runtime passes the guard: what no conversion caught is
// reported like a conversion does, without an operation.
TEST_F(HandlerFixture, GuardConvertsARuntimeExceptionThatNothingCaught)
{
    const struct {
        // std::function lets rows with lambdas of different types share one array.
        std::function<void()> raise;
        int code;
        const char* text;
    } cases[] = {
        {[] { throw VORI::ConnectionLostException(std::string("child pid 7: connection lost")); }, 7,
         "Session: The connection to the host was lost."},
        {[] { throw VORI::TimeOutException(std::string("no reply within 5 ms")); }, 7,
         "Session: no reply within 5 ms"},
        {[] { throw VORI::RemoteException(std::string("refused")); }, 9, "Session: refused"},
    };
    // The bodies throw without callHost around them, so guard does the conversion and the prefix
    // names no operation. Both 7 rows match what callHost gives, and RemoteException becomes code
    // 9 with its own text.
    for (const auto& c : cases) {
        recorder.calls.clear();
        EXPECT_EQ(handler->guard(
                      [&]() -> int {
                          c.raise();
                          return 7;
                      },
                      -1),
                  -1);
        ASSERT_EQ(recorder.calls.size(), 1u) << c.text;
        expectMessages(recorder.calls[0], {msg(c.code, c.text)});
    }
    recorder.calls.clear();
    handler->guard([] { throw VORI::ConnectionLostException(std::string("gone")); });
    ASSERT_EQ(recorder.calls.size(), 1u);
    // With the default callback it arrives as the public exception of its code.
    current = nullptr;
    // Code 7 selects CommunicationException, which leaves guard because the callback itself threw
    // it.
    EXPECT_THROW(handler->guard([] { throw VORI::ConnectionLostException(std::string("gone")); }),
                 kelvo::CommunicationException);
}

// guard neither reports nor converts a std::runtime_error from the body. An exception the callback
// throws during the report passes as well, so with the default callback an error like this one
// ends in an exception and not in the neutral result.
TEST_F(HandlerFixture, GuardLetsOtherExceptionsAndTheCallbacksOwnPass)
{
    EXPECT_THROW(handler->guard([] { throw std::runtime_error("not ours"); }), std::runtime_error);
    EXPECT_TRUE(recorder.calls.empty());
    // The default callback throws the public exception of the code.
    current = nullptr;
    EXPECT_THROW(handler->guard([&] { handler->localError(kelvo::MessageInvalidUse, "bad"); }),
                 kelvo::InvalidUseException);
}

// Both functions are static and need no handler. capture returns an empty result when the step
// succeeds and the InternalException when it fails; other types, such as std::logic_error, pass
// through.
TEST(ErrorHandler, CaptureAndCollectKeepTheInternalErrorsOfSteps)
{
    EXPECT_FALSE(ErrorHandler::capture([] {}));
    const auto failure = ErrorHandler::capture([] { throw InternalException(kelvo::MessageGeneral, "a"); });
    // Fatal because failure is dereferenced on the next line.
    ASSERT_TRUE(failure);
    expectMessages(failure->getMessages(), {msg(9, "a")});
    EXPECT_THROW(ErrorHandler::capture([] { throw std::logic_error("x"); }), std::logic_error);

    std::vector<kelvo::Message> collected;
    // The error is turned into list entries and not passed on, so the following steps still run.
    // Steps with one, none and two messages give three entries in that order.
    ErrorHandler::collect(collected, [] { throw InternalException(kelvo::MessageRuntime, "first"); });
    ErrorHandler::collect(collected, [] {});
    ErrorHandler::collect(collected, [] {
        throw InternalException(std::vector<kelvo::Message>{msg(7, "second"), msg(9, "third")});
    });
    expectMessages(collected, {msg(5, "first"), msg(7, "second"), msg(9, "third")});
}
