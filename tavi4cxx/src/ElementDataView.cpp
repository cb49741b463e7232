/*
 * Reads and writes cells whose values are elements of a range set, exchanging plain element
 * numbers with the host and the write buffer. A read finds the record of a tuple and moves the
 * view's one value element to its number. A write checks writability, value and tuple, then
 * appends the number to an ElementBuffer. Both internalClose and the destructor give up the range
 * set, and cleared fields keep that from happening twice.
 */
#include "ElementDataView.h"

#include "BaseSet.h"
#include "Element.h"
#include "ElementBuffer.h"
#include "ElementIterator.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.ElementDataView")

namespace tavi4cxx {

// The range must not be null. The value element starts as null here and has to be set before the
// first read, since retrieveElement dereferences it.
ElementDataView::ElementDataView(TAVI::IData* remoteIn, MultiDimAdmin* ownerIn, Filter* filter,
                                 const Common::SmartPtr<DataCallBack>& callback, BaseSet* range)
    : MultiDimView(remoteIn, ownerIn, filter, callback),
      rangeSet(range),
      valueElement(nullptr)
{
    rangeSet->addRef();
}

// The range is still held here only if internalClose did not run. The value element is merely
// forgotten, as it is registered with the session.
ElementDataView::~ElementDataView()
{
    KELVO_TRACE(logger, viewName << ": dtor");
    valueElement = nullptr;
    BaseSet* held = rangeSet;
    rangeSet = nullptr;
    if (held)
        held->releaseRef();
}

kelvo::ValueType ElementDataView::getValueType() const
{
    KELVO_TRACE(logger, viewName << ": getValueType()");
    return kelvo::ValueType::Element;
}

void ElementDataView::internalClose(bool sessionClosing)
{
    MultiDimView::internalClose(sessionClosing);
    // Both pointers move to locals and the fields are cleared first, so a repeated call or the
    // destructor finds nothing to release.
    Element* element = valueElement;
    BaseSet* range = rangeSet;
    valueElement = nullptr;
    rangeSet = nullptr;
    if (sessionClosing)
        return; // the session deletes its elements and sets itself
    // The element has its own reference on the range, which its close gives back; the view's
    // reference follows separately.
    if (element)
        element->close();
    if (range)
        range->releaseRef();
}

void ElementDataView::writeNumber(const Tuple* tuple, ElNr number)
{
    ElementBuffer* target = ensureBuffer<ElementBuffer>();
    owner->makeCurrentFlusher(this);
    target->add(tuple, number);
}

// Null is tested first because fromInterface also answers null for foreign elements, and the two
// cases have different messages.
ElNr ElementDataView::numberOf(const kelvo::IElement* value) const
{
    if (!value)
        errorHandler->localError(kelvo::MessageInvalidUse, "The element argument cannot be null.");
    const Element* element = Element::fromInterface(value);
    if (!element)
        errorHandler->localError(kelvo::MessageInvalidUse, "The element is not an element of this library.");
    if (!element->isValidElement())
        errorHandler->localError(kelvo::MessageInvalidUse, "Invalid element.");
    return element->getElementNumber();
}

// Each position is checked before anything is buffered, for dimension 3 the positions 0, 1 and 2.
// An unassigned element thus leaves the buffer unchanged.
void ElementDataView::writeElement(const Tuple* tuple, ElNr number)
{
    for (int i = 0; i < dimension; ++i)
        if (!tuple->elementAt(i)->isValidElement())
            errorHandler->localError(kelvo::MessageInvalidUse, "Invalid tuple.");
    writeNumber(tuple, number);
}

void ElementDataView::retrieveElement(const Tuple* tuple)
{
    TAVI::Value record;
    findValue(tuple, record);
    valueElement->setElementNumber(record.ival);
}

// The pointer stays the view's property and ends with internalClose. A caller that wants to keep
// the value over the next read needs a clone.
const kelvo::IElement* ElementDataView::getElement(const kelvo::ITuple* tuple)
{
    KELVO_TRACE(logger, viewName << ": getElement(" << tupleText(tuple) << ")");
    return errorHandler->guard([&]() -> const kelvo::IElement* {
        retrieveElement(checkedTuple(tuple));
        return valueElement;
    });
}

const kelvo::IElement* ElementDataView::getElement(const kelvo::Tuple& tuple)
{
    KELVO_TRACE(logger, viewName << ": getElement(conv)");
    return errorHandler->guard([&]() -> const kelvo::IElement* {
        retrieveElement(convertTuple(tuple));
        return valueElement;
    });
}

// The tuple is checked before the value, so if both are wrong the tuple's error is reported. The
// overload taking a kelvo::Tuple does it the other way round.
void ElementDataView::setValue(const kelvo::ITuple* tuple, const kelvo::IElement* value)
{
    KELVO_TRACE(logger, viewName << ": setValue(" << tupleText(tuple) << ", element)");
    errorHandler->guard([&] {
        owner->checkWritable();
        const Tuple* checked = checkedTuple(tuple);
        writeElement(checked, numberOf(value));
    });
}

void ElementDataView::setValue(const kelvo::Tuple& tuple, const kelvo::IElement* value)
{
    KELVO_TRACE(logger, viewName << ": setValue(conv, element)");
    errorHandler->guard([&] {
        owner->checkWritable();
        const ElNr number = numberOf(value);
        writeElement(convertTuple(tuple), number);
    });
}

void ElementDataView::insert(const kelvo::Tuple& tuple, const kelvo::IElement* value)
{
    KELVO_TRACE(logger, viewName << ": insert(conv, element)");
    errorHandler->guard([&] {
        owner->checkWritable();
        // A refused value ends the call before convertInsertTuple runs.
        const ElNr number = numberOf(value);
        writeElement(convertInsertTuple(tuple), number);
    });
}

// The iterator reports through the view's callback field and takes its own reference on the range
// set.
MultiDimIterator* ElementDataView::newIterator(Filter* filter, int freeLevels)
{
    return new ElementIterator(freeLevels, this, errorHandler->getCallbackField(), filter);
}

} // namespace tavi4cxx
