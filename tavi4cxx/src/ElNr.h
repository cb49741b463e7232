#pragma once

#include <cstdint>

namespace tavi4cxx {

// Element number of an element space. -1, -2, ... are temporary numbers of
// labels created on the client; numbers below -0x20000000 are no element.
using ElNr = int32_t;

constexpr ElNr ElNrNotFound = static_cast<ElNr>(0xDFDFDFDFu);
constexpr ElNr ElNrInvalidated = static_cast<ElNr>(0xCDCDCDCDu);
constexpr ElNr ElNrDeleted = static_cast<ElNr>(0xDEADDEADu);
constexpr ElNr ElNrUnassignedBelow = -0x20000000;

// The built-in set "Integers": label k has element number k + 0x3FFFFFFE.
constexpr int32_t IntegerOffset = 0x3FFFFFFE;
constexpr ElNr FirstIntegerElNr = 2;
constexpr ElNr LastIntegerElNr = 0x7FFFFFF9;
constexpr int32_t FirstIntegerLabel = FirstIntegerElNr - IntegerOffset; // -1073741820
constexpr int32_t LastIntegerLabel = LastIntegerElNr - IntegerOffset;   // 1073741819
constexpr int32_t IntegerCardinality = LastIntegerElNr - FirstIntegerElNr + 1;

// k + 0x3FFFFFFE computed without overflow.
constexpr int64_t integerLabelToElNr64(int64_t label)
{
    return label + IntegerOffset;
}

// The element number of integer label k, or false when k is no element.
constexpr bool integerLabelToElNr(int64_t label, ElNr& number)
{
    if (label < FirstIntegerLabel || label > LastIntegerLabel)
        return false;
    number = static_cast<ElNr>(label + IntegerOffset);
    return true;
}

constexpr bool isTemporaryElNr(ElNr number)
{
    return number < 0 && number >= ElNrUnassignedBelow;
}

} // namespace tavi4cxx
