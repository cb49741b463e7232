#pragma once

#include "ValueScalar.h"

namespace tavi4cxx {

// A scalar holding a string (type 21).
class StringScalar : public ValueScalar<StringTraits> {
public:
    StringScalar(TAVI::IData* remote, Session* session, const char* name);
    ~StringScalar() override;
    static BaseData* create(TAVI::IData* remote, Session* session, const char* name);

    kelvo::ValueType getValueType() const override;
    void empty() override;
    // A null text is refused (MessageInvalidUse).
    void setValue(const char* value) override;
    void getValue(std::string& value) override;
    const std::string& asString() override;
    using BaseScalar::getValue;
    using BaseScalar::setValue;
};

} // namespace tavi4cxx
