#include "StringScalarDataView.h"

#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.StringScalarDataView")

namespace tavi4cxx {

StringScalarDataView::StringScalarDataView(TAVI::IData* remoteIn, MultiDimAdmin* ownerIn, Filter* filter)
    : BaseView(remoteIn, ownerIn, filter)
{}

StringScalarDataView::~StringScalarDataView()
{
    KELVO_TRACE(logger, getName() << ": dtor");
}

kelvo::ValueType StringScalarDataView::getValueType() const
{
    KELVO_TRACE(logger, getName() << ": getValueType");
    return kelvo::ValueType::String;
}

void StringScalarDataView::onEmptied()
{
    value.sval = defaultValue.sval;
    cardinality = 0;
}

void StringScalarDataView::internalSetStringValue(const char* v, bool)
{
    if (!v)
        errorHandler->localError(kelvo::MessageInvalidUse, "The value argument cannot be null.");
    // Byte by byte: a text differing only in case is another value.
    writeValue([&] { return value.sval == v; },
               [&] {
                   cardinality = defaultValue.sval == v ? 0 : 1;
                   value.sval = v;
               });
}

const std::string& StringScalarDataView::internalGetStringValue()
{
    return value.sval;
}

const char* StringScalarDataView::internalGetCharValue()
{
    return value.sval.c_str();
}

} // namespace tavi4cxx
