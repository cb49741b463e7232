/*
 * Holds a single value that is an element of a range set, kept both as a number in the scalar's
 * record and as a value element that shows it to callers. The factory asks the host for the
 * range's name and picks the integer or the string variant. Reads refresh the record and move the
 * value element after it; writes move the value element first and then store its number. A
 * temporary number has to become a real one before it is written. The close methods differ in who
 * ends the element and the set.
 */
#include "ElementScalar.h"

#include <string>

#include "BaseSet.h"
#include "Element.h"
#include "ElementSpace.h"
#include "IntElementScalar.h"
#include "Logging.h"
#include "Session.h"
#include "StringElementScalar.h"

KELVO_DEFINE_LOGGER("tavi4cxx.ElementScalar")

namespace tavi4cxx {

ElementScalar::ElementScalar(BaseSet* range)
    : InternalObject(DataKind, nullptr, ""), // ignored: the most derived class builds the virtual bases
      BaseData(nullptr),
      rangeSet(range),
      valueElement(nullptr)
{
    if (rangeSet)
        rangeSet->addRef();
}

ElementScalar::~ElementScalar()
{
    // Still here only when init failed: the element leaves the session's
    // registry, then the range set is given back.
    if (valueElement)
        valueElement->close();
    valueElement = nullptr;
    BaseSet* old = rangeSet;
    rangeSet = nullptr;
    if (old)
        old->releaseRef();
}

// The scalar to be built takes its own reference on the range in the constructor, so it does not
// depend on the local range after the return.
BaseData* ElementScalar::create(TAVI::IData* remote, Session* session, const char* name)
{
    Common::SmartPtr<ErrorHandler> errors(new ErrorHandler(session->getCallBackField(), name));
    Common::SmartPtr<BaseSet> range;
    try {
        const std::string rangeName =
            errors->callHost("getRange", [&](TAVI::Status& status) { return remote->getRange(status); });
        range = session->internalGetSet(rangeName.c_str());
    } catch (const InternalException&) {
        // The host's object is not used: close it again, keeping the failure.
        ErrorHandler::capture([&] { errors->convertFailures("close", [&] { remote->close(); }); });
        // Passes on the failure of getRange or internalGetSet. A failure while closing the host's
        // object stays within capture and so cannot replace it.
        throw;
    }
    ElementSpace* space = range->getElementSpace();
    // A set without a space is treated like one with labels.
    if (space && space->isIntegerSpace())
        return new IntElementScalar(remote, session, name, range.get());
    return new StringElementScalar(remote, session, name, range.get());
}

const char* ElementScalar::rangeName() const
{
    return rangeSet ? rangeSet->getName() : "";
}

kelvo::ValueType ElementScalar::getValueType() const
{
    KELVO_TRACE(logger, getName() << ": getValueType()");
    return kelvo::ValueType::Element;
}

// The value element follows each fetch, so getValue and asElement can use it at once. It may be
// null, and then only the record is refreshed.
void ElementScalar::retrieveValue() const
{
    BaseScalar::retrieveValue();
    if (valueElement)
        valueElement->setElementNumber(value.ival);
}

void ElementScalar::getValue(kelvo::IElement* element)
{
    KELVO_TRACE(logger, getName() << ": getValue()");
    errorHandler->guard([&] {
        // Refused before retrieveValue, so a null argument costs no read.
        if (!element)
            errorHandler->localError(kelvo::MessageInvalidUse, "The element argument cannot be null.");
        retrieveValue();
        // The element's own operation: it reports its own refusals.
        element->copy(valueElement);
    });
}

// The same element is returned each time; a later read, setValue or empty changes what the caller
// sees through it.
const kelvo::IElement* ElementScalar::asElement()
{
    KELVO_TRACE(logger, getName() << ": asElement");
    return errorHandler->guard([&]() -> const kelvo::IElement* {
        retrieveValue();
        return valueElement;
    });
}

void ElementScalar::setValue(const kelvo::IElement* element)
{
    // Needed for the trace only, where 0 stands for a null or foreign element. The checks that
    // count are made below and in copyFrom.
    const Element* own = Element::fromInterface(element);
    KELVO_TRACE(logger, getName() << " :setValue(" << (own ? own->getElementNumber() : 0) << ")");
    errorHandler->guard([&] {
        checkWritable();
        if (!element)
            errorHandler->localError(kelvo::MessageInvalidUse, "The element argument cannot be null.");
        // copyFrom checks origin, compatibility and validity, and raises before the value element
        // moves. Going through the registered value element also lets setElementValue pick up the
        // final number after a flush.
        valueElement->copyFrom(element);
        setElementValue(valueElement->getElementNumber());
    });
}

void ElementScalar::setElementValue(ElNr number)
{
    if (isTemporaryElNr(number)) {
        // The host knows only real numbers: the full flush sends the label
        // and renumbers the value element, which is registered.
        getSession()->flushAll(true, -1);
        // Read again because the parameter still holds the old number. If the flush maps the
        // temporary number to 12, 12 is written; if the element is unassigned or still temporary
        // afterwards, the write is refused.
        number = valueElement->getElementNumber();
        if (!valueElement->isValidElement() || isTemporaryElNr(number))
            valueElement->getErrorHandler()->localError(kelvo::MessageInvalidUse, "Invalid element.");
    }
    // The three functions compare, store and supply the value. Cardinality counts only a value
    // other than the default: with default 0, storing 7 gives 1 and storing 0 gives 0.
    write([&] { return value.ival == number; },
          [&] {
              value.ival = number;
              cardinality = number != defaultValue.ival ? 1 : 0;
          },
          [&] { return value; });
}

// Goes back to the default value, which need not be number 0: with default 3 the record and the
// value element both end at 3. Cardinality 0 means there is nothing to change.
void ElementScalar::empty()
{
    KELVO_TRACE(logger, getName() << ": empty");
    errorHandler->guard([&] {
        write([&] { return cardinality == 0; },
              [&] {
                  valueElement->setElementNumber(defaultValue.ival);
                  value = defaultValue;
                  cardinality = 0;
              },
              [&] { return value; });
    });
}

// With both fields null, the destructor neither closes the element nor releases the set a second
// time.
void ElementScalar::onSessionClose()
{
    // The closing session deletes its elements and closes its sets itself.
    valueElement = nullptr;
    rangeSet = nullptr;
    BaseData::onSessionClose();
}

// Each field is cleared before its object is given up, and both before the base class goes on, so
// the destructor finds nothing left. The element returns its own set reference in close; the
// scalar's is separate.
void ElementScalar::onSingleClose()
{
    if (valueElement) {
        Element* element = valueElement;
        valueElement = nullptr;
        element->close();
    }
    if (rangeSet) {
        BaseSet* old = rangeSet;
        rangeSet = nullptr;
        old->releaseRef();
    }
    BaseData::onSingleClose();
}

} // namespace tavi4cxx
