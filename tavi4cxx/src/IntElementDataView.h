/*
 * Declares the integer flavour of the element view, adding int overloads beside the inherited
 * ones. The using declarations keep the base overloads visible, which the overrides of the same
 * names would otherwise hide from callers.
 */
#pragma once

#include "ElementDataView.h"

namespace tavi4cxx {

// The element view over a range of integers: values are also given and
// answered as integer labels.
class IntElementDataView : public ElementDataView {
public:
    IntElementDataView(TAVI::IData* remote, MultiDimAdmin* owner, Filter* filter,
                       const Common::SmartPtr<DataCallBack>& callback, BaseSet* range);
    ~IntElementDataView() override;

    void setValues(const int* values, int count) override;
    void setValuesCMO(const int* values, int count) override;
    int getInt(const kelvo::ITuple* tuple) override;
    int getInt(const kelvo::Tuple& tuple) override;
    kelvo::IElement* createElementValue() override;
    void setValue(const kelvo::ITuple* tuple, int label) override;
    void setValue(const kelvo::Tuple& tuple, int label) override;
    void insert(const kelvo::Tuple& tuple, int label, bool create) override;
    const char* getValueTypeName() const override { return "integer element"; }

    using ElementDataView::getInt;
    using ElementDataView::insert;
    using ElementDataView::setValue;
    using ElementDataView::setValues;
    using ElementDataView::setValuesCMO;

private:
    // Integer label of the element now in valueElement; raises an error when that element is
    // unassigned.
    int label() const;
};

} // namespace tavi4cxx
