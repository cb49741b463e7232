#pragma once

#include "BaseScalarDataView.h"

namespace tavi4cxx {

// The scalar view of a double identifier: takes doubles and integers
// (converted), answers doubles.
class DoubleScalarDataView : public BaseScalarDataView {
public:
    DoubleScalarDataView(TAVI::IData* remote, MultiDimAdmin* owner, Filter* filter);
    ~DoubleScalarDataView() override;

    kelvo::ValueType getValueType() const override;
    bool flush() override;
    void onEmptied() override;
    void internalSetDoubleValue(double value) override;
    void internalSetIntValue(int value, bool create) override;
    const double& internalGetDoubleValue() override;
};

} // namespace tavi4cxx
