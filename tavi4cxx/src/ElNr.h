#pragma once

#include <cstdint>

#include "Wire/Codes.h"

namespace tavi4cxx {

// Element number of an element space. -1, -2, ... are temporary numbers of
// labels created on the client; numbers below ElNrUnassignedBelow are no element.
using ElNr = int32_t;

using Wire::ElNrDeleted;
using Wire::ElNrInvalidated;
using Wire::ElNrNotFound;
using Wire::ElNrUnassignedBelow;

// The built-in set "Integers": label k has element number k + IntegerOffset.
using Wire::FirstIntegerElNr;
using Wire::IntegerOffset;
using Wire::LastIntegerElNr;
constexpr int32_t FirstIntegerLabel = FirstIntegerElNr - IntegerOffset; // -1073741820
constexpr int32_t LastIntegerLabel = LastIntegerElNr - IntegerOffset;   // 1073741819
constexpr int32_t IntegerCardinality = LastIntegerElNr - FirstIntegerElNr + 1;

// k + IntegerOffset computed without overflow.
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
