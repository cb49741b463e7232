#pragma once

#include <string>
#include <vector>

#include "kelvo/Message.h"

namespace tavi4cxx {

// The library's internal error: a list of messages. Every public operation
// catches it and hands the list to the session's callback.
class InternalException {
public:
    InternalException(kelvo::KelvoMessageCode code, const char* text);
    InternalException(kelvo::KelvoMessageCode code, std::string text);
    explicit InternalException(std::vector<kelvo::Message>&& messages);

    const std::vector<kelvo::Message>& getMessages() const { return messages_; }

private:
    std::vector<kelvo::Message> messages_;
};

} // namespace tavi4cxx
