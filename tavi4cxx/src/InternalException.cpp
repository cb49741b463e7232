#include "InternalException.h"

#include <utility>

namespace tavi4cxx {

InternalException::InternalException(int code, const char* text)
    : InternalException(code, std::string(text ? text : ""))
{}

InternalException::InternalException(int code, std::string text)
{
    messages_.push_back(kelvo::Message{static_cast<kelvo::KelvoMessageCode>(code), std::move(text)});
}

InternalException::InternalException(std::vector<kelvo::Message>&& messages) : messages_(std::move(messages))
{}

} // namespace tavi4cxx
