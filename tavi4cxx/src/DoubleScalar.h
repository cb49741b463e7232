/*
 * Declares the double scalar, with the using-declarations keeping the base overloads for other
 * value types visible beside the overrides.
 */
#pragma once

#include "ValueScalar.h"

namespace tavi4cxx {

// A scalar holding a double (type 19); takes integers too, converted.
class DoubleScalar : public ValueScalar<DoubleTraits> {
public:
    DoubleScalar(TAVI::IData* remote, Session* session, const char* name);
    ~DoubleScalar() override;
    // Has the signature of DataKinds::Factory, so the table of kinds can hold it directly.
    static BaseData* create(TAVI::IData* remote, Session* session, const char* name);

    kelvo::ValueType getValueType() const override;
    void empty() override;
    void setValue(double value) override;
    void setValue(int value) override;
    void getValue(double& value) override;
    const double& asDouble() override;
    using BaseScalar::getValue;
    using BaseScalar::setValue;
};

} // namespace tavi4cxx
