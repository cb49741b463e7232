#pragma once

#include "ElementDataView.h"

namespace tavi4cxx {

// The element view over a range of labels: values are also given and
// answered as text labels; the empty (or null) label is the empty element.
class StringElementDataView : public ElementDataView {
public:
    StringElementDataView(TAVI::IData* remote, MultiDimAdmin* owner, Filter* filter,
                          const Common::SmartPtr<DataCallBack>& callback, BaseSet* range);
    ~StringElementDataView() override;

    void setValues(const char* const* values, int count) override;
    void setValues(const std::string* values, int count) override;
    void setValuesCMO(const char* const* values, int count) override;
    void setValuesCMO(const std::string* values, int count) override;
    const char* getString(const kelvo::ITuple* tuple) override;
    const char* getString(const kelvo::Tuple& tuple) override;
    kelvo::IElement* createElementValue() override;
    void setValue(const kelvo::ITuple* tuple, const char* label) override;
    void setValue(const kelvo::Tuple& tuple, const char* label) override;
    void insert(const kelvo::Tuple& tuple, const char* label, bool create) override;
    const char* getValueTypeName() const override { return "string element"; }

    using ElementDataView::getString;
    using ElementDataView::insert;
    using ElementDataView::setValue;
    using ElementDataView::setValues;
    using ElementDataView::setValuesCMO;

private:
    const char* label() const;
};

} // namespace tavi4cxx
