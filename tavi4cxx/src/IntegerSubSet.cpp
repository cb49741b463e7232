#include "IntegerSubSet.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ElementSpace.h"
#include "IntElement.h"
#include "IntegerSubSetIterator.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.IntegerSubSet")

namespace tavi4cxx {

namespace {

// The subsets whose init is running on this thread, outermost first: opening
// a parent runs the parent's init inside the child's, so a name met again is
// a loop of the host's parent chain.
thread_local std::vector<std::pair<Session*, std::string>> opening;

class OpeningGuard {
public:
    OpeningGuard(Session* session, const char* name) { opening.emplace_back(session, name); }
    ~OpeningGuard() { opening.pop_back(); }
    OpeningGuard(const OpeningGuard&) = delete;
    OpeningGuard& operator=(const OpeningGuard&) = delete;
};

bool isOpening(Session* session, const std::string& name)
{
    for (const auto& entry : opening)
        if (entry.first == session && caseInsensitiveCompare(entry.second, name) == 0)
            return true;
    return false;
}

} // namespace

IntegerSubSet::IntegerSubSet(TAVI::IData* remoteData, Session* session, const char* name)
    : InternalObject(DataKind, session, name),
      BaseData(remoteData),
      elementsValid(false)
{
    KELVO_TRACE(logger, getName() << ": ctor()");
    elementArray->setValidRange(FirstIntegerElNr, LastIntegerElNr);
}

IntegerSubSet::~IntegerSubSet()
{
    KELVO_TRACE(logger, getName() << ": dtor()");
    if (callBack) {
        callBack->unregister();
        callBack.reset();
    }
}

BaseData* IntegerSubSet::create(TAVI::IData* remote, Session* session, const char* name)
{
    return new IntegerSubSet(remote, session, name);
}

// ------------------------------------------------------------------ init

void IntegerSubSet::checkParentChain(BaseSet* candidate) const
{
    if (!candidate->getElementSpace() || !candidate->getElementSpace()->isIntegerSpace())
        getSession()->getErrorHandler()->localError(kelvo::MessageGeneral,
                                                    (std::string("The parent set ") + candidate->getName() +
                                                     " of subset " + getName() + " is not a set of integers.")
                                                        .c_str());
}

void IntegerSubSet::init()
{
    Session* session = getSession();
    try {
        OpeningGuard guard(session, getName());
        callBack = new SubSetCallBack(elementArray.get());
        if (session->getCore())
            session->getCore()->exportObject(callBack.get(), nullptr, nullptr);
        KELVO_DEBUG(logger, getName() << ": wrapped.InitSetData()");
        const TAVI::SetDataInfo info =
            errorHandler->callHost("initiating the data", [&](TAVI::Status& status) {
                return remote->initSetData(callBack.get(), status);
            });
        if (info.ParentSet.empty())
            session->getErrorHandler()->localError(
                kelvo::MessageGeneral,
                (std::string("Was not able to determine the parent set for subset ") + getName() + ".")
                    .c_str());
        readOnly = info.ReadOnly;
        if (isOpening(session, info.ParentSet))
            session->getErrorHandler()->localError(kelvo::MessageGeneral,
                                                   (std::string("The parent sets of subset ") + getName() +
                                                    " form a loop through " + info.ParentSet + ".")
                                                       .c_str());
        BaseSet* found = session->internalGetSet(info.ParentSet.c_str());
        checkParentChain(found);
        setParent(found);
        parent->registerChildSet(this);
        space = parent->getElementSpace();
        space->registerSet(this);
    } catch (const InternalException&) {
        discardAfterFailedInit();
    }
}

// ------------------------------------------------------------ elements

void IntegerSubSet::getElements()
{
    if (elementsValid)
        return;
    if (elementArray->getState() != SharedElementArray::Idle)
        return;
    internalGetCardinality();
    if (cardinality == 0) {
        elementArray->setState(SharedElementArray::Complete);
        elementsValid = true;
        return;
    }
    const int requestNumber = elementArray->prepareRetrieveElements(cardinality);
    KELVO_TRACE(logger, getName() << ": wrapped.getSetData( reqNr " << requestNumber << ")");
    try {
        errorHandler->convertFailures("getSetData", [&] { remote->getSetData(requestNumber); });
        Common::TimeDelta timeout(getSession()->getTimeoutMicros());
        elementArray->waitForData(timeout, "set data");
        elementArray->checkComplete();
    } catch (const InternalException&) {
        // Nothing of a failed transfer is used: the next question fetches again.
        elementArray->resetToIdle();
        throw;
    }
    elementsValid = true;
}

void IntegerSubSet::ensureElements()
{
    getElements();
}

bool IntegerSubSet::holds(ElNr number) const
{
    return std::binary_search(elements.begin(), elements.end(), number);
}

bool IntegerSubSet::inSet(ElNr number) const
{
    KELVO_TRACE(logger, getName() << ": inSet(" << number << ")");
    auto* self = const_cast<IntegerSubSet*>(this);
    if (space)
        space->flushIfDeletes();
    self->getElements();
    return holds(number) || realInserts.count(number) > 0;
}

bool IntegerSubSet::checkInSetForWrite(ElNr number)
{
    getElements();
    return holds(number) || realInserts.count(number) > 0;
}

void IntegerSubSet::flushIfPending()
{
    if ((space && space->hasDeletes()) || !realInserts.empty())
        getSession()->flushAll(true, -1);
}

ElNr IntegerSubSet::ordToElNr(int ordinal)
{
    flushIfPending();
    getElements();
    if (ordinal < 1 || static_cast<size_t>(ordinal) > elements.size())
        return ElNrNotFound;
    return elements[static_cast<size_t>(ordinal) - 1];
}

int IntegerSubSet::elnrToOrd(ElNr number)
{
    flushIfPending();
    getElements();
    auto it = std::lower_bound(elements.begin(), elements.end(), number);
    if (it == elements.end() || *it != number)
        return -1;
    return static_cast<int>(it - elements.begin()) + 1;
}

ElNr IntegerSubSet::findIntLabelInSet(int label)
{
    ElNr number = ElNrNotFound;
    if (!integerLabelToElNr(label, number))
        return ElNrNotFound;
    return holds(number) ? number : ElNrNotFound;
}

bool IntegerSubSet::contains(int label) const
{
    KELVO_TRACE(logger, getName() << ": contains(" << label << ")");
    return errorHandler->guard([&]() -> bool {
        ElNr number = 0;
        if (!integerLabelToElNr(label, number))
            return false;
        return inSet(number);
    });
}

void IntegerSubSet::onChanged(int dataVersion)
{
    KELVO_DEBUG(logger, getName() << ": onChanged()");
    BaseSet::onChanged(dataVersion);
    elementsValid = false;
    elementArray->setState(SharedElementArray::Idle);
}

// ------------------------------------------------------------ single changes

void IntegerSubSet::addElNr(ElNr number)
{
    if (!space || !space->isValid(number))
        errorHandler->localError(kelvo::MessageInvalidUse, "Element does not exist.");
    space->flushIfDeletes();
    if (checkInSetForWrite(number))
        return;
    space->markInserts();
    parent->addImpliedExisting(number);
    recordRealInsert(number, true);
}

void IntegerSubSet::addImpliedExisting(ElNr number)
{
    if (checkInSetForWrite(number))
        return;
    parent->addImpliedExisting(number);
    recordRealInsert(number, false);
}

void IntegerSubSet::add(int label)
{
    KELVO_TRACE(logger, getName() << ":add(" << label << ")");
    errorHandler->guard([&] {
        checkWritable();
        ElNr number = ElNrNotFound;
        if (!integerLabelToElNr(label, number))
            errorHandler->localError(kelvo::MessageInvalidUse, "Element does not exist.");
        addElNr(number);
    });
}

ElNr IntegerSubSet::internalAddLabel(int label)
{
    checkWritable();
    ElNr number = ElNrNotFound;
    if (!integerLabelToElNr(label, number))
        errorHandler->localError(kelvo::MessageInvalidUse, "Element does not exist.");
    addElNr(number);
    return number;
}

void IntegerSubSet::add(const kelvo::IElement* element)
{
    KELVO_TRACE(logger, getName() << ":add(element)");
    errorHandler->guard([&] {
        checkWritable();
        const auto* integer = dynamic_cast<const IntElement*>(element);
        if (!integer)
            errorHandler->localError(kelvo::MessageInvalidUse, "This is not an element of Integers.");
        addElNr(integer->getElementNumber());
    });
}

void IntegerSubSet::remove(int label)
{
    KELVO_TRACE(logger, getName() << ":remove(" << label << ")");
    errorHandler->guard([&] {
        checkWritable();
        ElNr number = 0;
        // A label outside "Integers" is in no set.
        if (integerLabelToElNr(label, number))
            internalRemove(number);
    });
}

void IntegerSubSet::add(const char*)
{
    KELVO_TRACE(logger, "add(char)");
    errorHandler->directError(kelvo::MessageInvalidUse,
                              "The set is a subset of integers, use add(int label).");
}

void IntegerSubSet::remove(const char* label)
{
    KELVO_TRACE(logger, getName() << ": remove( " << (label ? label : "") << ")");
    errorHandler->directError(kelvo::MessageInvalidUse,
                              "The set is a subset of integers, use remove(int label).");
}

ElNr IntegerSubSet::internalAddLabel(const char*)
{
    errorHandler->localError(kelvo::MessageInvalidUse,
                             "The set is a subset of integers, use add(int label).");
}

kelvo::IElement* IntegerSubSet::createElement()
{
    KELVO_TRACE(logger, getName() << ": createElement()");
    return new IntElement(this, false);
}

BaseSetIterator* IntegerSubSet::internalCreateIterator()
{
    KELVO_TRACE(logger, getName() << ": createIterator()");
    flushIfPending();
    getElements();
    auto* iterator = new IntegerSubSetIterator(
        &elements, this,
        Common::SmartPtr<ErrorHandler>(new ErrorHandler(getSession()->getCallBackField(), getName())).get());
    iterators.push_back(iterator);
    return iterator;
}

// ------------------------------------------------------------ bulk changes

void IntegerSubSet::appendLabels(const char* const*, int)
{
    KELVO_TRACE(logger, getName() << ": appendLabels( char*)");
    errorHandler->directError(kelvo::MessageInvalidUse, "Set is a subset of Integers.");
}

void IntegerSubSet::setLabels(const char* const*, int)
{
    KELVO_TRACE(logger, getName() << ": setLabels( char*)");
    errorHandler->directError(kelvo::MessageInvalidUse, "Set is a subset of Integers.");
}

void IntegerSubSet::appendLabels(const int* labels, int count)
{
    KELVO_TRACE(logger, getName() << ": appendLabels( int*)");
    errorHandler->guard([&] { insertLabels(false, labels, count); });
}

void IntegerSubSet::setLabels(const int* labels, int count)
{
    KELVO_TRACE(logger, getName() << ": setLabels( int* )");
    errorHandler->guard([&] { insertLabels(true, labels, count); });
}

void IntegerSubSet::insertLabels(bool replace, const int* labels, int count)
{
    checkWritable();
    if (count < 0)
        errorHandler->localError(kelvo::MessageInvalidUse, "The count argument cannot be negative.");
    if (!labels && count > 0)
        errorHandler->localError(kelvo::MessageInvalidUse, "The labels argument cannot be null.");
    // Every label is checked before anything changes.
    std::vector<int32_t> numbers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (!integerLabelToElNr(labels[i], numbers[static_cast<size_t>(i)]))
            errorHandler->localError(kelvo::MessageInvalidUse, "Element does not exist.");
    if (replace)
        emptyRecursive();
    Session* session = getSession();
    try {
        session->flibAll();
        const size_t blockSize = session->elementNumbersPerTransmission();
        // A replacement by nothing still tells the host to clear the set.
        const size_t blocks =
            numbers.empty() ? (replace ? 1 : 0) : (numbers.size() + blockSize - 1) / blockSize;
        for (size_t b = 0; b < blocks; ++b) {
            const size_t start = b * blockSize;
            const size_t end = std::min(numbers.size(), start + blockSize);
            std::vector<int32_t> block(numbers.begin() + static_cast<std::ptrdiff_t>(start),
                                       numbers.begin() + static_cast<std::ptrdiff_t>(end));
            session->increaseActiveFlushCount(Common::Time());
            const int requestNumber = session->getEpoch();
            const bool clearFirst = replace && b == 0;
            errorHandler->convertFailures("flushInserts",
                                          [&] { remote->flushInserts(requestNumber, block, clearFirst); });
        }
        session->waitForFlushes();
        session->getChangedData();
    } catch (const Session::FlushException&) {
        session->handleMessages();
        session->getErrorHandler()->localError(kelvo::MessageGeneral, "A flush was interrupted.");
    }
}

void IntegerSubSet::empty()
{
    KELVO_TRACE(logger, getName() << ": empty()");
    errorHandler->guard([&] {
        checkWritable();
        if (internalGetCardinality() <= 0)
            return;
        if (parent)
            parent->markRealInserts(realInserts);
        emptyRecursive();
        errorHandler->callHost("empty", [&](TAVI::Status& status) { remote->empty(status); });
        getSession()->getChangedData();
    });
}

void IntegerSubSet::emptyRecursive()
{
    KELVO_TRACE(logger, getName() << ": emptyRecursive()");
    elementArray->releaseElements();
    elements.clear();
    InsertMap().swap(realInserts);
    InsertMap().swap(tempInserts);
    returnBufferReservations();
    cardinality = 0;
    for (BaseSet* child : children)
        child->emptyRecursive();
}

} // namespace tavi4cxx
