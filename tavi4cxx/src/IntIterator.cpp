/*
 * Answers the integer at the iterator's current position. Both accessors first try valueHere(),
 * which needs no guard, and fall back to currentValue() inside the receiver's guard when it gives
 * null.
 */
#include "IntIterator.h"

#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.IntIterator")

namespace tavi4cxx {

namespace {
const int zeroInt = 0;
} // namespace

IntIterator::IntIterator(int dimension, MultiDimView* view, kelvo::ICallBack** callbackField, Filter* filter)
    : MultiDimIterator(dimension, view, callbackField, filter)
{}

IntIterator::~IntIterator() = default;

bool IntIterator::accessorsTraced() const
{
    return logger->isTraceEnabled();
}

const int& IntIterator::asInt()
{
    if (tracing())
        KELVO_TRACE(logger, viewName() << ": asInt()");
    if (const int32_t* value = valueHere<int32_t>())
        return *value;
    return receiver->guard([&]() -> const int& { return currentValue<int32_t>(); }, zeroInt);
}

void IntIterator::getValue(int& value)
{
    if (tracing())
        KELVO_TRACE(logger, viewName() << ": getValue()");
    if (const int32_t* here = valueHere<int32_t>()) {
        value = *here;
        return;
    }
    // The assignment follows a successful currentValue(), so a read that throws leaves the
    // caller's variable unchanged.
    receiver->guard([&] { value = currentValue<int32_t>(); });
}

} // namespace tavi4cxx
