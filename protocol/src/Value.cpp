/*
 * Holds one tagged value and moves it over the wire as its tag and at most one field. Setters,
 * write(), read() and the comparison share one grouping: Int, Element and Bool all live in ival
 * and differ by tag alone. A tag added to one of the switches therefore has to be added to the
 * others.
 */
#include "TAVI/Records.h"

namespace TAVI {

Value::Value() = default;

Value::Value(double value)
{
    type = Double;
    dval = value;
}

Value::Value(const char* text)
{
    type = String;
    sval = text;
}

Value::~Value() = default;

void Value::setInt(int32_t value)
{
    type = Int;
    ival = value;
}

void Value::setElement(int32_t elementNumber)
{
    type = Element;
    ival = elementNumber;
}

void Value::setBool(bool value)
{
    type = Bool;
    ival = value ? 1 : 0;
}

void Value::write(VORI::IArgumentWriter* writer) const
{
    writer->setFieldNames(FIELD_NAMES);
    // Field index, the same in read(): 0 is the tag, 1 dval, 2 ival, 3 sval.
    int32_t field = 0;
    writer->writeInt(&field, type);
    switch (type) {
    case Double:
        field = 1;
        writer->writeDouble(&field, dval);
        break;
    case Int:
    case Element:
    case Bool:
        field = 2;
        writer->writeInt(&field, ival);
        break;
    case String:
        field = 3;
        writer->writeString(&field, sval);
        break;
    default: break;
    }
    writer->endFields();
}

void Value::read(VORI::IArgumentReader* reader)
{
    reader->setFieldNames(FIELD_NAMES);
    int32_t field = 0;
    reader->readInt(&field, &type);
    switch (type) {
    case Double:
        field = 1;
        reader->readDouble(&field, &dval);
        break;
    case Int:
    case Element:
    case Bool:
        field = 2;
        reader->readInt(&field, &ival);
        break;
    case String:
        field = 3;
        reader->readString(&field, &sval);
        break;
    default: break;
    }
    reader->endFields();
}

bool Value::operator==(const Value& other) const
{
    if (type != other.type)
        return false;
    // Only the tagged field counts: a text value "a" after setInt(3) equals another Int 3, though
    // sval still holds "a". Unknown tags compare unequal, even to themselves.
    switch (type) {
    case Empty: return true;
    case Double: return dval == other.dval; // NaN equals nothing, itself included
    case Int:
    case Element:
    case Bool: return ival == other.ival;
    case String: return sval == other.sval;
    default: return false;
    }
}

} // namespace TAVI
