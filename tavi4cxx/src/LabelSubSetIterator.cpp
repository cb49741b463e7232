/*
 * Walks a subset's element vector through the base class, with a label element as the handle, and
 * adds the seek by label: the element space turns the text into a number, and lowerBoundNumber
 * looks for its position.
 */
#include "LabelSubSetIterator.h"

#include "Element.h"
#include "ElementSpace.h"
#include "LabelSubSet.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.LabelSubSetIterator")

namespace tavi4cxx {

LabelSubSetIterator::LabelSubSetIterator(const std::vector<ElNr>* elements, LabelSubSet* set,
                                         ErrorHandler* handler)
    : BaseSubSetIterator(elements, set, handler, new Element(set, true))
{}

LabelSubSetIterator::~LabelSubSetIterator() = default;

bool LabelSubSetIterator::lowerBoundLabel(const char* label)
{
    KELVO_TRACE(logger, set->getName() << ": lowerBoundLabel(" << (label ? label : "") << ")");
    return errorHandler->guard([&]() -> bool {
        if (!label)
            errorHandler->localError(kelvo::MessageInvalidUse, "The label argument cannot be null.");
        const ElNr number = set->getElementSpace()->findElement(label);
        // A negative number has no place among the host's numbers. The iterator goes to its end
        // rather than staying at its old position.
        if (number < 0) {
            state = AtEnd;
            return false;
        }
        return lowerBoundNumber(number);
    });
}

} // namespace tavi4cxx
