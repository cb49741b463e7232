/*
 * Holds one element of an integer range and exchanges it with callers as an integer label. A write
 * checks the label, lets valueElement convert it and hands the resulting element number to
 * setElementValue(). A read calls retrieveValue() first and then takes the label from the same
 * valueElement.
 */
#include "IntElementScalar.h"

#include <sstream>

#include "IntElement.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.IntElementScalar")

namespace tavi4cxx {

namespace {
// asInt() returns a reference, so the fallback given to guard must be an object that outlives the
// call.
const int zeroInt = 0;
} // namespace

IntElementScalar::IntElementScalar(TAVI::IData* remote, Session* session, const char* name, BaseSet* range)
    : InternalObject(DataKind, session, name),
      BaseData(remote),
      ElementScalar(range)
{
    valueElement = new IntElement(range, false);
}

IntElementScalar::~IntElementScalar() = default;

void IntElementScalar::setValue(int label)
{
    KELVO_TRACE(logger, getName() << ": setValue(" << label << ")");
    errorHandler->guard([&] {
        checkWritable();
        // Receives the conversion just for the range check; the number stored below comes from
        // valueElement. A refused label therefore leaves valueElement as it was.
        ElNr number = 0;
        // k + 0x3FFFFFFE in 64 bits: a label outside the integers is in no range.
        if (!integerLabelToElNr(label, number)) {
            std::ostringstream text;
            text << "The label " << label << " is not part of the range " << rangeName() << ".";
            errorHandler->localError(kelvo::MessageRuntime, text.str().c_str());
        }
        valueElement->internalSetIntLabel(label);
        setElementValue(valueElement->getElementNumber());
    });
}

void IntElementScalar::getValue(int& label)
{
    KELVO_TRACE(logger, getName() << ": getValue()");
    errorHandler->guard([&] {
        retrieveValue();
        valueElement->getIntLabel(label);
    });
}

const int& IntElementScalar::asInt()
{
    KELVO_TRACE(logger, getName() << ": asInt()");
    return errorHandler->guard(
        [&]() -> const int& {
            retrieveValue();
            return valueElement->asInt();
        },
        zeroInt);
}

kelvo::IElement* IntElementScalar::createElementValue()
{
    KELVO_TRACE(logger, getName() << ": createElementValue()");
    return new IntElement(rangeSet, false);
}

const char* IntElementScalar::getValueTypeName() const
{
    return "integer element";
}

} // namespace tavi4cxx
