/*
 * Implements the integer flavour of the multi-dimensional view by choosing the integer writer,
 * buffer, record field and iterator for the shared operations of MultiDimView. Whole-domain writes
 * go through a full-domain writer and single values through a buffer. Each data operation runs
 * inside the error handler's guard.
 */
#include "IntDataView.h"

#include "Buffer.h"
#include "IntIterator.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.IntDataView")

namespace tavi4cxx {

IntDataView::IntDataView(TAVI::IData* remoteIn, MultiDimAdmin* ownerIn, Filter* filter,
                         const Common::SmartPtr<DataCallBack>& callback)
    : MultiDimView(remoteIn, ownerIn, filter, callback)
{}

IntDataView::~IntDataView() = default;

kelvo::ValueType IntDataView::getValueType() const
{
    KELVO_TRACE(logger, viewName << ": getValueType()");
    return kelvo::ValueType::Int;
}

// count has to match the product of the domain cardinalities. The last level varies fastest: over
// a 2 by 3 domain values[1] belongs to the first element of level one and the second of level two.
void IntDataView::setValues(const int* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setValues(int, " << count << ")");
    errorHandler->guard([&] { writeDomain<FullDomainWriterIntToInt>(values, count, false); });
}

// Here the first level varies fastest, so in the same 2 by 3 domain values[1] belongs to the
// second element of level one and the first of level two.
void IntDataView::setValuesCMO(const int* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setValuesCMO(int, " << count << ")");
    errorHandler->guard([&] { writeDomain<FullDomainWriterIntToInt>(values, count, true); });
}

int IntDataView::getInt(const kelvo::ITuple* tuple)
{
    KELVO_TRACE(logger, viewName << ": getInt(" << tupleText(tuple) << ")");
    return errorHandler->guard([&]() -> int {
        TAVI::Value record;
        findValue(checkedTuple(tuple), record);
        return record.ival;
    });
}

// Differs from the overload above only in converting the tuple instead of checking it.
int IntDataView::getInt(const kelvo::Tuple& tuple)
{
    KELVO_TRACE(logger, viewName << ": getInt(conv)");
    return errorHandler->guard([&]() -> int {
        TAVI::Value record;
        findValue(convertTuple(tuple), record);
        return record.ival;
    });
}

void IntDataView::setValue(const kelvo::ITuple* tuple, int value)
{
    KELVO_TRACE(logger, viewName << ": setValue(" << tupleText(tuple) << ", " << value << ")");
    errorHandler->guard([&] { bufferValue<Buffer<int32_t>>(tuple, value); });
}

void IntDataView::setValue(const kelvo::Tuple& tuple, int value)
{
    KELVO_TRACE(logger, viewName << ": setValue(conv, " << value << ")");
    errorHandler->guard([&] { bufferValue<Buffer<int32_t>>(tuple, value); });
}

void IntDataView::insert(const kelvo::Tuple& tuple, int value, bool)
{
    KELVO_TRACE(logger, viewName << ": insert(conv, " << value << ")");
    errorHandler->guard([&] { insertValue<Buffer<int32_t>>(tuple, value); });
}

// Hands on the view's callback field, so that the iterator reports errors to the same application
// callback.
MultiDimIterator* IntDataView::newIterator(Filter* filter, int freeLevels)
{
    return new IntIterator(freeLevels, this, errorHandler->getCallbackField(), filter);
}

} // namespace tavi4cxx
