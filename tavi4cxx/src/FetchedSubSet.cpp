/*
 * Opens a subset at the host, then answers questions about it from one ascending array of element
 * numbers fetched on demand. init() learns the parent from the host and links this set to it,
 * getElements() fills the array, and the membership and ordinal methods search it. elementsValid
 * tells whether the array is current: onChanged() clears it and the next question fetches again.
 * Pending inserts stay outside the array, so membership tests look at them separately, while
 * ordinal questions have them flushed first.
 */
#include "FetchedSubSet.h"

#include <algorithm>
#include <string>

#include "BaseLabelSet.h"
#include "ElementSpace.h"
#include "Logging.h"
#include "Session.h"
#include "SubSetOpening.h"

KELVO_DEFINE_LOGGER("tavi4cxx.FetchedSubSet")

namespace tavi4cxx {

template <class Base>
FetchedSubSet<Base>::FetchedSubSet()
    : BaseData(nullptr), // ignored: built by the most derived class
      elementsValid(false)
{}

template <class Base>
FetchedSubSet<Base>::~FetchedSubSet()
{
    // Null when init() did not get as far as creating it.
    if (callBack) {
        callBack->unregister();
        callBack.reset();
    }
}

template <class Base>
void FetchedSubSet<Base>::init()
{
    Session* session = this->getSession();
    ErrorHandler* sessionErrors = session->getErrorHandler();
    try {
        SubSetOpening opening(session, this->getName());
        callBack = new SubSetCallBack(this->elementArray.get());
        // Exported before initSetData() below passes the callback to the host.
        if (session->getCore())
            session->getCore()->exportObject(callBack.get(), nullptr, nullptr);
        KELVO_DEBUG(logger, this->getName() << ": wrapped.initSetData()");
        const TAVI::SetDataInfo info =
            this->errorHandler->callHost("initiating the data", [&](TAVI::Status& status) {
                return this->remote->initSetData(callBack.get(), status);
            });
        if (info.ParentSet.empty())
            sessionErrors->localError(
                kelvo::MessageGeneral,
                (std::string("Was not able to determine the parent set for subset ") + this->getName() + ".")
                    .c_str());
        this->readOnly = info.ReadOnly;
        // Has to precede internalGetSet(), which opens the parent in the same way. If A names B as
        // parent and B names A, opening A opens B, which finds A still being opened and raises
        // here instead of recursing without end.
        if (SubSetOpening::isOpening(session, info.ParentSet.c_str()))
            sessionErrors->localError(kelvo::MessageGeneral,
                                      (std::string("The parent sets of subset ") + this->getName() +
                                       " form a loop through " + info.ParentSet + ".")
                                          .c_str());
        BaseSet* found = session->internalGetSet(info.ParentSet.c_str());
        // Checked before any linking, so a refused parent is not left with a pointer to this set,
        // which the handler below discards.
        checkParent(found);
        this->setParent(found);
        this->parent->registerChildSet(this);
        this->space = this->parent->getElementSpace();
        this->space->registerSet(this);
    } catch (const InternalException&) {
        this->discardAfterFailedInit();
    }
}

template <class Base>
void FetchedSubSet<Base>::getElements()
{
    if (elementsValid)
        return;
    if (this->elementArray->getState() != SharedElementArray::Idle)
        return;
    // The count comes first: it decides whether a request is needed at all and sizes the array in
    // prepareRetrieveElements().
    this->internalGetCardinality();
    if (this->cardinality == 0) {
        // No request for an empty set, and nothing of an earlier fetch left.
        this->elementArray->releaseElements();
        elementsValid = true;
        return;
    }
    const int requestNumber = this->elementArray->prepareRetrieveElements(this->cardinality);
    KELVO_TRACE(logger, this->getName() << ": wrapped.getSetData( reqNr " << requestNumber << ")");
    try {
        // The call carries only the request number; the elements arrive separately, which is why a
        // wait and a completeness check follow before elementsValid is set.
        this->errorHandler->convertFailures("getSetData", [&] { this->remote->getSetData(requestNumber); });
        Common::TimeDelta timeout(this->getSession()->getTimeoutMicros());
        this->elementArray->waitForData(timeout, "set data", this->getSession()->getConnectionLoss());
        this->elementArray->checkComplete();
    } catch (const InternalException&) {
        // Nothing of a failed transfer is used: the next question fetches again.
        this->elementArray->resetToIdle();
        throw;
    }
    elementsValid = true;
}

template <class Base>
bool FetchedSubSet<Base>::holds(ElNr number) const
{
    // Relies on the array being in ascending order, as do the searches in elnrToOrd().
    return std::binary_search(this->elements.begin(), this->elements.end(), number);
}

template <class Base>
bool FetchedSubSet<Base>::inSet(ElNr number) const
{
    KELVO_TRACE(logger, this->getName() << ": inSet( " << number << ")");
    auto* self = const_cast<FetchedSubSet*>(this);
    if (this->space)
        this->space->flushIfDeletes();
    self->getElements();
    // A negative number is temporary and unknown to the host, so the fetched array cannot contain
    // it.
    if (number < 0)
        return this->tempInserts.count(number) > 0;
    return holds(number) || this->realInserts.count(number) > 0;
}

template <class Base>
bool FetchedSubSet<Base>::checkInSetForWrite(ElNr number)
{
    if (number < 0)
        return this->tempInserts.count(number) > 0;
    getElements();
    return holds(number) || this->realInserts.count(number) > 0;
}

template <class Base>
void FetchedSubSet<Base>::flushIfPending()
{
    // Deletes count too because they shift ordinals: when 3, 5, 9 loses 5, element 9 moves from
    // ordinal 3 to ordinal 2.
    if ((this->space && this->space->hasDeletes()) || !this->realInserts.empty() ||
        !this->tempInserts.empty())
        this->getSession()->flushAll(true, -1);
}

template <class Base>
ElNr FetchedSubSet<Base>::ordToElNr(int ordinal)
{
    flushIfPending();
    getElements();
    // Ordinals start at 1: with elements 3, 5, 9, ordinal 2 gives 5, while 0 and 4 give
    // ElNrNotFound.
    if (ordinal < 1 || static_cast<size_t>(ordinal) > this->elements.size())
        return ElNrNotFound;
    return this->elements[static_cast<size_t>(ordinal) - 1];
}

template <class Base>
int FetchedSubSet<Base>::elnrToOrd(ElNr number)
{
    // In flight: the flush gives a new label its real number there.
    ElNr& inFlight = this->getSession()->lastElNr();
    inFlight = number;
    flushIfPending();
    getElements();
    number = inFlight;
    // lower_bound stops at the first element not below number. With 3, 5, 9, asking for 9 stops at
    // offset 2 and gives ordinal 3; asking for 6 stops there as well, and the comparison turns
    // that into -1.
    auto it = std::lower_bound(this->elements.begin(), this->elements.end(), number);
    if (it == this->elements.end() || *it != number)
        return -1;
    return static_cast<int>(it - this->elements.begin()) + 1;
}

template <class Base>
void FetchedSubSet<Base>::onChanged(int dataVersion)
{
    KELVO_DEBUG(logger, this->getName() << ": onChanged()");
    BaseSet::onChanged(dataVersion);
    elementsValid = false;
    // Without this, getElements() could return at its state test and never send a new request.
    this->elementArray->setState(SharedElementArray::Idle);
}

template <class Base>
void FetchedSubSet<Base>::empty()
{
    KELVO_TRACE(logger, this->getName() << ": empty()");
    this->errorHandler->guard([&] {
        // A refusal anywhere below changes nothing.
        this->checkWritableTree();
        if (this->internalGetCardinality() <= 0)
            return;
        // Copied before emptyRecursive() runs, because the decision whether the host must be
        // called is taken after it.
        const int hostCount = this->cardinality;
        // What the parent holds only as implied by this set's pending
        // inserts must still reach the host.
        if (this->parent) {
            this->parent->markRealInserts(this->realInserts);
            this->parent->markTempInserts(this->tempInserts);
        }
        this->emptyRecursive();
        if (hostCount <= 0)
            return;
        KELVO_TRACE(logger, this->getName() << ": wrapped.empty()");
        try {
            this->errorHandler->callHost("empty", [&](TAVI::Status& status) { this->remote->empty(status); });
        } catch (const InternalException&) {
            // Emptied here, refused there: read the host's state again.
            this->forgetContentsTree();
            throw;
        }
        this->getSession()->getChangedData();
    });
}

// The member definitions are visible only in this file, so a further Base needs its own
// instantiation here to link.
template class FetchedSubSet<BaseSet>;
template class FetchedSubSet<BaseLabelSet>;

} // namespace tavi4cxx
