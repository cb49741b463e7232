#pragma once

#include <string>

#include "kelvo/Export.h"
#include "kelvo/Forward.h"
#include "kelvo/ITuple.h"

/// @file
/// @brief kelvo::IIterator, a walk over the tuples and values of a
/// multi-dimensional identifier or of a view of it.

namespace kelvo {

/// @brief Walks the tuples that hold a value (one other than the default)
/// and their values, in the order of the tuples' element numbers, the first
/// index most significant. Made by IDataView::createIterator() and
/// IMultiDimData::createIterator(); starts before the first tuple.
///
/// @par Block-wise reading
/// The iterator reads the data from the host in blocks, a number of tuples
/// ahead of the application: next() moves within the block it holds without
/// any host traffic and waits only when the next block has not arrived yet.
/// Opening an iterator first sends every buffered write of the session, so
/// the iterator sees them; reset() sends the identifier's own.
///
/// @par Out of date
/// Once writes to the identifier are sent (through any of its views) or the
/// host reports a change of it (ISession::updateData(), a procedure run),
/// the iterator is out of date: next() and the accessors report code 5
/// "Iterator out of date." until reset() (back before the first tuple, on
/// the current data) or a lowerBound() (which restarts and searches). So is
/// an iterator whose wait for a block failed (code 7 "Timeout while waiting
/// for data for the iterator.", or the host's refusal): nothing it read
/// before may be trusted.
///
/// @par Values
/// Each iterator answers the accessors of its identifier's value type: a
/// double identifier asDouble() and getValue(double&), an integer one
/// asInt() and getValue(int&), a string one asString(), asCString() and
/// getValue(std::string&), an element one asElement(),
/// getValue(IElement*), createElementValue() and, over a range of
/// integers, asInt(), over a range of labels, asString() and asCString().
/// Any other accessor reports code 4 "Cannot cast from '<from>' to '<to>'."
/// References and character pointers into the iterator (asDouble(),
/// asInt(), asString(), asCString(), asElement(), tuple()) stay valid until
/// the next next(), reset(), lowerBound() or close(); copy with getValue()
/// or getTuple() to keep a value longer.
///
/// @par Errors
/// Reported to the session's callback, then the neutral value (false, null,
/// a reference to 0, 0.0 or an empty string; arguments unchanged); texts
/// begin with the identifier's name. Code 4 "Not currently on a position."
/// from the position accessors before the first next(), at the end and
/// after a failed wait; code 4 "Iterator already at end." from next() after
/// it returned false; code 5 "Iterator out of date."; code 4 for a null
/// tuple or element, one this library did not make, or a tuple of another
/// dimension; code 7 when a block does not arrive within IConfig::getTimeout()
/// or at once when the connection to the host is lost; code 9 when the host answers with a block that does
/// not fit the request.
///
/// @par Ownership and threads
/// Owned by the view it was made from: give it back with close(), never
/// delete it; it ends with its view if that closes first. Like its
/// session: one application thread at a time.
///
/// The order of the operations is part of the binary interface.
class KELVO_API IIterator {
public:
    virtual ~IIterator();

    /// Gives the iterator back to its view; it must not be used afterwards.
    virtual void close() = 0;
    /// Whether each element of \p tuple is in the domain set of its index;
    /// false for a tuple that is null, of another dimension or not of this
    /// library.
    virtual bool tupleValid(const ITuple* tuple) = 0;
    /// Back before the first tuple, on the identifier's current data (its
    /// buffered writes are sent first); an out-of-date iterator runs again.
    virtual void reset() = 0;
    /// Moves to the next tuple; false at the end (and after an error).
    virtual bool next() = 0;
    /// The number of free indices: the dimension of the tuples.
    virtual int getDimension() = 0;
    /// A new tuple over the iterator's domain sets, owned by the application
    /// (close() it).
    virtual ITuple* createTuple() = 0;
    /// Copies the current tuple's elements into \p tuple (a tuple of this
    /// library of the iterator's dimension).
    virtual void getTuple(ITuple* tuple) = 0;
    /// The iterator's own tuple, holding the current tuple; owned by the
    /// iterator (its close() does nothing); null after an error.
    virtual const ITuple* tuple() const = 0;

    /// @name The current value
    /// @{
    virtual const double& asDouble() = 0;
    virtual const int& asInt() = 0;
    /// The iterator's own element (owned by it), holding the current value.
    virtual const IElement* asElement() = 0;
    virtual const std::string& asString() = 0;
    virtual const char* asCString() = 0;
    /// A new element of an element identifier's range set, owned by the
    /// application (close() it).
    virtual IElement* createElementValue() = 0;
    virtual void getValue(double& value) = 0;
    virtual void getValue(int& value) = 0;
    /// Sets \p element (an element of this library) to the current value;
    /// code 4 "Invalid element." for a null or foreign one, nothing written.
    virtual void getValue(IElement* element) = 0;
    virtual void getValue(std::string& value) = 0;
    /// @}

    /// @name Searching
    /// Moves to the first tuple that is not less than \p tuple (element
    /// numbers compared index by index, the first index most significant)
    /// and returns true; false, the iterator at its end, when there is none.
    /// A tuple inside the blocks the iterator holds is found without host
    /// traffic; any other restarts the host's stream at it. An out-of-date
    /// iterator restarts on the current data first. A Tuple record's labels
    /// must exist in the domain sets (code 5).
    /// @{
    virtual bool lowerBound(const ITuple* tuple) = 0;
    virtual bool lowerBound(const Tuple& tuple) = 0;
    /// @}
};

} // namespace kelvo
