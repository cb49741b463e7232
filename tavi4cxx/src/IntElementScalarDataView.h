#pragma once

#include "ElementScalarDataView.h"

namespace tavi4cxx {

// The element scalar view over a range of integers: also written and read
// by integer label.
class IntElementScalarDataView : public ElementScalarDataView {
public:
    IntElementScalarDataView(TAVI::IData* remote, MultiDimAdmin* owner, Filter* filter, BaseSet* range);
    ~IntElementScalarDataView() override;

    const char* getValueTypeName() const override { return "integer element"; }
    kelvo::IElement* createElementValue() override;
    // With create the label is added to the range set (an integer subset);
    // without, it must be in it (code 5).
    void internalSetIntValue(int label, bool create) override;
    const int& internalGetIntValue() override;
};

} // namespace tavi4cxx
