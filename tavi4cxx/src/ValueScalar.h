#pragma once

#include <string>

#include "BaseScalar.h"

namespace tavi4cxx {

// The value kinds differ only in the field of the record they use, how the
// new cardinality is found and which record is sent; Traits says which.
template <class Traits>
class ValueScalar : public BaseScalar {
public:
    using Type = typename Traits::Type;

    kelvo::ValueType getValueType() const override { return Traits::valueType; }

protected:
    // The write procedure with the kind's comparison, update and record; a
    // failure is reported.
    void store(const Type& v)
    {
        errorHandler->guard([&] {
            write([&] { return Traits::same(value, v); },
                  [&] {
                      Traits::field(value) = v;
                      cardinality = Traits::differs(value, defaultValue) ? 1 : 0;
                  },
                  [&] { return Traits::record(value); });
        });
    }
    // The cached value after a refresh; false (reported) after a failure.
    bool load(Type& out)
    {
        return errorHandler->guard([&]() -> bool {
            retrieveValue();
            out = Traits::field(value);
            return true;
        });
    }
    // A reference into the cache, or to neutral after a reported failure.
    const Type& loadRef(const Type& neutral)
    {
        return errorHandler->guard(
            [&]() -> const Type& {
                retrieveValue();
                return Traits::field(value);
            },
            neutral);
    }
    Type defaultOf() const { return Traits::field(const_cast<TAVI::Value&>(defaultValue)); }
};

struct DoubleTraits {
    using Type = double;
    static constexpr kelvo::ValueType valueType = kelvo::ValueType::Double;
    static double& field(TAVI::Value& v) { return v.dval; }
    // IEEE: a NaN equals nothing, 0.0 equals -0.0.
    static bool same(const TAVI::Value& cached, double v) { return cached.dval == v; }
    static bool differs(const TAVI::Value& value, const TAVI::Value& def)
    {
        return !(value.dval == def.dval);
    }
    static TAVI::Value record(const TAVI::Value& cached) { return TAVI::Value(cached.dval); }
};

struct IntTraits {
    using Type = int32_t;
    static constexpr kelvo::ValueType valueType = kelvo::ValueType::Int;
    static int32_t& field(TAVI::Value& v) { return v.ival; }
    static bool same(const TAVI::Value& cached, int32_t v) { return cached.ival == v; }
    static bool differs(const TAVI::Value& value, const TAVI::Value& def) { return value.ival != def.ival; }
    static TAVI::Value record(const TAVI::Value& cached)
    {
        TAVI::Value sent;
        sent.setInt(cached.ival);
        return sent;
    }
};

struct StringTraits {
    using Type = std::string;
    static constexpr kelvo::ValueType valueType = kelvo::ValueType::String;
    static std::string& field(TAVI::Value& v) { return v.sval; }
    static bool same(const TAVI::Value& cached, const std::string& v) { return cached.sval == v; }
    // The whole records, tags included.
    static bool differs(const TAVI::Value& value, const TAVI::Value& def) { return value != def; }
    static TAVI::Value record(const TAVI::Value& cached) { return cached; }
};

} // namespace tavi4cxx
