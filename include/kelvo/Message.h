#pragma once

#include <cstdint>
#include <string>

// enum KelvoMessageCode (MessageInformation ... MessageGeneral): the codes of
// messages and public exceptions, generated from the protocol definition.
#include "kelvo/MessageCode.h"

namespace kelvo {

// One message handed to an ICallBack: its code and its text.
struct Message {
    KelvoMessageCode code;
    std::string text;
};

} // namespace kelvo
