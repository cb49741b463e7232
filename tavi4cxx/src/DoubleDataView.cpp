/*
 * Implements the typed access to a view of doubles on top of the templates of MultiDimView. Whole
 * arrays go through a dense writer, single values through a buffer of doubles, and reads through
 * findValue, which fills a wire record. Integers end up as doubles on each path: arrays are
 * converted by their writer, single values by a cast before the double overload is called. The
 * work runs inside errorHandler->guard, including the checking and conversion of tuples.
 */
#include "DoubleDataView.h"

#include "Buffer.h"
#include "DoubleIterator.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.DoubleDataView")

namespace tavi4cxx {

DoubleDataView::DoubleDataView(TAVI::IData* remoteIn, MultiDimAdmin* ownerIn, Filter* filter,
                               const Common::SmartPtr<DataCallBack>& callback)
    : MultiDimView(remoteIn, ownerIn, filter, callback)
{}

DoubleDataView::~DoubleDataView()
{
    KELVO_TRACE(logger, viewName << ": dtor");
}

kelvo::ValueType DoubleDataView::getValueType() const
{
    KELVO_TRACE(logger, viewName << ": getValueType()");
    return kelvo::ValueType::Double;
}

void DoubleDataView::setValues(const double* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setValues(double, " << count << ")");
    // The writer type fixes both the source type and the conversion. The last argument is what
    // separates this method from its CMO counterpart, which passes true.
    errorHandler->guard([&] { writeDomain<FullDomainWriterDoubleToDouble>(values, count, false); });
}

void DoubleDataView::setValues(const int* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setValues(int, " << count << ")");
    // Uses a converting writer, so no temporary array of doubles is needed for the whole input.
    errorHandler->guard([&] { writeDomain<FullDomainWriterIntToDouble>(values, count, false); });
}

void DoubleDataView::setValuesCMO(const double* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setValuesCMO(double, " << count << ")");
    errorHandler->guard([&] { writeDomain<FullDomainWriterDoubleToDouble>(values, count, true); });
}

void DoubleDataView::setValuesCMO(const int* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setValuesCMO(int, " << count << ")");
    errorHandler->guard([&] { writeDomain<FullDomainWriterIntToDouble>(values, count, true); });
}

double DoubleDataView::getDouble(const kelvo::ITuple* tuple)
{
    KELVO_TRACE(logger, viewName << ": getDouble(" << tupleText(tuple) << ")");
    return errorHandler->guard([&]() -> double {
        TAVI::Value record;
        // checkedTuple is called within the guard so that a refused tuple is handled like a failed
        // lookup.
        findValue(checkedTuple(tuple), record);
        return record.dval;
    });
}

double DoubleDataView::getDouble(const kelvo::Tuple& tuple)
{
    KELVO_TRACE(logger, viewName << ": getDouble(conv)");
    return errorHandler->guard([&]() -> double {
        TAVI::Value record;
        findValue(convertTuple(tuple), record);
        return record.dval;
    });
}

void DoubleDataView::setValue(const kelvo::ITuple* tuple, double value)
{
    KELVO_TRACE(logger, viewName << ": setValue(" << tupleText(tuple) << ", " << value << ")");
    // Buffer<double> selects the buffer type; the integer overloads arrive here too, already
    // converted, so one view never mixes buffers of two value types.
    errorHandler->guard([&] { bufferValue<Buffer<double>>(tuple, value); });
}

void DoubleDataView::setValue(const kelvo::Tuple& tuple, double value)
{
    KELVO_TRACE(logger, viewName << ": setValue(conv, " << value << ")");
    errorHandler->guard([&] { bufferValue<Buffer<double>>(tuple, value); });
}

void DoubleDataView::setValue(const kelvo::ITuple* tuple, int value)
{
    // The double overload does the tracing and guarding. The cast is also what selects it: without
    // it this method would call itself without end.
    setValue(tuple, static_cast<double>(value));
}

void DoubleDataView::setValue(const kelvo::Tuple& tuple, int value)
{
    setValue(tuple, static_cast<double>(value));
}

void DoubleDataView::insert(const kelvo::Tuple& tuple, double value)
{
    KELVO_TRACE(logger, viewName << ": insert(conv, " << value << ")");
    errorHandler->guard([&] { insertValue<Buffer<double>>(tuple, value); });
}

// The flag is ignored, because a double needs no label that might have to be created.
void DoubleDataView::insert(const kelvo::Tuple& tuple, int value, bool)
{
    insert(tuple, static_cast<double>(value));
}

MultiDimIterator* DoubleDataView::newIterator(Filter* filter, int freeLevels)
{
    // The iterator is given the location of the callback pointer, not the callback itself. It is
    // allocated with new and returned as a raw pointer, so the caller must take care of its
    // lifetime.
    return new DoubleIterator(freeLevels, this, errorHandler->getCallbackField(), filter);
}

} // namespace tavi4cxx
