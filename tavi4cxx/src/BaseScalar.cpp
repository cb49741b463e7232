/*
 * Implements the part of a scalar identifier that does not depend on its kind of value: a cached
 * value whose validity is held in cardinality. init() fills the cache from the host, onChanged()
 * marks it unknown, and retrieveValue() asks the host again only in that state. The accessors here
 * refuse with a cast error, so a kind overrides the ones it supports. Host calls take their object
 * from host(), which reports a lost connection before the pointer is used.
 */
#include "BaseScalar.h"

#include "EmptyString.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.BaseScalar")

namespace kelvo {

// Derived destructors call this one, so it needs a body even if the interface declares it pure;
// the program may hold only one such definition.
IScalarData::~IScalarData() = default;

} // namespace kelvo

namespace tavi4cxx {

namespace {
// The neutral results of every scalar after a reported error.
const int zeroInt = 0;
const double zeroDouble = 0.0;
} // namespace

BaseScalar::BaseScalar() : BaseData(nullptr) // ignored: the most derived class constructs the virtual base
{
    errorHandler = new ErrorHandler(getSession()->getCallBackField(), getName());
}

BaseScalar::~BaseScalar() = default;

// write() calls this after the writable check and the equal-value shortcut, so a write that
// changes nothing sets no mark.
void BaseScalar::markChanged()
{
    getSession()->markDataChanged(this);
}

TAVI::IData* BaseScalar::host() const
{
    if (!remote)
        errorHandler->localError(kelvo::MessageCommunication, "The connection to the host was lost.");
    return remote.get();
}

kelvo::DataType BaseScalar::getType() const
{
    KELVO_TRACE(logger, getName() << ":getType()");
    return kelvo::DataType::Scalar;
}

int BaseScalar::getDimension() const
{
    KELVO_TRACE(logger, getName() << ":getDimension()");
    return 0;
}

int BaseScalar::getCardinality() const
{
    KELVO_TRACE(logger, getName() << ":getCardinality()");
    // After a reported error the result is -1, the same number that marks an unknown cache.
    return errorHandler->guard(
        [&]() -> int {
            retrieveValue();
            return cardinality;
        },
        -1);
}

void BaseScalar::setValue(double value)
{
    KELVO_TRACE(logger, getName() << ":setValue<double>(" << value << ")");
    errorHandler->castErrorFromDouble(getValueTypeName());
}

void BaseScalar::setValue(int value)
{
    KELVO_TRACE(logger, getName() << ":setValue<int>(" << value << ")");
    errorHandler->castErrorFromInt(getValueTypeName());
}

void BaseScalar::setValue(const kelvo::IElement*)
{
    KELVO_TRACE(logger, getName() << ": setValue<element>()");
    errorHandler->castErrorFromElement(getValueTypeName());
}

void BaseScalar::setValue(const char* value)
{
    // A null pointer is traced as empty text, because streaming a null const char* is undefined.
    KELVO_TRACE(logger, getName() << ":setValue<string>(" << (value ? value : "") << ")");
    errorHandler->castErrorFromCString(getValueTypeName());
}

void BaseScalar::getValue(double&)
{
    KELVO_TRACE(logger, getName() << ":getValue<double()");
    errorHandler->castErrorToDouble(getValueTypeName());
}

void BaseScalar::getValue(int&)
{
    KELVO_TRACE(logger, getName() << ":getValue<int>()");
    errorHandler->castErrorToInt(getValueTypeName());
}

void BaseScalar::getValue(kelvo::IElement*)
{
    KELVO_TRACE(logger, getName() << ": getValue<element>()");
    errorHandler->castErrorToElement(getValueTypeName());
}

void BaseScalar::getValue(std::string&)
{
    KELVO_TRACE(logger, getName() << ":getValue<string>()");
    errorHandler->castErrorToString(getValueTypeName());
}

kelvo::IElement* BaseScalar::createElementValue()
{
    KELVO_TRACE(logger, getName() << ":createElementValue()");
    errorHandler->castErrorToElement(getValueTypeName());
    return nullptr;
}

// The result is a reference, so the fallback is a namespace constant that outlives the call.
const int& BaseScalar::asInt()
{
    KELVO_TRACE(logger, getName() << ":asInt()");
    errorHandler->castErrorToInt(getValueTypeName());
    return zeroInt;
}

const double& BaseScalar::asDouble()
{
    KELVO_TRACE(logger, getName() << ":asDouble()");
    errorHandler->castErrorToDouble(getValueTypeName());
    return zeroDouble;
}

const std::string& BaseScalar::asString()
{
    KELVO_TRACE(logger, getName() << ":asString()");
    errorHandler->castErrorToString(getValueTypeName());
    return emptyString;
}

const kelvo::IElement* BaseScalar::asElement()
{
    KELVO_TRACE(logger, getName() << ":asElement()");
    errorHandler->castErrorToElement(getValueTypeName());
    return nullptr;
}

void BaseScalar::init()
{
    KELVO_DEBUG(logger, getName() << ": init()");
    try {
        // host() is called inside the try so that a lost connection takes the same path as a
        // failed call.
        TAVI::IData* data = host();
        errorHandler->callHost("initScalar", [&](TAVI::Status& status) {
            data->initScalar(defaultValue, value, readOnly, status);
        });
        // A default of 0 with a value of 5 gives 1; two equal values give 0.
        cardinality = value != defaultValue ? 1 : 0;
    } catch (const InternalException&) {
        discardAfterFailedInit();
    }
}

// The old value stays in the cache, but it is stale until retrieveValue() has run.
void BaseScalar::onChanged(int)
{
    KELVO_DEBUG(logger, getName() << ":onChanged()");
    cardinality = -1;
}

void BaseScalar::retrieveValue() const
{
    if (cardinality == 0 || cardinality == 1)
        return;
    KELVO_DEBUG(logger, getName() << ": retrieveValue()");
    TAVI::IData* data = host();
    // A scalar has no indices, so its value is looked up with an empty index list.
    const std::vector<int32_t> noTuple;
    // Only a complete answer makes the cache known: after a failure the next
    // read asks again.
    const bool found = errorHandler->callHost(
        "find", [&](TAVI::Status& status) { return data->find(noTuple, value, status); });
    const_cast<BaseScalar*>(this)->cardinality = found ? 1 : 0;
}

} // namespace tavi4cxx
