/*
 * Implements an integer scalar as a thin traced layer over ValueScalar: writes go to store(),
 * reads to load() or loadRef().
 */
#include "IntScalar.h"

#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.IntScalar")

namespace tavi4cxx {

namespace {
// Static storage is needed because loadRef() takes it as the fallback for a returned reference.
const int zeroInt = 0;
}

IntScalar::IntScalar(TAVI::IData* remote, Session* session, const char* name)
    : InternalObject(DataKind, session, name),
      BaseData(remote)
{
    KELVO_TRACE(logger, getName() << ": ctor()");
}

IntScalar::~IntScalar() = default;

BaseData* IntScalar::create(TAVI::IData* remote, Session* session, const char* name)
{
    return new IntScalar(remote, session, name);
}

kelvo::ValueType IntScalar::getValueType() const
{
    KELVO_TRACE(logger, getName() << ": getValueType()");
    return ValueScalar::getValueType();
}

void IntScalar::empty()
{
    KELVO_TRACE(logger, getName() << ": empty()");
    // Emptying is an ordinary write of the default value, so it takes the same path through
    // store() as setValue().
    setValue(defaultOf());
}

void IntScalar::setValue(int v)
{
    KELVO_TRACE(logger, getName() << ": setValue( " << v << ")");
    store(v);
}

void IntScalar::getValue(int& v)
{
    KELVO_TRACE(logger, getName() << ": getValue()");
    load(v);
}

const int& IntScalar::asInt()
{
    KELVO_TRACE(logger, getName() << ": asInt()");
    return loadRef(zeroInt);
}

} // namespace tavi4cxx
