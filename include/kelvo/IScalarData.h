#pragma once

#include <string>

#include "kelvo/Export.h"
#include "kelvo/Forward.h"
#include "kelvo/IData.h"

/// @file
/// @brief kelvo::IScalarData, a zero-dimensional identifier.

namespace kelvo {

/// @brief A zero-dimensional identifier: one double, integer, string or
/// element.
///
/// Reads come from a cached copy, fetched from the host on first use and
/// again after the host reported a change (ISession::updateData(), a
/// procedure run). Every write that changes the value is sent to the host at
/// once and waits for its answer; writing the value the cache already
/// holds sends nothing.
///
/// @par Element scalars
/// An element scalar holds an element of its range set (getValueType()
/// ValueType::Element): it is read and written as an IElement of the range
/// set's element space, and as a label (a range of labels: setValue(const
/// char*), getValue(std::string&), asString(); null or "" is the empty
/// element) or as an integer label (a range of integers: setValue(int),
/// getValue(int&), asInt()). A label the range set does not hold is code 5
/// ("The label 'X' does not exist in the set.", an integer outside the
/// integers "The label K is not part of the range R."). A label created on
/// the client is sent to the host, with everything buffered, before the
/// scalar is written. asString() and asInt() then refer to the label of the
/// element read by that call; asElement() is the scalar's own element,
/// owned by the scalar and valid until the scalar is closed.
///
/// @par Errors
/// Reported to the session's callback, then the neutral value; texts begin
/// with the identifier's name. Code 4 "Cannot cast from 'X' to 'Y'." for an
/// accessor of a value type the scalar cannot take or give (a double
/// scalar also takes an int), "Write attempt on read only data."; code 7
/// when the host does not answer in time or the connection to it is lost;
/// the host's refusal of a value.
///
/// @par Ownership and threads
/// As for every identifier (IKelvoObject, ISession).
///
/// The order of the operations is part of the binary interface.
class KELVO_API IScalarData : public virtual IData {
public:
    ~IScalarData() override;

    /// @name Writing (sent at once)
    /// @{
    virtual void setValue(double value) = 0;
    virtual void setValue(int value) = 0;
    virtual void setValue(const IElement* value) = 0;
    virtual void setValue(const char* value) = 0;
    /// @}
    /// @name Reading into a variable (left unchanged after an error)
    /// @{
    virtual void getValue(double& value) = 0;
    virtual void getValue(int& value) = 0;
    virtual void getValue(IElement* value) = 0;
    virtual void getValue(std::string& value) = 0;
    /// @}
    /// A new element of the range set, owned by the caller (close it).
    virtual IElement* createElementValue() = 0;
    /// @name References into the cache
    /// They stay valid while the scalar is open and show every later
    /// refresh and write; after an error, a reference to a neutral value.
    /// @{
    virtual const int& asInt() = 0;
    virtual const double& asDouble() = 0;
    virtual const std::string& asString() = 0;
    virtual const IElement* asElement() = 0;
    /// @}
};

} // namespace kelvo
