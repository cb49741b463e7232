#pragma once

#include "BaseSubSetIterator.h"
#include "IntElement.h"

namespace tavi4cxx {

class IntegerSubSet;

// The iterator of an integer subset, with its own integer element on the
// current position (owned, not registered with the session).
class IntegerSubSetIterator : public BaseSubSetIterator {
public:
    // Takes ownership of handler.
    IntegerSubSetIterator(const std::vector<ElNr>* elements, IntegerSubSet* set, ErrorHandler* handler);
    ~IntegerSubSetIterator() override;

    const kelvo::IElement* element() const override;
    bool lowerBoundLabel(int label) override;
    using BaseSubSetIterator::lowerBoundLabel;

private:
    mutable IntElement valueElement;
};

} // namespace tavi4cxx
