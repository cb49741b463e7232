/*
 * Builds a message list from one code and text, or takes over a ready list by moving it.
 */
#include "InternalException.h"

#include <utility>

namespace tavi4cxx {

// Null becomes an empty text, as std::string cannot be built from null.
InternalException::InternalException(kelvo::KelvoMessageCode code, const char* text)
    : InternalException(code, std::string(text ? text : ""))
{}

InternalException::InternalException(kelvo::KelvoMessageCode code, std::string text)
{
    messages_.push_back(kelvo::Message{code, std::move(text)});
}

InternalException::InternalException(std::vector<kelvo::Message>&& messages) : messages_(std::move(messages))
{}

} // namespace tavi4cxx
