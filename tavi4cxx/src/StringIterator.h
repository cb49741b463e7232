#pragma once

#include "MultiDimIterator.h"

namespace tavi4cxx {

// The iterator of a string view: asString, asCString and
// getValue(std::string&), read from the current block.
class StringIterator : public MultiDimIterator {
public:
    StringIterator(int dimension, MultiDimView* view, kelvo::ICallBack** callbackField, Filter* filter);
    ~StringIterator() override;

    const std::string& asString() override;
    const char* asCString() override;
    void getValue(std::string& value) override;
    using MultiDimIterator::getValue;

protected:
    bool accessorsTraced() const override;
};

} // namespace tavi4cxx
