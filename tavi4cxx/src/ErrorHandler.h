#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Common/IRefCnt.h"
#include "ConnectionLoss.h"
#include "InternalException.h"
#include "TAVI/Records.h"
#include "ThreadState.h"
#include "VORI/Exceptions.h"
#include "kelvo/ICallBack.h"
#include "kelvo/Message.h"

namespace tavi4cxx {

// Named collector of messages: turns host status records, runtime exceptions
// and local checks into messages prefixed with its name, throws them as an
// InternalException or stores them for the next synchronisation point, and
// hands them to the session's current callback. Its ThreadState is where an
// application thread waits for host callbacks.
class ErrorHandler : public virtual Common::IRefCnt, public virtual ThreadState {
public:
    // callbackField: address of the session's current-callback member, shared
    // by every handler of the session; not owned.
    ErrorHandler(kelvo::ICallBack** callbackField, const char* name);
    ~ErrorHandler() override;

    kelvo::ICallBack** getCallbackField() const { return callbackField_; }
    const std::string& getName() const { return name_; }
    // Reads without the lock; hold the lock for an answer consistent with the
    // stored messages.
    bool hasError() const { return errorState_.load(std::memory_order_acquire) != 0; }

    // Throw one message at once (no lock).
    [[noreturn]] void localError(kelvo::KelvoMessageCode code, const char* msg) const;
    [[noreturn]] void onTimeOutException(const std::exception& e, const char* operation) const;
    [[noreturn]] void onGeneralException(const std::exception& e, const char* operation) const;
    [[noreturn]] void onUnknownException(const char* operation) const;
    // MessageCommunication "<name>.<operation>: The connection to the host
    // was lost."; the runtime's own reason is logged.
    [[noreturn]] void onConnectionLost(const std::exception& e, const char* operation) const;

    // Hands one message to the current callback at once; returns when the
    // callback returns (the default callback throws a public exception).
    void directError(kelvo::KelvoMessageCode code, const char* msg) const;
    void castError(const char* from, const char* to) const;
    void castErrorToInt(const char* from) const;
    void castErrorFromInt(const char* to) const;
    void castErrorToDouble(const char* from) const;
    void castErrorFromDouble(const char* to) const;
    void castErrorToString(const char* from) const;
    void castErrorFromString(const char* to) const;
    void castErrorToCString(const char* from) const;
    void castErrorFromCString(const char* to) const;
    void castErrorToElement(const char* from) const;
    void castErrorFromElement(const char* to) const;

    // Stored messages.
    void storeLocalError(kelvo::KelvoMessageCode code, const char* msg);
    // The same, for a caller that holds the lock.
    void storeLocalError_nolock(kelvo::KelvoMessageCode code, const char* msg) REQUIRES(getLock());
    // The caller holds the lock. Stores the status's messages; true exactly
    // when the flags are StatusOk. A failure without messages is stored as a MessageGeneral
    // message (operation, when given, is named in it).
    bool setStatus_nolock(const TAVI::Status& status, const char* operation = nullptr) REQUIRES(getLock());
    bool setStatus(const TAVI::Status& status, const char* operation = nullptr);
    // Throws every stored message as one InternalException; returns when none.
    void handleMessages();
    void moveMessagesTo(std::vector<kelvo::Message>& target);
    void resetError();
    // Throws the status's messages (nothing is stored); a failure without
    // messages throws a MessageGeneral message naming operation when given.
    void handleStatus(const TAVI::Status& status, const char* operation = nullptr);
    void reportToCallback(const InternalException& e) const;

    // The guard of every public operation. Runs body; an internal error it
    // throws goes to the session's current callback, and the operation
    // returns its neutral result: neutral when given, else nothing for a void
    // body and a value-initialised result (null, false, 0) for any other. A
    // body returning a reference needs a neutral object that outlives the
    // call. What the callback throws passes on to the application. A runtime
    // exception that no conversion caught is converted here (as by
    // convertFailures, without an operation): no type of the runtime
    // reaches the application.
    template <class Body>
    decltype(auto) guard(Body&& body) const;
    template <class Body, class Neutral>
    decltype(auto) guard(Body&& body, Neutral&& neutral) const;

    // Runs body and returns the internal error it throws, if any, instead of
    // throwing it: for teardowns that finish their steps before reporting.
    template <class Body>
    static std::optional<InternalException> capture(Body&& body);
    // Runs body; the messages of the internal error it throws, if any, join
    // into: for teardowns whose every step runs and that report once.
    template <class Body>
    static void collect(std::vector<kelvo::Message>& into, Body&& body);

    // The pattern around every two-way host call: call(status) runs the stub
    // method with a fresh status; runtime failures become MessageCommunication (time-out) or
    // MessageGeneral naming operation, then the returned status is handled. Returns
    // what call returns.
    template <class Call>
    decltype(auto) callHost(const char* operation, Call&& call);

    // Runs body; runtime failures escaping it become MessageCommunication (a
    // time-out, a lost connection) or MessageGeneral messages naming
    // operation. For one-way calls and callHost.
    template <class Body>
    decltype(auto) convertFailures(const char* operation, Body&& body) const;

private:
    std::string compose(const char* separator, const char* operation, const char* text) const;
    kelvo::Message prefixed(kelvo::KelvoMessageCode code, const char* text) const;
    std::string failureWithoutMessage(const TAVI::Status& status, const char* operation) const;
    kelvo::ICallBack* currentCallBack() const;
    // The message of a runtime exception that reached a guard.
    InternalException runtimeFailure(const VORI::Exception& e) const;

    std::string name_;
    std::vector<kelvo::Message> messages_ GUARDED_BY(getLock());
    // 0 none, 2 a local error, else the flags of the stored host status.
    std::atomic<int32_t> errorState_;
    kelvo::ICallBack** callbackField_;
};

template <class Call>
decltype(auto) ErrorHandler::callHost(const char* operation, Call&& call)
{
    TAVI::Status status;
    using Result = decltype(call(status));
    if constexpr (std::is_void_v<Result>) {
        convertFailures(operation, [&] { call(status); });
        handleStatus(status, operation);
    } else {
        Result result = convertFailures(operation, [&]() -> Result { return call(status); });
        handleStatus(status, operation);
        return result;
    }
}

template <class Body>
decltype(auto) ErrorHandler::guard(Body&& body) const
{
    using Result = decltype(body());
    static_assert(!std::is_reference_v<Result>, "a reference result needs a neutral object");
    if constexpr (std::is_void_v<Result>) {
        try {
            body();
        } catch (const InternalException& e) {
            reportToCallback(e);
        } catch (const VORI::Exception& e) {
            reportToCallback(runtimeFailure(e));
        }
    } else {
        return guard(std::forward<Body>(body), Result{});
    }
}

template <class Body, class Neutral>
decltype(auto) ErrorHandler::guard(Body&& body, Neutral&& neutral) const
{
    using Result = decltype(body());
    try {
        return static_cast<Result>(body());
    } catch (const InternalException& e) {
        reportToCallback(e);
    } catch (const VORI::Exception& e) {
        reportToCallback(runtimeFailure(e));
    }
    return static_cast<Result>(std::forward<Neutral>(neutral));
}

template <class Body>
std::optional<InternalException> ErrorHandler::capture(Body&& body)
{
    try {
        body();
    } catch (const InternalException& e) {
        return e;
    }
    return std::nullopt;
}

template <class Body>
void ErrorHandler::collect(std::vector<kelvo::Message>& into, Body&& body)
{
    if (std::optional<InternalException> failure = capture(std::forward<Body>(body)))
        into.insert(into.end(), failure->getMessages().begin(), failure->getMessages().end());
}

template <class Body>
decltype(auto) ErrorHandler::convertFailures(const char* operation, Body&& body) const
{
    try {
        return body();
    } catch (const VORI::TimeOutException& e) {
        onTimeOutException(e, operation);
    } catch (const VORI::ConnectionLostException& e) {
        onConnectionLost(e, operation);
    } catch (const std::exception& e) {
        onGeneralException(e, operation);
    } catch (const InternalException&) {
        throw; // already a message of the library
    } catch (...) {
        onUnknownException(operation);
    }
}

} // namespace tavi4cxx
