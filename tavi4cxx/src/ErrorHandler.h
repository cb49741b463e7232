#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Common/IRefCnt.h"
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
    // The caller holds the lock. Stores the status's messages; true exactly
    // when the flags are StatusOk. A failure without messages is stored as a MessageGeneral
    // message (operation, when given, is named in it).
    bool setStatus_nolock(const TAVI::Status& status, const char* operation = nullptr);
    bool setStatus(const TAVI::Status& status, const char* operation = nullptr);
    // Throws every stored message as one InternalException; returns when none.
    void handleMessages();
    void moveMessagesTo(std::vector<kelvo::Message>& target);
    void resetError();
    // Throws the status's messages (nothing is stored); a failure without
    // messages throws a MessageGeneral message naming operation when given.
    void handleStatus(const TAVI::Status& status, const char* operation = nullptr);
    void reportToCallback(const InternalException& e) const;

    // The pattern around every two-way host call: call(status) runs the stub
    // method with a fresh status; runtime failures become MessageCommunication (time-out) or
    // MessageGeneral naming operation, then the returned status is handled. Returns
    // what call returns.
    template <class Call>
    decltype(auto) callHost(const char* operation, Call&& call);

    // Runs body; runtime failures escaping it become MessageCommunication (time-out) or
    // MessageGeneral messages naming operation. For one-way calls and callHost.
    template <class Body>
    decltype(auto) convertFailures(const char* operation, Body&& body) const;

private:
    std::string compose(const char* separator, const char* operation, const char* text) const;
    kelvo::Message prefixed(kelvo::KelvoMessageCode code, const char* text) const;
    std::string failureWithoutMessage(const TAVI::Status& status, const char* operation) const;
    kelvo::ICallBack* currentCallBack() const;

    std::string name_;
    std::vector<kelvo::Message> messages_;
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
decltype(auto) ErrorHandler::convertFailures(const char* operation, Body&& body) const
{
    try {
        return body();
    } catch (const VORI::TimeOutException& e) {
        onTimeOutException(e, operation);
    } catch (const std::exception& e) {
        onGeneralException(e, operation);
    } catch (const InternalException&) {
        throw; // already a message of the library
    } catch (...) {
        onUnknownException(operation);
    }
}

} // namespace tavi4cxx
