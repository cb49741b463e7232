#pragma once

#include <vector>

#include "kelvo/Export.h"
#include "kelvo/Message.h"

/// @file
/// @brief kelvo::ICallBack, where the session's objects report failures.

namespace kelvo {

/// @brief Receives the messages of a failed operation.
///
/// Every operation of a session and of the objects it hands out reports a
/// failure by handing its messages to the session's callback, then returns a
/// neutral value (false, 0, -1, null, an empty text, nothing). The default
/// callback throws the first message that is not informational (codes 1, 2)
/// as the public exception of its code (see Exceptions.h), so by default a
/// failure is an exception that leaves the failing call. An application that
/// installs its own callback with ISession::setCallBack() receives the
/// messages instead; when it returns, the operation returns its neutral
/// value, and whatever it throws leaves the operation unchanged.
///
/// @par Threads
/// onMessages() runs on the application thread whose call failed, inside
/// that call (for ISession::close(), once at its end with every message it
/// collected), never on a thread of the runtime. A failure the host reports
/// in a callback on a runtime thread is stored and reported at the next call
/// on an application thread that waits for the host (an update, a read, a
/// procedure run).
class KELVO_API ICallBack {
public:
    virtual ~ICallBack();
    /// The messages of one failed operation, in the order they arose.
    virtual void onMessages(const std::vector<Message>& messages) = 0;
};

} // namespace kelvo
