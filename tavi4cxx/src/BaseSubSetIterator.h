#pragma once

#include <memory>
#include <vector>

#include "BaseSetIterator.h"

namespace tavi4cxx {

class Element;

// The walk over a subset's fetched element array (ascending), by position;
// reads the array in place. Its own element of the current position is of
// the set's kind, made by the concrete iterator, owned here and registered
// nowhere.
class BaseSubSetIterator : public BaseSetIterator {
public:
    // elements: the set's array, not owned. Takes a counted reference on
    // handler and ownership of valueElement.
    BaseSubSetIterator(const std::vector<ElNr>* elements, BaseSet* set, ErrorHandler* handler,
                       Element* valueElement);
    // Gives the element's set reference back unless the set is being destroyed.
    ~BaseSubSetIterator() override;

    void reset() override;
    bool next() override;
    void getElement(kelvo::IElement* element) override;
    const kelvo::IElement* element() const override;
    ElNr nextElementNumber() override;
    bool lowerBound(const kelvo::IElement* element) override;
    bool lowerBoundLabel(const char* label) override;
    bool lowerBoundLabel(int label) override;

    bool lowerBoundNumber(ElNr number);
    int getPosition() const { return position; }

protected:
    // Raises unless on a current, up-to-date element; then moves it into target.
    void moveInto(Element& target) const;

    const std::vector<ElNr>* elements;
    int32_t position;
    std::unique_ptr<Element> valueElement;
};

} // namespace tavi4cxx
