#pragma once

#include <vector>

#include "kelvo/Export.h"
#include "kelvo/Message.h"

namespace kelvo {

// Receives the messages of a failed operation. The default one throws the
// first message that is not informational as a public exception; one set on
// the session gets them instead, and the operation returns a neutral value.
class KELVO_API ICallBack {
public:
    virtual ~ICallBack();
    virtual void onMessages(const std::vector<Message>& messages) = 0;
};

} // namespace kelvo
