/*
 * Turns host statuses, runtime exceptions and local checks into messages that start with the
 * handler's name. A message then takes one of three ways: thrown at once as an InternalException,
 * given directly to the callback, or stored under the lock until handleMessages throws it or
 * moveMessagesTo takes it. The stored list and errorState_ change together under that lock, and
 * storing a message ends with a broadcast for threads waiting on the handler. reportToCallback is
 * where thrown errors finally reach the session's callback.
 */
#include "ErrorHandler.h"

#include <sstream>
#include <stdexcept>

#include "DefaultCallBack.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.ErrorHandler")

namespace tavi4cxx {

namespace {
// Streaming a null character pointer or adding it to a std::string is undefined, so null texts
// become empty ones here.
const char* orEmpty(const char* text)
{
    return text ? text : "";
}

// The host's codes are carried through, listed or not.
kelvo::KelvoMessageCode codeOf(const TAVI::StatusMessage& message)
{
    return static_cast<kelvo::KelvoMessageCode>(message.code);
}
} // namespace

// A null name throws std::logic_error while the first member is being built, so no handler without
// a name can exist.
ErrorHandler::ErrorHandler(kelvo::ICallBack** callbackField, const char* name)
    : name_(name ? name : throw std::logic_error("ErrorHandler: the name must not be null")),
      errorState_(0),
      callbackField_(callbackField)
{}

ErrorHandler::~ErrorHandler() = default;

// For a handler named S, operation read, separator ": " and text bad give "S.read: bad"; a null
// operation drops the dot and gives "S: bad".
std::string ErrorHandler::compose(const char* separator, const char* operation, const char* text) const
{
    std::ostringstream out;
    out << name_;
    if (operation)
        out << '.' << operation;
    out << separator << orEmpty(text);
    return out.str();
}

kelvo::Message ErrorHandler::prefixed(kelvo::KelvoMessageCode code, const char* text) const
{
    return kelvo::Message{code, compose(": ", nullptr, text)};
}

// For a handler named S, flags 3 and operation open give "S.open: the host reported failure (flags
// 3) without a message."
std::string ErrorHandler::failureWithoutMessage(const TAVI::Status& status, const char* operation) const
{
    std::ostringstream text;
    text << "the host reported failure (flags " << status.flags << ") without a message.";
    return compose(": ", operation, text.str().c_str());
}

kelvo::ICallBack* ErrorHandler::currentCallBack() const
{
    // The field is read at each use, so a callback changed in the session takes effect for its
    // handlers without telling them. A null field or a null callback falls back to the default
    // one.
    if (callbackField_ && *callbackField_)
        return *callbackField_;
    return DefaultCallBack::instance();
}

void ErrorHandler::localError(kelvo::KelvoMessageCode code, const char* msg) const
{
    KELVO_ERROR(logger, "localError(" << orEmpty(msg) << ")");
    InternalException e(code, compose(": ", nullptr, msg));
    // The first line logs the bare text, this one the prefixed text that the exception carries.
    KELVO_ERROR(logger, e.getMessages().front().text);
    throw e;
}

void ErrorHandler::onTimeOutException(const std::exception& e, const char* operation) const
{
    KELVO_FATAL(logger, "Communication Exception: " << e.what());
    InternalException error(kelvo::MessageCommunication, compose(": ", orEmpty(operation), e.what()));
    KELVO_ERROR(logger, error.getMessages().front().text);
    throw error;
}

void ErrorHandler::onGeneralException(const std::exception& e, const char* operation) const
{
    KELVO_FATAL(logger, "Exception: " << e.what());
    InternalException error(kelvo::MessageGeneral, compose(": ", orEmpty(operation), e.what()));
    KELVO_ERROR(logger, error.getMessages().front().text);
    throw error;
}

void ErrorHandler::onUnknownException(const char* operation) const
{
    KELVO_FATAL(logger, "Unknown Exception: " << orEmpty(operation));
    // The exception offers no text of its own, so the operation's name becomes the message: S and
    // read give "S: read".
    InternalException error(kelvo::MessageGeneral, compose(": ", nullptr, operation));
    KELVO_ERROR(logger, error.getMessages().front().text);
    throw error;
}

void ErrorHandler::onConnectionLost(const std::exception& e, const char* operation) const
{
    KELVO_FATAL(logger, "Communication Exception: " << e.what());
    InternalException error(kelvo::MessageCommunication,
                            compose(": ", orEmpty(operation), connectionLostText));
    KELVO_ERROR(logger, error.getMessages().front().text);
    throw error;
}

// Returns the error instead of throwing it, because guard calls this inside a catch clause and
// passes the result straight to the callback.
InternalException ErrorHandler::runtimeFailure(const VORI::Exception& e) const
{
    KELVO_FATAL(logger, "Exception past the conversions: " << e.what());
    const bool lost = dynamic_cast<const VORI::ConnectionLostException*>(&e) != nullptr;
    // A lost connection and a time-out both count as communication failures; any other runtime
    // exception gets the general code.
    const bool communication = lost || dynamic_cast<const VORI::TimeOutException*>(&e) != nullptr;
    InternalException error(communication ? kelvo::MessageCommunication : kelvo::MessageGeneral,
                            compose(": ", nullptr, lost ? connectionLostText : e.what()));
    KELVO_ERROR(logger, error.getMessages().front().text);
    return error;
}

void ErrorHandler::directError(kelvo::KelvoMessageCode code, const char* msg) const
{
    KELVO_ERROR(logger, "directError(" << orEmpty(msg) << ")");
    const std::vector<kelvo::Message> list{prefixed(code, msg)};
    KELVO_ERROR(logger, list.front().text);
    currentCallBack()->onMessages(list);
}

// The text goes through directError, so the caller continues after a cast error if the callback
// returns. From "double" to "int" reads "Cannot cast from 'double' to 'int'."
void ErrorHandler::castError(const char* from, const char* to) const
{
    const std::string text =
        std::string("Cannot cast from '") + orEmpty(from) + "' to '" + orEmpty(to) + "'.";
    directError(kelvo::MessageInvalidUse, text.c_str());
}

void ErrorHandler::castErrorToInt(const char* from) const
{
    castError(from, "int");
}
void ErrorHandler::castErrorFromInt(const char* to) const
{
    castError("int", to);
}
void ErrorHandler::castErrorToDouble(const char* from) const
{
    castError(from, "double");
}
void ErrorHandler::castErrorFromDouble(const char* to) const
{
    castError("double", to);
}
void ErrorHandler::castErrorToString(const char* from) const
{
    castError(from, "std::string");
}
void ErrorHandler::castErrorFromString(const char* to) const
{
    castError("std::string", to);
}
void ErrorHandler::castErrorToCString(const char* from) const
{
    castError(from, "const char*");
}
void ErrorHandler::castErrorFromCString(const char* to) const
{
    castError("const char*", to);
}
void ErrorHandler::castErrorToElement(const char* from) const
{
    castError(from, "kelvo::IElement");
}
void ErrorHandler::castErrorFromElement(const char* to) const
{
    castError("kelvo::IElement", to);
}

void ErrorHandler::storeLocalError(kelvo::KelvoMessageCode code, const char* msg)
{
    Common::LockGuard guard(getLock());
    storeLocalError_nolock(code, msg);
}

void ErrorHandler::storeLocalError_nolock(kelvo::KelvoMessageCode code, const char* msg)
{
    // The state replaces whatever an earlier failure left, while the messages add up.
    errorState_.store(2, std::memory_order_release);
    messages_.push_back(prefixed(code, msg));
    // Read here: the log line is built in a lambda, where the lock analysis
    // does not see the lock held.
    const std::string& text = messages_.back().text;
    KELVO_ERROR(logger, text);
    // Sent while the lock is held, after state and message are both in place, so a woken thread
    // that takes the lock finds them together.
    broadcast();
}

bool ErrorHandler::setStatus_nolock(const TAVI::Status& status, const char* operation)
{
    // A plain success returns without a broadcast and leaves earlier stored errors as they are.
    if (status.messages.empty()) {
        if (status.flags == Wire::StatusOk)
            return true;
        // A failure without a message must not pass as success at the next wait.
        messages_.push_back(kelvo::Message{kelvo::MessageGeneral, failureWithoutMessage(status, operation)});
        const std::string& text = messages_.back().text;
        KELVO_ERROR(logger, text);
        errorState_.store(status.flags, std::memory_order_release);
        broadcast();
        return false;
    }
    // Messages are stored whatever the flags say. With StatusOk and one message the result is true
    // and errorState_ keeps its value, so an earlier error is not wiped out by a later success.
    for (const TAVI::StatusMessage& m : status.messages) {
        KELVO_ERROR(logger, m.message);
        messages_.push_back(prefixed(codeOf(m), m.message.c_str()));
        const std::string& text = messages_.back().text;
        KELVO_ERROR(logger, text);
    }
    if (status.flags != Wire::StatusOk)
        errorState_.store(status.flags, std::memory_order_release);
    broadcast();
    return status.flags == Wire::StatusOk;
}

bool ErrorHandler::setStatus(const TAVI::Status& status, const char* operation)
{
    Common::LockGuard guard(getLock());
    return setStatus_nolock(status, operation);
}

void ErrorHandler::handleMessages()
{
    KELVO_TRACE(logger, name_ << ": handleMessages()");
    std::vector<kelvo::Message> taken;
    {
        Common::LockGuard guard(getLock());
        // The list decides, not errorState_, so messages that arrived with StatusOk are thrown as
        // well.
        if (messages_.empty())
            return;
        // The swap empties the store under the lock, and the throw comes after the lock is
        // released. A second call therefore finds nothing and returns.
        taken.swap(messages_);
        errorState_.store(0, std::memory_order_release);
    }
    throw InternalException(std::move(taken));
}

void ErrorHandler::moveMessagesTo(std::vector<kelvo::Message>& target)
{
    Common::LockGuard guard(getLock());
    errorState_.store(0, std::memory_order_release);
    // Appends, so messages already in the target stay in front: one there and two stored give
    // three, in order of arrival.
    target.insert(target.end(), messages_.begin(), messages_.end());
    messages_.clear();
}

void ErrorHandler::resetError()
{
    KELVO_TRACE(logger, "resetError");
    Common::LockGuard guard(getLock());
    // The lock already orders this read against the writers, so a relaxed load is enough.
    if (errorState_.load(std::memory_order_relaxed) != 0) {
        errorState_.store(0, std::memory_order_release);
        messages_.clear();
    }
}

void ErrorHandler::handleStatus(const TAVI::Status& status, const char* operation)
{
    KELVO_TRACE(logger, "handleStatus(status)");
    if (status.messages.empty() && status.flags == Wire::StatusOk)
        return; // the caller's own status: no lock needed to read it
    // From here on the call ends in a throw: either the flags report failure or there are
    // messages. StatusOk with a message throws too, whereas setStatus_nolock returns true for it.
    std::vector<kelvo::Message> list;
    {
        Common::LockGuard guard(getLock());
        // With no messages the flags cannot be StatusOk at this point, since that case has
        // returned above.
        if (status.messages.empty()) {
            // A failure without a message must not pass as success.
            list.push_back(kelvo::Message{kelvo::MessageGeneral, failureWithoutMessage(status, operation)});
            KELVO_ERROR(logger, list.back().text);
        }
        for (const TAVI::StatusMessage& m : status.messages) {
            list.push_back(prefixed(codeOf(m), m.message.c_str()));
            KELVO_ERROR(logger, list.back().text);
        }
    }
    throw InternalException(std::move(list));
}

void ErrorHandler::reportToCallback(const InternalException& e) const
{
    // The messages go over as one list, so an exception carrying three of them causes one callback
    // call, not three.
    currentCallBack()->onMessages(e.getMessages());
}

} // namespace tavi4cxx
