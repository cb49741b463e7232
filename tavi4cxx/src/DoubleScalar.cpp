/*
 * Gives the scalar of doubles its public methods, which trace the call and leave storing and
 * loading to the base template.
 */
#include "DoubleScalar.h"

#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.DoubleScalar")

namespace tavi4cxx {

namespace {
const double zeroDouble = 0.0;
}

// InternalObject and BaseData are virtual bases, so this most derived class has to initialise them
// itself.
DoubleScalar::DoubleScalar(TAVI::IData* remote, Session* session, const char* name)
    : InternalObject(DataKind, session, name),
      BaseData(remote)
{}

DoubleScalar::~DoubleScalar() = default;

BaseData* DoubleScalar::create(TAVI::IData* remote, Session* session, const char* name)
{
    return new DoubleScalar(remote, session, name);
}

kelvo::ValueType DoubleScalar::getValueType() const
{
    KELVO_TRACE(logger, getName() << ": getValueType()");
    return ValueScalar::getValueType();
}

void DoubleScalar::empty()
{
    KELVO_TRACE(logger, getName() << ": empty()");
    // Emptying is an ordinary write of the default value, so it takes the same path through store
    // as any other.
    setValue(defaultOf());
}

void DoubleScalar::setValue(double v)
{
    KELVO_TRACE(logger, getName() << ": setValue( " << v << ")");
    store(v);
}

void DoubleScalar::setValue(int v)
{
    setValue(static_cast<double>(v));
}

void DoubleScalar::getValue(double& v)
{
    KELVO_TRACE(logger, getName() << ": getValue()");
    load(v);
}

const double& DoubleScalar::asDouble()
{
    KELVO_TRACE(logger, "asDouble");
    // zeroDouble is passed by reference and may be returned that way, hence its static storage.
    return loadRef(zeroDouble);
}

} // namespace tavi4cxx
