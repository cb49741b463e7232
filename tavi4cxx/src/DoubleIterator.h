#pragma once

#include "MultiDimIterator.h"

namespace tavi4cxx {

// The iterator of a double view: asDouble and getValue(double&), read from
// the current block.
class DoubleIterator : public MultiDimIterator {
public:
    DoubleIterator(int dimension, MultiDimView* view, kelvo::ICallBack** callbackField, Filter* filter);
    ~DoubleIterator() override;

    const double& asDouble() override;
    void getValue(double& value) override;
    using MultiDimIterator::getValue;

protected:
    bool accessorsTraced() const override;
};

} // namespace tavi4cxx
