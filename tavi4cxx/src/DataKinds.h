#pragma once

#include <cstdint>

#include "TAVI/Interfaces.h"

namespace tavi4cxx {

class BaseData;
class Session;

// The identifier kinds a session makes from the host's type codes: one
// factory per code. The kinds of this library are there from the start;
// later kinds (and tests) add and remove their own. Until a kind is added,
// its code is an unexpected identifier type.
class DataKinds {
public:
    using Factory = BaseData* (*)(TAVI::IData* remote, Session* session, const char* name);

    static void add(int32_t type, Factory factory);
    static void remove(int32_t type);
    // The factory of the code, or null.
    static Factory find(int32_t type);
    // The code is one of a set (root set, label subset, integer subset).
    static bool isSet(int32_t type);
};

} // namespace tavi4cxx
