#pragma once

#include "kelvo/Export.h"
#include "kelvo/Forward.h"

namespace kelvo {

// Walks the elements of a set in order; starts before the first element.
class KELVO_API ISetIterator {
public:
    virtual ~ISetIterator();

    virtual void close() = 0;
    virtual bool elementCompatible(const IElement* element) = 0;
    virtual void reset() = 0;
    // False at the end.
    virtual bool next() = 0;
    virtual IElement* createElement() = 0;
    // Copies the current element into the given handle.
    virtual void getElement(IElement* element) = 0;
    // The iterator's own handle on the current element.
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
