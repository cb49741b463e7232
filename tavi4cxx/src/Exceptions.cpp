/*
 * Builds the library's exceptions: each subclass constructor fixes its own message code and passes
 * the text to the Exception base, which keeps the code beside the std::runtime_error text, so a
 * null text becomes an empty one for every subclass.
 */
#include "kelvo/Exceptions.h"

namespace kelvo {

// A null text would be undefined behaviour in std::runtime_error.
Exception::Exception(KelvoMessageCode code, const char* message)
    : std::runtime_error(message ? message : ""),
      code_(code)
{}
Exception::~Exception() = default;

InvalidUseException::InvalidUseException(const char* message) : Exception(MessageInvalidUse, message) {}
InvalidUseException::~InvalidUseException() = default;

RuntimeException::RuntimeException(const char* message) : Exception(MessageRuntime, message) {}
RuntimeException::~RuntimeException() = default;

CommunicationException::CommunicationException(const char* message) : Exception(MessageCommunication, message)
{}
CommunicationException::~CommunicationException() = default;

} // namespace kelvo
