/*
 * Walks a set's array of element numbers by position, with -1 before the first element and the
 * array's size at the end. next() and element() have a short path that reads a cached view of the
 * array and a checked path that handles tracing, errors and a view not yet taken. The view is a
 * raw pointer and a length, taken by reset(), checkedNext() and lowerBoundNumber() and dropped by
 * contentsMoved() whenever the set's array may move.
 */
#include "BaseSubSetIterator.h"

#include <algorithm>

#include "BaseSet.h"
#include "Element.h"
#include "ElementSpace.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.BaseSubSetIterator")

namespace tavi4cxx {

BaseSubSetIterator::BaseSubSetIterator(const std::vector<ElNr>* elementsIn, BaseSet* set,
                                       ErrorHandler* handler, Element* value)
    : BaseSetIterator(set, handler),
      elements(elementsIn),
      position(-1),
      valueElement(value)
{}

BaseSubSetIterator::~BaseSubSetIterator()
{
    // A set that is being destroyed has detached its iterators: its
    // references are no longer counted.
    if (getSet())
        valueElement->releaseSet();
    else
        valueElement->forgetSet();
}

// A walk calls next() and element() once per element: within the walk's view
// of the array they are leaves that read it and nothing else; every other
// case (a trace, a refusal, a view not yet taken) takes the checked path out
// of line.
const kelvo::IElement* BaseSubSetIterator::element() const
{
    const int32_t at = position;
    // The unsigned comparison covers both ends at once: position -1 becomes a huge value and
    // fails, as does a position equal to walkEnd.
    if (KELVO_LIKELY(state != OutOfDate && static_cast<uint32_t>(at) < static_cast<uint32_t>(walkEnd))) {
        // One element object serves the whole walk, so the pointer returned earlier shows the new
        // number after this. A caller that needs to keep an element uses getElement() with its
        // own.
        valueElement->setElementNumber(walkData[at]);
        return valueElement.get();
    }
    return checkedElement();
}

void BaseSubSetIterator::takeWalkView()
{
    walkData = elements->data();
    // With tracing on the length stays 0, which sends every step down the checked path, where the
    // trace is written.
    walkEnd = logging::traceOff(logger) ? static_cast<int32_t>(elements->size()) : 0;
    valueElement->beginWalk();
}

void BaseSubSetIterator::contentsMoved()
{
    walkData = nullptr;
    walkEnd = 0;
}

const kelvo::IElement* BaseSubSetIterator::checkedElement() const
{
    KELVO_TRACE(logger, (set ? set->getName() : "") << ": element()");
    return errorHandler->guard([&]() -> const kelvo::IElement* {
        moveInto(*valueElement);
        return valueElement.get();
    });
}

void BaseSubSetIterator::reset()
{
    KELVO_DEBUG(logger, set->getName() << ": reset()");
    errorHandler->guard([&] {
        ElementSpace* space = set->getElementSpace();
        // Pending changes are flushed first so that the elements fetched next include them.
        if ((space && space->hasDeletes()) || !set->getRealInserts().empty() ||
            !set->getTempInserts().empty())
            set->getSession()->flushAll(true, -1);
        set->getElements();
        position = -1;
        state = Running;
        // The view is taken last, because getElements() may fill or move the array it points to.
        takeWalkView();
    });
}

bool BaseSubSetIterator::next()
{
    const int32_t following = position + 1;
    if (KELVO_LIKELY(state == Running && following < walkEnd)) {
        position = following;
        return true;
    }
    return checkedNext();
}

bool BaseSubSetIterator::checkedNext()
{
    KELVO_TRACE(logger, set->getName() << ": next()");
    // Taking the view here lets the following steps use the short path. For three elements it
    // carries positions 1 and 2; the step to 3 comes back here, returns false and sets AtEnd, and
    // one more call raises.
    takeWalkView();
    return errorHandler->guard([&]() -> bool {
        if (state == OutOfDate)
            errorHandler->localError(kelvo::MessageRuntime, "Iterator out of date.");
        if (state == AtEnd)
            errorHandler->localError(kelvo::MessageInvalidUse, "Iterator already at end.");
        ++position;
        if (position < static_cast<int32_t>(elements->size()))
            return true;
        // Brings the position back to the size in case the array shrank below it during the walk.
        position = static_cast<int32_t>(elements->size());
        state = AtEnd;
        return false;
    });
}

void BaseSubSetIterator::moveInto(Element& target) const
{
    // Position is checked before state, so an iterator standing on no element gets that message
    // even when it is also out of date.
    if (position < 0 || position >= static_cast<int32_t>(elements->size()))
        errorHandler->localError(kelvo::MessageInvalidUse, "Not currently on a position.");
    if (state == OutOfDate)
        errorHandler->localError(kelvo::MessageRuntime, "Iterator out of date.");
    target.setElementNumber((*elements)[static_cast<size_t>(position)]);
}

void BaseSubSetIterator::getElement(kelvo::IElement* element)
{
    KELVO_TRACE(logger, set->getName() << ": getElementNr()");
    errorHandler->guard([&] {
        auto* target = const_cast<Element*>(Element::fromInterface(element));
        if (!target)
            errorHandler->localError(kelvo::MessageInvalidUse, "Invalid element.");
        moveInto(*target);
    });
}

ElNr BaseSubSetIterator::nextElementNumber()
{
    ++position;
    if (position >= static_cast<int32_t>(elements->size())) {
        // 0 signals the end, and the position rewinds so that the next call starts again at the
        // first element. The state is neither checked nor changed.
        position = -1;
        return 0;
    }
    return (*elements)[static_cast<size_t>(position)];
}

bool BaseSubSetIterator::lowerBoundNumber(ElNr number)
{
    takeWalkView();
    // The binary search requires the numbers in ascending order. In 3, 7, 9 a search for 5 stops
    // at position 1, the 7, while 10 finds nothing and leaves the iterator at its end.
    auto it = std::lower_bound(elements->begin(), elements->end(), number);
    if (it == elements->end()) {
        state = AtEnd;
        return false;
    }
    state = Running;
    position = static_cast<int32_t>(it - elements->begin());
    return true;
}

bool BaseSubSetIterator::lowerBound(const kelvo::IElement* element)
{
    const Element* source = Element::fromInterface(element);
    KELVO_TRACE(logger, set->getName()
                            << ": lowerBound(" << (source ? source->getElementNumber() : 0) << ")");
    if (!source) {
        errorHandler->directError(kelvo::MessageInvalidUse, "Invalid element.");
        return false;
    }
    state = Running;
    return lowerBoundNumber(source->getElementNumber());
}

bool BaseSubSetIterator::lowerBoundLabel(const char*)
{
    errorHandler->directError(kelvo::MessageInvalidUse, "Iterator on integer set.");
    return false;
}

bool BaseSubSetIterator::lowerBoundLabel(int)
{
    errorHandler->directError(kelvo::MessageInvalidUse, "Iterator on label set.");
    return false;
}

} // namespace tavi4cxx
