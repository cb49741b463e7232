/*
 * Sets and answers the element of a scalar view by integer label. Writes turn the label into an
 * element number, either by adding it to the range set or by checking that it is already there,
 * and pass it to setElementNumber(). Reads take the label from valueElement.
 */
#include "IntElementScalarDataView.h"

#include <string>

#include "BaseSet.h"
#include "IntElement.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.IntElementScalarDataView")

namespace tavi4cxx {

IntElementScalarDataView::IntElementScalarDataView(TAVI::IData* remoteIn, MultiDimAdmin* ownerIn,
                                                   Filter* filter, BaseSet* range)
    : BaseView(remoteIn, ownerIn, filter),
      ElementScalarDataView(range)
{
    valueElement = new IntElement(range, false);
}

IntElementScalarDataView::~IntElementScalarDataView() = default;

kelvo::IElement* IntElementScalarDataView::createElementValue()
{
    KELVO_TRACE(logger, viewName << ": createElementValue()");
    return errorHandler->guard([&]() -> kelvo::IElement* {
        if (!rangeSet)
            errorHandler->localError(kelvo::MessageInvalidUse, "The view is closed.");
        return new IntElement(rangeSet, false);
    });
}

void IntElementScalarDataView::internalSetIntValue(int label, bool create)
{
    KELVO_TRACE(logger, viewName << ": internalSetIntValue(" << label << ")");
    // A null rangeSet marks a closed view. There is no guard here, so the error goes on to the
    // caller.
    if (!rangeSet)
        errorHandler->localError(kelvo::MessageInvalidUse, "The view is closed.");
    if (create) {
        setElementNumber(rangeSet->internalAddLabel(label));
        return;
    }
    ElNr number = 0;
    // A label outside the integers is in no range.
    if (!integerLabelToElNr(label, number) || !rangeSet->inSet(number))
        notInRange(std::to_string(label));
    setElementNumber(number);
}

const int& IntElementScalarDataView::internalGetIntValue()
{
    KELVO_TRACE(logger, viewName << ": internalGetIntValue()");
    // Fetches nothing itself: the answer is the label valueElement holds at this moment.
    return valueElement->asInt();
}

} // namespace tavi4cxx
