/*
 * Lets callers use text labels for cells that store element numbers. On a write, setValue puts the
 * label into valueElement and passes the resulting number on; on a read, retrieveElement comes
 * first and label() then turns the number in valueElement back into text. That one element is
 * shared by these calls, so its content counts only within a single call. Inserts bypass it and
 * look the label up themselves.
 */
#include "StringElementDataView.h"

#include "BaseSet.h"
#include "Element.h"
#include "ElementSpace.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.StringElementDataView")

namespace tavi4cxx {

StringElementDataView::StringElementDataView(TAVI::IData* remoteIn, MultiDimAdmin* ownerIn, Filter* filter,
                                             const Common::SmartPtr<DataCallBack>& callback, BaseSet* range)
    : ElementDataView(remoteIn, ownerIn, filter, callback, range)
{
    // Made once over the range set and reused, which spares an allocation for each value read or
    // written.
    valueElement = new Element(range, false);
}

StringElementDataView::~StringElementDataView() = default;

void StringElementDataView::setValues(const char* const* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setValues(const char*, " << count << ")");
    // The writer also gets rangeSet, because the labels have to become element numbers of that
    // set.
    errorHandler->guard([&] { writeDomain<FullDomainWriterCharToElNr>(values, count, false, rangeSet); });
}

void StringElementDataView::setValues(const std::string* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setValues(std::string, " << count << ")");
    errorHandler->guard([&] { writeDomain<FullDomainWriterStringToElNr>(values, count, false, rangeSet); });
}

void StringElementDataView::setValuesCMO(const char* const* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setValuesCMO(const char*, " << count << ")");
    errorHandler->guard([&] { writeDomain<FullDomainWriterCharToElNr>(values, count, true, rangeSet); });
}

void StringElementDataView::setValuesCMO(const std::string* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setValuesCMO(std::string, " << count << ")");
    errorHandler->guard([&] { writeDomain<FullDomainWriterStringToElNr>(values, count, true, rangeSet); });
}

const char* StringElementDataView::label() const
{
    // Relies on retrieveElement having run just before; otherwise the answer would belong to an
    // earlier call.
    if (!valueElement->isValidElement())
        errorHandler->localError(kelvo::MessageInvalidUse, "Invalid element.");
    // The number is looked up in the element space, not in the range set itself.
    return rangeSet->getElementSpace()->getLabel(valueElement->getElementNumber()).c_str();
}

const char* StringElementDataView::getString(const kelvo::ITuple* tuple)
{
    KELVO_TRACE(logger, viewName << ": getString(" << tupleText(tuple) << ")");
    return errorHandler->guard([&]() -> const char* {
        retrieveElement(checkedTuple(tuple));
        return label();
    });
}

const char* StringElementDataView::getString(const kelvo::Tuple& tuple)
{
    KELVO_TRACE(logger, viewName << ": getString(conv)");
    return errorHandler->guard([&]() -> const char* {
        retrieveElement(convertTuple(tuple));
        return label();
    });
}

kelvo::IElement* StringElementDataView::createElementValue()
{
    KELVO_TRACE(logger, viewName << ": createElementValue()");
    // A new element for each call, apart from valueElement, so later reads and writes on the view
    // do not change what the caller holds.
    return errorHandler->guard([&]() -> kelvo::IElement* { return new Element(rangeSet, false); });
}

void StringElementDataView::setValue(const kelvo::ITuple* tuple, const char* labelIn)
{
    KELVO_TRACE(logger,
                viewName << ": setValue(" << tupleText(tuple) << ", " << (labelIn ? labelIn : "") << ")");
    errorHandler->guard([&] {
        // Asked first, before the label is looked up or valueElement changes.
        owner->checkWritable();
        // Null is passed on as it is: unlike insert, this call takes it for the empty element.
        valueElement->setLabelOrEmpty(labelIn);
        writeElement(checkedTuple(tuple), valueElement->getElementNumber());
    });
}

void StringElementDataView::setValue(const kelvo::Tuple& tuple, const char* labelIn)
{
    KELVO_TRACE(logger, viewName << ": setValue(conv, " << (labelIn ? labelIn : "") << ")");
    errorHandler->guard([&] {
        owner->checkWritable();
        valueElement->setLabelOrEmpty(labelIn);
        writeElement(convertTuple(tuple), valueElement->getElementNumber());
    });
}

void StringElementDataView::insert(const kelvo::Tuple& tuple, const char* labelIn, bool create)
{
    KELVO_TRACE(logger, viewName << ": insert(conv, " << (labelIn ? labelIn : "") << ")");
    errorHandler->guard([&] {
        // Everything below needs a real string: the lookup, the adding of a label and the message
        // texts.
        if (!labelIn)
            errorHandler->localError(kelvo::MessageInvalidUse, "The label argument cannot be null.");
        owner->checkWritable();
        // Converted before the label is handled, so a tuple refused here does not leave a new
        // label behind in the range set.
        const Tuple* target = convertInsertTuple(tuple);
        ElNr number = ElNrNotFound;
        // With create, an unknown label joins the range set. Without it two tests apply: if the
        // root set holds a, b and c and the range a and b, then d fails the first, c fails the
        // second, and b is written.
        if (create) {
            number = rangeSet->internalAddLabel(labelIn);
        } else {
            number = rangeSet->getElementSpace()->findElement(labelIn);
            if (number == ElNrNotFound)
                errorHandler->localError(
                    kelvo::MessageRuntime,
                    (std::string("The label '") + labelIn + "' does not exist in the root set.").c_str());
            if (!rangeSet->inSet(number))
                errorHandler->localError(kelvo::MessageRuntime,
                                         (std::string("The element '") + labelIn + "' is not in the set '" +
                                          rangeSet->getName() + "'.")
                                             .c_str());
        }
        writeNumber(target, number);
    });
}

} // namespace tavi4cxx
