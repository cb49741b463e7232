#pragma once

#include "kelvo/Export.h"
#include "kelvo/Forward.h"
#include "kelvo/IData.h"

/// @file
/// @brief kelvo::ISetData, a set of labels or of integers.

namespace kelvo {

/// @brief A set of labels or of integers.
///
/// Changes are buffered on the client and sent with the next
/// ISession::updateData(), procedure run or the set's close(), or when the
/// write budget (IConfig::getMaxBufferSize()) runs out. getCardinality()
/// counts pending additions; walking the set or using ordinals on a set
/// with unsent changes sends them first. Adding to a subset adds to its
/// parents; removing from a set removes from its subsets.
///
/// The built-in set "Integers" (integer k for every k the element numbers
/// can hold) is read-only: add(), remove() and empty() report code 9 "The
/// integer root set is readonly.", appendLabels() and setLabels() code 4.
///
/// @par Errors
/// Reported to the session's callback, then the neutral value (false,
/// null, nothing); texts begin with the set's name. Code 4: a write to a
/// read-only set ("Write attempt on read only data."), a label of the other
/// kind (a text label for a set of integers, e.g. "The set is a subset of
/// integers, use add(int label).", or an integer label for a set of labels,
/// "Label type is not integer."), an element that is null, of another
/// library or of another element space. Code 7, 9 and the host's codes when
/// the set's contents must be fetched.
///
/// @par Ownership and threads
/// As for every identifier (IKelvoObject, ISession).
class KELVO_API ISetData : public virtual IData {
public:
    ~ISetData() override;

    /// @name Membership
    /// @{
    /// Whether the set holds the element; false for an element of another
    /// set of the same element space that this set does not hold.
    virtual bool contains(const IElement* element) const = 0;
    /// Whether the set holds the label (sets of labels).
    virtual bool contains(const char* label) const = 0;
    /// Whether the set holds the integer (sets of integers); false for an
    /// integer outside "Integers".
    virtual bool contains(int label) const = 0;
    /// @}

    /// @name Changes (buffered)
    /// @{
    /// Adds an integer (sets of integers); code 4 "Element does not exist."
    /// outside "Integers".
    virtual void add(int label) = 0;
    /// Adds a label (sets of labels; a new label gets its element number
    /// from the host at the next flush).
    virtual void add(const char* label) = 0;
    /// Adds the element of another set of the same element space.
    virtual void add(const IElement* element) = 0;
    /// Adds count labels (sets of labels), not buffered: everything buffered
    /// is sent first, then the labels go to the host in batches that
    /// MaxTransmitSize and MaxBufferSize bound, new labels getting their
    /// element numbers on the way. A null or empty label refuses the whole
    /// array with nothing changed (code 4 "Empty string is not a valid
    /// label.").
    virtual void appendLabels(const char* const* labels, int count) = 0;
    /// Replaces the contents by count labels, as appendLabels() does; the host
    /// empties the set (and its subsets) with the first batch, so count 0
    /// empties it.
    virtual void setLabels(const char* const* labels, int count) = 0;
    /// Adds count integers.
    virtual void appendLabels(const int* labels, int count) = 0;
    /// Replaces the contents by count integers.
    virtual void setLabels(const int* labels, int count) = 0;
    /// Removes the element; code 4 for an element of another element space.
    virtual void remove(const IElement* element) = 0;
    /// Removes an integer; one the set does not hold is passed over.
    virtual void remove(int label) = 0;
    /// Removes a label (sets of labels); code 5 "The label 'X' does not exist
    /// in the root set." for a label the element space lacks. Removed from a
    /// root set, the label reads as missing at once.
    virtual void remove(const char* label) = 0;
    /// @}

    /// @brief A new iterator over the set, in order; owned by the set: give
    /// it back with its close(), or it goes with the set.
    /// @return null after an error (code 7 "... Timeout while waiting for set
    ///   data." or "... The connection to the host was lost.", host
    ///   failures).
    virtual ISetIterator* createIterator() = 0;
    /// @brief A new element handle of this set, not yet on an element; owned
    /// by the application, which gives it back with its close().
    virtual IElement* createElement() = 0;
    /// @brief Whether the element can be used with this set (same element
    /// space). Code 4 for a null element or one of another library.
    virtual bool elementCompatible(const IElement* element) = 0;
};

} // namespace kelvo
