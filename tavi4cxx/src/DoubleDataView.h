/*
 * Declares the view that reads and writes doubles and also accepts integers. An override hides all
 * base overloads of the same name, so the using-declarations at the end bring back those for other
 * value types; without them, calls through this class would not find them.
 */
#pragma once

#include "MultiDimView.h"

namespace tavi4cxx {

// The view of double values: takes doubles and integers (converted),
// answers getDouble.
class DoubleDataView : public MultiDimView {
public:
    DoubleDataView(TAVI::IData* remote, MultiDimAdmin* owner, Filter* filter,
                   const Common::SmartPtr<DataCallBack>& callback);
    ~DoubleDataView() override;

    MultiDimIterator* newIterator(Filter* filter, int freeLevels) override;

    // Answers Double even after integers were written, since they are stored converted.
    kelvo::ValueType getValueType() const override;
    void setValues(const double* values, int count) override;
    void setValues(const int* values, int count) override;
    void setValuesCMO(const double* values, int count) override;
    void setValuesCMO(const int* values, int count) override;
    double getDouble(const kelvo::ITuple* tuple) override;
    double getDouble(const kelvo::Tuple& tuple) override;
    void setValue(const kelvo::ITuple* tuple, double value) override;
    void setValue(const kelvo::Tuple& tuple, double value) override;
    void setValue(const kelvo::ITuple* tuple, int value) override;
    void setValue(const kelvo::Tuple& tuple, int value) override;
    void insert(const kelvo::Tuple& tuple, double value) override;
    // Has the same effect as inserting the converted double; create plays no part.
    void insert(const kelvo::Tuple& tuple, int value, bool create) override;
    // The bytes of one double. Integers count the same, as they are converted before they are
    // sent.
    int valueSize() const override { return 8; }

    using MultiDimView::getDouble;
    using MultiDimView::insert;
    using MultiDimView::setValue;
    using MultiDimView::setValues;
    using MultiDimView::setValuesCMO;
};

} // namespace tavi4cxx
