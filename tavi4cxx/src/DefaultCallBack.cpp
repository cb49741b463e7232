#include "DefaultCallBack.h"

#include "kelvo/Exceptions.h"

namespace kelvo {

// The interface's key function lives here so that its type information is
// emitted once, in the library.
ICallBack::~ICallBack() = default;

} // namespace kelvo

namespace tavi4cxx {

namespace {
// No data and a constant initialiser: set up before any code of the library runs.
DefaultCallBack theDefaultCallBack;
} // namespace

DefaultCallBack::~DefaultCallBack() = default;

kelvo::ICallBack* DefaultCallBack::instance()
{
    return &theDefaultCallBack;
}

void DefaultCallBack::onMessages(const std::vector<kelvo::Message>& messages)
{
    for (const kelvo::Message& m : messages) {
        const char* text = m.text.c_str();
        switch (m.code) {
        case kelvo::MessageInformation:
        case kelvo::MessageNotice: continue;
        case kelvo::MessageInvalidUse: throw kelvo::InvalidUseException(text);
        case kelvo::MessageRuntime: throw kelvo::RuntimeException(text);
        case kelvo::MessageCommunication: throw kelvo::CommunicationException(text);
        default: throw kelvo::Exception(m.code, text);
        }
    }
}

} // namespace tavi4cxx
