#include "StringElementScalar.h"

#include "Element.h"
#include "EmptyString.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.StringElementScalar")

namespace tavi4cxx {

StringElementScalar::StringElementScalar(TAVI::IData* remote, Session* session, const char* name,
                                         BaseSet* range)
    : InternalObject(DataKind, session, name),
      BaseData(remote),
      ElementScalar(range)
{
    valueElement = new Element(range, false);
}

StringElementScalar::~StringElementScalar() = default;

void StringElementScalar::setValue(const char* label)
{
    KELVO_TRACE(logger, getName() << ": setValue(" << (label ? label : "") << ")");
    errorHandler->guard([&] {
        checkWritable();
        valueElement->setLabelOrEmpty(label);
        setElementValue(valueElement->getElementNumber());
    });
}

void StringElementScalar::getValue(std::string& label)
{
    KELVO_TRACE(logger, getName() << ": getValue");
    errorHandler->guard([&] {
        retrieveValue();
        valueElement->getLabel(label);
    });
}

const std::string& StringElementScalar::asString()
{
    KELVO_TRACE(logger, getName() << ": asString");
    return errorHandler->guard(
        [&]() -> const std::string& {
            retrieveValue();
            return valueElement->asString();
        },
        emptyString);
}

kelvo::IElement* StringElementScalar::createElementValue()
{
    KELVO_TRACE(logger, getName() << ": createElementValue()");
    return new Element(rangeSet, false);
}

const char* StringElementScalar::getValueTypeName() const
{
    return "string element";
}

} // namespace tavi4cxx
