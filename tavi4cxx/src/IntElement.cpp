/*
 * Represents an element of a set of integers, whose label is not looked up but computed from the
 * element number by subtracting IntegerOffset. Setting a label runs the other way through
 * labelToElNr and, in the checked variants, then tests membership in the set. Operations that need
 * a string label report an invalid use. Setters also reset ordinal to -1, since a position known
 * for the previous element no longer holds.
 */
#include "IntElement.h"

#include <ostream>
#include <sstream>

#include "BaseSet.h"
#include "EmptyString.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.IntElement")

namespace tavi4cxx {

namespace {
const int zeroInt = 0;
const char* const noLabelText = "Cannot retieve the label from the integer set, use printLabel.";

std::string quoted(const char* prefix, const char* label, const char* suffix)
{
    return std::string(prefix) + (label ? label : "") + suffix;
}
} // namespace

IntElement::IntElement(BaseSet* set, bool inTuple) : Element(set, inTuple) {}

IntElement::~IntElement() = default;

// Starts from ElNrNotFound, so a conversion that stores nothing is seen by the callers as not
// found.
ElNr IntElement::labelToElNr(int label)
{
    ElNr number = ElNrNotFound;
    integerLabelToElNr(label, number);
    return number;
}

void IntElement::notAssigned() const
{
    errorHandler->localError(kelvo::MessageInvalidUse, "Element is not assigned.");
}

// The null return only serves the case that directError comes back.
const char* IntElement::getLabel() const
{
    errorHandler->directError(kelvo::MessageInvalidUse, "Set is a subset of Integers.");
    return nullptr;
}

int IntElement::getIntLabel() const
{
    // Once per element of a walk: a leaf while the walk is untraced and the
    // element assigned; any other read tests the level on the checked path.
    if (KELVO_LIKELY(untracedWalk && isValidElement()))
        return elementNumber - IntegerOffset;
    return checkedIntLabel();
}

// Samples the trace level once for the walk, which lets getIntLabel skip the logger for every
// element. A level changed during the walk is not noticed by that fast path.
void IntElement::beginWalk()
{
    untracedWalk = logging::traceOff(logger);
}

int IntElement::checkedIntLabel() const
{
    KELVO_TRACE(logger, "getIntLabel()");
    if (!isValidElement()) {
        errorHandler->directError(kelvo::MessageInvalidUse, "Element is not initialized.");
        return 0;
    }
    return elementNumber - IntegerOffset;
}

void IntElement::getLabel(std::string&) const
{
    KELVO_TRACE(logger, "getLabel");
    errorHandler->directError(kelvo::MessageInvalidUse, noLabelText);
}

void IntElement::getIntLabel(int& label) const
{
    KELVO_TRACE(logger, "getIntLabel");
    errorHandler->guard([&] {
        if (!isValidElement())
            notAssigned();
        label = elementNumber - IntegerOffset;
    });
}

// A string is never a label of an integer set, so the answer is a plain no rather than an error as
// in nocheck_setLabel.
bool IntElement::check_setLabel(const char*)
{
    return false;
}

// The element is changed even when the answer is false; the previous one is not restored.
bool IntElement::check_setIntLabel(int label)
{
    KELVO_TRACE(logger, "check_setIntLabel");
    return errorHandler->guard([&]() -> bool {
        ordinal = -1;
        elementNumber = labelToElNr(label);
        return elementNumber != ElNrNotFound && isInSet();
    });
}

void IntElement::nocheck_setLabel(const char* label)
{
    errorHandler->directError(kelvo::MessageInvalidUse,
                              quoted("Setting '", label, "': The set is a subset of integers.").c_str());
}

// Leaves out the membership test, so the caller must already know that the label is in the set.
void IntElement::nocheck_setIntLabel(int label)
{
    KELVO_TRACE(logger, "nocheck_setIntLabel");
    ordinal = -1;
    elementNumber = labelToElNr(label);
}

kelvo::IElement* IntElement::clone() const
{
    return errorHandler->guard([&]() -> kelvo::IElement* {
        requireValid();
        // The copy stands outside any tuple, whatever this element was. Its ordinal is not carried
        // over.
        auto* copy = new IntElement(set, false);
        copy->elementNumber = elementNumber;
        return copy;
    });
}

void IntElement::printLabel(std::ostream& os) const
{
    KELVO_TRACE(logger, "printLabel()");
    errorHandler->guard([&] {
        if (!isValidElement())
            notAssigned();
        // Widened before the subtraction, so that it is done in 64 bits.
        os << static_cast<int64_t>(elementNumber) - IntegerOffset;
    });
}

IntElement::operator const char*() const
{
    KELVO_TRACE(logger, "cast operator const char*");
    errorHandler->directError(kelvo::MessageInvalidUse, noLabelText);
    return nullptr;
}

const std::string& IntElement::asString() const
{
    KELVO_TRACE(logger, "asString()");
    errorHandler->directError(kelvo::MessageInvalidUse, noLabelText);
    return emptyString;
}

// The reference points to a member of this element, so the next call on the same element
// overwrites the number it refers to. zeroInt gives guard something lasting to refer to when there
// is no label.
const int& IntElement::asInt() const
{
    KELVO_TRACE(logger, "asInt()");
    return errorHandler->guard(
        [&]() -> const int& {
            if (!isValidElement())
                notAssigned();
            intValue = elementNumber - IntegerOffset;
            return intValue;
        },
        zeroInt);
}

void IntElement::internalSetIntLabel(int label)
{
    ordinal = -1;
    elementNumber = labelToElNr(label);
    // Not found is tested first, so isInSet only sees a converted number. The new number is
    // already stored when the error is raised.
    if (elementNumber == ElNrNotFound || !isInSet()) {
        std::ostringstream text;
        text << "The element '" << label << "' is not in the set.";
        errorHandler->localError(kelvo::MessageRuntime, text.str().c_str());
    }
}

void IntElement::internalSetLabel(const char* label)
{
    errorHandler->localError(kelvo::MessageInvalidUse,
                             quoted("Setting '", label, "': Set is a subset of integers.").c_str());
}

void IntElement::internalAddIntLabel(int label)
{
    ordinal = -1;
    if (!set)
        errorHandler->localError(kelvo::MessageInvalidUse, "Invalid element.");
    // Taken into a local first: if adding throws, elementNumber keeps its old value, though
    // ordinal has already been reset.
    const ElNr number = set->internalAddLabel(label);
    elementNumber = number;
}

void IntElement::internalAddLabel(const char* label)
{
    errorHandler->localError(kelvo::MessageInvalidUse,
                             quoted("Adding '", label, "': Set is a subset of integers.").c_str());
}

} // namespace tavi4cxx
