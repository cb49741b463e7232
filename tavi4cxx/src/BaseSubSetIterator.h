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
    void contentsMoved() override;
    int getPosition() const { return position; }

protected:
    // next() and element() with their trace and checks: every case but a
    // step or a read on a current position.
    [[gnu::noinline]] bool checkedNext();
    [[gnu::noinline]] const kelvo::IElement* checkedElement() const;
    // Raises unless on a current, up-to-date element; then moves it into target.
    void moveInto(Element& target) const;

    const std::vector<ElNr>* elements;
    int32_t position;
    std::unique_ptr<Element> valueElement;

private:
    // The walk's view of the array: next() and element() read it without
    // checks below walkEnd. Taken where the iterator (re)starts and on every
    // checked step; dropped whenever the set's array may move (a change, the
    // contents dropped). walkEnd is 0 while tracing, so that every traced call
    // takes the checked path and logs.
    void takeWalkView();
    const ElNr* walkData = nullptr;
    int32_t walkEnd = 0;
};

} // namespace tavi4cxx
