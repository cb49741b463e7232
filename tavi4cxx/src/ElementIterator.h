#pragma once

#include "MultiDimIterator.h"

namespace tavi4cxx {

class BaseSet;
class Element;

// The iterator of an element view: the blocks hold element numbers of the
// range set. asElement hands out the iterator's own element of the range
// set, moved to each value; over a range of integers asInt answers the
// integer label, over a range of labels asString and asCString the label.
class ElementIterator : public MultiDimIterator {
public:
    // Takes an internal reference on the view's range set.
    ElementIterator(int dimension, MultiDimView* view, kelvo::ICallBack** callbackField, Filter* filter);
    // Deletes the cached element (its set was given back by close or
    // parentClosed, or belongs to the closing session).
    ~ElementIterator() override;

    void close() override;
    const kelvo::IElement* asElement() override;
    // element must be an element of this library (code 4 "Invalid element."
    // otherwise); it takes the value's number.
    void getValue(kelvo::IElement* element) override;
    const int& asInt() override;
    const std::string& asString() override;
    const char* asCString() override;
    kelvo::IElement* createElementValue() override;
    void parentClosed(bool sessionClosing) override;
    using MultiDimIterator::getValue;

protected:
    bool accessorsTraced() const override;

private:
    bool overIntegers() const;
    // The cached element holding the current value, after the position check.
    Element* currentElement();
    void releaseRange(bool sessionClosing);

    // Internal reference; forgotten unreleased when the session closes.
    BaseSet* rangeSet;
    // Owned, not registered with the session; made on first use.
    Element* cached;
};

} // namespace tavi4cxx
