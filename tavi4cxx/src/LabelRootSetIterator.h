#pragma once

#include <vector>

#include "BaseSetIterator.h"
#include "Element.h"

namespace tavi4cxx {

class LabelRootSet;

// The iterator of a label root set: walks the element numbers of the set's
// space in ascending order and skips the holes (numbers whose label is
// empty, 0 among them). It reads the space's holes in place; a reload of
// the labels makes it out of date.
class LabelRootSetIterator : public BaseSetIterator {
public:
    // holes: the space's sorted holes, not owned. The walk ends at the
    // space's label count.
    LabelRootSetIterator(const std::vector<ElNr>* holes, LabelRootSet* set, kelvo::ICallBack** callbackField);
    // Gives the element's set reference back unless the set is being destroyed.
    ~LabelRootSetIterator() override;

    void reset() override;
    bool next() override;
    void getElement(kelvo::IElement* element) override;
    const kelvo::IElement* element() const override;
    ElNr nextElementNumber() override;
    bool lowerBound(const kelvo::IElement* element) override;
    bool lowerBoundLabel(const char* label) override;
    bool lowerBoundLabel(int label) override;

    ElNr getCurrent() const { return current; }
    int getEnd() const { return end; }

private:
    // Moves past the holes at current; true when on an element.
    bool skipHoles();
    // Positions on the first element not below start.
    bool seek(ElNr start);
    void moveInto(Element& target) const;
    int labelCount() const;

    const std::vector<ElNr>* holes;
    size_t holeIndex;
    ElNr current;
    int32_t end;
    // The handle element() returns; owned, not registered with the session.
    mutable Element valueElement;
};

} // namespace tavi4cxx
