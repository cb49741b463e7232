// Samples of the protocol's basic types; the generated RoundTrip.cpp builds
// every list and record sample from these.
#include "RoundTrip.h"

namespace prototest {

void sample(int32_t& v, int seed)
{
    v = seed * 31 - 7;
}

void sample(bool& v, int seed)
{
    v = seed % 2 == 1;
}

void sample(double& v, int seed)
{
    v = seed + 0.25;
}

void sample(std::string& v, int seed)
{
    v = "s" + std::to_string(seed);
}

// The form the SDK sends: a tag and only the field it selects.
void sample(TAVI::Value& v, int seed)
{
    v = TAVI::Value();
    switch (seed % 5) {
    case 0: v = TAVI::Value(seed + 0.5); break;
    case 1: v.setInt(seed); break;
    case 2: v.setElement(seed + 3); break;
    case 3: v.setBool(seed % 2 == 0); break;
    default: v = TAVI::Value(("v" + std::to_string(seed)).c_str()); break;
    }
}

void sample(TAVI::Valuerecord& v, int seed)
{
    TAVI::Value value;
    sample(value, seed);
    static_cast<TAVI::Valuerecord&>(v) = value;
}

} // namespace prototest
