#pragma once

#include "kelvo/Export.h"
#include "kelvo/Forward.h"

/// @file
/// @brief kelvo::ISetIterator, a walk over the elements of a set.

namespace kelvo {

/// @brief Walks the elements of a set in order; starts before the first
/// element. Made by ISetData::createIterator().
///
/// @par Ownership
/// Owned by its set: give it back with close(), never delete it; it goes
/// with its set if it is still open then.
///
/// @par Errors
/// Reported to the session's callback, then the neutral value; texts begin
/// with the set's name ("integers" for the set "Integers"). Code 4
/// "Iterator already at end." from next() after it returned false; code 4
/// or 5 "Not currently on (a) position." from getElement() and element()
/// before the first or after the last element; code 5 "Iterator out of
/// date." (any set but "Integers") once the host reported a change of the
/// set: reset() starts again on the new contents.
///
/// @par Threads
/// Like its session: one application thread at a time.
class KELVO_API ISetIterator {
public:
    virtual ~ISetIterator();

    /// Gives the iterator back to its set; it must not be used afterwards.
    virtual void close() = 0;
    /// Whether the element can be used with the iterator's set.
    virtual bool elementCompatible(const IElement* element) = 0;
    /// Back before the first element, on the set's current contents.
    virtual void reset() = 0;
    /// Moves to the next element; false at the end.
    virtual bool next() = 0;
    /// A new element handle of the set, owned by the application (close it).
    virtual IElement* createElement() = 0;
    /// Copies the current element into the given handle (code 4 for a null
    /// handle or one this library did not make).
    virtual void getElement(IElement* element) = 0;
    /// The iterator's own handle on the current element; owned by the
    /// iterator (its close() does nothing) and moved by next().
    virtual const IElement* element() const = 0;
    /// Moves to the first element of the set whose element number is not
    /// below that of \p element (an element of this library, of the same
    /// element space). Returns false, the iterator at its end, when there is
    /// none.
    virtual bool lowerBound(const IElement* element) = 0;
    /// The same for the element of a label set with that label (compared
    /// case-insensitively). A label the set's element space does not know
    /// gives false. On an iterator of a set of integers: code 4, false.
    virtual bool lowerBoundLabel(const char* label) = 0;
    /// The same for the element with that integer label, on an iterator of a
    /// set of integers. On an iterator of a label set: code 4, false.
    virtual bool lowerBoundLabel(int label) = 0;
};

} // namespace kelvo
