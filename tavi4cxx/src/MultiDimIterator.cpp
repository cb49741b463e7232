/*
 * Walks a view's multidimensional data through one borrowed block at a time, taken from the
 * receiver's ring, and asks the host's iterator for more as blocks run out. setRemote must come
 * before the first move, since it supplies the host's iterator and sizes the ring. At a block's
 * end next() falls through to advance(), while lowerBound() goes through seek(), which tries the
 * blocks held before search() asks the host. A failed request or wait in advance() or search()
 * leaves the state OutOfDate, and reset() or another lowerBound() then starts a new generation.
 */
#include "MultiDimIterator.h"

#include <sstream>
#include <typeinfo>

#include "BaseSet.h"
#include "Element.h"
#include "EmptyString.h"
#include "Filter.h"
#include "InternTuple.h"
#include "Logging.h"
#include "MultiDimAdmin.h"
#include "MultiDimIteratorCallBack.h"
#include "MultiDimView.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.MultiDimIterator")

namespace kelvo {

IIterator::~IIterator() = default;

} // namespace kelvo

namespace tavi4cxx {

namespace {

const int zeroInt = 0;
const double zeroDouble = 0.0;

std::vector<Common::SmartPtr<BaseSet>> held(const std::vector<BaseSet*>& sets)
{
    return std::vector<Common::SmartPtr<BaseSet>>(sets.begin(), sets.end());
}

// Settles which kind of answer the receiver admits for this iterator; a block of another kind is
// refused there. Bool is never chosen here, so a bool answer is never stored.
MultiDimIteratorData::BlockKind blockKindOf(kelvo::ValueType type)
{
    switch (type) {
    case kelvo::ValueType::Double: return MultiDimIteratorData::BlockKind::Double;
    case kelvo::ValueType::String: return MultiDimIteratorData::BlockKind::String;
    default: return MultiDimIteratorData::BlockKind::Int; // integers and element numbers
    }
}

} // namespace

MultiDimIterator::MultiDimIterator(int dimensionIn, MultiDimView* viewIn, kelvo::ICallBack** callbackField,
                                   Filter* filter)
    : view(viewIn),
      receiver(
          new MultiDimIteratorData(callbackField, viewIn->getName(), blockKindOf(viewIn->getValueType()))),
      state(Running),
      dimension(dimensionIn),
      dataVersion(-1),
      filterCopy(nullptr),
      key(static_cast<size_t>(dimensionIn), 0),
      position(-1),
      current(nullptr),
      currentCount(0),
      traceOn(false),
      intern(nullptr)
{
    // With a filter, the levels pinned to one element drop out, and each remaining level takes the
    // filter's set or else the view's own for that level. With three levels and level 1 pinned,
    // domains holds the sets of levels 0 and 2, so dimensionIn has to be 2: later loops index
    // domains up to dimension.
    if (filter) {
        filterCopy = new Filter(*filter);
        for (int level = 0; level < filter->getDimension(); ++level) {
            if (filter->isElementRestricted(level))
                continue;
            BaseSet* set = filter->getSetRestriction(level);
            domains.push_back(set ? set : view->getDomainSets()[static_cast<size_t>(level)]);
        }
    } else {
        if (Filter* own = view->getFilter())
            filterCopy = new Filter(*own);
        domains.assign(view->getDomainSets().begin(), view->getDomainSets().begin() + dimension);
    }
    // One reference for each entry, so a set that serves two levels is counted twice here and
    // released twice at the end.
    for (BaseSet* set : domains)
        set->addRef();
    refreshTrace();
}

MultiDimIterator::~MultiDimIterator()
{
    KELVO_TRACE(logger, viewName() << ": dtor()");
    if (callback)
        callback->unregister();
    receiver->terminate();
    // Still held only when neither close nor parentClosed ran.
    for (BaseSet* set : domains)
        set->releaseRef();
    domains.clear();
}

const std::string& MultiDimIterator::viewName() const
{
    return view->getViewName();
}

void MultiDimIterator::refreshTrace()
{
    traceOn = logger->isTraceEnabled() || accessorsTraced();
}

void MultiDimIterator::setRemote(TAVI::IIterator* remoteIn, MultiDimIteratorCallBack* callbackIn,
                                 int ringSize, int blocksAhead, int dataVersionIn)
{
    remote = remoteIn;
    callback = callbackIn;
    receiver->init(ringSize, blocksAhead, dimension);
    dataVersion = dataVersionIn;
}

// ------------------------------------------------------------ closing

void MultiDimIterator::releaseSessionObjects(bool sessionClosing)
{
    // Everything moves into locals and the members are cleared before any release, so a repeated
    // call or the destructor finds nothing to end a second time, even after one of the releases
    // throws.
    InternTuple* tupleHeld = intern;
    Filter* filterHeld = filterCopy;
    intern = nullptr;
    filterCopy = nullptr;
    std::vector<BaseSet*> sets;
    sets.swap(domains);
    if (sessionClosing)
        return; // the session ends its sets, tuples and filters itself
    if (tupleHeld)
        tupleHeld->internalClose(false);
    if (filterHeld)
        filterHeld->close();
    for (BaseSet* set : sets)
        set->releaseRef();
}

void MultiDimIterator::close()
{
    KELVO_TRACE(logger, viewName() << ": close()");
    std::vector<kelvo::Message> failures;
    // Keeps the receiver alive past removeIterator: the collected failures are reported through it
    // when this object no longer exists. After that call only locals may be used.
    Common::SmartPtr<ErrorHandler> handler(receiver.get());
    Common::SmartPtr<TAVI::IIterator> closing(std::move(remote));
    if (closing && !view->getSession()->isRemoteDropped())
        ErrorHandler::collect(failures,
                              [&] { receiver->convertFailures("close", [&] { closing->close(); }); });
    ErrorHandler::collect(failures, [&] { releaseSessionObjects(false); });
    view->removeIterator(this); // deletes this iterator
    if (!failures.empty())
        handler->reportToCallback(InternalException(std::move(failures)));
}

void MultiDimIterator::parentClosed(bool sessionClosing)
{
    KELVO_TRACE(logger, viewName() << ": parentClosed()");
    Common::SmartPtr<TAVI::IIterator> closing(std::move(remote));
    // The view deletes the iterator next: the host's iterator goes now too
    // (with the session, the host ends it itself). The view's close goes on
    // whatever fails here.
    if (closing && !sessionClosing && !view->getSession()->isRemoteDropped()) {
        if (std::optional<InternalException> failure =
                ErrorHandler::capture([&] { receiver->convertFailures("close", [&] { closing->close(); }); }))
            KELVO_WARN(logger, viewName() << ": the host's iterator was not closed: "
                                          << failure->getMessages().front().text);
    }
    // Captured apart from the host's close, so a failure there does not keep the sets, tuple and
    // filter held. Either way domains ends up empty, and the destructor has no set left to
    // release.
    if (std::optional<InternalException> failure =
            ErrorHandler::capture([&] { releaseSessionObjects(sessionClosing); }))
        KELVO_WARN(logger, viewName() << ": parentClosed: " << failure->getMessages().front().text);
}

void MultiDimIterator::onChanged(int changedVersion)
{
    // A negative version counts as a change whatever is held; otherwise only a newer one does. At
    // dataVersion 7, a change to 7 is ignored, while 8 and -1 make the iterator out of date. The
    // current block stays set, so the read paths must test the state as well.
    if (changedVersion < 0 || changedVersion > dataVersion)
        state = OutOfDate;
}

// ------------------------------------------------------------ tuples

const Tuple* MultiDimIterator::checkedTuple(const kelvo::ITuple* t) const
{
    // localError has to leave by an exception: the code after each of these checks relies on the
    // check having passed.
    if (!t)
        receiver->localError(kelvo::MessageInvalidUse, "The tuple argument cannot be null.");
    // An exact Tuple is recognised by its type without the dearer dynamic_cast, which then admits
    // derived classes such as InternTuple and gives null for a foreign ITuple.
    const auto* own =
        typeid(*t) == typeid(Tuple) ? static_cast<const Tuple*>(t) : dynamic_cast<const Tuple*>(t);
    if (!own)
        receiver->localError(kelvo::MessageInvalidUse, "The tuple is not a tuple of this library.");
    if (own->getDimension() != dimension) {
        std::ostringstream text;
        text << "The dimension of the tuple (" << own->getDimension()
             << ") does not match the dimension of the data (" << dimension << ").\n";
        receiver->localError(kelvo::MessageInvalidUse, text.str().c_str());
    }
    return own;
}

InternTuple* MultiDimIterator::internTuple() const
{
    // Made once and overwritten by each use: what tuple() returned changes with the next tuple()
    // and also with lowerBound(const kelvo::Tuple&), which loads its argument into the same
    // object.
    if (!intern)
        intern = new InternTuple(dimension, held(domains));
    return intern;
}

bool MultiDimIterator::tupleValid(const kelvo::ITuple* t)
{
    KELVO_TRACE(logger, viewName() << ": tupleValid()");
    bool valid = false;
    // The captured failure is dropped, so a null, foreign or wrongly sized tuple gives false
    // instead of an error. The return inside leaves only the lambda, with valid still false.
    ErrorHandler::capture([&] {
        const Tuple* own = checkedTuple(t);
        for (int i = 0; i < dimension; ++i)
            if (!domains[static_cast<size_t>(i)]->inSet(own->elementAt(i)->getElementNumber()))
                return;
        valid = true;
    });
    return valid;
}

int MultiDimIterator::getDimension()
{
    KELVO_TRACE(logger, viewName() << ": getDimension()");
    return dimension;
}

kelvo::ITuple* MultiDimIterator::createTuple()
{
    KELVO_TRACE(logger, viewName() << ": createTuple()");
    return receiver->guard([&]() -> kelvo::ITuple* { return new Tuple(dimension, held(domains)); });
}

void MultiDimIterator::checkPosition() const
{
    // The position is tested first, so the out-of-date message appears only while a block is still
    // current, as after onChanged(). After a failed advance() or search() no block is current, and
    // a missing position is reported instead.
    if (!current || position < 0 || position >= currentCount)
        receiver->localError(kelvo::MessageInvalidUse, "Not currently on a position.");
    if (state == OutOfDate)
        receiver->localError(kelvo::MessageRuntime, "Iterator out of date.");
}

void MultiDimIterator::getTuple(kelvo::ITuple* t)
{
    if (traceOn)
        KELVO_TRACE(logger, viewName() << ": getTuple()");
    receiver->guard([&] {
        checkPosition();
        const Tuple* target = checkedTuple(t);
        const int32_t* numbers = current->getTuple(static_cast<size_t>(position));
        for (int i = 0; i < dimension; ++i)
            target->elementAt(i)->setElementNumber(numbers[i]);
    });
}

const kelvo::ITuple* MultiDimIterator::tuple() const
{
    if (traceOn)
        KELVO_TRACE(logger, viewName() << ": tuple()");
    return receiver->guard([&]() -> const kelvo::ITuple* {
        checkPosition();
        InternTuple* target = internTuple();
        const int32_t* numbers = current->getTuple(static_cast<size_t>(position));
        for (int i = 0; i < dimension; ++i)
            target->elementAt(i)->setElementNumber(numbers[i]);
        return target;
    });
}

// ------------------------------------------------------------ moving

void MultiDimIterator::setCurrent(DataBlockBase* block)
{
    current = block;
    // Cached so that next() can compare two members without going to the block.
    currentCount = block ? static_cast<int32_t>(block->getCount()) : 0;
}

void MultiDimIterator::requestBlocks(bool all)
{
    int generation = 0;
    // The receiver has already marked these blocks as awaited, so exactly n requests must follow,
    // one block each. Zero or less means that the window already reaches far enough, as it can
    // after a step back.
    const int n = receiver->blocksToRequest(all, generation);
    if (n <= 0)
        return;
    if (traceOn)
        KELVO_TRACE(logger, viewName()
                                << ": wrapped.requestNextBlock (x " << n << " (reqNr :" << generation << ")");
    TAVI::IIterator* target = remote.get();
    if (!target)
        receiver->localError(kelvo::MessageCommunication, "The host's iterator is gone.");
    receiver->convertFailures("requestNextBlock", [&] {
        for (int i = 0; i < n; ++i)
            target->requestNextBlock(generation);
    });
}

bool MultiDimIterator::next()
{
    if (traceOn)
        KELVO_TRACE(logger, viewName() << ": next()");
    // Within a block: no lock, no host call.
    if (current && state == Running && ++position < currentCount)
        return true;
    // Reached at a block's end, for example with position 3 of 3, and also when there is no
    // current block, as before the first tuple. The states other than Running come here too and
    // are turned into errors.
    return receiver->guard([&] { return advance(); }, false);
}

bool MultiDimIterator::advance()
{
    if (state == OutOfDate)
        receiver->localError(kelvo::MessageRuntime, "Iterator out of date.");
    if (state == AtEnd)
        receiver->localError(kelvo::MessageInvalidUse, "Iterator already at end.");
    // The exhausted block's slot is asked for again: it is no longer ours.
    setCurrent(nullptr);
    try {
        // Must precede the wait, which moves the receiver's sequence on. With two blocks ahead,
        // the first call asks for blocks 0, 1 and 2, and in a plain forward walk each later call
        // asks for one more.
        requestBlocks(true);
        position = 0;
        Common::TimeDelta timeout(view->getSession()->getTimeoutMicros());
        DataBlockBase* block = receiver->waitForNextBlock(timeout, view->getSession()->getConnectionLoss());
        refreshTrace();
        // An empty block marks the end of the data. The receiver's sequence stays on it, so a
        // later lowerBound() can step back to the block before.
        if (!block || block->getCount() == 0) {
            state = AtEnd;
            position = -1;
            return false;
        }
        setCurrent(block);
        return true;
    } catch (const InternalException&) {
        // Later answers may still come for the window given up: nothing is
        // trusted until a restart.
        state = OutOfDate;
        position = -1;
        throw;
    }
}

void MultiDimIterator::restart()
{
    setCurrent(nullptr);
    position = -1;
    view->getOwner()->finishFlushes();
    // The receiver changes generation before the host hears of it, so late blocks of the old
    // stream are dropped and those of the new one recognised. Nothing is requested here; the
    // following advance() or search() does that.
    const int generation = receiver->reset();
    if (state != Running) {
        KELVO_TRACE(logger, viewName() << ": setRunning()");
        state = Running;
    }
    refreshTrace();
    try {
        TAVI::IIterator* target = remote.get();
        if (!target)
            receiver->localError(kelvo::MessageCommunication, "The host's iterator is gone.");
        receiver->callHost("reset",
                           [&](TAVI::Status& status) { target->reset(generation, dataVersion, status); });
    } catch (const InternalException&) {
        state = OutOfDate; // the host's stream is not known to start over
        throw;
    }
}

void MultiDimIterator::reset()
{
    KELVO_DEBUG(logger, viewName() << ": reset()");
    receiver->guard([&] { restart(); });
}

// ------------------------------------------------------------ lowerBound

bool MultiDimIterator::lowerBound(const kelvo::ITuple* t)
{
    KELVO_TRACE(logger, viewName() << ": lowerBound( " << MultiDimView::tupleText(t) << ")");
    return receiver->guard([&] { return seek(checkedTuple(t)); }, false);
}

bool MultiDimIterator::lowerBound(const kelvo::Tuple& t)
{
    KELVO_TRACE(logger, viewName() << ": lowerBound(conv)");
    return receiver->guard(
        [&] {
            if (t.dimension < 0 || t.dimension > kelvo::Tuple::MaxEntries) {
                std::ostringstream text;
                text << "The dimension of the tuple (" << t.dimension
                     << ") does not match the dimension of the data (" << dimension << ").\n";
                receiver->localError(kelvo::MessageInvalidUse, text.str().c_str());
            }
            InternTuple* target = internTuple();
            target->internalSetTuple(t);
            return seek(target);
        },
        false);
}

// Looks for the first tuple not before t, nearest place first: the current block, the held blocks
// on either side, then the host. A block's lowerBound gives an index, -2 for a key before its
// first tuple or -1 for one past its last, and this picks the direction. In a block of keys 20, 24
// and 28, key 22 gives 1, key 10 gives -2 and key 35 gives -1.
bool MultiDimIterator::seek(const Tuple* t)
{
    if (state == OutOfDate) {
        restart();
    } else if (state == AtEnd) {
        // A block the receiver still holds: one it has not asked for again.
        setCurrent(receiver->stepBack());
        state = Running;
    }
    for (int i = 0; i < dimension; ++i)
        key[static_cast<size_t>(i)] = t->elementAt(i)->getElementNumber();
    refreshTrace();
    if (!current)
        return search();
    int p = current->lowerBound(key.data());
    if (p >= 0) {
        position = p;
        return true;
    }
    if (p == -2) {
        // Backward through the blocks still held.
        for (;;) {
            // Never waits or requests. The walk ends in a search when a block is no longer held or
            // sequence 0 is passed: after an earlier search, block 0 need not be the start of the
            // data, so only the host knows what precedes it.
            DataBlockBase* block = receiver->stepBack();
            setCurrent(block);
            if (!block)
                return search();
            p = block->lowerBound(key.data());
            if (p >= 0) {
                position = p;
                return true;
            }
            if (p == -1) {
                // Between this block and the one it came from: that one's first tuple.
                setCurrent(receiver->cyclicNextBlock());
                if (!current)
                    return search();
                position = 0;
                return true;
            }
        }
    }
    // Forward through the blocks already received.
    for (;;) {
        // A block requested but not yet here counts as not held: the walk does not wait for it,
        // and search() starts a new generation instead.
        DataBlockBase* block = receiver->cyclicNextBlock();
        setCurrent(block);
        if (!block)
            return search();
        if (block->getCount() == 0) {
            setCurrent(nullptr);
            receiver->stepBack();
            state = AtEnd;
            position = -1;
            return false;
        }
        p = block->lowerBound(key.data());
        // Here -2 means that the key falls in the gap after the previous block, so this block's
        // first tuple is the answer.
        if (p >= 0 || p == -2) {
            position = p >= 0 ? p : 0;
            // The walk moved the sequence without requesting, so the window is topped up now. The
            // sequence already stands on the current block, hence false: at 4 with two blocks
            // ahead, the window reaches block 6.
            requestBlocks(false);
            return true;
        }
    }
}

bool MultiDimIterator::search()
{
    setCurrent(nullptr);
    position = -1;
    try {
        // After this reset the sequence is -1 and nothing is requested, so with two blocks ahead n
        // becomes 3. A single call asks the host for all of them, unlike requestBlocks().
        const int generation = receiver->reset();
        int ignored = 0;
        const int n = receiver->blocksToRequest(true, ignored);
        TAVI::IIterator* target = remote.get();
        if (!target)
            receiver->localError(kelvo::MessageCommunication, "The host's iterator is gone.");
        KELVO_TRACE(logger, viewName() << ": wrapped.requestSearchBlocks (x " << n
                                       << " (reqNr :" << generation << ")");
        receiver->convertFailures("requestSearchBlocks",
                                  [&] { target->requestSearchBlocks(generation, n, key); });
        Common::TimeDelta timeout(view->getSession()->getTimeoutMicros());
        DataBlockBase* block = receiver->waitForNextBlock(timeout, view->getSession()->getConnectionLoss());
        // The host's blocks start at the key, so the first tuple is the answer, and an empty block
        // means that no tuple lies at or after it.
        if (!block || block->getCount() == 0) {
            state = AtEnd;
            return false;
        }
        setCurrent(block);
        position = 0;
        return true;
    } catch (const InternalException&) {
        state = OutOfDate;
        throw;
    }
}

// ------------------------------------------------------------ typed accesses

const double& MultiDimIterator::asDouble()
{
    if (traceOn)
        KELVO_TRACE(logger, viewName() << ": asDouble()");
    // Should this call return, the result still needs an object to refer to, which is why a static
    // zero follows.
    receiver->castErrorToDouble(view->getValueTypeName());
    return zeroDouble;
}

const int& MultiDimIterator::asInt()
{
    if (traceOn)
        KELVO_TRACE(logger, viewName() << ": asInt()");
    receiver->castErrorToInt(view->getValueTypeName());
    return zeroInt;
}

const kelvo::IElement* MultiDimIterator::asElement()
{
    if (traceOn)
        KELVO_TRACE(logger, viewName() << ": asElement-element()");
    receiver->castErrorToElement(view->getValueTypeName());
    return nullptr;
}

const std::string& MultiDimIterator::asString()
{
    if (traceOn)
        KELVO_TRACE(logger, viewName() << ": asString()");
    receiver->castErrorToString(view->getValueTypeName());
    return emptyString;
}

const char* MultiDimIterator::asCString()
{
    if (traceOn)
        KELVO_TRACE(logger, viewName() << ": asCString()");
    receiver->castErrorToCString(view->getValueTypeName());
    return nullptr;
}

kelvo::IElement* MultiDimIterator::createElementValue()
{
    KELVO_TRACE(logger, viewName() << ": createElementValue()");
    receiver->castErrorToElement(view->getValueTypeName());
    return nullptr;
}

void MultiDimIterator::getValue(double&)
{
    if (traceOn)
        KELVO_TRACE(logger, viewName() << ": getValue-double()");
    // The caller's variable stays unchanged, here and in the other overloads.
    receiver->castErrorToDouble(view->getValueTypeName());
}

void MultiDimIterator::getValue(int&)
{
    if (traceOn)
        KELVO_TRACE(logger, viewName() << ": getValue-int()");
    receiver->castErrorToInt(view->getValueTypeName());
}

void MultiDimIterator::getValue(kelvo::IElement*)
{
    if (traceOn)
        KELVO_TRACE(logger, viewName() << ": getValue-element()");
    receiver->castErrorToElement(view->getValueTypeName());
}

void MultiDimIterator::getValue(std::string&)
{
    if (traceOn)
        KELVO_TRACE(logger, viewName() << ": getValue-string()");
    receiver->castErrorToString(view->getValueTypeName());
}

} // namespace tavi4cxx
