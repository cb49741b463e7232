#pragma once

#include <vector>

#include "BaseSetIterator.h"

namespace tavi4cxx {

class Element;

// The walk over a subset's fetched element array (ascending), by position;
// reads the array in place.
class BaseSubSetIterator : public BaseSetIterator {
public:
    // elements: the set's array, not owned. Takes a counted reference on handler.
    BaseSubSetIterator(const std::vector<ElNr>* elements, BaseSet* set, ErrorHandler* handler);
    ~BaseSubSetIterator() override;

    void reset() override;
    bool next() override;
    void getElement(kelvo::IElement* element) override;
    ElNr nextElementNumber() override;
    virtual bool lowerBound(const kelvo::IElement* element);
    virtual bool lowerBoundLabel(const char* label);
    virtual bool lowerBoundLabel(int label);

    bool lowerBoundNumber(ElNr number);
    int getPosition() const { return position; }

protected:
    // Raises unless on a current, up-to-date element; then moves it into target.
    void moveInto(Element& target) const;

    const std::vector<ElNr>* elements;
    int32_t position;
};

} // namespace tavi4cxx
