#pragma once

// Template members of MultiDimView, the cores of the typed views.

#include <algorithm>
#include <sstream>

#include "DomainWriter.h"
#include "Session.h"
#include "Tuple.h"
#include "Wire/Codes.h"

namespace tavi4cxx {

template <class BufferType>
BufferType* MultiDimView::ensureBuffer()
{
    if (!buffer)
        buffer = new BufferType(this);
    return static_cast<BufferType*>(buffer);
}

template <class BufferType, class Value>
void MultiDimView::append(const Tuple* tuple, const Value& value, bool checkTuple)
{
    if (checkTuple)
        for (int i = 0; i < dimension; ++i)
            if (!tuple->elementAt(i)->isValidElement())
                errorHandler->localError(kelvo::MessageInvalidUse, "Invalid tuple.");
    BufferType* target = ensureBuffer<BufferType>();
    owner->makeCurrentFlusher(this);
    target->add(tuple, value);
}

template <class BufferType, class Value>
void MultiDimView::bufferValue(const kelvo::ITuple* tuple, const Value& value)
{
    owner->checkWritable();
    append<BufferType>(checkedTuple(tuple), value, true);
}

template <class BufferType, class Value>
void MultiDimView::bufferValue(const kelvo::Tuple& tuple, const Value& value)
{
    owner->checkWritable();
    append<BufferType>(convertTuple(tuple), value, true);
}

template <class BufferType, class Value>
void MultiDimView::insertValue(const kelvo::Tuple& tuple, const Value& value)
{
    owner->checkWritable();
    append<BufferType>(convertInsertTuple(tuple), value, false);
}

template <class Writer, class Source>
void MultiDimView::writeDomain(const Source* values, int count, bool columnMajor, BaseSet* range)
{
    owner->checkWritable();
    if (!values && count != 0)
        errorHandler->localError(kelvo::MessageInvalidUse, "The values argument cannot be null.");
    const int maximum = getSession()->getSessionConfig().getMaxTransmitSize();
    const int64_t entry = static_cast<int64_t>(valueSize()) + int64_t{Wire::ElementNumberBytes} * dimension;
    if (entry > maximum) {
        std::ostringstream text;
        text << "One value with its tuple takes " << entry << " bytes, more than the maximum transmit size ("
             << maximum << ").";
        errorHandler->localError(kelvo::MessageInvalidUse, text.str().c_str());
    }
    // New labels and set changes of the indices reach the host first, so the
    // domain is what the host holds.
    if (hasPendingSetChanges(true))
        getSession()->flibAll();
    // Everything that can refuse the array runs before anything is sent or
    // dropped.
    Writer writer(values, range);
    writer.init(viewName, domainSets, count, remote.get(), errorHandler.get(), owner);
    writer.prepareRange();
    writer.validate();
    // At most one transmission's worth of the budget, however large the array.
    Session* session = getSession();
    const int bytes = static_cast<int>(std::min<int64_t>(entry * count, maximum));
    if (!session->reserveBuffer(bytes))
        session->reserveBuffer(bytes);
    struct Returned {
        Session* session;
        int bytes;
        ~Returned() { session->returnBufferSize(bytes); }
    } returned{session, bytes};
    // Buffered writes of this view are replaced, another view's sent first.
    owner->prepareFlusher(this);
    writer.start(static_cast<int>(maximum / entry), session->getEpoch());
    // Once a chunk is out, every cache of the identifier is stale and the
    // next update asks the host what changed.
    struct Announce {
        MultiDimView* view;
        FullDomainWriter& writer;
        ~Announce()
        {
            if (writer.hasSent()) {
                view->getOwner()->onChanged(-1);
                view->getSession()->setDataChanged();
            }
        }
    } announce{this, writer};
    if (columnMajor)
        writer.writeCMO();
    else
        writer.write();
}

} // namespace tavi4cxx
