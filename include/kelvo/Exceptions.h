#pragma once

#include <stdexcept>

#include "kelvo/Export.h"
#include "kelvo/Message.h"

namespace kelvo {

// Base of every public exception: a message text and its code.
class KELVO_API Exception : public std::runtime_error {
public:
    Exception(KelvoMessageCode code, const char* message);
    ~Exception() override;

    KelvoMessageCode which() const { return code_; }

private:
    KelvoMessageCode code_;
};

// Code 4: invalid use of the interface.
class KELVO_API InvalidUseException : public Exception {
public:
    explicit InvalidUseException(const char* message);
    ~InvalidUseException() override;
};

// Code 5: run-time or state conflict.
class KELVO_API RuntimeException : public Exception {
public:
    explicit RuntimeException(const char* message);
    ~RuntimeException() override;
};

// Code 7: communication failure or time-out.
class KELVO_API CommunicationException : public Exception {
public:
    explicit CommunicationException(const char* message);
    ~CommunicationException() override;
};

} // namespace kelvo
