/*
 * Writes and reads cells that hold text. The value calls run inside errorHandler->guard, where the
 * tuple is checked or converted and the text handed to the templates and lookups of MultiDimView.
 * Whole-domain writes differ only in the writer chosen for the source type and in a flag; single
 * values and inserts go through a string Buffer after a null check.
 */
#include "StringDataView.h"

#include "Buffer.h"
#include "Logging.h"
#include "StringIterator.h"

KELVO_DEFINE_LOGGER("tavi4cxx.StringDataView")

namespace tavi4cxx {

StringDataView::StringDataView(TAVI::IData* remoteIn, MultiDimAdmin* ownerIn, Filter* filter,
                               const Common::SmartPtr<DataCallBack>& callback)
    : MultiDimView(remoteIn, ownerIn, filter, callback)
{}

StringDataView::~StringDataView()
{
    KELVO_TRACE(logger, viewName << ": dtor");
}

kelvo::ValueType StringDataView::getValueType() const
{
    KELVO_TRACE(logger, viewName << ": getValueType()");
    return kelvo::ValueType::String;
}

void StringDataView::setValues(const char* const* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setValues(const char*, " << count << ")");
    // The false here is the one difference from setValuesCMO, which passes true to the same
    // writer.
    errorHandler->guard([&] { writeDomain<FullDomainWriterCharToString>(values, count, false); });
}

void StringDataView::setValues(const std::string* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setValues(std::string, " << count << ")");
    errorHandler->guard([&] { writeDomain<FullDomainWriterStringToString>(values, count, false); });
}

void StringDataView::setValuesCMO(const char* const* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setValuesCMO(const char*, " << count << ")");
    errorHandler->guard([&] { writeDomain<FullDomainWriterCharToString>(values, count, true); });
}

void StringDataView::setValuesCMO(const std::string* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setValuesCMO(std::string, " << count << ")");
    errorHandler->guard([&] { writeDomain<FullDomainWriterStringToString>(values, count, true); });
}

const char* StringDataView::read(const Tuple* tuple)
{
    // A reply that carries no text must not show the previous read's.
    readValue = TAVI::Value();
    findValue(tuple, readValue);
    // The pointer leads into the member record, so it outlives this call but not the next read,
    // whichever getString overload makes it.
    return readValue.sval.c_str();
}

const char* StringDataView::getString(const kelvo::ITuple* tuple)
{
    KELVO_TRACE(logger, viewName << ": getString(" << tupleText(tuple) << ")");
    // The tuple is checked inside the guarded call, so a bad tuple is reported the same way as a
    // failed read.
    return errorHandler->guard([&]() -> const char* { return read(checkedTuple(tuple)); });
}

const char* StringDataView::getString(const kelvo::Tuple& tuple)
{
    KELVO_TRACE(logger, viewName << ": getString(conv)");
    return errorHandler->guard([&]() -> const char* { return read(convertTuple(tuple)); });
}

void StringDataView::requireText(const char* value) const
{
    // Callers run this before building a std::string from the pointer, which is undefined for
    // null.
    if (!value)
        errorHandler->localError(kelvo::MessageInvalidUse, "The value argument cannot be null.");
}

void StringDataView::setValue(const kelvo::ITuple* tuple, const char* value)
{
    // The trace comes before the null check, so it has to print null as an empty text itself.
    KELVO_TRACE(logger, viewName << ": setValue(" << tupleText(tuple) << ", " << (value ? value : "") << ")");
    errorHandler->guard([&] {
        requireText(value);
        bufferValue<Buffer<std::string>>(tuple, std::string(value));
    });
}

void StringDataView::setValue(const kelvo::Tuple& tuple, const char* value)
{
    KELVO_TRACE(logger, viewName << ": setValue(conv, " << (value ? value : "") << ")");
    errorHandler->guard([&] {
        requireText(value);
        bufferValue<Buffer<std::string>>(tuple, std::string(value));
    });
}

// The unnamed flag is create in the header; it has no effect here, so true and false insert alike.
void StringDataView::insert(const kelvo::Tuple& tuple, const char* value, bool)
{
    KELVO_TRACE(logger, viewName << ": insert(conv, " << (value ? value : "") << ")");
    errorHandler->guard([&] {
        requireText(value);
        insertValue<Buffer<std::string>>(tuple, std::string(value));
    });
}

MultiDimIterator* StringDataView::newIterator(Filter* filter, int freeLevels)
{
    // The iterator works on this view and gets the callback field of the view's error handler.
    return new StringIterator(freeLevels, this, errorHandler->getCallbackField(), filter);
}

} // namespace tavi4cxx
