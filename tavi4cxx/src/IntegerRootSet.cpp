/*
 * Presents the whole integer range as a read-only set without storing any element. Membership,
 * ordinals and labels are computed from element numbers, with the space's isValid() as the range
 * test. Methods that would change the set end in an error carrying readonlyText. The iterator
 * holds just a number and a state: it starts at 1, before the first element, next() steps it
 * upward, and one past the last element means the end.
 */
#include "IntegerRootSet.h"

#include <memory>

#include "ElementSpace.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.IntegerRootSet")

namespace tavi4cxx {

namespace {
const char* const readonlyText = "The integer root set is readonly.";
}

IntegerRootSet::IntegerRootSet(Session* session, IntegerElementSpace* integerSpace)
    : InternalObject(DataKind, session, "Integers"),
      BaseData(nullptr)
{
    space = integerSpace;
    // The null remote passed to BaseData above means there is no host object behind this set.
    readOnly = true;
}

IntegerRootSet::~IntegerRootSet() = default;

void IntegerRootSet::readonly(kelvo::KelvoMessageCode code, const char* trace) const
{
    KELVO_TRACE(logger, trace);
    // The public modifiers come here without a guard around them, so the error is raised with
    // directError rather than localError.
    errorHandler->directError(code, readonlyText);
}

int IntegerRootSet::getCardinality() const
{
    KELVO_TRACE(logger, "Integers: getCardinality()");
    return IntegerCardinality;
}

void IntegerRootSet::empty()
{
    readonly(kelvo::MessageGeneral, "empty");
}

bool IntegerRootSet::contains(int label) const
{
    KELVO_TRACE(logger, "Integers: contains(" << label << ")");
    ElNr number = 0;
    // The converted number is dropped; whether the conversion succeeds is the whole answer.
    return integerLabelToElNr(label, number);
}

void IntegerRootSet::add(int)
{
    readonly(kelvo::MessageGeneral, "add(int)");
}
void IntegerRootSet::add(const char*)
{
    readonly(kelvo::MessageGeneral, "add(char)");
}
void IntegerRootSet::add(const kelvo::IElement*)
{
    readonly(kelvo::MessageGeneral, "add");
}

void IntegerRootSet::appendLabels(const char* const*, int)
{
    readonly(kelvo::MessageInvalidUse, "Integers: appendLabels( char*)");
}

void IntegerRootSet::setLabels(const char* const*, int)
{
    readonly(kelvo::MessageInvalidUse, "Integers: setLabels( char*)");
}

void IntegerRootSet::appendLabels(const int*, int)
{
    readonly(kelvo::MessageInvalidUse, "Integers: appendLabels( int*)");
}

void IntegerRootSet::setLabels(const int*, int)
{
    readonly(kelvo::MessageInvalidUse, "Integers: setLabels( int*)");
}

void IntegerRootSet::remove(const kelvo::IElement*)
{
    readonly(kelvo::MessageGeneral, "remove");
}
void IntegerRootSet::remove(int)
{
    readonly(kelvo::MessageGeneral, "remove(int)");
}
void IntegerRootSet::remove(const char*)
{
    readonly(kelvo::MessageGeneral, "remove(char)");
}

kelvo::IElement* IntegerRootSet::createElement()
{
    KELVO_TRACE(logger, "Integers: createElement()");
    return new IntElement(this, false);
}

void IntegerRootSet::init() {}

void IntegerRootSet::onSingleClose() {}

ElNr IntegerRootSet::ordToElNr(int ordinal)
{
    KELVO_TRACE(logger, "ordToElNr");
    // Ordinals start at 1 and element numbers at 2, so ordinal 1 gives element 2. The sum is taken
    // in 64 bits so that the largest int does not overflow. No range check is made here;
    // elnrToOrd() does the reverse and answers -1 for an invalid number.
    return static_cast<ElNr>(static_cast<int64_t>(ordinal) + 1);
}

int IntegerRootSet::elnrToOrd(ElNr number)
{
    KELVO_TRACE(logger, "elnrToOrd");
    return space->isValid(number) ? number - 1 : -1;
}

bool IntegerRootSet::inSet(ElNr number) const
{
    return space->isValid(number);
}

BaseSetIterator* IntegerRootSet::internalCreateIterator()
{
    KELVO_TRACE(logger, "Integers: createIterator()");
    // The unique_ptr frees the iterator if push_back throws; after release() the caller holds the
    // raw pointer and the set keeps its own entry in iterators.
    std::unique_ptr<IntegerRootSetIterator> iterator(
        new IntegerRootSetIterator(this, getSession()->getCallBackField()));
    iterators.push_back(iterator.get());
    return iterator.release();
}

ElNr IntegerRootSet::internalAddLabel(const char*)
{
    KELVO_TRACE(logger, "internalAddLabel(char)");
    // The function has no return statement after this, so it depends on localError not returning.
    // IntElementDataView::insert() reaches it inside its guard.
    errorHandler->localError(kelvo::MessageInvalidUse, readonlyText);
}

ElNr IntegerRootSet::internalAddLabel(int)
{
    KELVO_TRACE(logger, "internalAddLabel(int)");
    errorHandler->localError(kelvo::MessageInvalidUse, readonlyText);
}

bool IntegerRootSet::checkInSetForWrite(ElNr)
{
    KELVO_TRACE(logger, "checkInSetForWrite");
    return true;
}

// Membership is a range test, so there are no elements to note, fetch or load.
void IntegerRootSet::addImpliedExisting(ElNr) {}
void IntegerRootSet::getElements() {}
void IntegerRootSet::ensureElements() {}

ElNr IntegerRootSet::findIntLabelInSet(int)
{
    errorHandler->directError(kelvo::MessageGeneral, readonlyText);
    return ElNrNotFound;
}

// --- iterator ---

IntegerRootSetIterator::IntegerRootSetIterator(IntegerRootSet* integers, kelvo::ICallBack** callbackField)
    : BaseSetIterator(integers,
                      Common::SmartPtr<ErrorHandler>(new ErrorHandler(callbackField, "integers")).get()),
      current(1),
      valueElement(integers, true)
{}

IntegerRootSetIterator::~IntegerRootSetIterator()
{
    // getSet() is null once the set is going away; the embedded element must then drop its pointer
    // without touching the set.
    if (getSet())
        valueElement.releaseSet();
    else
        valueElement.forgetSet();
}

void IntegerRootSetIterator::reset()
{
    KELVO_TRACE(logger, "Integers: reset()");
    // One before the first element, so next() has to be called before an element can be read.
    current = 1;
    state = Running;
}

bool IntegerRootSetIterator::next()
{
    KELVO_TRACE(logger, "Integers: next()");
    if (state == AtEnd) {
        refuse(kelvo::MessageInvalidUse, "Iterator already at end.");
        return false;
    }
    // From 1 the first call lands on 2. On the last element, 0x7FFFFFF9, the call moves one past
    // it and returns false, and a further call is refused.
    if (current < LastIntegerElNr) {
        ++current;
        return true;
    }
    current = LastIntegerElNr + 1;
    state = AtEnd;
    return false;
}

void IntegerRootSetIterator::getElement(kelvo::IElement* element)
{
    KELVO_TRACE(logger, "Integers: getElementNr()");
    if (!onPosition()) {
        refuse(kelvo::MessageRuntime, "Not currently on position.");
        return;
    }
    auto* target = const_cast<Element*>(Element::fromInterface(element));
    if (!target) {
        refuse(kelvo::MessageInvalidUse, element ? "The element is not an element of this library."
                                                 : "The element argument cannot be null.");
        return;
    }
    // Writes into the caller's own element, which stays as it is when the iterator moves on,
    // unlike the handle from element().
    target->setElementNumber(current);
}

const kelvo::IElement* IntegerRootSetIterator::element() const
{
    KELVO_TRACE(logger, "Integers:  element()");
    if (!onPosition()) {
        refuse(kelvo::MessageRuntime, "Not currently on position.");
        return nullptr;
    }
    // The same embedded handle is returned each time, so a later call changes what an earlier
    // pointer shows. It belongs to the iterator and must not outlive it.
    valueElement.setElementNumber(current);
    return &valueElement;
}

ElNr IntegerRootSetIterator::nextElementNumber()
{
    return 0;
}

bool IntegerRootSetIterator::lowerBound(const kelvo::IElement* element)
{
    const Element* source = Element::fromInterface(element);
    KELVO_TRACE(logger, "Integers: lowerBound(" << (source ? source->getElementNumber() : 0) << ")");
    if (!source) {
        refuse(kelvo::MessageInvalidUse, element ? "The element is not an element of this library."
                                                 : "The element argument cannot be null.");
        return false;
    }
    current = source->getElementNumber();
    // The position is on the given element itself, not before it, so a following next() moves past
    // it.
    state = current > LastIntegerElNr ? AtEnd : Running;
    return state == Running;
}

bool IntegerRootSetIterator::lowerBoundLabel(const char* label)
{
    KELVO_TRACE(logger, "Integers: lowerBoundLabel(" << (label ? label : "") << ")");
    refuse(kelvo::MessageInvalidUse, "Label type is integer.");
    return false;
}

bool IntegerRootSetIterator::lowerBoundLabel(int label)
{
    KELVO_TRACE(logger, "Integers: lowerBoundLabel(" << label << ")");
    // Computed in 64 bits because label 2000000000 gives 3073741822, which a 32-bit number cannot
    // hold.
    const int64_t number = integerLabelToElNr64(label);
    // Labels below the range start at its first element: -1073741821 gives 1 and is moved up to 2.
    if (number <= 1) {
        current = FirstIntegerElNr;
        state = Running;
        return true;
    }
    // Label 1073741820 gives 0x7FFFFFFA, one above the last element, so the walk is at its end.
    if (number > LastIntegerElNr) {
        current = LastIntegerElNr + 1;
        state = AtEnd;
        return false;
    }
    current = static_cast<int32_t>(number);
    state = Running;
    return true;
}

bool IntegerRootSetIterator::currentLabel(int& label) const
{
    // The caller's label is left untouched when the iterator is before the first element or past
    // the last.
    if (!onPosition())
        return false;
    label = current - IntegerOffset;
    return true;
}

} // namespace tavi4cxx
