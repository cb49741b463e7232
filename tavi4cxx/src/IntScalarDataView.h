#pragma once

#include "BaseScalarDataView.h"

namespace tavi4cxx {

// The scalar view of an integer identifier: takes and answers integers.
class IntScalarDataView : public BaseScalarDataView {
public:
    IntScalarDataView(TAVI::IData* remote, MultiDimAdmin* owner, Filter* filter);
    ~IntScalarDataView() override;

    kelvo::ValueType getValueType() const override;
    void onEmptied() override;
    void internalSetIntValue(int value, bool create) override;
    const int& internalGetIntValue() override;
};

} // namespace tavi4cxx
