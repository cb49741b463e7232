#pragma once

#include <string>

namespace VORI {

// What a frame sent or a call is, for the messages of its failures. Holds
// texts of static lifetime and builds the message only when one is needed,
// not on every call.
class What {
public:
    // A fixed text ("reply", "hello"); implicit, so that one passes as it stands.
    What(const char* text) : text_(text) {}
    // A request: "<kind> request '<method>'".
    What(const char* kind, const char* method) : text_(kind), method_(method ? method : "") {}

    std::string str() const
    {
        return method_ ? std::string(text_) + " request '" + method_ + "'" : std::string(text_);
    }

private:
    const char* text_;
    const char* method_ = nullptr;
};

} // namespace VORI
