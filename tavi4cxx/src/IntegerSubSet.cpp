/*
 * Keeps a subset of "Integers" by turning integer labels into element numbers and working on
 * those. Single adds and removes check that the set is writable, convert the label and buffer the
 * change; an add also climbs through the parent sets. Bulk changes bypass that buffer:
 * insertLabels validates the whole array, converts it block by block and sends it to the host.
 * Iterators work on the fetched element list, so pending changes are flushed before one is
 * created. The integer forms of contains, add, remove and the bulk calls run inside guard, while
 * the internal methods let failures pass to their caller.
 */
#include "IntegerSubSet.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Common/Numbers.h"
#include "ElementSpace.h"
#include "IntElement.h"
#include "IntegerSubSetIterator.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.IntegerSubSet")

namespace tavi4cxx {

namespace {

// Integer labels of "Integers" to their element numbers, in place.
void toElementNumbers(std::vector<int32_t>& block)
{
    // Groups of eight go through the fixed-length inner loop and the rest through the tail: with
    // 19 labels, i stops at 16 and the last loop handles 16 to 18. The additions have no range
    // check, so the labels must have been validated first.
    int32_t* p = block.data();
    const size_t n = block.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (size_t k = 0; k < 8; ++k)
            p[i + k] += IntegerOffset;
    for (; i < n; ++i)
        p[i] += IntegerOffset;
}

} // namespace

IntegerSubSet::IntegerSubSet(TAVI::IData* remoteData, Session* session, const char* name)
    : InternalObject(DataKind, session, name),
      BaseData(remoteData)
{
    KELVO_TRACE(logger, getName() << ": ctor()");
    elementArray->setValidRange(FirstIntegerElNr, LastIntegerElNr);
}

IntegerSubSet::~IntegerSubSet()
{
    KELVO_TRACE(logger, getName() << ": dtor()");
}

BaseData* IntegerSubSet::create(TAVI::IData* remote, Session* session, const char* name)
{
    return new IntegerSubSet(remote, session, name);
}

// ------------------------------------------------------------------ init

void IntegerSubSet::checkParent(BaseSet* candidate) const
{
    // A parent without an element space is refused like one of another kind, and testing for null
    // first keeps the second call from dereferencing it.
    if (!candidate->getElementSpace() || !candidate->getElementSpace()->isIntegerSpace())
        getSession()->getErrorHandler()->localError(kelvo::MessageGeneral,
                                                    (std::string("The parent set ") + candidate->getName() +
                                                     " of subset " + getName() + " is not a set of integers.")
                                                        .c_str());
}

// ------------------------------------------------------------ elements

void IntegerSubSet::ensureElements()
{
    // Called for its effect alone; the returned list is ignored.
    getElements();
}

// A label outside "Integers" and one that is merely not a member give the same ElNrNotFound, so
// callers cannot tell them apart.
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
        // A label outside "Integers" simply answers false here, where add reports an error for it.
        if (!integerLabelToElNr(label, number))
            return false;
        return inSet(number);
    });
}

// ------------------------------------------------------------ single changes

void IntegerSubSet::addElNr(ElNr number)
{
    if (!space || !space->isValid(number))
        errorHandler->localError(kelvo::MessageInvalidUse, "Element does not exist.");
    // Runs before the membership test, so that the test and the new insert both see the state
    // after this flush.
    space->flushIfDeletes();
    // A number already in the set ends the call with nothing marked or recorded, so a repeated add
    // has no effect.
    if (checkInSetForWrite(number))
        return;
    space->markInserts();
    // Parents come first, so this set does not record a number its parent lacks. With an inner set
    // inside an outer one inside "Integers", an add to the inner set climbs to "Integers", then
    // the outer set records the number with false (implied) and the inner one with true (real).
    parent->addImpliedExisting(number);
    recordRealInsert(number, true);
}

void IntegerSubSet::addImpliedExisting(ElNr number)
{
    // Ends the climb at the first ancestor that already holds the number, since members of a
    // subset are members of the sets above it too.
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
    // Returns quietly for a number already in the set, so the caller gets its number in that case
    // as well.
    addElNr(number);
    return number;
}

void IntegerSubSet::add(const kelvo::IElement* element)
{
    KELVO_TRACE(logger, getName() << ":add(element)");
    errorHandler->guard([&] {
        checkWritable();
        // A null pointer also fails this cast and gives the same error as an element of another
        // type.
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
    // Streaming a null char pointer is undefined, so null is logged as an empty text.
    KELVO_TRACE(logger, getName() << ": remove( " << (label ? label : "") << ")");
    errorHandler->directError(kelvo::MessageInvalidUse,
                              "The set is a subset of integers, use remove(int label).");
}

ElNr IntegerSubSet::internalAddLabel(const char*)
{
    // Nothing is returned after this call, so localError has to leave by an exception.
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
    // Pending changes go out before the list is fetched, so the iterator starts on a list that
    // includes them.
    flushIfPending();
    getElements();
    // The iterator gets the address of the elements member. The temporary SmartPtr keeps the new
    // handler alive until the constructor has taken its own reference.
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
    // Null is accepted together with a count of 0, which lets setLabels clear the set without an
    // array.
    if (!labels && count > 0)
        errorHandler->localError(kelvo::MessageInvalidUse, "The labels argument cannot be null.");
    // Every label is checked before anything changes; the numbers are made
    // block by block below, straight into the block that is sent.
    if (!Common::allWithin(labels, static_cast<size_t>(std::max(count, 0)), FirstIntegerLabel,
                           LastIntegerLabel))
        errorHandler->localError(kelvo::MessageInvalidUse, "Element does not exist.");
    if (replace) {
        // Checked before the drop, so that a refusal leaves the present contents in place.
        checkWritableTree();
        dropContents(true);
    }
    Session* session = getSession();
    try {
        session->flibAll();
        const size_t blockSize = session->elementNumbersPerTransmission();
        // The block count below rounds up: 2500 labels with a block size of 1000 give (2500 + 999)
        // / 1000 = 3 blocks, the last one holding 500.
        const size_t total = static_cast<size_t>(count);
        // A replacement by nothing still tells the host to clear the set.
        const size_t blocks = total == 0 ? (replace ? 1 : 0) : (total + blockSize - 1) / blockSize;
        std::vector<int32_t> block;
        block.reserve(std::min(total, blockSize));
        for (size_t b = 0; b < blocks; ++b) {
            const size_t end = std::min(total, (b + 1) * blockSize);
            // For a replacement by nothing both pointers equal labels, so the block is empty even
            // when labels is null.
            block.assign(labels + b * blockSize, labels + end);
            toElementNumbers(block);
            // Only the first block may clear the set, or each later one would wipe the labels sent
            // before it.
            const bool clearFirst = replace && b == 0;
            session->sendFlush(Common::Time(), [&] {
                // Read inside the callback, so the request carries the epoch current at the time
                // of the call.
                const int requestNumber = session->getEpoch();
                errorHandler->convertFailures(
                    "flushInserts", [&] { remote->flushInserts(requestNumber, block, clearFirst); });
            });
        }
        // The blocks must be finished before the changes they caused are fetched.
        session->waitForFlushes();
        session->getChangedData();
    } catch (const Session::FlushException&) {
        // Earlier blocks may already have been sent by now, and a replacement has dropped the old
        // contents, so the error does not mean that the former state is back.
        session->handleMessages();
        session->getErrorHandler()->localError(kelvo::MessageGeneral, "A flush was interrupted.");
    }
}

void IntegerSubSet::emptyRecursive()
{
    KELVO_TRACE(logger, getName() << ": emptyRecursive()");
    dropContents();
}

} // namespace tavi4cxx
