/*
 * Moves a handle over the elements of one set by label or ordinal and reads the position back. The
 * state is an element number plus a cached ordinal, where -1 means not cached, so a change of
 * number has to drop or replace the ordinal. The internal methods and copyFrom raise through
 * localError, and the public ones wrap them in guard or report with directError. Labels are looked
 * up in the set's element space, and membership in the set is a second, separate test. The session
 * reaches registered elements through renumber and invalidate, and close hands the element back to
 * it for deletion.
 */
#include "Element.h"

#include <ostream>
#include <sstream>

#include "BaseSet.h"
#include "ElementSpace.h"
#include "EmptyString.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.Element")

namespace kelvo {

IElement::~IElement() = default;

} // namespace kelvo

namespace tavi4cxx {

namespace {
// asInt returns a reference, so its fallback needs storage that outlives the call.
const int zeroInt = 0;
const char* const nullLabel = "The label argument cannot be null.";
} // namespace

// Registration comes last, when the members are filled in, because it hands this out to the
// session. An element made with inTuple true keeps id -1, which close later takes as the sign that
// it has nothing to do.
Element::Element(BaseSet* setIn, bool inTuple)
    : set(setIn),
      elementNumber(ElNrInvalidated),
      ordinal(-1),
      id(-1),
      intValue(0)
{
    set->addRef();
    KELVO_TRACE(logger, "set " << set->getName() << ": ctor element()");
    errorHandler = new ErrorHandler(set->getSession()->getCallBackField(), set->getName());
    if (!inTuple)
        id = set->getSession()->registerElement(this);
}

Element::~Element()
{
    set = nullptr;
    errorHandler.reset();
}

// The dynamic cast gives null for a null argument as well as for another implementation of the
// interface, so one null test by the caller covers both.
const Element* Element::fromInterface(const kelvo::IElement* element)
{
    return dynamic_cast<const Element*>(element);
}

BaseSet* Element::getSet() const
{
    KELVO_TRACE(logger, "getSet");
    return set;
}

// Relies on localError not returning: the last line dereferences set without another test. Callers
// can therefore use the result directly.
ElementSpace* Element::space() const
{
    if (!set || !set->getElementSpace())
        errorHandler->localError(kelvo::MessageInvalidUse, "Invalid element.");
    return set->getElementSpace();
}

// The field is cleared before the reference goes back, so the element no longer points to a set
// that may end with that call. A second call finds null and releases nothing.
void Element::releaseSet()
{
    BaseSet* old = set;
    set = nullptr;
    if (old)
        old->releaseRef();
}

void Element::requireValid() const
{
    if (!isValidElement())
        errorHandler->localError(kelvo::MessageInvalidUse, "Invalid element.");
}

bool Element::isInSet() const
{
    return set && set->inSet(elementNumber);
}

// ------------------------------------------------------------ raising core

void Element::internalSetIntLabel(int label)
{
    std::ostringstream text;
    text << "Setting " << label << ": Set is no subset of Integers.";
    errorHandler->localError(kelvo::MessageInvalidUse, text.str().c_str());
}

// Looks the label up in the whole space first, then tests the set. Neither failure restores the
// former position: the element is left with ElNrNotFound, or with the number of a label that lies
// outside the set.
void Element::internalSetLabel(const char* label)
{
    if (!label)
        errorHandler->localError(kelvo::MessageInvalidUse, nullLabel);
    ordinal = -1;
    elementNumber = space()->findElement(label);
    if (elementNumber == ElNrNotFound)
        errorHandler->localError(
            kelvo::MessageRuntime,
            (std::string("The label '") + label + "' does not exist in the root set.").c_str());
    // The space may know labels that a subset lacks. With a root set of a, b, c and a set of a, b,
    // the label c passes the lookup and is refused here.
    if (!set->inSet(elementNumber))
        errorHandler->localError(
            kelvo::MessageRuntime,
            (std::string("The label '") + label + "' does not exist in the set.").c_str());
}

void Element::internalAddIntLabel(int label)
{
    std::ostringstream text;
    text << "Adding " << label << ": Set is no subset of Integers.";
    errorHandler->localError(kelvo::MessageInvalidUse, text.str().c_str());
}

// The number is stored only after the set has answered. If the set raises, the old number stays
// and only the cached ordinal is lost, to be looked up again on demand.
void Element::internalAddLabel(const char* label)
{
    if (!label)
        errorHandler->localError(kelvo::MessageInvalidUse, nullLabel);
    ordinal = -1;
    const ElNr number = set->internalAddLabel(label);
    elementNumber = number;
}

// Null and "" both select the empty element, without a lookup and without an error.
// internalSetLabel, by contrast, raises on null.
void Element::setLabelOrEmpty(const char* label)
{
    if (!label || !*label)
        setEmpty();
    else
        internalSetLabel(label);
}

// All checks come before the assignment, so a refused copy leaves this element where it was. The
// source's ordinal is not taken over; setElementNumber keeps the ordinal cached here if both
// numbers are equal.
void Element::copyFrom(const kelvo::IElement* other)
{
    const Element* source = fromInterface(other);
    if (!source)
        errorHandler->localError(kelvo::MessageInvalidUse, "Invalid element.");
    if (!set || !set->elementCompatible(other))
        errorHandler->localError(kelvo::MessageInvalidUse, "The elements are not compatible.");
    if (!source->isValidElement())
        errorHandler->localError(kelvo::MessageInvalidUse, "Invalid element.");
    setElementNumber(source->elementNumber);
}

// ------------------------------------------------------------ public

void Element::setLabel(const char* label)
{
    KELVO_TRACE(logger, "setLabel(" << (label ? label : "") << " )");
    errorHandler->guard([&] { setLabelOrEmpty(label); });
}

void Element::setIntLabel(int label)
{
    KELVO_TRACE(logger, "setIntLabel()");
    errorHandler->guard([&] { internalSetIntLabel(label); });
}

// The ordinal is stored as given and doubles as the cache for getOrdinal. Without a set the lookup
// is skipped and the call ends in the same error branch.
void Element::setOrdinal(int ord)
{
    KELVO_TRACE(logger, "setOrdinal(" << ord << " )");
    errorHandler->guard([&] {
        ordinal = ord;
        elementNumber = set ? set->ordToElNr(ord) : ElNrNotFound;
        if (elementNumber == ElNrNotFound) {
            // The sign is tested only after the lookup has failed, to choose the message: 0 gives
            // "Ordinals must be positive.", while 7 in a set of five gives "Set contains less than
            // 7 elements."
            if (ord < 1)
                errorHandler->localError(kelvo::MessageInvalidUse, "Ordinals must be positive.");
            std::ostringstream text;
            text << "Set contains less than " << ord << " elements.";
            errorHandler->localError(kelvo::MessageRuntime, text.str().c_str());
        }
    });
}

const char* Element::getLabel() const
{
    KELVO_TRACE(logger, "getLabel");
    return errorHandler->guard([&]() -> const char* {
        requireValid();
        // No copy is made: the pointer goes into the string the space returns. The overload with a
        // std::string argument assigns a copy instead.
        return space()->getLabel(elementNumber).c_str();
    });
}

// The elements here have no integer labels, so the call reports an error whatever the position.
// The 0 is what the caller gets if reporting returns.
int Element::getIntLabel() const
{
    KELVO_TRACE(logger, "getIntLabel()");
    errorHandler->directError(kelvo::MessageInvalidUse, "Set is no subset of Integers.");
    return 0;
}

int Element::getOrdinal() const
{
    KELVO_TRACE(logger, "getOrdinal");
    return errorHandler->guard(
        [&]() -> int {
            requireValid();
            // The set is asked only when nothing is cached: after setOrdinal(3) the answer 3 comes
            // straight from the field. The validity check stands before this, so a cached ordinal
            // is not given out for an unassigned element.
            if (ordinal != -1)
                return ordinal;
            // The number travels in flight: a flush on the way may renumber it.
            Session* session = set->getSession();
            session->lastElNr() = elementNumber;
            const int found = set->elnrToOrd(session->lastElNr());
            ordinal = found;
            return found;
        },
        -1);
}

void Element::getLabel(std::string& label) const
{
    KELVO_TRACE(logger, "getLabel");
    errorHandler->guard([&] {
        requireValid();
        label = space()->getLabel(elementNumber);
    });
}

void Element::getIntLabel(int&) const
{
    KELVO_TRACE(logger, "getIntLabel()");
    errorHandler->directError(kelvo::MessageInvalidUse, "Set is no subset of Integers.");
}

// Takes over the checks and the cache of the other overload, and also its -1 when a failure is
// reported without an exception.
void Element::getOrdinal(int& out) const
{
    out = getOrdinal();
}

// Number 0 stands for the empty element. No set is needed, so this also works after the set was
// released.
void Element::setEmpty()
{
    KELVO_TRACE(logger, "setEmpty");
    elementNumber = 0;
    ordinal = -1;
}

bool Element::isEmpty() const
{
    KELVO_TRACE(logger, "isEmpty");
    return elementNumber == 0;
}

// Answers false instead of raising for an unknown label, but the element moves all the same: after
// false it holds ElNrNotFound or a number outside the set. Only a null label leaves it untouched.
// Unlike in setLabel, "" is looked up like other labels.
bool Element::check_setLabel(const char* label)
{
    KELVO_TRACE(logger, "check_setLabel(" << (label ? label : "") << " )");
    if (!label)
        return false;
    return errorHandler->guard([&]() -> bool {
        ordinal = -1;
        elementNumber = space()->findElement(label);
        if (elementNumber == ElNrNotFound)
            return false;
        return set->inSet(elementNumber);
    });
}

bool Element::check_setIntLabel(int)
{
    KELVO_TRACE(logger, "check_setIntLabel()");
    return false;
}

// Same lookup as setOrdinal with the result returned instead of raised. After false the former
// position is gone.
bool Element::check_setOrdinal(int ord)
{
    KELVO_TRACE(logger, "check_setOrdinal(" << ord << " )");
    return errorHandler->guard([&]() -> bool {
        ordinal = ord;
        elementNumber = set ? set->ordToElNr(ord) : ElNrNotFound;
        return elementNumber != ElNrNotFound;
    });
}

// Leaves out the membership test of internalSetLabel. The label must exist in the root set, but
// the element may end up outside its own set, which isInSet then tells.
void Element::nocheck_setLabel(const char* label)
{
    KELVO_TRACE(logger, "nocheck_setLabel(" << (label ? label : "") << " )");
    errorHandler->guard([&] {
        if (!label)
            errorHandler->localError(kelvo::MessageInvalidUse, nullLabel);
        ordinal = -1;
        elementNumber = space()->findElement(label);
        if (elementNumber == ElNrNotFound)
            errorHandler->localError(
                kelvo::MessageRuntime,
                (std::string("The label '") + label + "' does not exist in the root set.").c_str());
    });
}

void Element::nocheck_setIntLabel(int label)
{
    KELVO_TRACE(logger, "nocheck_setIntLabel()");
    std::ostringstream text;
    text << "Setting " << label << ": The set is not a subset of integers.";
    errorHandler->directError(kelvo::MessageInvalidUse, text.str().c_str());
}

void Element::add(const char* label)
{
    KELVO_TRACE(logger, "add(char)");
    errorHandler->guard([&] { internalAddLabel(label); });
}

void Element::add(int label)
{
    KELVO_TRACE(logger, "add(int)");
    errorHandler->guard([&] { internalAddIntLabel(label); });
}

void Element::copy(const kelvo::IElement* other)
{
    KELVO_TRACE(logger, "copy");
    errorHandler->guard([&] { copyFrom(other); });
}

// The copy is registered with the session and holds its own reference on the set, so it has to be
// ended with its own close. Validity is checked first, so that nothing is registered for an
// unassigned element. The ordinal is not copied but found again when asked for.
kelvo::IElement* Element::clone() const
{
    return errorHandler->guard([&]() -> kelvo::IElement* {
        requireValid();
        auto* copy = new Element(set, false);
        copy->elementNumber = elementNumber;
        return copy;
    });
}

void Element::close()
{
    KELVO_TRACE(logger, "set " << (set ? set->getName() : "") << ": element close()");
    // Elements inside a tuple or an iterator have id -1 and are ended by their owner. A missing
    // set means the reference has already been given back.
    if (id < 0 || !set)
        return;
    // The session must be fetched before releaseSet, which clears the only path to it. After
    // removeElement no member may be touched.
    Session* session = set->getSession();
    releaseSet();
    // Deletes this element.
    session->removeElement(id);
}

void Element::printLabel(std::ostream& os) const
{
    KELVO_TRACE(logger, "printLabel");
    const char* label = getLabel();
    // A null label means getLabel has reported a failure; then nothing is written, not even the
    // quotes.
    if (label)
        os << "'" << label << "'";
}

Element::operator const char*() const
{
    KELVO_TRACE(logger, "cast operator const char*");
    return getLabel();
}

const std::string& Element::asString() const
{
    KELVO_TRACE(logger, "asString");
    return errorHandler->guard(
        [&]() -> const std::string& {
            requireValid();
            return space()->getLabel(elementNumber);
        },
        emptyString);
}

const int& Element::asInt() const
{
    KELVO_TRACE(logger, "asInt");
    errorHandler->directError(kelvo::MessageInvalidUse, "Set is no subset of Integers.");
    return zeroInt;
}

// ------------------------------------------------------------ the session's

void Element::renumber(const RenumberTable* table)
{
    if (elementNumber < ElNrUnassignedBelow)
        return;
    if (elementNumber < 0) {
        if (table) {
            ordinal = -1;
            elementNumber = table->map(elementNumber);
        }
        return;
    }
    ElementSpace* elementSpace = set ? set->getElementSpace() : nullptr;
    if (elementSpace && elementSpace->isPendingDelete(elementNumber)) {
        elementNumber = ElNrDeleted;
        ordinal = -1;
    }
}

// Only the position is lost. Set, registration and id remain, so a later setLabel or setOrdinal
// can use the element again.
void Element::invalidate()
{
    elementNumber = ElNrInvalidated;
    ordinal = -1;
}

} // namespace tavi4cxx
