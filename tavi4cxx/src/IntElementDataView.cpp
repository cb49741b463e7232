/*
 * Reads and writes view cells whose element range is a set of integers, converting between an
 * integer label and its element number. Bulk writes pass through writeDomain with a converting
 * writer. Single reads fetch an element into the shared valueElement, which label() then turns
 * back into an integer. Single writes go the other way, except insert, which computes the number
 * itself and leaves valueElement alone. The public calls run their work inside
 * errorHandler->guard, and the helpers report failures from within it.
 */
#include "IntElementDataView.h"

#include <sstream>

#include "BaseSet.h"
#include "IntElement.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.IntElementDataView")

namespace tavi4cxx {

IntElementDataView::IntElementDataView(TAVI::IData* remoteIn, MultiDimAdmin* ownerIn, Filter* filter,
                                       const Common::SmartPtr<DataCallBack>& callback, BaseSet* range)
    : ElementDataView(remoteIn, ownerIn, filter, callback, range)
{
    // valueElement is a base class member, so it is set in the body; an IntElement here is what
    // lets setValue() store integer labels through it.
    valueElement = new IntElement(range, false);
}

IntElementDataView::~IntElementDataView() = default;

void IntElementDataView::setValues(const int* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setValues(int, " << count << ")");
    // The false is the sole difference from setValuesCMO(), which passes true with the same writer
    // and range.
    errorHandler->guard([&] { writeDomain<FullDomainWriterIntToElNr>(values, count, false, rangeSet); });
}

void IntElementDataView::setValuesCMO(const int* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setValuesCMO(int, " << count << ")");
    errorHandler->guard([&] { writeDomain<FullDomainWriterIntToElNr>(values, count, true, rangeSet); });
}

int IntElementDataView::label() const
{
    // Call this after retrieveElement() and inside a guard, since it reads whatever valueElement
    // holds now. Element number 1073741827 gives label 5, because the offset is 1073741822.
    const ElNr number = valueElement->getElementNumber();
    if (number < ElNrUnassignedBelow)
        errorHandler->localError(kelvo::MessageInvalidUse, "Element is not initialized.");
    return static_cast<int>(static_cast<int64_t>(number) - IntegerOffset);
}

int IntElementDataView::getInt(const kelvo::ITuple* tuple)
{
    KELVO_TRACE(logger, viewName << ": getInt(" << tupleText(tuple) << ")");
    return errorHandler->guard([&]() -> int {
        retrieveElement(checkedTuple(tuple));
        return label();
    });
}

int IntElementDataView::getInt(const kelvo::Tuple& tuple)
{
    KELVO_TRACE(logger, viewName << ": getInt(conv)");
    return errorHandler->guard([&]() -> int {
        retrieveElement(convertTuple(tuple));
        return label();
    });
}

kelvo::IElement* IntElementDataView::createElementValue()
{
    KELVO_TRACE(logger, viewName << ": createElementValue()");
    return errorHandler->guard([&]() -> kelvo::IElement* { return new IntElement(rangeSet, false); });
}

void IntElementDataView::setValue(const kelvo::ITuple* tuple, int labelIn)
{
    KELVO_TRACE(logger, viewName << ": setValue(" << tupleText(tuple) << ", " << labelIn << ")");
    errorHandler->guard([&] {
        // Checked first, so a read-only owner is refused before the shared valueElement takes the
        // new label.
        owner->checkWritable();
        valueElement->internalSetIntLabel(labelIn);
        writeElement(checkedTuple(tuple), valueElement->getElementNumber());
    });
}

void IntElementDataView::setValue(const kelvo::Tuple& tuple, int labelIn)
{
    KELVO_TRACE(logger, viewName << ": setValue(conv, " << labelIn << ")");
    errorHandler->guard([&] {
        owner->checkWritable();
        valueElement->internalSetIntLabel(labelIn);
        writeElement(convertTuple(tuple), valueElement->getElementNumber());
    });
}

void IntElementDataView::insert(const kelvo::Tuple& tuple, int labelIn, bool create)
{
    KELVO_TRACE(logger, viewName << ": insert(conv, " << labelIn << ")");
    errorHandler->guard([&] {
        owner->checkWritable();
        // The tuple is converted before the range set is touched, so a tuple that fails to convert
        // adds no label to the range.
        const Tuple* target = convertInsertTuple(tuple);
        ElNr number = ElNrNotFound;
        if (create) {
            // If the range is the built-in "Integers" set, this call raises an error, as that set
            // takes no new labels.
            number = rangeSet->internalAddLabel(labelIn);
        } else if (!integerLabelToElNr(labelIn, number) || !rangeSet->inSet(number)) {
            std::ostringstream text;
            text << "The element '" << labelIn << "' is not in the set '" << rangeSet->getName() << "'.";
            errorHandler->localError(kelvo::MessageRuntime, text.str().c_str());
        }
        writeNumber(target, number);
    });
}

} // namespace tavi4cxx
