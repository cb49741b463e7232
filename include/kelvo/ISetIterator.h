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
};

} // namespace kelvo
