/*
 * Declares the integer specialisation of the multi-dimensional view. The overloads it overrides
 * would hide the base's other overloads of the same names, so the using declarations bring those
 * back into reach.
 */
#pragma once

#include "MultiDimView.h"

namespace tavi4cxx {

// The view of integer values: takes and answers integers.
class IntDataView : public MultiDimView {
public:
    IntDataView(TAVI::IData* remote, MultiDimAdmin* owner, Filter* filter,
                const Common::SmartPtr<DataCallBack>& callback);
    ~IntDataView() override;

    MultiDimIterator* newIterator(Filter* filter, int freeLevels) override;

    kelvo::ValueType getValueType() const override;
    void setValues(const int* values, int count) override;
    void setValuesCMO(const int* values, int count) override;
    int getInt(const kelvo::ITuple* tuple) override;
    int getInt(const kelvo::Tuple& tuple) override;
    void setValue(const kelvo::ITuple* tuple, int value) override;
    void setValue(const kelvo::Tuple& tuple, int value) override;
    void insert(const kelvo::Tuple& tuple, int value, bool create) override;
    // Bytes per value, matching the int32_t that setValue and insert put into their buffers; it
    // has to change together with that type.
    int valueSize() const override { return 4; }

    using MultiDimView::getInt;
    using MultiDimView::insert;
    using MultiDimView::setValue;
    using MultiDimView::setValues;
    using MultiDimView::setValuesCMO;
};

} // namespace tavi4cxx
