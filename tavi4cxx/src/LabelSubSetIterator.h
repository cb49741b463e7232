#pragma once

#include "BaseSubSetIterator.h"

namespace tavi4cxx {

class LabelSubSet;

// The iterator of a label subset: its element is a label element, and it
// seeks by label.
class LabelSubSetIterator : public BaseSubSetIterator {
public:
    // Takes a counted reference on handler.
    LabelSubSetIterator(const std::vector<ElNr>* elements, LabelSubSet* set, ErrorHandler* handler);
    ~LabelSubSetIterator() override;

    // A label the space does not know, or one not yet sent, gives false.
    bool lowerBoundLabel(const char* label) override;
    using BaseSubSetIterator::lowerBoundLabel;
};

} // namespace tavi4cxx
