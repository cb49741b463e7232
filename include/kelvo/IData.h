#pragma once

#include "kelvo/Export.h"
#include "kelvo/IKelvoObject.h"
#include "kelvo/Types.h"

namespace kelvo {

// A data identifier of the model project: a set, a scalar or a
// multi-dimensional identifier.
class KELVO_API IData : public virtual IKelvoObject {
public:
    ~IData() override;
    virtual DataType getType() const = 0;
    virtual ValueType getValueType() const = 0;
    virtual int getDimension() const = 0;
    virtual int getCardinality() const = 0;
    virtual void empty() = 0;
};

} // namespace kelvo
