#pragma once

#include <iosfwd>
#include <string>

#include "kelvo/Export.h"

/// @file
/// @brief kelvo::IElement, a handle on one element of a set.

namespace kelvo {

/// @brief A handle on one element of a set: set by label, integer label or
/// ordinal (1 for the first element).
///
/// @par Ownership
/// A handle made by ISetData::createElement(), ISetIterator::createElement(),
/// IScalarData::createElementValue() or clone() belongs to the application:
/// give it back with close(), never delete it. One that a tuple or an
/// iterator hands out belongs to them; its close() does nothing. Every
/// handle of a session goes when the session closes or closeAllData() runs;
/// ISession::clearBuffers() leaves it without an element.
///
/// @par Errors
/// Reported to the session's callback, then the neutral value (0, null, an
/// empty text, false); texts begin with the set's name. Code 4: "Invalid
/// element." when the handle is on no element, "The elements are not
/// compatible." (copy()), a label of the other kind ("Set is no subset of
/// Integers.", "Set is a subset of Integers."), "Ordinals must be
/// positive.". Code 5: "The label '...' does not exist in the set." or "...
/// in the root set.", "Set contains less than N elements.". The check_
/// setters return false instead of reporting that an element does not
/// exist.
///
/// @par Threads
/// Like its session: one application thread at a time.
///
/// The order of the operations is part of the binary interface.
class KELVO_API IElement {
public:
    virtual ~IElement();

    /// @name Setting the element (the handle's set must hold it)
    /// @{
    virtual void setLabel(const char* label) = 0;
    virtual void setIntLabel(int label) = 0;
    virtual void setOrdinal(int ordinal) = 0;
    /// @}
    /// @name Reading it
    /// @{
    /// The label points into the set's table of labels, as asString()'s
    /// reference does: it stays valid until that table is loaded again,
    /// which a change the host reports (a procedure run, updateData) starts.
    virtual const char* getLabel() const = 0;
    virtual int getIntLabel() const = 0;
    virtual int getOrdinal() const = 0;
    virtual void getLabel(std::string& label) const = 0;
    virtual void getIntLabel(int& label) const = 0;
    virtual void getOrdinal(int& ordinal) const = 0;
    /// @}
    /// Puts the handle on no element.
    virtual void setEmpty() = 0;
    virtual bool isEmpty() const = 0;
    /// @name Setting without a message
    /// Return false, with no message, when the set has no such element.
    /// @{
    virtual bool check_setLabel(const char* label) = 0;
    virtual bool check_setIntLabel(int label) = 0;
    virtual bool check_setOrdinal(int ordinal) = 0;
    /// @}
    /// @name Setting to an element of the root set
    /// Accept an element of the root set that this set does not hold.
    /// @{
    virtual void nocheck_setLabel(const char* label) = 0;
    virtual void nocheck_setIntLabel(int label) = 0;
    /// @}
    /// @name Adding
    /// Add the label to the set (buffered, like ISetData::add()) and take its
    /// element.
    /// @{
    virtual void add(const char* label) = 0;
    virtual void add(int label) = 0;
    /// @}
    /// Takes the element of another handle of the same element space.
    virtual void copy(const IElement* other) = 0;
    /// A new handle on the same element, owned by the caller (close it);
    /// null after an error.
    virtual IElement* clone() const = 0;
    /// Ends a handle the application owns; does nothing on a handle owned by
    /// a tuple or an iterator.
    virtual void close() = 0;
    /// Writes the label, or the integer of an element of a set of integers.
    virtual void printLabel(std::ostream& os) const = 0;
    virtual operator const char*() const = 0;
    /// The label as a reference into the set's table of labels (see getLabel()).
    virtual const std::string& asString() const = 0;
    /// The integer label as a reference that stays valid while the handle
    /// lives.
    virtual const int& asInt() const = 0;
};

} // namespace kelvo
