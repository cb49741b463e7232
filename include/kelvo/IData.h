#pragma once

#include "kelvo/Export.h"
#include "kelvo/IKelvoObject.h"
#include "kelvo/Types.h"

/// @file
/// @brief kelvo::IData, a data identifier of the model project.

namespace kelvo {

/// @brief A data identifier of the model project: a set, a scalar or a
/// multi-dimensional identifier.
///
/// Ownership, threads and errors as for every object of a session (see
/// IKelvoObject and ISession). Every operation that writes first refuses a
/// read-only identifier with code 4 "<name>: Write attempt on read only
/// data.".
class KELVO_API IData : public virtual IKelvoObject {
public:
    ~IData() override;
    virtual DataType getType() const = 0;
    virtual ValueType getValueType() const = 0;
    /// 0 for a scalar, 1 for a set, the number of indices otherwise.
    virtual int getDimension() const = 0;
    /// @brief The number of elements of a set (pending changes included), of
    /// values that differ from the default otherwise (a scalar: 0 or 1).
    /// May ask the host; -1 after a failure (codes 7, 9 or the host's).
    virtual int getCardinality() const = 0;
    /// @brief Empties a set, or sets the data back to its default value.
    /// @throws (through the callback) code 4 for read-only data; code 9 "The
    ///   integer root set is readonly." for "Integers"; host failures.
    virtual void empty() = 0;
};

} // namespace kelvo
