/*
 * Runs one multi-dimensional identifier on the client side of a host connection. init() builds a
 * typed main view and sets its index domain from the host's answer, and ordinary reads and writes
 * are then passed to that view. Views opened through filters are owned here as well. Single-value
 * writes wait in the buffer of the current flusher. Before another view takes over, or a read or
 * sync goes on, that buffer is sent and the acknowledgements counted in the shared object are
 * awaited. The session takes part through the list of flush admins, where this object stands while
 * it has buffers.
 */
#include "MultiDimAdmin.h"

#include <algorithm>

#include "BaseScalarDataView.h"
#include "BaseSet.h"
#include "BaseView.h"
#include "BufferBase.h"
#include "DataCallBack.h"
#include "DoubleDataView.h"
#include "DoubleScalarDataView.h"
#include "ElementSpace.h"
#include "Filter.h"
#include "FullDomainWriter.h"
#include "IntDataView.h"
#include "IntElementDataView.h"
#include "IntElementScalarDataView.h"
#include "IntScalarDataView.h"
#include "Logging.h"
#include "MultiDimView.h"
#include "ScalarViewIterator.h"
#include "Session.h"
#include "StringDataView.h"
#include "StringElementDataView.h"
#include "StringElementScalarDataView.h"
#include "StringScalarDataView.h"

KELVO_DEFINE_LOGGER("tavi4cxx.MultiDimAdmin")

namespace kelvo {

IMultiDimData::~IMultiDimData() = default;

} // namespace kelvo

namespace tavi4cxx {

// Construction contacts no host method: mainView stays null and dimension 0 until init() succeeds.
MultiDimAdmin::MultiDimAdmin(TAVI::IData* remoteIn, Session* session, const char* nameIn,
                             kelvo::ValueType valueTypeIn)
    : InternalObject(DataKind, session, nameIn),
      BaseData(remoteIn),
      mainView(nullptr),
      currentFlusher(nullptr),
      dimension(0),
      valueType(valueTypeIn),
      name(nameIn)
{
    KELVO_TRACE(logger, name << ": ctor");
    shared = new SharedMultiDim(this, session, nameIn);
    // The error handler is the shared object itself, so it is usable only as long as shared is
    // held.
    errorHandler = shared.get();
}

MultiDimAdmin::~MultiDimAdmin()
{
    KELVO_TRACE(logger, name << ": dtor");
    flushInFlight.reset();
    for (BufferBase* buffer : buffers)
        delete buffer;
    buffers.clear();
    for (BaseView* view : openedViews)
        delete view;
    openedViews.clear();
    delete mainView;
    mainView = nullptr;
    // The shared object was given a pointer to this one and is reference counted, so callbacks may
    // keep it longer. It is detached before our reference goes, or it would keep pointing at a
    // destroyed identifier.
    if (shared)
        shared->detachIdentifier();
    shared.reset();
}

// The four factories differ only in the value type they pass on. The object they return still
// needs init() before any data call.
BaseData* MultiDimAdmin::createInt(TAVI::IData* remote, Session* session, const char* name)
{
    return new MultiDimAdmin(remote, session, name, kelvo::ValueType::Int);
}

BaseData* MultiDimAdmin::createDouble(TAVI::IData* remote, Session* session, const char* name)
{
    return new MultiDimAdmin(remote, session, name, kelvo::ValueType::Double);
}

BaseData* MultiDimAdmin::createElement(TAVI::IData* remote, Session* session, const char* name)
{
    return new MultiDimAdmin(remote, session, name, kelvo::ValueType::Element);
}

BaseData* MultiDimAdmin::createString(TAVI::IData* remote, Session* session, const char* name)
{
    return new MultiDimAdmin(remote, session, name, kelvo::ValueType::String);
}

// ------------------------------------------------------------------ init

Common::SmartPtr<DataCallBack> MultiDimAdmin::exportCallBack()
{
    // The callback is built on the shared object, not on this one. Without a core it is returned
    // unexported.
    Common::SmartPtr<DataCallBack> callback(new DataCallBack(shared.get()));
    if (VORI::ICore* core = getSession()->getCore())
        core->exportObject(callback.get(), nullptr, nullptr);
    return callback;
}

// Only element values use range; for the other types it may be null. For elements it must be set,
// since it is dereferenced unchecked. An integer element space selects the integer view, while any
// other space, or none, selects the string view. An unknown value type gives null.
MultiDimView* MultiDimAdmin::makeView(TAVI::IData* viewRemote, Filter* filter,
                                      const Common::SmartPtr<DataCallBack>& callback, BaseSet* range)
{
    switch (valueType) {
    case kelvo::ValueType::Double: return new DoubleDataView(viewRemote, this, filter, callback);
    case kelvo::ValueType::Int: return new IntDataView(viewRemote, this, filter, callback);
    case kelvo::ValueType::String: return new StringDataView(viewRemote, this, filter, callback);
    case kelvo::ValueType::Element:
        if (range->getElementSpace() && range->getElementSpace()->isIntegerSpace())
            return new IntElementDataView(viewRemote, this, filter, callback, range);
        return new StringElementDataView(viewRemote, this, filter, callback, range);
    default: return nullptr;
    }
}

// Works in two stages, each with its own clean-up: first the main view is made around a new
// callback, then the host describes the indices and the view gets its domain. A failure in either
// stage ends in discardAfterFailedInit().
void MultiDimAdmin::init()
{
    KELVO_TRACE(logger, name << ": init");
    Session* session = getSession();
    Common::SmartPtr<DataCallBack> callback;
    try {
        callback = exportCallBack();
        BaseSet* range = nullptr;
        if (valueType == kelvo::ValueType::Element) {
            const std::string rangeName = errorHandler->callHost(
                "initiating the data", [&](TAVI::Status& status) { return remote->getRange(status); });
            range = session->internalGetSet(rangeName.c_str());
        }
        // Held while the view is made; the element view takes its own reference.
        Common::SmartPtr<BaseSet> heldRange(range);
        mainView = makeView(remote.get(), nullptr, callback, range);
    } catch (const InternalException&) {
        // No main view exists at this point to take care of the callback, so it has to be disposed
        // of here.
        if (callback)
            callback->dispose();
        discardAfterFailedInit();
    }
    // Reached with null when the first stage failed or makeView did not know the value type; the
    // second stage would dereference it.
    if (!mainView)
        return;
    try {
        KELVO_TRACE(logger, name << ": wrapped_init");
        const TAVI::DataInfo info = errorHandler->callHost("initiating the data", [&](TAVI::Status& status) {
            return remote->initData(callback.get(), status);
        });
        // The clamp keeps a negative dimension from turning into a huge size_t: -1 gives n = 0,
        // and the test of Dimension < 1 then rejects it. A dimension of 2 passes only with exactly
        // two root sets and two domain sets, so the loop below can index both lists up to n.
        const size_t n = static_cast<size_t>(std::max(0, info.Dimension));
        if (info.Dimension < 1 || info.RootSets.size() != n || info.DomainSets.size() != n)
            errorHandler->localError(kelvo::MessageGeneral,
                                     "initiating the data: The host described the indices inconsistently.");
        dimension = info.Dimension;
        readOnly = info.ReadOnly;
        std::vector<ElementSpace*> spaces;
        std::vector<BaseSet*> sets;
        for (size_t i = 0; i < n; ++i) {
            spaces.push_back(session->getCreateElementSpace(info.RootSets[i].c_str()));
            sets.push_back(session->internalGetSet(info.DomainSets[i].c_str()));
        }
        mainView->setDomain(spaces, sets);
    } catch (const InternalException&) {
        // The member is cleared before the view is deleted, so that the destructor cannot delete
        // it a second time.
        MultiDimView* view = mainView;
        mainView = nullptr;
        if (view) {
            view->internalClose(false);
            delete view;
        }
        discardAfterFailedInit();
    }
}

// ------------------------------------------------------------ IData

kelvo::DataType MultiDimAdmin::getType() const
{
    KELVO_TRACE(logger, name << ": getType()");
    return kelvo::DataType::MultiDim;
}

kelvo::ValueType MultiDimAdmin::getValueType() const
{
    return valueType;
}

int MultiDimAdmin::getDimension() const
{
    KELVO_TRACE(logger, name << ": getDimension()");
    return dimension;
}

// Unsent writes are dropped instead of sent, since the host is about to erase all values anyway.
// The steps are ordered so that no earlier write can reach the host after the empty call.
void MultiDimAdmin::empty()
{
    KELVO_TRACE(logger, name << ": empty()");
    errorHandler->guard([&] {
        checkWritable();
        currentFlusher = nullptr;
        for (BufferBase* buffer : buffers)
            buffer->clear();
        // After this no buffer is listed, so the session has nothing to flush here and the
        // identifier can be taken off its list.
        clearBuffers();
        getSession()->removeFlushAdmin(this);
        // Writes already sent must be acknowledged first; one applied after the empty call would
        // bring a value back.
        awaitFlushInFlight();
        errorHandler->callHost("empty", [&](TAVI::Status& status) { remote->empty(status); });
        getSession()->getChangedData();
        // The views are told only after the host call succeeded. If it throws, they are not marked
        // as emptied and the cardinality keeps its value.
        for (BaseView* view : openedViews)
            view->onEmptied();
        mainView->onEmptied();
        cardinality = 0;
    });
}

// The views of the whole domain are the main view's.
int MultiDimAdmin::getCardinality() const
{
    // This and the following forwards use mainView without a check, so they require a completed
    // init().
    return mainView->getCardinality();
}
void MultiDimAdmin::setValues(const double* values, int count)
{
    mainView->setValues(values, count);
}
void MultiDimAdmin::setValues(const int* values, int count)
{
    mainView->setValues(values, count);
}
void MultiDimAdmin::setValues(const char* const* values, int count)
{
    mainView->setValues(values, count);
}
void MultiDimAdmin::setValues(const std::string* values, int count)
{
    mainView->setValues(values, count);
}
void MultiDimAdmin::setValuesCMO(const double* values, int count)
{
    mainView->setValuesCMO(values, count);
}
void MultiDimAdmin::setValuesCMO(const int* values, int count)
{
    mainView->setValuesCMO(values, count);
}
void MultiDimAdmin::setValuesCMO(const char* const* values, int count)
{
    mainView->setValuesCMO(values, count);
}
void MultiDimAdmin::setValuesCMO(const std::string* values, int count)
{
    mainView->setValuesCMO(values, count);
}
double MultiDimAdmin::getDouble(const kelvo::ITuple* tuple)
{
    return mainView->getDouble(tuple);
}
double MultiDimAdmin::getDouble(const kelvo::Tuple& tuple)
{
    return mainView->getDouble(tuple);
}
int MultiDimAdmin::getInt(const kelvo::ITuple* tuple)
{
    return mainView->getInt(tuple);
}
int MultiDimAdmin::getInt(const kelvo::Tuple& tuple)
{
    return mainView->getInt(tuple);
}
const kelvo::IElement* MultiDimAdmin::getElement(const kelvo::ITuple* tuple)
{
    return mainView->getElement(tuple);
}
const kelvo::IElement* MultiDimAdmin::getElement(const kelvo::Tuple& tuple)
{
    return mainView->getElement(tuple);
}
const char* MultiDimAdmin::getString(const kelvo::ITuple* tuple)
{
    return mainView->getString(tuple);
}
const char* MultiDimAdmin::getString(const kelvo::Tuple& tuple)
{
    return mainView->getString(tuple);
}
const kelvo::ISetData* MultiDimAdmin::getIndexDomain(int index)
{
    return mainView->getIndexDomain(index);
}
kelvo::IIterator* MultiDimAdmin::createIterator(int tuplesAhead)
{
    return mainView->createIterator(tuplesAhead);
}
kelvo::ITuple* MultiDimAdmin::createTuple()
{
    return mainView->createTuple();
}
kelvo::IElement* MultiDimAdmin::createElementValue()
{
    return mainView->createElementValue();
}
void MultiDimAdmin::setValue(const kelvo::ITuple* tuple, double value)
{
    mainView->setValue(tuple, value);
}
void MultiDimAdmin::setValue(const kelvo::Tuple& tuple, double value)
{
    mainView->setValue(tuple, value);
}
void MultiDimAdmin::setValue(const kelvo::ITuple* tuple, int value)
{
    mainView->setValue(tuple, value);
}
void MultiDimAdmin::setValue(const kelvo::Tuple& tuple, int value)
{
    mainView->setValue(tuple, value);
}
void MultiDimAdmin::setValue(const kelvo::ITuple* tuple, const kelvo::IElement* value)
{
    mainView->setValue(tuple, value);
}
void MultiDimAdmin::setValue(const kelvo::Tuple& tuple, const kelvo::IElement* value)
{
    mainView->setValue(tuple, value);
}
void MultiDimAdmin::setValue(const kelvo::ITuple* tuple, const char* value)
{
    mainView->setValue(tuple, value);
}
void MultiDimAdmin::setValue(const kelvo::Tuple& tuple, const char* value)
{
    mainView->setValue(tuple, value);
}
bool MultiDimAdmin::tupleCompatible(const kelvo::ITuple* tuple)
{
    return mainView->tupleCompatible(tuple);
}
bool MultiDimAdmin::tupleValid(const kelvo::ITuple* tuple)
{
    return mainView->tupleValid(tuple);
}
void MultiDimAdmin::insert(const kelvo::Tuple& tuple, double value)
{
    mainView->insert(tuple, value);
}
void MultiDimAdmin::insert(const kelvo::Tuple& tuple, int value, bool create)
{
    mainView->insert(tuple, value, create);
}
void MultiDimAdmin::insert(const kelvo::Tuple& tuple, const kelvo::IElement* value)
{
    mainView->insert(tuple, value);
}
void MultiDimAdmin::insert(const kelvo::Tuple& tuple, const char* value, bool create)
{
    mainView->insert(tuple, value, create);
}
bool MultiDimAdmin::flush()
{
    return mainView->flush();
}

// ------------------------------------------------------------ IMultiDimData

kelvo::IIterator* MultiDimAdmin::createIterator(kelvo::IFilter* filter, int tuplesAhead)
{
    KELVO_TRACE(logger, name << ": createIterator(filter, " << tuplesAhead << ")");
    // Zero and negative counts are reported and give null; 1 is the smallest count accepted.
    if (tuplesAhead <= 0) {
        errorHandler->directError(kelvo::MessageInvalidUse, "TuplesAhead must be a positive number.");
        return nullptr;
    }
    // A filter of another class counts as none.
    return mainView->createIter(tuplesAhead, dynamic_cast<Filter*>(filter));
}

// Makes the same choice as makeView, with the same need for a range when the values are elements,
// but a scalar view gets no callback. An unknown value type gives null, which both callers turn
// into an error.
BaseScalarDataView* MultiDimAdmin::makeScalarView(TAVI::IData* viewRemote, Filter* filter, BaseSet* range)
{
    switch (valueType) {
    case kelvo::ValueType::Double: return new DoubleScalarDataView(viewRemote, this, filter);
    case kelvo::ValueType::Int: return new IntScalarDataView(viewRemote, this, filter);
    case kelvo::ValueType::String: return new StringScalarDataView(viewRemote, this, filter);
    case kelvo::ValueType::Element:
        if (range->getElementSpace() && range->getElementSpace()->isIntegerSpace())
            return new IntElementScalarDataView(viewRemote, this, filter, range);
        return new StringElementScalarDataView(viewRemote, this, filter, range);
    default: return nullptr;
    }
}

BaseViewIterator* MultiDimAdmin::openScalarViewForIterator(Filter* filter, const TAVI::Filter& wire)
{
    // The host gets a null callback, as the single value needs no data pushed to it.
    Common::SmartPtr<TAVI::IData> viewRemote =
        errorHandler->callHost("openScalarViewForIterator", [&](TAVI::Status& status) {
            return remote->openDataView(wire, nullptr, status);
        });
    if (!viewRemote)
        getSession()->throwNoObject("openScalarViewForIterator");
    BaseScalarDataView* view = nullptr;
    try {
        view = makeScalarView(viewRemote.get(), filter, mainView->getRangeSet());
        if (!view)
            errorHandler->localError(kelvo::MessageGeneral, "openScalarViewForIterator: Unknown value type.");
        // The iterator owns the view, which is not one of the opened views.
        return new ScalarViewIterator(mainView, view);
    } catch (const InternalException&) {
        // view is null if makeScalarView failed; then only the host object has to be closed. The
        // failure that led here is rethrown in both cases, so the caller never gets a half-built
        // iterator.
        if (view)
            view->dispose(1);
        ErrorHandler::capture([&] { errorHandler->convertFailures("close", [&] { viewRemote->close(); }); });
        throw;
    }
}

// Failures are not thrown to the caller: they go to the error callback and the result is null. The
// view returned is listed in openedViews and is deleted by removeView() or with this object.
kelvo::IDataView* MultiDimAdmin::openView(kelvo::IFilter* filterIn)
{
    KELVO_TRACE(logger, name << ": openView, filter: " << static_cast<const void*>(filterIn));
    Common::SmartPtr<DataCallBack> callback;
    MultiDimView* view = nullptr;
    BaseScalarDataView* scalarView = nullptr;
    Common::SmartPtr<TAVI::IData> viewRemote;
    try {
        if (!filterIn)
            errorHandler->localError(kelvo::MessageInvalidUse, "The filter argument cannot be null.");
        auto* filter = dynamic_cast<Filter*>(filterIn);
        if (!filter)
            errorHandler->localError(kelvo::MessageInvalidUse, "The filter is not a filter of this library.");
        TAVI::Filter wire;
        // The number of indices the filter leaves open. On a two-dimensional identifier, fixing
        // one index gives 1 and leads to a typed view with a callback; fixing both gives 0 and
        // leads to a scalar view, for which callback stays null.
        const int free =
            filter->toTaviFilter(std::vector<Common::SmartPtr<BaseSet>>(mainView->getDomainSets().begin(),
                                                                        mainView->getDomainSets().end()),
                                 wire);
        if (free >= 1)
            callback = exportCallBack();
        KELVO_TRACE(logger, name << ": openView");
        viewRemote = errorHandler->callHost("openView", [&](TAVI::Status& status) {
            return remote->openDataView(wire, callback.get(), status);
        });
        if (!viewRemote)
            errorHandler->localError(kelvo::MessageGeneral, "openView: The host returned no object.");
        if (free == 0) {
            // Every index fixed: one value, read and written like a scalar.
            scalarView = makeScalarView(viewRemote.get(), filter, mainView->getRangeSet());
            if (!scalarView)
                errorHandler->localError(kelvo::MessageGeneral, "openView: Unknown value type.");
            scalarView->initValueAndDefault();
            // Listing comes last here and for the typed view below, so the handler can delete a
            // view that failed to initialise without having to unlist it.
            addView(scalarView);
            return scalarView;
        }
        view = makeView(viewRemote.get(), filter, callback, mainView->getRangeSet());
        view->initDomainFromFilter();
        addView(view);
        return view;
    } catch (const InternalException& e) {
        // At most one of the three branches applies. Once a typed view exists the callback was
        // handed to it, so the callback is disposed of directly only if no view was made.
        if (scalarView) {
            scalarView->internalClose(false);
            delete scalarView;
        } else if (view) {
            view->internalClose(false);
            delete view;
        } else if (callback) {
            callback->dispose();
        }
        // The host may have opened its object before a later step failed, so it is closed
        // whichever branch ran above.
        if (viewRemote)
            ErrorHandler::capture(
                [&] { errorHandler->convertFailures("close", [&] { viewRemote->close(); }); });
        errorHandler->reportToCallback(e);
        return nullptr;
    }
}

kelvo::IFilter* MultiDimAdmin::createFilter()
{
    KELVO_TRACE(logger, name << ": createFilter()");
    return errorHandler->guard([&]() -> kelvo::IFilter* {
        // The new filter is built on the main view's domain sets, the same list openView() passes
        // when it translates a filter for the host.
        return new Filter(std::vector<Common::SmartPtr<BaseSet>>(mainView->getDomainSets().begin(),
                                                                 mainView->getDomainSets().end()));
    });
}

void MultiDimAdmin::sync()
{
    KELVO_TRACE(logger, name << ":  sync()");
    errorHandler->guard([&] {
        // Sending comes before waiting; the other way round, the entries just sent would still be
        // unacknowledged on return.
        flushCurrentFlusher();
        awaitFlushInFlight();
    });
}

// ------------------------------------------------------------ life cycle

void MultiDimAdmin::onChanged(int dataVersion)
{
    KELVO_TRACE(logger, name << ": onChanged(" << dataVersion << ")");
    // Opened views and main view are all told, as their domains can overlap. The main view is
    // tested because it is null before init() has made it.
    for (BaseView* view : openedViews)
        view->onChanged(dataVersion);
    if (mainView)
        mainView->onChanged(dataVersion);
}

// Sends no buffered writes and waits for no flush: the views are closed with true, unlike in
// onSingleClose(), and the flush in flight is simply let go.
void MultiDimAdmin::onSessionClose()
{
    for (BaseView* view : openedViews)
        view->internalClose(true);
    if (mainView)
        mainView->internalClose(true);
    flushInFlight.reset();
    shared->onSessionClose();
    BaseData::onSessionClose();
}

// Each step that may fail runs inside collect, so one failure does not stop the rest. The failures
// are gathered and thrown together at the end, when the identifier is already unlisted and its
// host object released.
void MultiDimAdmin::onSingleClose()
{
    KELVO_TRACE(logger, name << ": onSingleClose()");
    Session* session = getSession();
    // Whatever fails, nothing of the session may point here afterwards.
    std::vector<kelvo::Message> failures;
    // The writes go first, while the views, their buffers and the host object can still be used.
    ErrorHandler::collect(failures, [&] { flushCurrentFlusher(); });
    session->removeFlushAdmin(this);
    // With the remote side already dropped there is nobody to tell, so the closing is local only.
    const bool tell = !session->isRemoteDropped();
    for (BaseView* view : openedViews) {
        ErrorHandler::collect(failures, [&] { view->internalClose(false); });
        // The host objects of the views go with the identifier's.
        if (tell)
            ErrorHandler::collect(failures, [&] { shared->closeRemoteWhenFlushed(view->getDataStub()); });
    }
    if (mainView)
        ErrorHandler::collect(failures, [&] { mainView->internalClose(false); });
    // The entries sent above may still be unacknowledged, so the close is left to the shared
    // object, which counts the flushes.
    if (remote && tell)
        ErrorHandler::collect(failures, [&] { shared->closeRemoteWhenFlushed(remote.get()); });
    remote.reset();
    if (!failures.empty())
        throw InternalException(std::move(failures));
}

void MultiDimAdmin::clearFlushes()
{
    shared->clearFlushes();
}

// ------------------------------------------------------------ FlushAdmin

void MultiDimAdmin::clearBuffers()
{
    // The list is swapped out first, so a call back into this object while a buffer is deleted
    // meets an empty list, not one being walked. The session's list of flush admins is not
    // touched; that is up to the caller.
    std::vector<BufferBase*> dropped;
    dropped.swap(buffers);
    for (BufferBase* buffer : dropped)
        delete buffer;
    currentFlusher = nullptr;
}

// Returns true while buffers with entries remain. With counts of 3, 0 and 2 the middle buffer is
// deleted, two stay and the result is true.
bool MultiDimAdmin::releaseEmptyBuffers()
{
    auto emptied = [](BufferBase* b) { return b->getCount() == 0; };
    // The pointers are saved before remove_if runs, because it leaves unspecified values in the
    // tail that erase cuts off, and the buffers could not be deleted from there.
    std::vector<BufferBase*> dropped;
    for (BufferBase* buffer : buffers)
        if (emptied(buffer))
            dropped.push_back(buffer);
    buffers.erase(std::remove_if(buffers.begin(), buffers.end(), emptied), buffers.end());
    for (BufferBase* buffer : dropped)
        delete buffer;
    return !buffers.empty();
}

void MultiDimAdmin::renumberBuffers(const RenumberTable& table)
{
    for (BufferBase* buffer : buffers)
        buffer->renumber(table);
}

// Used by a flush the session runs, hence the given request number and deadline. Unlike
// flushCurrentFlusher() it neither looks for pending labels nor waits for an earlier flush, and
// exceptions from the send reach the caller.
void MultiDimAdmin::storeCurrentFlusher(int requestNumber, const Common::Time& deadline)
{
    if (!currentFlusher || !currentFlusher->getBuffer() || currentFlusher->getBuffer()->getCount() == 0)
        return;
    onChanged(-1);
    currentFlusher->sendBuffer(requestNumber, deadline);
}

// Drops both the count of flushes and the callback held; dropFlushInFlight() releases only the
// callback.
void MultiDimAdmin::cancelFlushes()
{
    shared->clearFlushes();
    flushInFlight.reset();
}

void MultiDimAdmin::dropFlushInFlight()
{
    flushInFlight.reset();
}

// ------------------------------------------------------------ flushing

void MultiDimAdmin::awaitFlushInFlight()
{
    if (!flushInFlight)
        return;
    // The wait covers all flushes counted in the shared object, not just the last. The callback is
    // released only afterwards, so it stays alive while answers can still arrive.
    shared->waitForFlushes();
    flushInFlight.reset();
}

void MultiDimAdmin::makeCurrentFlusher(MultiDimView* view)
{
    if (view == currentFlusher)
        return;
    // The old flusher's entries must leave before the switch, since flushCurrentFlusher() works on
    // the member. If view A holds three writes and B now writes, A's three are sent first, which
    // keeps the order of writes. If sending throws, A stays current.
    flushCurrentFlusher();
    currentFlusher = view;
}

// Does nothing without a current flusher, without a buffer or with an empty one. Otherwise it
// sends the entries but does not wait for their acknowledgement; callers that need it call
// awaitFlushInFlight() next.
void MultiDimAdmin::flushCurrentFlusher()
{
    if (!currentFlusher || !currentFlusher->getBuffer() || currentFlusher->getBuffer()->getCount() == 0)
        return;
    Session* session = getSession();
    // New labels of the indices or of the values must be numbered by the
    // host first: the full flush sends them, then this buffer.
    if (mainView->hasPendingSetChanges(false)) {
        session->flibAll();
        return;
    }
    // The previous flush is acknowledged before the next goes out, so this path never has two
    // buffer flushes under way.
    awaitFlushInFlight();
    onChanged(-1);
    try {
        currentFlusher->sendBuffer(session->getEpoch(), Common::Time());
    } catch (const Session::FlushException&) {
        // The session's internal flush exception is turned into the failure the application sees.
        session->raiseFlushFailure();
    }
}

void MultiDimAdmin::finishFlushes()
{
    flushCurrentFlusher();
    awaitFlushInFlight();
}

void MultiDimAdmin::finishFlushesAndReset()
{
    flushCurrentFlusher();
    // Cleared after the send, which needs it, but before the wait, so there is no current flusher
    // even if the wait fails.
    currentFlusher = nullptr;
    awaitFlushInFlight();
}

// Afterwards no buffered entry can overtake or undo the dense write: the view's own are discarded,
// another view's are sent. A current flusher without entries stays as it is.
void MultiDimAdmin::prepareFlusher(MultiDimView* view)
{
    if (currentFlusher && currentFlusher->getBuffer() && currentFlusher->getBuffer()->getCount() > 0) {
        if (currentFlusher == view) {
            // The dense write replaces every value of the view's domain.
            view->getBuffer()->clear();
            currentFlusher = nullptr;
        } else {
            flushCurrentFlusher();
        }
    }
    awaitFlushInFlight();
    // Only the callback is noted here. The flushes themselves are counted chunk by chunk in
    // flushWriter().
    flushInFlight = view->getDataCallBack();
}

// Does not change currentFlusher, which makeCurrentFlusher() sets. It records the callback of the
// flush about to be sent and raises the count by one; withdrawFlush() undoes only the count.
void MultiDimAdmin::setCurrentFlusher(MultiDimView* view)
{
    flushInFlight = view->getDataCallBack();
    shared->addFlush();
    KELVO_TRACE(logger, name << "Changed Currentflusher");
}

void MultiDimAdmin::flushWriter(FullDomainWriter* writer)
{
    Session* session = getSession();
    // After a failed flush no further chunk may go out. If handling the stored error does not
    // throw by itself, the local error below stops the write.
    if (shared->hasError()) {
        shared->handleFlushError();
        errorHandler->localError(kelvo::MessageGeneral, "A flush was interrupted.");
    }
    try {
        session->sendFlush(Common::Time(), [&] {
            // Counted before sending, so that no acknowledgement can arrive for an uncounted
            // flush. If the send throws, the count is taken back: from 2 it goes to 3 and returns
            // to 2. Otherwise a later wait would expect an answer that never comes.
            shared->addFlush();
            try {
                writer->flush();
            } catch (...) {
                shared->withdrawFlush();
                throw;
            }
        });
    } catch (const Session::FlushException&) {
        session->raiseFlushFailure();
    }
}

void MultiDimAdmin::withdrawFlush()
{
    shared->withdrawFlush();
}

void MultiDimAdmin::addBuffer(BufferBase* buffer)
{
    // Only the first buffer registers this object with the session, so a second one does not list
    // it twice. Listed buffers are owned here, and a buffer must not be added twice or it would be
    // deleted twice.
    if (buffers.empty())
        getSession()->addFlushAdmin(this);
    buffers.push_back(buffer);
}

// Takes the buffer off the list without deleting it, so ownership goes back to the caller. When
// the last one leaves, the session no longer needs to flush this identifier.
void MultiDimAdmin::removeBuffer(BufferBase* buffer)
{
    auto it = std::find(buffers.begin(), buffers.end(), buffer);
    if (it != buffers.end())
        buffers.erase(it);
    if (buffers.empty())
        getSession()->removeFlushAdmin(this);
}

void MultiDimAdmin::addView(BaseView* view)
{
    KELVO_TRACE(logger, name << ":  addView");
    openedViews.push_back(view);
}

// Entries the view has not sent are not flushed here; a caller that wants to keep them must send
// them first. The view is deleted even if it was not listed, so the main view must not be passed,
// as mainView would keep pointing at it.
void MultiDimAdmin::removeView(BaseView* view)
{
    auto it = std::find(openedViews.begin(), openedViews.end(), view);
    if (it != openedViews.end()) {
        openedViews.erase(it);
        // A deleted view must not stay the current flusher, because the next flush would read its
        // buffer.
        if (static_cast<BaseView*>(currentFlusher) == view)
            currentFlusher = nullptr;
    }
    delete view;
}

} // namespace tavi4cxx
