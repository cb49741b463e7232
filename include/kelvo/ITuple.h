#pragma once

#include <iosfwd>

#include "kelvo/Exceptions.h"
#include "kelvo/Export.h"
#include "kelvo/Forward.h"

namespace kelvo {

// One label of a Tuple record: kind 0 an integer label, kind 1 a text label;
// entries of any other kind are passed over.
struct TupleEntry {
    int kind;
    union {
        int intLabel;
        const char* label;
    } value;
};

// A tuple as a value the application fills: the labels of one position of a
// multi-dimensional identifier, one entry per index.
struct Tuple {
    static constexpr int MaxEntries = 32;

    int dimension = 0;
    TupleEntry entries[MaxEntries] = {};

    TupleEntry& entry(int index)
    {
        check(index);
        return entries[index];
    }
    const TupleEntry& entry(int index) const
    {
        check(index);
        return entries[index];
    }

private:
    void check(int index) const
    {
        if (index < 0 || index >= dimension || index >= MaxEntries)
            throw InvalidUseException("argument out of bounds");
    }
};

// One element per index of an identifier. Failures go to the session's
// callback. The order of the operations is part of the binary interface.
class KELVO_API ITuple {
public:
    virtual ~ITuple();

    // Owned by the tuple; its close() does nothing.
    virtual IElement* getElement(int index) = 0;
    virtual const IElement* getElement(int index) const = 0;
    virtual int getDimension() const = 0;
    // Every element is assigned.
    virtual bool isValid() const = 0;
    // A new tuple on the same sets and elements, owned by the caller.
    virtual ITuple* clone() const = 0;
    virtual void close() = 0;
    virtual void copy(const ITuple* other) = 0;
    virtual void setTuple(const Tuple& tuple) = 0;
    // ('a', 3): labels quoted, integer labels plain.
    virtual void print(std::ostream& os) const = 0;
};

} // namespace kelvo
