#pragma once

#include <cstdint>
#include <string>

namespace kelvo {

// Code of a message and of a public exception. Codes the host sends that are
// not listed here are carried through unchanged (the type holds any int32).
enum KelvoMessageCode : int32_t {
    MessageInformation = 1,   // informational; the default callback skips it
    MessageNotice = 2,        // informational; the default callback skips it
    MessageAborted = 3,       // a procedure run was aborted
    MessageInvalidUse = 4,    // invalid use of the interface
    MessageRuntime = 5,       // run-time or state conflict
    MessageCommunication = 7, // communication failure or time-out
    MessageGeneral = 9        // general or protocol error
};

// One message handed to an ICallBack: its code and its text.
struct Message {
    KelvoMessageCode code;
    std::string text;
};

} // namespace kelvo
