#pragma once

#include <string>

#include "ElementScalar.h"

namespace tavi4cxx {

// An element scalar over a range set of labels: its value is read and
// written by label.
class StringElementScalar : public ElementScalar {
public:
    StringElementScalar(TAVI::IData* remote, Session* session, const char* name, BaseSet* rangeSet);
    ~StringElementScalar() override;

    // Null or empty: the empty element. Otherwise the label must be of the
    // range set.
    void setValue(const char* label) override;
    void getValue(std::string& label) override;
    const std::string& asString() override;
    kelvo::IElement* createElementValue() override;
    using ElementScalar::getValue;
    using ElementScalar::setValue;

    const char* getValueTypeName() const override;
};

} // namespace tavi4cxx
