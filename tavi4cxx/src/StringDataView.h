/*
 * Declares the text form of MultiDimView, which overrides the value calls for strings. Overriding
 * one overload hides the others of that name, so the using declarations bring the base's back.
 */
#pragma once

#include "MultiDimView.h"
#include "TAVI/Records.h"

namespace tavi4cxx {

// The view of string values: takes texts, answers getString with a pointer
// into its own record, valid until the next getString on the view.
class StringDataView : public MultiDimView {
public:
    StringDataView(TAVI::IData* remote, MultiDimAdmin* owner, Filter* filter,
                   const Common::SmartPtr<DataCallBack>& callback);
    ~StringDataView() override;

    MultiDimIterator* newIterator(Filter* filter, int freeLevels) override;

    kelvo::ValueType getValueType() const override;
    void setValues(const char* const* values, int count) override;
    void setValues(const std::string* values, int count) override;
    void setValuesCMO(const char* const* values, int count) override;
    void setValuesCMO(const std::string* values, int count) override;
    const char* getString(const kelvo::ITuple* tuple) override;
    const char* getString(const kelvo::Tuple& tuple) override;
    void setValue(const kelvo::ITuple* tuple, const char* value) override;
    void setValue(const kelvo::Tuple& tuple, const char* value) override;
    void insert(const kelvo::Tuple& tuple, const char* value, bool create) override;
    // A fixed figure that does not follow the length of the texts actually stored.
    int valueSize() const override { return 32; }

    using MultiDimView::getString;
    using MultiDimView::insert;
    using MultiDimView::setValue;
    using MultiDimView::setValues;
    using MultiDimView::setValuesCMO;

private:
    // Both getString overloads end here, so they share one record.
    const char* read(const Tuple* tuple);
    void requireText(const char* value) const;

    // Replaced by each read. After a = getString(t1) and b = getString(t2), a must not be used any
    // more; copy the text to keep it.
    TAVI::Value readValue;
};

} // namespace tavi4cxx
