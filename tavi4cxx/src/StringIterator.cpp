#include "StringIterator.h"

#include "EmptyString.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.StringIterator")

namespace tavi4cxx {

StringIterator::StringIterator(int dimension, MultiDimView* view, kelvo::ICallBack** callbackField,
                               Filter* filter)
    : MultiDimIterator(dimension, view, callbackField, filter)
{}

StringIterator::~StringIterator() = default;

bool StringIterator::accessorsTraced() const
{
    return logger->isTraceEnabled();
}

const std::string& StringIterator::asString()
{
    if (tracing())
        KELVO_TRACE(logger, viewName() << ": asString()");
    return receiver->guard([&]() -> const std::string& { return currentValue<std::string>(); }, emptyString);
}

const char* StringIterator::asCString()
{
    if (tracing())
        KELVO_TRACE(logger, viewName() << ": asCString()");
    return receiver->guard([&]() -> const char* { return currentValue<std::string>().c_str(); });
}

void StringIterator::getValue(std::string& value)
{
    if (tracing())
        KELVO_TRACE(logger, viewName() << ": getValue()");
    receiver->guard([&] { value = currentValue<std::string>(); });
}

} // namespace tavi4cxx
