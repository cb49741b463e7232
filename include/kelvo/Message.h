#pragma once

#include <cstdint>
#include <string>

/// @file
/// @brief kelvo::Message, one report of a failed operation.

// enum KelvoMessageCode (MessageInformation ... MessageGeneral): the codes of
// messages and public exceptions, generated from the protocol definition.
#include "kelvo/MessageCode.h"

namespace kelvo {

/// @brief One message handed to an ICallBack: its code and its text.
///
/// The text begins with the name of the object that raised it and ": " (an
/// identifier's or procedure's name, a set's name for its elements, "Tuple",
/// "Session", "integers" for the iterator of the set "Integers"). Codes: 1 and
/// 2 informational, 3 a procedure run was aborted, 4 invalid use, 5 a run-time
/// or state conflict, 7 a communication failure or time-out, 9 a general or
/// protocol error; codes the host sends beyond these pass through unchanged.
struct Message {
    KelvoMessageCode code;
    std::string text;
};

} // namespace kelvo
