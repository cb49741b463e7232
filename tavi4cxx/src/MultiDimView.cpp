/*
 * Implements what the views with at least one free index share: their domain tables, tuple checks,
 * iteration, closing and the refusals of typed accesses. The tables come from setDomain, directly
 * or by way of initDomainFromFilter, and the tuple code relies on them. Writes collect in a buffer
 * that leaves through sendBuffer, and findValue and getCardinality have the owner finish its
 * flushes before they ask the host. The cardinality is cached: -1 stands for unknown, onChanged
 * goes back to it, and onEmptied sets 0. Closing takes the view off its owner, which deletes it,
 * so that step comes after all work on members.
 */
#include "MultiDimView.h"

#include <algorithm>
#include <sstream>
#include <typeinfo>

#include "BaseSet.h"
#include "DataCallBack.h"
#include "Element.h"
#include "ElementSpace.h"
#include "Filter.h"
#include "Logging.h"
#include "MultiDimIterator.h"
#include "MultiDimIteratorCallBack.h"
#include "Session.h"
#include "Tuple.h"
#include "Wire/Codes.h"

KELVO_DEFINE_LOGGER("tavi4cxx.MultiDimView")

namespace tavi4cxx {

namespace {

using CastError = void (ErrorHandler::*)(const char*) const;

// Wraps the raw set pointers, in index order, for the tuple and filter code that takes smart
// pointers; the view's own list is left as it is.
std::vector<Common::SmartPtr<BaseSet>> held(const std::vector<BaseSet*>& sets)
{
    return std::vector<Common::SmartPtr<BaseSet>>(sets.begin(), sets.end());
}

} // namespace

// A new view has dimension 0 and no tables. setDomain or initDomainFromFilter has to run before
// tuples are made or checked; the buffer and the scratch tuple stay null until first needed.
MultiDimView::MultiDimView(TAVI::IData* remoteIn, MultiDimAdmin* ownerIn, Filter* filter,
                           const Common::SmartPtr<DataCallBack>& callback)
    : BaseView(remoteIn, ownerIn, filter),
      dataCallBack(callback),
      dimension(0),
      scratch(nullptr),
      buffer(nullptr)
{}

MultiDimView::~MultiDimView()
{
    KELVO_TRACE(logger, viewName << ": dtor()");
    if (dataCallBack)
        dataCallBack->releaseWhenIdle();
    // Deleting a null pointer does nothing, so a view that never buffered a write needs no test
    // here.
    delete buffer;
    buffer = nullptr;
    releaseDomain();
    dataCallBack.reset();
}

// Gives back the view's reference on each domain set. A second call finds an empty list and does
// nothing, which lets internalClose and the destructor both call it.
void MultiDimView::releaseDomain()
{
    std::vector<BaseSet*> sets;
    // The member is emptied before the first release, so code reached from releaseRef cannot see a
    // set that was already given back.
    sets.swap(domainSets);
    for (BaseSet* set : sets)
        set->releaseRef();
}

// Both lists are in the order of the view's free indexes and must have the same length: the
// dimension is taken from the sets, and tupleCompatible uses it to index the spaces.
void MultiDimView::setDomain(const std::vector<ElementSpace*>& indexSpaces, const std::vector<BaseSet*>& sets)
{
    // New references are taken before the old ones go. When the domain changes from {A, B} to {A,
    // C} and this view holds the last reference on A, its count goes 1, 2, 1 and not through 0.
    for (BaseSet* set : sets)
        set->addRef();
    releaseDomain();
    domainSets = sets;
    spaces = indexSpaces;
    dimension = static_cast<int32_t>(sets.size());
    // Sized once here so that findValue can store by index without growing the vector.
    elementNumbers.assign(sets.size(), 0);
}

// Keeps the main view's indexes that the filter leaves free, in their order. With three main
// indexes and the middle one fixed to an element, main indexes 0 and 2 become indexes 0 and 1 of
// this view. The filter copy must exist and the main view must already have its domain.
void MultiDimView::initDomainFromFilter()
{
    const MultiDimView* main = owner->getMainView();
    std::vector<BaseSet*> sets;
    std::vector<ElementSpace*> indexSpaces;
    for (int i = 0; i < main->getDimensionValue(); ++i) {
        if (filterCopy->isElementRestricted(i))
            continue;
        // The filter is asked with the main view's index i, not with the position in the new
        // lists. A set restriction narrows the index; without one the main view's own set is
        // shared.
        BaseSet* set = filterCopy->getSetRestriction(i);
        if (!set)
            set = main->getDomainSets()[static_cast<size_t>(i)];
        sets.push_back(set);
        indexSpaces.push_back(set->getElementSpace());
    }
    setDomain(indexSpaces, sets);
}

bool MultiDimView::hasPendingSetChanges(bool withDeletes) const
{
    // A missing space counts as nothing pending. Deletes count only when the caller asks for them,
    // so a space with deletes alone gives false for withDeletes false.
    auto pending = [&](const ElementSpace* space) {
        return space && (space->hasInserts() || (withDeletes && space->hasDeletes()));
    };
    for (const ElementSpace* space : spaces)
        if (pending(space))
            return true;
    // The element values have a space of their own, which may be none of the index spaces, so it
    // is tested separately.
    const BaseSet* range = getRangeSet();
    return range && pending(range->getElementSpace());
}

// ------------------------------------------------------------ public basics

void MultiDimView::close()
{
    KELVO_TRACE(logger, viewName << ": closed");
    // Every step runs, so that neither the identifier nor the session keeps
    // a pointer to this view; failures are reported at the end.
    std::vector<kelvo::Message> failures;
    // The error handler is a member of the view that is deleted below; this local reference keeps
    // it usable for the final report.
    Common::SmartPtr<ErrorHandler> handler(errorHandler);
    if (buffer) {
        // A failed flush is collected, not raised, so the buffer is still taken off the owner in
        // the next step.
        if (owner->isCurrentFlusher(this))
            ErrorHandler::collect(failures, [&] { owner->flushCurrentFlusher(); });
        owner->removeBuffer(buffer);
    }
    ErrorHandler::collect(failures, [&] { internalClose(false); });
    // Moving the remote object into a local empties the member and keeps the object alive beyond
    // the deletion of the view. The host is not called when the session's remote side is already
    // dropped.
    Common::SmartPtr<TAVI::IData> closing(std::move(remote));
    if (closing && !getSession()->isRemoteDropped())
        ErrorHandler::collect(failures, [&] { owner->getShared()->closeRemoteWhenFlushed(closing.get()); });
    owner->removeView(this); // deletes this view
    // The view is gone by now: from here on only locals may be used, no member and no owner.
    if (!failures.empty())
        handler->reportToCallback(InternalException(std::move(failures)));
}

kelvo::DataType MultiDimView::getType() const
{
    KELVO_TRACE(logger, viewName << ": getType()");
    return kelvo::DataType::MultiDim;
}

int MultiDimView::getDimension() const
{
    KELVO_TRACE(logger, viewName << ": getDimension()");
    return dimension;
}

// Answers from the cache when it can and asks the host otherwise; the cache is written even though
// the method is const. -1 is also what the caller gets after an error.
int MultiDimView::getCardinality() const
{
    KELVO_TRACE(logger, viewName << ": getCardinality()");
    return errorHandler->guard(
        [&]() -> int {
            // The flushes come before the look at the cache, because writes still buffered may
            // change the number of tuples.
            owner->finishFlushes();
            if (cardinality != -1)
                return cardinality;
            TAVI::Status status;
            const int32_t answer = errorHandler->convertFailures(
                "getCardinality", [&] { return remote->getCardinality(status); });
            // An answer that comes with messages is kept before they are raised.
            cardinality = answer;
            errorHandler->handleStatus(status, "getCardinality");
            if (answer < 0) {
                cardinality = -1;
                errorHandler->localError(kelvo::MessageGeneral,
                                         "getCardinality: The host answered a negative cardinality.");
            }
            return answer;
        },
        -1);
}

void MultiDimView::empty()
{
    errorHandler->guard([&] {
        // The read-only check comes first, so a refused call leaves the buffered writes alone.
        owner->checkWritable();
        if (buffer) {
            BufferBase* dropped = buffer;
            dropped->clear();
            owner->removeBuffer(dropped);
            delete dropped;
        }
        // Writes buffered in another view may fill this view's domain: they
        // reach the host before the cache may say the view is empty.
        owner->finishFlushesAndReset();
        // A view known to be empty needs no call to the host. -1, the unknown state, does not pass
        // this test, so the host is then asked to empty it.
        if (cardinality == 0)
            return;
        KELVO_TRACE(logger, viewName << ": wrapped.empty()");
        errorHandler->callHost("empty", [&](TAVI::Status& status) { remote->empty(status); });
        getSession()->getChangedData();
    });
}

// The index counts the view's free indexes, 0 to dimension - 1, not those of the main view. The
// set is returned without an additional reference, so the pointer rests on the one the view holds.
const kelvo::ISetData* MultiDimView::getIndexDomain(int index)
{
    KELVO_TRACE(logger, viewName << ": getIndexDomain(" << index << ")");
    return errorHandler->guard([&]() -> const kelvo::ISetData* {
        if (index < 0 || index >= dimension)
            errorHandler->localError(kelvo::MessageInvalidUse, "Not a correct dimension.");
        return domainSets[static_cast<size_t>(index)];
    });
}

// Checks the argument on behalf of createIter, which divides it into blocks and needs at least 1.
// The error is reported directly and not raised, hence the explicit return.
kelvo::IIterator* MultiDimView::createIterator(int tuplesAhead)
{
    KELVO_TRACE(logger, viewName << ": createIterator( " << tuplesAhead << ")");
    if (tuplesAhead <= 0) {
        errorHandler->directError(kelvo::MessageInvalidUse, "TuplesAhead must be a positive number.");
        return nullptr;
    }
    return createIter(tuplesAhead, nullptr);
}

// Works in two stages. The first sends the writes and translates the filter, and has nothing to
// undo when it fails; the second creates the iterator, its callback and the host's object, and its
// handler takes down whatever exists by then.
kelvo::IIterator* MultiDimView::createIter(int tuplesAhead, Filter* filter)
{
    KELVO_TRACE(logger, viewName << ": createIterator( " << tuplesAhead << ")");
    Session* session = getSession();
    // Without a filter the iterator runs over all indexes of the view; with one, toTaviFilter
    // returns how many stay free.
    int free = dimension;
    TAVI::Filter wire;
    try {
        // The iterator sees every earlier write of the session.
        session->flushAll(true, -1);
        if (filter) {
            free = filter->toTaviFilter(held(domainSets), wire);
            // With no free index left there is at most one value to visit, so a scalar view takes
            // the place of a block iterator. It may come back null, and then nothing is listed.
            if (free == 0) {
                BaseViewIterator* single = owner->openScalarViewForIterator(filter, wire);
                if (single)
                    addIterator(single);
                return single;
            }
        }
    } catch (const InternalException& e) {
        errorHandler->reportToCallback(e);
        return nullptr;
    }
    MultiDimIterator* iterator = nullptr;
    Common::SmartPtr<MultiDimIteratorCallBack> callback;
    Common::SmartPtr<TAVI::IIterator> remoteIterator;
    try {
        // The order is fixed: the callback needs the iterator's receiver, and the host needs the
        // callback when it opens its own iterator.
        iterator = newIterator(filter, free);
        callback = new MultiDimIteratorCallBack(iterator->getReceiver());
        if (VORI::ICore* core = session->getCore())
            core->exportObject(callback.get(), nullptr, nullptr);
        // Goes in as the size wished for and comes back as the size the host chose, which is why
        // it is checked after the call.
        int32_t blockSize = tuplesAhead;
        int32_t version = -1;
        const char* operation = filter ? "openFilteredIterator" : "openIterator";
        remoteIterator = errorHandler->callHost(operation, [&](TAVI::Status& status) {
            return filter ? remote->openFilteredIterator(callback.get(), wire, blockSize, version, status)
                          : remote->openIterator(callback.get(), blockSize, version, status);
        });
        if (!remoteIterator)
            session->throwNoObject(operation);
        // A block size outside 1 .. tuplesAhead cannot size the ring.
        if (blockSize > tuplesAhead || blockSize < 1) {
            std::ostringstream text;
            text << "Host returned an unexpected blocksize: " << blockSize << ". Expected something "
                 << (blockSize < 1 ? "between 1 and " : "smaller or equal ") << tuplesAhead << ".";
            errorHandler->localError(kelvo::MessageGeneral, text.str().c_str());
        }
        // ceil(tuplesAhead / blockSize) blocks ahead and one slot more, but
        // never more than Wire::MaxBlocksAhead: a tiny host block size must
        // not make a burst of requests or a huge ring.
        const int64_t ahead = (static_cast<int64_t>(tuplesAhead) + blockSize - 1) / blockSize;
        // For 1000 tuples ahead and blocks of 300, (1000 + 299) / 300 gives 4 blocks ahead and a
        // ring of 5, if the limit allows 4. The sum is made in 64 bits because two large int
        // values could overflow.
        const int blocksAhead = static_cast<int>(std::min<int64_t>(ahead, Wire::MaxBlocksAhead));
        iterator->setRemote(remoteIterator.get(), callback.get(), blocksAhead + 1, blocksAhead, version);
        // Listed last: an iterator that failed earlier is deleted below and must not stay in the
        // view's list.
        addIterator(iterator);
        return iterator;
    } catch (const InternalException& e) {
        // The callback was built on the iterator's receiver, so it is unregistered before the
        // iterator is deleted.
        if (callback)
            callback->unregister();
        // A failure of this close is captured and dropped, so the application hears of the error
        // that stopped the creation.
        if (remoteIterator)
            ErrorHandler::capture(
                [&] { errorHandler->convertFailures("close", [&] { remoteIterator->close(); }); });
        if (iterator) {
            iterator->parentClosed(false);
            delete iterator;
        }
        errorHandler->reportToCallback(e);
        return nullptr;
    }
}

// One tuple serves all conversions of kelvo::Tuple records. It is made on first use, when the
// domain tables must already be filled, because it takes its dimension and sets from them.
Tuple* MultiDimView::scratchTuple()
{
    if (!scratch)
        scratch = new Tuple(dimension, held(domainSets));
    return scratch;
}

// Makes a new tuple for the application each time, never the scratch tuple, so later record
// accesses do not change its contents.
kelvo::ITuple* MultiDimView::createTuple()
{
    KELVO_TRACE(logger, viewName << ": createTuple()");
    return errorHandler->guard([&]() -> kelvo::ITuple* { return new Tuple(dimension, held(domainSets)); });
}

// True means that a flush was carried out. A missing or empty buffer gives false without a call to
// the owner.
bool MultiDimView::flush()
{
    KELVO_DEBUG(logger, viewName << ": flush");
    return errorHandler->guard([&]() -> bool {
        if (!buffer || buffer->getCount() == 0) {
            KELVO_TRACE(logger, viewName << ": Nothing to flush.");
            return false;
        }
        owner->flushCurrentFlusher();
        return true;
    });
}

// ------------------------------------------------------------ tuples

const Tuple* MultiDimView::checkedTuple(const kelvo::ITuple* tuple) const
{
    // Must come before the typeid below, which throws std::bad_typeid for a dereferenced null
    // pointer.
    if (!tuple)
        errorHandler->localError(kelvo::MessageInvalidUse, "The tuple argument cannot be null.");
    // Every write passes here: the exact class is tested first, the cheap way.
    const auto* own = typeid(*tuple) == typeid(Tuple) ? static_cast<const Tuple*>(tuple)
                                                      : dynamic_cast<const Tuple*>(tuple);
    // The cast gives null for another implementation of the interface. Such a tuple is refused
    // because the write and read code works on Tuple's own methods.
    if (!own)
        errorHandler->localError(kelvo::MessageInvalidUse, "The tuple is not a tuple of this library.");
    if (own->getDimension() != dimension) {
        std::ostringstream text;
        text << "The dimension of the tuple (" << own->getDimension()
             << ") does not match the dimension of the data (" << dimension << ").\n";
        errorHandler->localError(kelvo::MessageInvalidUse, text.str().c_str());
    }
    return own;
}

// Runs before the scratch tuple reads the record, so a negative or oversized count is never used
// to walk its labels. In a view of dimension 3 a record of dimension 2 passes here and is left to
// the tuple's check.
void MultiDimView::checkRecordDimension(const kelvo::Tuple& tuple) const
{
    // A record holds at most MaxEntries labels; the tuple's own check
    // compares the rest.
    if (tuple.dimension >= 0 && tuple.dimension <= kelvo::Tuple::MaxEntries)
        return;
    std::ostringstream text;
    text << "The dimension of the tuple (" << tuple.dimension
         << ") does not match the dimension of the data (" << dimension << ").\n";
    errorHandler->localError(kelvo::MessageInvalidUse, text.str().c_str());
}

// The result is the scratch tuple itself: the next conversion overwrites it, and the caller
// neither owns nor keeps it.
const Tuple* MultiDimView::convertTuple(const kelvo::Tuple& tuple)
{
    checkRecordDimension(tuple);
    Tuple* target = scratchTuple();
    target->internalSetTuple(tuple);
    return target;
}

// Differs from convertTuple in that labels may be added to the domain sets, so it can change sets
// even if the write that follows fails.
const Tuple* MultiDimView::convertInsertTuple(const kelvo::Tuple& tuple)
{
    checkRecordDimension(tuple);
    Tuple* target = scratchTuple();
    target->internalAddTuple(tuple);
    return target;
}

// Copes with arguments not yet checked, since the trace lines run before the checks: a null tuple
// gives "{}", and an element that cannot be converted prints as 0, as in "{5,0}".
std::string MultiDimView::tupleText(const kelvo::ITuple* tuple)
{
    std::ostringstream out;
    out << "{";
    const int n = tuple ? tuple->getDimension() : 0;
    for (int i = 0; i < n; ++i) {
        const Element* element = Element::fromInterface(tuple->getElement(i));
        out << (i > 0 ? "," : "") << (element ? element->getElementNumber() : 0);
    }
    out << "}";
    return out.str();
}

// Compares element spaces only, not membership. If an index is restricted to a set of elements 1
// and 2, a tuple with element 3 of the same space is compatible, while tupleValid says false.
bool MultiDimView::tupleCompatible(const kelvo::ITuple* tuple)
{
    KELVO_TRACE(logger, viewName << ": tupleCompatible( " << tupleText(tuple) << ")");
    if (!tuple) {
        errorHandler->directError(kelvo::MessageInvalidUse, "The tuple argument cannot be null.");
        return false;
    }
    // A different dimension is an ordinary answer of false here, not an error as in checkedTuple.
    if (tuple->getDimension() != dimension)
        return false;
    for (int i = 0; i < dimension; ++i) {
        const Element* element = Element::fromInterface(tuple->getElement(i));
        const BaseSet* set = element ? element->getSet() : nullptr;
        if (!set || set->getElementSpace() != spaces[static_cast<size_t>(i)])
            return false;
    }
    return true;
}

// Looks each element up in the domain set of its index, so restrictions of a filtered view count.
// A null tuple is an error; a wrong dimension or an element that cannot be converted gives false.
bool MultiDimView::tupleValid(const kelvo::ITuple* tuple)
{
    KELVO_TRACE(logger, viewName << ": tupleValid( " << tupleText(tuple) << ")");
    return errorHandler->guard([&]() -> bool {
        if (!tuple)
            errorHandler->localError(kelvo::MessageInvalidUse, "The tuple argument cannot be null.");
        if (tuple->getDimension() != dimension)
            return false;
        for (int i = 0; i < dimension; ++i) {
            const Element* element = Element::fromInterface(tuple->getElement(i));
            if (!element || !domainSets[static_cast<size_t>(i)]->inSet(element->getElementNumber()))
                return false;
        }
        return true;
    });
}

// ------------------------------------------------------------ the write path

void MultiDimView::sendBuffer(int reqNr, const Common::Time& deadline)
{
    // Marked before the flush, so the mark stands even when sending raises an error part of the
    // way.
    getSession()->setDataChanged();
    buffer->flush(reqNr, deadline);
}

// Expects a tuple that has passed the checks: its dimension equals the view's and each index has
// an element.
void MultiDimView::findValue(const Tuple* tuple, TAVI::Value& record)
{
    owner->finishFlushes();
    // The member vector is reused to spare an allocation per read. Each call overwrites it, which
    // is sound because views are used on the application thread only.
    for (int i = 0; i < dimension; ++i)
        elementNumbers[static_cast<size_t>(i)] = tuple->elementAt(i)->getElementNumber();
    errorHandler->callHost(
        "find", [&](TAVI::Status& status) { return remote->find(elementNumbers, record, status); });
}

// ------------------------------------------------------------ view hooks

void MultiDimView::onChanged(int dataVersion)
{
    KELVO_DEBUG(logger, viewName << ": onChanged()");
    BaseView::onChanged(dataVersion);
    // Makes the next getCardinality ask the host again, and lifts the shortcut in empty() that a
    // cached 0 gives.
    cardinality = -1;
}

void MultiDimView::internalClose(bool sessionClosing)
{
    BaseView::internalClose(sessionClosing);
    // The references are not given back here. Clearing the list keeps the destructor's
    // releaseDomain from touching sets that the session has already ended.
    if (sessionClosing) {
        // The session ends sets and tuples itself.
        domainSets.clear();
        scratch = nullptr;
        return;
    }
    if (scratch) {
        // The member is cleared before the tuple is closed, so nothing reached from that call
        // finds the closing tuple through this view.
        Tuple* closing = scratch;
        scratch = nullptr;
        closing->internalClose(false);
    }
    releaseDomain();
}

// The cached 0 serves getCardinality without a call to the host and lets a repeated empty() stop
// early, until onChanged discards it.
void MultiDimView::onEmptied()
{
    cardinality = 0;
}

// ------------------------------------------------------------ cast errors

namespace {

// The one body of all refusals below. The member pointer selects the error for the type the caller
// used, and the view adds the name of its own value type.
void refuse(const MultiDimView& view, const char* trace, CastError cast)
{
    KELVO_TRACE(logger, view.getViewName() << trace);
    (view.getErrorHandler()->*cast)(view.getValueTypeName());
}

} // namespace

// This and the methods below are the answers for value types a typed view does not override. Their
// arguments are unnamed because none is read: a null array or a negative count gives the same cast
// error.
void MultiDimView::setValues(const double*, int)
{
    refuse(*this, ": setValues()", &ErrorHandler::castErrorFromDouble);
}
void MultiDimView::setValues(const int*, int)
{
    refuse(*this, ": setValues()", &ErrorHandler::castErrorFromInt);
}
void MultiDimView::setValues(const char* const*, int)
{
    refuse(*this, ": setValues()", &ErrorHandler::castErrorFromCString);
}
void MultiDimView::setValues(const std::string*, int)
{
    refuse(*this, ": setValues()", &ErrorHandler::castErrorFromString);
}
// The CMO variants write the same trace text as setValues, so a trace does not tell which of the
// two was called.
void MultiDimView::setValuesCMO(const double*, int)
{
    refuse(*this, ": setValues()", &ErrorHandler::castErrorFromDouble);
}
void MultiDimView::setValuesCMO(const int*, int)
{
    refuse(*this, ": setValues()", &ErrorHandler::castErrorFromInt);
}
void MultiDimView::setValuesCMO(const char* const*, int)
{
    refuse(*this, ": setValues()", &ErrorHandler::castErrorFromCString);
}
void MultiDimView::setValuesCMO(const std::string*, int)
{
    refuse(*this, ": setValues()", &ErrorHandler::castErrorFromString);
}
// The 0.0 is filler after the reported error. It equals a valid stored value, so only the error
// tells the two apart.
double MultiDimView::getDouble(const kelvo::ITuple*)
{
    refuse(*this, ": getDouble()", &ErrorHandler::castErrorToDouble);
    return 0.0;
}
// The "(conv)" in the trace marks the overload that takes a kelvo::Tuple record; the record is not
// converted, so the scratch tuple stays untouched.
double MultiDimView::getDouble(const kelvo::Tuple&)
{
    refuse(*this, ": getDouble(conv)", &ErrorHandler::castErrorToDouble);
    return 0.0;
}
int MultiDimView::getInt(const kelvo::ITuple*)
{
    refuse(*this, ": getInt()", &ErrorHandler::castErrorToInt);
    return 0;
}
int MultiDimView::getInt(const kelvo::Tuple&)
{
    refuse(*this, ": getInt(conv)", &ErrorHandler::castErrorToInt);
    return 0;
}
// Null is returned along with the cast error.
const kelvo::IElement* MultiDimView::getElement(const kelvo::ITuple*)
{
    refuse(*this, ": getElement", &ErrorHandler::castErrorToElement);
    return nullptr;
}
const kelvo::IElement* MultiDimView::getElement(const kelvo::Tuple&)
{
    refuse(*this, ": getElement(conv)", &ErrorHandler::castErrorToElement);
    return nullptr;
}
const char* MultiDimView::getString(const kelvo::ITuple*)
{
    refuse(*this, ": getString()", &ErrorHandler::castErrorToCString);
    return nullptr;
}
const char* MultiDimView::getString(const kelvo::Tuple&)
{
    refuse(*this, ": getString(conv)", &ErrorHandler::castErrorToCString);
    return nullptr;
}
// A refused write stops before any buffer is made or tuple checked, so it leaves the pending
// writes as they were.
void MultiDimView::setValue(const kelvo::ITuple*, double)
{
    refuse(*this, ": setvalue-double", &ErrorHandler::castErrorFromDouble);
}
void MultiDimView::setValue(const kelvo::Tuple&, double)
{
    refuse(*this, ": conv setvalue-double(conv)", &ErrorHandler::castErrorFromDouble);
}
void MultiDimView::setValue(const kelvo::ITuple*, int)
{
    refuse(*this, ": setvalue-int()", &ErrorHandler::castErrorFromInt);
}
void MultiDimView::setValue(const kelvo::Tuple&, int)
{
    refuse(*this, ": setvalue-int(conv)", &ErrorHandler::castErrorFromInt);
}
void MultiDimView::setValue(const kelvo::ITuple*, const kelvo::IElement*)
{
    refuse(*this, ": setvalue-element()", &ErrorHandler::castErrorFromElement);
}
void MultiDimView::setValue(const kelvo::Tuple&, const kelvo::IElement*)
{
    refuse(*this, ": setvalue-element(conv)", &ErrorHandler::castErrorFromElement);
}
void MultiDimView::setValue(const kelvo::ITuple*, const char*)
{
    refuse(*this, ": setvalue-string()", &ErrorHandler::castErrorFromCString);
}
void MultiDimView::setValue(const kelvo::Tuple&, const char*)
{
    refuse(*this, ": setvalue-string(conv)", &ErrorHandler::castErrorFromCString);
}
// A refused insert adds no labels to the domain sets, because the record is not looked at.
void MultiDimView::insert(const kelvo::Tuple&, double)
{
    refuse(*this, ": insert(double)", &ErrorHandler::castErrorFromDouble);
}
// The create flag has no effect on a refusal.
void MultiDimView::insert(const kelvo::Tuple&, int, bool)
{
    refuse(*this, ": insert(int)", &ErrorHandler::castErrorFromInt);
}
void MultiDimView::insert(const kelvo::Tuple&, const kelvo::IElement*)
{
    refuse(*this, ": insert(element)", &ErrorHandler::castErrorFromElement);
}
void MultiDimView::insert(const kelvo::Tuple&, const char*, bool)
{
    refuse(*this, ": insert char", &ErrorHandler::castErrorFromCString);
}

} // namespace tavi4cxx
