/*
 * Keeps the value of a scalar view in a wire record together with a cardinality, which is 0 while
 * the value equals the default and 1 otherwise.
 */
#include "DoubleScalarDataView.h"

#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.DoubleScalarDataView")

namespace tavi4cxx {

// BaseView is a virtual base and is therefore initialised here, not by BaseScalarDataView.
DoubleScalarDataView::DoubleScalarDataView(TAVI::IData* remoteIn, MultiDimAdmin* ownerIn, Filter* filter)
    : BaseView(remoteIn, ownerIn, filter)
{
    value.type = TAVI::Value::Double;
}

DoubleScalarDataView::~DoubleScalarDataView()
{
    KELVO_TRACE(logger, viewName << ": dtor");
}

kelvo::ValueType DoubleScalarDataView::getValueType() const
{
    KELVO_TRACE(logger, viewName << ": getValueType");
    return kelvo::ValueType::Double;
}

bool DoubleScalarDataView::flush()
{
    KELVO_TRACE(logger, viewName << ": flush()");
    return false;
}

void DoubleScalarDataView::onEmptied()
{
    // Sets value and cardinality together, so that the view counts as empty again.
    value.dval = defaultValue.dval;
    cardinality = 0;
}

void DoubleScalarDataView::internalSetDoubleValue(double v)
{
    KELVO_TRACE(logger, viewName << ": internalSetDoubleValue(" << v << ")");
    // IEEE comparisons: a NaN equals nothing, 0.0 equals -0.0.
    writeValue([&] { return value.dval == v; },
               [&] {
                   // With a default of 0.0, writing 2.5 gives 1 and writing -0.0 gives 0, while a
                   // NaN gives 1 whatever the default is.
                   cardinality = v == defaultValue.dval ? 0 : 1;
                   value.dval = v;
               });
}

void DoubleScalarDataView::internalSetIntValue(int v, bool)
{
    KELVO_TRACE(logger, viewName << ": internalSetIntValue(" << v << ")");
    internalSetDoubleValue(static_cast<double>(v));
}

const double& DoubleScalarDataView::internalGetDoubleValue()
{
    KELVO_TRACE(logger, viewName << ": internalGetDoubleValue()");
    // Refers to the member itself, so a later write shows through the reference.
    return value.dval;
}

} // namespace tavi4cxx
