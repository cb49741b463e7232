#include "StringElementScalarDataView.h"

#include <string>

#include "BaseSet.h"
#include "Element.h"
#include "ElementSpace.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.StringElementScalarDataView")

namespace tavi4cxx {

StringElementScalarDataView::StringElementScalarDataView(TAVI::IData* remoteIn, MultiDimAdmin* ownerIn,
                                                         Filter* filter, BaseSet* range)
    : BaseView(remoteIn, ownerIn, filter),
      ElementScalarDataView(range)
{
    valueElement = new Element(range, false);
}

StringElementScalarDataView::~StringElementScalarDataView() = default;

kelvo::IElement* StringElementScalarDataView::createElementValue()
{
    KELVO_TRACE(logger, viewName << ": createElementValue()");
    return errorHandler->guard([&]() -> kelvo::IElement* {
        if (!rangeSet)
            errorHandler->localError(kelvo::MessageInvalidUse, "The view is closed.");
        return new Element(rangeSet, false);
    });
}

void StringElementScalarDataView::internalSetStringValue(const char* label, bool create)
{
    KELVO_TRACE(logger, viewName << ": internalSetStringValue(" << (label ? label : "") << ")");
    if (!rangeSet)
        errorHandler->localError(kelvo::MessageInvalidUse, "The view is closed.");
    if (create) {
        setElementNumber(rangeSet->internalAddLabel(label ? label : ""));
        return;
    }
    if (!label || !*label) {
        setElementNumber(0); // the empty element
        return;
    }
    const ElNr number = rangeSet->getElementSpace()->findElement(label);
    if (number == ElNrNotFound) {
        const std::string text = std::string("The label '") + label + "' does not exist in the root set.\n";
        errorHandler->localError(kelvo::MessageRuntime, text.c_str());
    }
    if (!rangeSet->inSet(number))
        notInRange(label);
    setElementNumber(number);
}

const std::string& StringElementScalarDataView::internalGetStringValue()
{
    KELVO_TRACE(logger, viewName << ": internalGetStringValue()");
    return valueElement->asString();
}

const char* StringElementScalarDataView::internalGetCharValue()
{
    KELVO_TRACE(logger, viewName << ": internalGetStringValue()");
    return valueElement->getLabel();
}

} // namespace tavi4cxx
