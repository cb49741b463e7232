#pragma once

#include "ElementScalar.h"

namespace tavi4cxx {

// An element scalar over a range set of integers: its value is read and
// written by integer label.
class IntElementScalar : public ElementScalar {
public:
    IntElementScalar(TAVI::IData* remote, Session* session, const char* name, BaseSet* rangeSet);
    ~IntElementScalar() override;

    void setValue(int label) override;
    void getValue(int& label) override;
    const int& asInt() override;
    kelvo::IElement* createElementValue() override;
    using ElementScalar::getValue;
    using ElementScalar::setValue;

    const char* getValueTypeName() const override;
};

} // namespace tavi4cxx
