#pragma once

#include <string>

#include "kelvo/Export.h"
#include "kelvo/Forward.h"
#include "kelvo/IData.h"

namespace kelvo {

// A zero-dimensional identifier: one double, integer, string or element.
// Reads come from a cached copy that a host change invalidates; every write
// that changes the value is sent to the host at once. An accessor of another
// value type reports "Cannot cast from ..." (code 4). The order of the
// operations is part of the binary interface.
class KELVO_API IScalarData : public virtual IData {
public:
    ~IScalarData() override;

    virtual void setValue(double value) = 0;
    virtual void setValue(int value) = 0;
    virtual void setValue(const IElement* value) = 0;
    virtual void setValue(const char* value) = 0;
    virtual void getValue(double& value) = 0;
    virtual void getValue(int& value) = 0;
    virtual void getValue(IElement* value) = 0;
    virtual void getValue(std::string& value) = 0;
    // A new element of the range set, owned by the caller.
    virtual IElement* createElementValue() = 0;
    // References into the cache: they show every later refresh and write.
    virtual const int& asInt() = 0;
    virtual const double& asDouble() = 0;
    virtual const std::string& asString() = 0;
    virtual const IElement* asElement() = 0;
};

} // namespace kelvo
