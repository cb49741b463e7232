/*
 * Walks the numbers below end with two cursors: current, and holeIndex into the sorted holes, so
 * no list of elements has to be built. next and the seeks place current and let skipHoles carry it
 * on to a label or to AtEnd; element and getElement then write the number into an Element.
 * nextElementNumber moves the same cursors but leaves state alone. end is read by the constructor,
 * reset and seek, after the labels have been waited for.
 */
#include "LabelRootSetIterator.h"

#include <algorithm>

#include "LabelElementSpace.h"
#include "LabelRootSet.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.LabelRootSetIterator")

namespace tavi4cxx {

namespace {
ErrorHandler* handlerFor(LabelRootSet* set, kelvo::ICallBack** callbackField)
{
    return new ErrorHandler(callbackField, set->getName());
}
} // namespace

// The temporary smart pointer holds the new handler only while the base constructor runs, so the
// base has to take its own reference. current starts at -1, one before the first number, because
// next steps before it looks.
LabelRootSetIterator::LabelRootSetIterator(const std::vector<ElNr>* holesIn, LabelRootSet* set,
                                           kelvo::ICallBack** callbackField)
    : BaseSetIterator(set, Common::SmartPtr<ErrorHandler>(handlerFor(set, callbackField)).get()),
      holes(holesIn),
      holeIndex(0),
      current(-1),
      end(0),
      valueElement(set, true)
{
    end = labelCount();
}

LabelRootSetIterator::~LabelRootSetIterator()
{
    // A set that is being destroyed has detached its iterators: its
    // references are no longer counted.
    if (getSet())
        valueElement.releaseSet();
    else
        valueElement.forgetSet();
}

int LabelRootSetIterator::labelCount() const
{
    // A negative count reads as zero, which gives an empty walk.
    return std::max(0, static_cast<LabelRootSet*>(set)->labelSpace()->getLabelCount());
}

bool LabelRootSetIterator::skipHoles()
{
    while (holeIndex < holes->size() && (*holes)[holeIndex] < current)
        ++holeIndex;
    // A run of holes is passed in one go. With holes 0, 3, 4 and current at 3, current becomes 5;
    // if end is 6 that is an element, if end is 5 the walk is over.
    while (holeIndex < holes->size() && (*holes)[holeIndex] == current) {
        ++current;
        ++holeIndex;
    }
    if (current < end)
        return true;
    // With current equal to end, moveInto refuses to hand out an element.
    current = end;
    state = AtEnd;
    return false;
}

void LabelRootSetIterator::reset()
{
    KELVO_DEBUG(logger, set->getName() << ": reset()");
    errorHandler->guard([&] {
        ElementSpace* space = set->getElementSpace();
        // Pending changes are sent and the labels waited for before end is read again, so the new
        // walk covers them.
        if ((space && space->hasDeletes()) || !set->getTempInserts().empty() ||
            !set->getRealInserts().empty())
            set->getSession()->flushAll(true, -1);
        set->internalGetCardinality();
        set->getElements();
        end = labelCount();
        setRunning();
        holeIndex = 0;
        current = -1;
    });
}

bool LabelRootSetIterator::next()
{
    KELVO_TRACE(logger, set->getName() << ": next()");
    return errorHandler->guard([&]() -> bool {
        if (state == OutOfDate)
            errorHandler->localError(kelvo::MessageRuntime, "Iterator out of date.");
        // Running off the end returns false once; calling next again after that is an error until
        // reset or a seek restarts the walk.
        if (state == AtEnd)
            errorHandler->localError(kelvo::MessageInvalidUse, "Iterator already at end.");
        ++current;
        return skipHoles();
    });
}

void LabelRootSetIterator::moveInto(Element& target) const
{
    // Catches both a walk that has not started, where current is -1, and one that has ended.
    if (current < 0 || current >= end)
        errorHandler->localError(kelvo::MessageRuntime, "Not currently on position.");
    if (state == OutOfDate)
        errorHandler->localError(kelvo::MessageRuntime, "Iterator out of date.");
    target.setElementNumber(current);
}

void LabelRootSetIterator::getElement(kelvo::IElement* element)
{
    KELVO_TRACE(logger, set->getName() << ": getElement()");
    errorHandler->guard([&] {
        auto* target = const_cast<Element*>(Element::fromInterface(element));
        if (!target)
            errorHandler->localError(kelvo::MessageInvalidUse, "Invalid element.");
        moveInto(*target);
    });
}

const kelvo::IElement* LabelRootSetIterator::element() const
{
    // The set may be gone already, as the destructor also allows for, so the trace tests it.
    KELVO_TRACE(logger, (set ? set->getName() : "") << ": element()");
    return errorHandler->guard([&]() -> const kelvo::IElement* {
        // There is one handle for the whole walk: a later call changes the number seen through a
        // pointer returned earlier.
        moveInto(valueElement);
        return &valueElement;
    });
}

// Returns 0 as the end mark, which cannot be mistaken for a label because 0 is itself a hole. At
// the end both cursors are rewound, so the following call starts over: holes 0 and 2 with end 4
// give 1, 3, 0 and then 1 again.
ElNr LabelRootSetIterator::nextElementNumber()
{
    for (;;) {
        ++current;
        if (current >= end) {
            current = -1;
            holeIndex = 0;
            return 0;
        }
        while (holeIndex < holes->size() && (*holes)[holeIndex] < current)
            ++holeIndex;
        if (holeIndex < holes->size() && (*holes)[holeIndex] == current) {
            ++holeIndex;
            continue;
        }
        return current;
    }
}

bool LabelRootSetIterator::seek(ElNr start)
{
    // The cardinality may flush; it reports its own errors.
    if (set->getCardinality() < 0)
        return false;
    set->getElements();
    // Read again because the flush and the wait above may have changed the number of labels.
    end = labelCount();
    // A label the space does not know, or one not yet sent, has no place in
    // the walk over the host's numbers.
    if (start < 0 || start >= end) {
        current = end;
        state = AtEnd;
        return false;
    }
    state = Running;
    current = start;
    // A binary search sets holeIndex afresh, since skipHoles only moves it forward and a seek may
    // go back. With holes 0, 3, 4 a seek to 3 gives index 1, and skipHoles then moves current to
    // 5.
    holeIndex = static_cast<size_t>(std::lower_bound(holes->begin(), holes->end(), start) - holes->begin());
    return skipHoles();
}

bool LabelRootSetIterator::lowerBound(const kelvo::IElement* element)
{
    const Element* source = Element::fromInterface(element);
    KELVO_TRACE(logger, set->getName()
                            << ": lowerBound(" << (source ? source->getElementNumber() : 0) << ")");
    if (!source) {
        refuse(kelvo::MessageInvalidUse, "Invalid element.");
        return false;
    }
    return errorHandler->guard([&]() -> bool { return seek(source->getElementNumber()); });
}

bool LabelRootSetIterator::lowerBoundLabel(const char* label)
{
    KELVO_TRACE(logger, set->getName() << ": lowerBoundLabel(" << (label ? label : "") << ")");
    return errorHandler->guard([&]() -> bool {
        if (!label)
            errorHandler->localError(kelvo::MessageInvalidUse, "The label argument cannot be null.");
        // A negative number from findElement is not tested here; seek turns it into AtEnd and
        // false.
        return seek(set->getElementSpace()->findElement(label));
    });
}

bool LabelRootSetIterator::lowerBoundLabel(int)
{
    refuse(kelvo::MessageInvalidUse, "Label type is not integer.");
    return false;
}

} // namespace tavi4cxx
