#pragma once

#include "MultiDimIterator.h"

namespace tavi4cxx {

// The iterator of an integer view: asInt and getValue(int&), read from the
// current block.
class IntIterator : public MultiDimIterator {
public:
    IntIterator(int dimension, MultiDimView* view, kelvo::ICallBack** callbackField, Filter* filter);
    ~IntIterator() override;

    const int& asInt() override;
    void getValue(int& value) override;
    using MultiDimIterator::getValue;

protected:
    bool accessorsTraced() const override;
};

} // namespace tavi4cxx
