#pragma once

// The records of the protocol. All but Value are generated from
// protocol/interfaces.json (TAVI/RecordTypes.h); Value is Valuerecord with a
// tag-driven wire form: "type", then only the field the tag selects.

#include <cstdint>
#include <string>
#include <vector>

#include "TAVI/RecordTypes.h"
#include "Wire/Codes.h"

namespace TAVI {

class Value : public Valuerecord {
public:
    // The wire's value tags under short names.
    enum Tag : int32_t {
        Empty = Wire::EmptyTag,
        Double = Wire::DoubleTag,
        Int = Wire::IntTag,
        Element = Wire::ElementTag,
        Bool = Wire::BoolTag,
        String = Wire::StringTag
    };

    // Tag Empty, every field zero or empty.
    Value();
    // Tag Double.
    explicit Value(double value);
    // Tag String; text must not be null.
    explicit Value(const char* text);
    Value(const Value&) = default;
    Value& operator=(const Value&) = default;
    Value(Value&&) = default;
    Value& operator=(Value&&) = default;
    ~Value() override;

    // Each setter sets the tag and its own field and leaves the others alone.
    void setInt(int32_t value);
    void setElement(int32_t elementNumber);
    void setBool(bool value);

    // Reads and writes "type" and then only the field of its tag; tag Empty and
    // unknown tags carry nothing more, so the other fields stay as they were.
    void read(VORI::IArgumentReader* reader) override;
    void write(VORI::IArgumentWriter* writer) const override;

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }
};

} // namespace TAVI
