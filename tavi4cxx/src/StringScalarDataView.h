#pragma once

#include "BaseScalarDataView.h"

namespace tavi4cxx {

// The scalar view of a string identifier: takes texts, answers the cached
// string (getString its characters).
class StringScalarDataView : public BaseScalarDataView {
public:
    StringScalarDataView(TAVI::IData* remote, MultiDimAdmin* owner, Filter* filter);
    ~StringScalarDataView() override;

    kelvo::ValueType getValueType() const override;
    void onEmptied() override;
    // A null text is refused (MessageInvalidUse).
    void internalSetStringValue(const char* value, bool create) override;
    const std::string& internalGetStringValue() override;
    const char* internalGetCharValue() override;
};

} // namespace tavi4cxx
