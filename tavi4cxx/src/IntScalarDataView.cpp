/*
 * Keeps an integer and its cardinality in step for a scalar view. Both places that change
 * value.ival also set cardinality, which is 0 while the value equals the default.
 */
#include "IntScalarDataView.h"

#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.IntScalarDataView")

namespace tavi4cxx {

IntScalarDataView::IntScalarDataView(TAVI::IData* remoteIn, MultiDimAdmin* ownerIn, Filter* filter)
    : BaseView(remoteIn, ownerIn, filter)
{}

IntScalarDataView::~IntScalarDataView()
{
    KELVO_TRACE(logger, viewName << ": dtor");
}

kelvo::ValueType IntScalarDataView::getValueType() const
{
    KELVO_TRACE(logger, getName() << ": getValueType");
    return kelvo::ValueType::Int;
}

void IntScalarDataView::onEmptied()
{
    value.ival = defaultValue.ival;
    cardinality = 0;
}

void IntScalarDataView::internalSetIntValue(int v, bool)
{
    writeValue([&] { return value.ival == v; },
               [&] {
                   // With a default of 3, writing 3 gives cardinality 0 and writing 0 gives 1.
                   cardinality = v == defaultValue.ival ? 0 : 1;
                   value.ival = v;
               });
}

const int& IntScalarDataView::internalGetIntValue()
{
    return value.ival;
}

} // namespace tavi4cxx
