#pragma once

#include <stdexcept>

#include "kelvo/Export.h"
#include "kelvo/Message.h"

/// @file
/// @brief The public exceptions: kelvo::Exception and one subclass per code.
///
/// Which exception a code becomes, when the session's callback is the
/// default one (see ICallBack):
///
/// | code | meaning | exception |
/// |---|---|---|
/// | 1, 2 | informational | none: skipped |
/// | 3 | a procedure run was aborted | Exception, which() 3 |
/// | 4 | invalid use: a bad argument, a write to read-only data, a value of the wrong type |
/// InvalidUseException | | 5 | a run-time or state conflict: a label or element not found, an iterator out of
/// date | RuntimeException | | 7 | a communication failure or a time-out | CommunicationException | | 9 and
/// any other | a general or protocol error, an unexpected identifier type, the host's own codes | Exception,
/// which() the code |
///
/// Thrown directly, whatever the callback: InvalidUseException by the
/// IConfig setters, by openSession() for a null argument and by Tuple::entry()
/// out of bounds; RuntimeException by openSession() when the host cannot be
/// started or reached or does not answer as expected. A local installation
/// that is not usable (a missing folder, engine library or host executable)
/// makes openSession() throw std::runtime_error naming what is missing.

namespace kelvo {

/// @brief Base of every public exception: a message text (what()) and its
/// code (which()). Catch it by reference; copies keep the type and the code.
class KELVO_API Exception : public std::runtime_error {
public:
    Exception(KelvoMessageCode code, const char* message);
    ~Exception() override;

    /// The code of the message that raised it.
    KelvoMessageCode which() const { return code_; }

private:
    KelvoMessageCode code_;
};

/// @brief Code 4: invalid use of the interface.
class KELVO_API InvalidUseException : public Exception {
public:
    explicit InvalidUseException(const char* message);
    ~InvalidUseException() override;
};

/// @brief Code 5: a run-time or state conflict; also a failed openSession().
class KELVO_API RuntimeException : public Exception {
public:
    explicit RuntimeException(const char* message);
    ~RuntimeException() override;
};

/// @brief Code 7: a communication failure (also a lost connection to the
/// host) or a time-out.
class KELVO_API CommunicationException : public Exception {
public:
    explicit CommunicationException(const char* message);
    ~CommunicationException() override;
};

} // namespace kelvo
