#pragma once

#include "BaseSubSetIterator.h"

namespace tavi4cxx {

class IntegerSubSet;

// The iterator of an integer subset: its element is an integer element, and
// it seeks by integer label.
class IntegerSubSetIterator : public BaseSubSetIterator {
public:
    // Takes a counted reference on handler.
    IntegerSubSetIterator(const std::vector<ElNr>* elements, IntegerSubSet* set, ErrorHandler* handler);
    ~IntegerSubSetIterator() override;

    bool lowerBoundLabel(int label) override;
    using BaseSubSetIterator::lowerBoundLabel;
};

} // namespace tavi4cxx
