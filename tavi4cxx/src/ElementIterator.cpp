/*
 * Presents the element numbers met by an iterator as elements, integers or strings. Each accessor
 * reads the current number, moves one lazily made element to it and lets that element produce the
 * label. Whether the range set's space is one of integers decides the class of this element and
 * which accessors are allowed. Two references on the range set are involved, the iterator's and
 * the cached element's, and releaseRange gives up both before the iterator ends.
 */
#include "ElementIterator.h"

#include "BaseSet.h"
#include "Element.h"
#include "ElementSpace.h"
#include "EmptyString.h"
#include "IntElement.h"
#include "Logging.h"
#include "MultiDimView.h"

KELVO_DEFINE_LOGGER("tavi4cxx.ElementIterator")

namespace tavi4cxx {

namespace {
const int zeroInt = 0;
} // namespace

ElementIterator::ElementIterator(int dimension, MultiDimView* view, kelvo::ICallBack** callbackField,
                                 Filter* filter)
    : MultiDimIterator(dimension, view, callbackField, filter),
      rangeSet(view->getRangeSet()),
      cached(nullptr)
{
    if (rangeSet)
        rangeSet->addRef();
}

// The set reference must go back before the delete, because Element's destructor does not return
// it. The element is deleted directly: being unregistered, its close would do nothing.
ElementIterator::~ElementIterator()
{
    // Still held only when neither close nor parentClosed ran.
    if (rangeSet)
        releaseRange(false);
    delete cached;
    cached = nullptr;
}

bool ElementIterator::accessorsTraced() const
{
    return logger->isTraceEnabled();
}

// Also false once the range set has been released, so asInt then refuses with the same message as
// for a range of labels.
bool ElementIterator::overIntegers() const
{
    return rangeSet && rangeSet->getElementSpace() && rangeSet->getElementSpace()->isIntegerSpace();
}

// The value is read before the element is made, so a failing read creates nothing. For the values
// 5, 5, 8 the second call keeps the element's cached ordinal and the third drops it.
Element* ElementIterator::currentElement()
{
    const int32_t number = currentValue<int32_t>();
    if (!cached) {
        // The constructors below need a set, so a released range has to be refused here.
        if (!rangeSet)
            receiver->localError(kelvo::MessageInvalidUse, "The iterator's range set is closed.");
        cached = overIntegers() ? new IntElement(rangeSet, true) : new Element(rangeSet, true);
    }
    cached->setElementNumber(number);
    return cached;
}

// May run more than once: the field is null after the first call, and the cached element's
// releaseSet ignores a missing set. When the session closes, both references are only forgotten.
// The cached element itself lives on until the destructor.
void ElementIterator::releaseRange(bool sessionClosing)
{
    BaseSet* range = rangeSet;
    rangeSet = nullptr;
    if (cached) {
        if (sessionClosing)
            cached->forgetSet();
        else
            cached->releaseSet();
    }
    if (range && !sessionClosing)
        range->releaseRef();
}

void ElementIterator::close()
{
    // Has to come first, since no member may be used after the base class's close.
    releaseRange(false);
    MultiDimIterator::close(); // deletes this iterator
}

void ElementIterator::parentClosed(bool sessionClosing)
{
    releaseRange(sessionClosing);
    MultiDimIterator::parentClosed(sessionClosing);
}

// The element moves when an accessor runs, not when the iterator steps. A pointer kept from here
// shows the old value until the next such call, which may also be asString or asInt.
const kelvo::IElement* ElementIterator::asElement()
{
    if (tracing())
        KELVO_TRACE(logger, viewName() << ": asElement()");
    return receiver->guard([&]() -> const kelvo::IElement* { return currentElement(); });
}

void ElementIterator::getValue(kelvo::IElement* element)
{
    if (tracing())
        KELVO_TRACE(logger, viewName() << ": getValue()");
    receiver->guard([&] {
        // Read before the argument is checked, so a failing read is reported ahead of "Invalid
        // element.", which a null argument gives as well.
        const int32_t number = currentValue<int32_t>();
        // Written only through an element of this library.
        auto* own = const_cast<Element*>(Element::fromInterface(element));
        if (!own)
            receiver->localError(kelvo::MessageInvalidUse, "Invalid element.");
        own->setElementNumber(number);
    });
}

// The result is a reference, so the fallback is the constant with static lifetime rather than a
// literal.
const int& ElementIterator::asInt()
{
    if (tracing())
        KELVO_TRACE(logger, viewName() << ": asInt()");
    return receiver->guard(
        [&]() -> const int& {
            if (!overIntegers())
                receiver->localError(kelvo::MessageInvalidUse, "The range is not a subset of Integers.");
            return currentElement()->asInt();
        },
        zeroInt);
}

const std::string& ElementIterator::asString()
{
    if (tracing())
        KELVO_TRACE(logger, viewName() << ": asString()");
    return receiver->guard(
        [&]() -> const std::string& {
            if (overIntegers())
                receiver->localError(kelvo::MessageInvalidUse, "The range is a subset of Integers.");
            // The element has a guard of its own: a failing label read is reported by the
            // element's handler, a failing value read by the receiver.
            return currentElement()->asString();
        },
        emptyString);
}

const char* ElementIterator::asCString()
{
    if (tracing())
        KELVO_TRACE(logger, viewName() << ": asCString()");
    return receiver->guard([&]() -> const char* {
        if (overIntegers())
            receiver->localError(kelvo::MessageInvalidUse, "The range is a subset of Integers.");
        return currentElement()->asString().c_str();
    });
}

// Does not read the current value and leaves the cached element alone.
kelvo::IElement* ElementIterator::createElementValue()
{
    KELVO_TRACE(logger, viewName() << ": createElementValue()");
    return view->createElementValue();
}

} // namespace tavi4cxx
