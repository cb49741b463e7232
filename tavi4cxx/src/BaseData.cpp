#include "BaseData.h"

#include <utility>

#include "Session.h"
#include "kelvo/Types.h"

namespace kelvo {

// The interface's key function lives here so that its type information is
// emitted once, in the library.
IData::~IData() = default;

} // namespace kelvo

namespace tavi4cxx {

BaseData::BaseData(TAVI::IData* remoteData)
    : InternalObject(DataKind, nullptr, ""), // ignored: the most derived class constructs the virtual base
      remote(remoteData),
      cardinality(-1),
      readOnly(false)
{}

BaseData::~BaseData()
{
    remote.reset();
    errorHandler.reset();
}

void BaseData::clearFlushes() {}

void BaseData::onSessionClose()
{
    remote.reset();
}

void BaseData::onSingleClose()
{
    if (!remote)
        return;
    // The handle is gone whatever the call does; after the host was given
    // up there is nobody to tell.
    Common::SmartPtr<TAVI::IData> closing(std::move(remote));
    if (getSession() && getSession()->isRemoteDropped())
        return;
    errorHandler->convertFailures("close", [&] { closing->close(); });
}

const char* BaseData::getValueTypeName() const
{
    switch (getValueType()) {
    case kelvo::ValueType::Double: return "double";
    case kelvo::ValueType::Int: return "int";
    case kelvo::ValueType::Element: return "element";
    case kelvo::ValueType::String: return "string";
    default: return "value type";
    }
}

void BaseData::discardAfterFailedInit()
{
    if (remote) {
        try {
            errorHandler->convertFailures("close", [&] { remote->close(); });
        } catch (const InternalException&) {
            // The open's own failure is what the caller needs to see.
        }
    }
    remote.reset();
    delete this;
    throw;
}

void BaseData::checkWritable()
{
    if (readOnly)
        errorHandler->localError(kelvo::MessageInvalidUse, "Write attempt on read only data.");
}

} // namespace tavi4cxx
