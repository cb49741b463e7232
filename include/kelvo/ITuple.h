#pragma once

#include <iosfwd>

#include "kelvo/Exceptions.h"
#include "kelvo/Export.h"
#include "kelvo/Forward.h"

/// @file
/// @brief kelvo::Tuple, a tuple the application fills, and kelvo::ITuple, one
/// element per index of an identifier.

namespace kelvo {

/// @brief One label of a Tuple record: kind 0 an integer label, kind 1 a
/// text label; entries of any other kind are passed over.
struct TupleEntry {
    int kind;
    union {
        int intLabel;
        const char* label;
    } value;
};

/// @brief A tuple as a value the application fills: the labels of one
/// position of a multi-dimensional identifier, one entry per index. A plain
/// value, owned by whoever holds it; the texts it points to are not copied.
struct Tuple {
    static constexpr int MaxEntries = 32;

    int dimension = 0;
    TupleEntry entries[MaxEntries] = {};

    /// The entry of index (0-based).
    /// @throws InvalidUseException "argument out of bounds" for an index
    ///   outside 0 .. dimension - 1 (thrown directly, not through a
    ///   callback).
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

/// @brief One element per index of an identifier, made by the views and
/// iterators of multi-dimensional identifiers.
///
/// @par Ownership
/// One the application gets from clone() is its own: give it back with
/// close(), never delete it. The session deletes every tuple still alive
/// when it closes or closeAllData() runs; ISession::clearBuffers() leaves
/// its elements without elements.
///
/// @par Errors
/// Reported to the session's callback, then the neutral value; texts begin
/// with "Tuple: " (the elements' own messages keep their sets' names). Code
/// 4: "The index is negative.", "The index is too high.", "The dimension of
/// the tuple (N) does not match the dimension of the data (M).". A failing
/// setTuple() or copy() leaves the tuple partly changed.
///
/// @par Threads
/// Like its session: one application thread at a time.
///
/// The order of the operations is part of the binary interface.
class KELVO_API ITuple {
public:
    virtual ~ITuple();

    /// The element of index (0-based); owned by the tuple, its close() does
    /// nothing. Null after an error.
    virtual IElement* getElement(int index) = 0;
    virtual const IElement* getElement(int index) const = 0;
    virtual int getDimension() const = 0;
    /// Whether every element is on an element.
    virtual bool isValid() const = 0;
    /// A new tuple on the same sets and elements, owned by the caller.
    virtual ITuple* clone() const = 0;
    /// Ends a tuple the application owns.
    virtual void close() = 0;
    /// Takes the elements of another tuple of the same dimension and sets.
    virtual void copy(const ITuple* other) = 0;
    /// Sets each element from the labels of the record, in index order.
    virtual void setTuple(const Tuple& tuple) = 0;
    /// Writes the tuple as ('a', 3): labels quoted, integer labels plain.
    virtual void print(std::ostream& os) const = 0;
};

} // namespace kelvo
