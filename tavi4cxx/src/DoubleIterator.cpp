/*
 * Reads the value at the iterator's position, first by a direct look that needs no guard and
 * otherwise by the guarded currentValue.
 */
#include "DoubleIterator.h"

#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.DoubleIterator")

namespace tavi4cxx {

namespace {
// Has static storage because asDouble may hand out a reference to it.
const double zeroDouble = 0.0;
} // namespace

DoubleIterator::DoubleIterator(int dimension, MultiDimView* view, kelvo::ICallBack** callbackField,
                               Filter* filter)
    : MultiDimIterator(dimension, view, callbackField, filter)
{}

DoubleIterator::~DoubleIterator() = default;

bool DoubleIterator::accessorsTraced() const
{
    return logger->isTraceEnabled();
}

const double& DoubleIterator::asDouble()
{
    if (tracing())
        KELVO_TRACE(logger, viewName() << ":asDouble()");
    if (const double* value = valueHere<double>())
        return *value;
    // The explicit reference return type matters: without it the lambda would return a copy, and
    // asDouble would refer to a temporary.
    return receiver->guard([&]() -> const double& { return currentValue<double>(); }, zeroDouble);
}

void DoubleIterator::getValue(double& value)
{
    if (tracing())
        KELVO_TRACE(logger, viewName() << ":getValue()");
    if (const double* here = valueHere<double>()) {
        value = *here;
        return;
    }
    // If currentValue throws, the assignment does not take place and value keeps what it held.
    receiver->guard([&] { value = currentValue<double>(); });
}

} // namespace tavi4cxx
