#include "StringScalar.h"

#include "EmptyString.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.StringScalar")

namespace tavi4cxx {

StringScalar::StringScalar(TAVI::IData* remote, Session* session, const char* name)
    : InternalObject(DataKind, session, name),
      BaseData(remote)
{}

StringScalar::~StringScalar() = default;

BaseData* StringScalar::create(TAVI::IData* remote, Session* session, const char* name)
{
    return new StringScalar(remote, session, name);
}

kelvo::ValueType StringScalar::getValueType() const
{
    KELVO_TRACE(logger, getName() << ": getValueType()");
    return ValueScalar::getValueType();
}

void StringScalar::empty()
{
    KELVO_TRACE(logger, getName() << ": empty()");
    const std::string text = defaultOf();
    setValue(text.c_str());
}

void StringScalar::setValue(const char* v)
{
    KELVO_TRACE(logger, getName() << ": setValue( " << (v ? v : "") << ")");
    if (!v) {
        errorHandler->directError(kelvo::MessageInvalidUse, "The value argument cannot be null.");
        return;
    }
    store(v);
}

void StringScalar::getValue(std::string& v)
{
    KELVO_TRACE(logger, getName() << ": getValue()");
    load(v);
}

const std::string& StringScalar::asString()
{
    KELVO_TRACE(logger, getName() << ": asString()");
    return loadRef(emptyString);
}

} // namespace tavi4cxx
