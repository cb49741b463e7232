#pragma once

#include "ValueScalar.h"

namespace tavi4cxx {

// A scalar holding an integer (type 18); a double is refused, even an integral one.
class IntScalar : public ValueScalar<IntTraits> {
public:
    IntScalar(TAVI::IData* remote, Session* session, const char* name);
    ~IntScalar() override;
    static BaseData* create(TAVI::IData* remote, Session* session, const char* name);

    kelvo::ValueType getValueType() const override;
    void empty() override;
    void setValue(int value) override;
    void getValue(int& value) override;
    const int& asInt() override;
    using BaseScalar::getValue;
    using BaseScalar::setValue;
};

} // namespace tavi4cxx
