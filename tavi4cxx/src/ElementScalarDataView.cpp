/*
 * Keeps an element number in value.ival and a stand-alone element that shows the same number. A
 * write by element is first copied into the view's own element, and the resulting number then goes
 * through setElementNumber, which settles temporary numbers before writeValue gets the change.
 * Reads by element return the own element, which cacheFilled brings in line with the record.
 * Closing nulls both pointers, after which writes are refused.
 */
#include "ElementScalarDataView.h"

#include "BaseSet.h"
#include "Element.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.ElementScalarDataView")

namespace tavi4cxx {

ElementScalarDataView::ElementScalarDataView(BaseSet* range)
    : BaseView(nullptr, nullptr, nullptr), // ignored: the most derived class builds the virtual base
      rangeSet(range),
      valueElement(nullptr)
{
    if (rangeSet)
        rangeSet->addRef();
}

ElementScalarDataView::~ElementScalarDataView()
{
    KELVO_TRACE(logger, viewName << ": dtor");
    // After internalClose the member is already null and nothing is released here, so the
    // reference taken in the constructor is given back at most once.
    BaseSet* held = rangeSet;
    rangeSet = nullptr;
    if (held)
        held->releaseRef();
}

kelvo::ValueType ElementScalarDataView::getValueType() const
{
    KELVO_TRACE(logger, viewName << ": getValueType");
    return kelvo::ValueType::Element;
}

void ElementScalarDataView::internalClose(bool sessionClosing)
{
    BaseView::internalClose(sessionClosing);
    // The members are nulled before the calls below, so a second close finds nothing to end.
    Element* element = valueElement;
    BaseSet* range = rangeSet;
    valueElement = nullptr;
    rangeSet = nullptr;
    if (sessionClosing)
        return; // the session deletes its elements and sets itself
    // The element is closed before its range set is released, while the view's reference still
    // holds that set.
    if (element)
        element->close();
    if (range)
        range->releaseRef();
}

void ElementScalarDataView::cacheFilled() const
{
    // A closed view has no element, so only the record's number remains to be kept.
    if (valueElement)
        valueElement->setElementNumber(value.ival);
}

void ElementScalarDataView::onEmptied()
{
    // An emptied view holds the default with cardinality 0, the same state that writing the
    // default number leaves.
    value.ival = defaultValue.ival;
    cacheFilled();
    cardinality = 0;
}

void ElementScalarDataView::retrieveValue() const
{
    KELVO_TRACE(logger, viewName << ": retrieveValue()");
    BaseScalarDataView::retrieveValue();
}

void ElementScalarDataView::notInRange(const std::string& label) const
{
    const std::string text =
        "The element '" + label + "' is not in the set '" + (rangeSet ? rangeSet->getName() : "") + "'.\n";
    errorHandler->localError(kelvo::MessageRuntime, text.c_str());
}

void ElementScalarDataView::setElementNumber(ElNr number)
{
    if (!valueElement)
        errorHandler->localError(kelvo::MessageInvalidUse, "The view is closed.");
    if (isTemporaryElNr(number)) {
        // The host knows only real numbers: the full flush sends the label
        // and renumbers the view's element, which is registered.
        valueElement->setElementNumber(number);
        getSession()->flushAll(true, -1);
        // The flush may have renumbered the element, so the number passed in is out of date and is
        // read again.
        number = valueElement->getElementNumber();
        if (!valueElement->isValidElement() || isTemporaryElNr(number))
            valueElement->getErrorHandler()->localError(kelvo::MessageInvalidUse, "Invalid element.");
    }
    writeValue([&] { return value.ival == number; },
               [&] {
                   // Only a value other than the default counts as a record: with default 5,
                   // writing 5 gives cardinality 0 and writing 7 gives 1.
                   cardinality = number == defaultValue.ival ? 0 : 1;
                   value.ival = number;
                   valueElement->setElementNumber(number);
               });
}

void ElementScalarDataView::internalSetElementValue(const kelvo::IElement* element)
{
    const Element* own = Element::fromInterface(element);
    KELVO_TRACE(logger,
                viewName << ": internalSetElementValue(" << (own ? own->getElementNumber() : 0) << " )");
    if (!element)
        errorHandler->localError(kelvo::MessageInvalidUse, "The element argument cannot be null.");
    if (!valueElement)
        errorHandler->localError(kelvo::MessageInvalidUse, "The view is closed.");
    // Raises through the element's handler and changes nothing when refused.
    valueElement->copyFrom(element);
    // The number is taken from the view's own element, not from the argument, so a temporary one
    // can be followed through the flush.
    setElementNumber(valueElement->getElementNumber());
}

const kelvo::IElement* ElementScalarDataView::internalGetElementValue()
{
    KELVO_TRACE(logger, viewName << ": internalGetElementValue()");
    return valueElement;
}

} // namespace tavi4cxx
