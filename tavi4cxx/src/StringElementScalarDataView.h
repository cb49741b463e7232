#pragma once

#include "ElementScalarDataView.h"

namespace tavi4cxx {

// The element scalar view over a range of labels: also written and read by
// label.
class StringElementScalarDataView : public ElementScalarDataView {
public:
    StringElementScalarDataView(TAVI::IData* remote, MultiDimAdmin* owner, Filter* filter, BaseSet* range);
    ~StringElementScalarDataView() override;

    const char* getValueTypeName() const override { return "string element"; }
    kelvo::IElement* createElementValue() override;
    // With create a label the range set lacks is added to it (a new label
    // is numbered by the host before the value is sent); without, it must
    // be in it (code 5). Null or "" is the empty element.
    void internalSetStringValue(const char* label, bool create) override;
    const std::string& internalGetStringValue() override;
    const char* internalGetCharValue() override;
};

} // namespace tavi4cxx
