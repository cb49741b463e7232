/*
 * Seeks in an integer subset by turning the label into an element number and passing it to the
 * base iterator's search.
 */
#include "IntegerSubSetIterator.h"

#include <algorithm>
#include <climits>

#include "IntElement.h"
#include "IntegerSubSet.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.IntegerSubSetIterator")

namespace tavi4cxx {

IntegerSubSetIterator::IntegerSubSetIterator(const std::vector<ElNr>* elements, IntegerSubSet* set,
                                             ErrorHandler* handler)
    : BaseSubSetIterator(elements, set, handler, new IntElement(set, true))
{}

IntegerSubSetIterator::~IntegerSubSetIterator() = default;

bool IntegerSubSetIterator::lowerBoundLabel(int label)
{
    // Converting in 64 bits keeps large labels from overflowing, and the clamp makes the final
    // cast lossless: a number of -5 becomes 0.
    KELVO_TRACE(logger, set->getName() << ": lowerBoundLabel(" << label << ")");
    // Labels outside 32-bit element numbers fall before the first or after the last.
    const int64_t number = std::clamp<int64_t>(integerLabelToElNr64(label), 0, INT32_MAX);
    return lowerBoundNumber(static_cast<ElNr>(number));
}

} // namespace tavi4cxx
