#pragma once

#include <string>

#include "kelvo/Export.h"
#include "kelvo/Forward.h"
#include "kelvo/IData.h"
#include "kelvo/ITuple.h"

/// @file
/// @brief kelvo::IDataView, the values of a multi-dimensional identifier on
/// its whole domain or on the part a filter selects.

namespace kelvo {

/// @brief A view on the values of a multi-dimensional identifier: the
/// identifier itself (its whole domain) or a view opened with
/// IMultiDimData::openView() (the part a filter selects).
///
/// The view's dimension is the number of its free indices (getDimension());
/// the tuples given to it hold one element (or label) per free index, in
/// index order, and getIndexDomain() gives the domain set of each.
///
/// @par Buffered writes
/// setValue() and insert() are collected on the client and sent in batches
/// (one one-way message of at most IConfig::getMaxTransmitSize() bytes):
/// with ISession::updateData(), a procedure run, flush(), a read of the same
/// identifier, or when the session's write budget (IConfig::getMaxBufferSize())
/// runs out. Of all views of one identifier only the one written last holds
/// buffered writes: a write through another view sends them first. The same
/// tuple written twice is sent twice, in writing order, so the later value
/// counts. New labels of the tuple or of an element value reach the host,
/// numbered, before the writes that use them.
///
/// @par Reads
/// getDouble(), getInt(), getElement(), getString() and getCardinality()
/// first send the identifier's buffered writes and wait until the host has
/// acknowledged them, then ask the host: a read sees every earlier write
/// through any view of the identifier. A tuple without a stored value reads
/// as the identifier's default.
///
/// @par Whole-domain writes
/// setValues() and setValuesCMO() write one value for every tuple of the
/// Cartesian product of the view's domain sets, row-major (the last index
/// varies fastest) or column-major (the first index varies fastest). The
/// array must hold exactly as many values as that product (code 5 "The
/// arraysize: <n> is not the product of the cardinality of the domainsets:
/// <p>." otherwise) and must not change during the call. Every value is
/// checked before anything is sent; then the write replaces the view's own
/// buffered writes and is sent at once, in chunks of at most
/// IConfig::getMaxTransmitSize() bytes, without waiting for the host's
/// acknowledgement (a later read or sync waits for it).
///
/// @par Value types
/// A double view takes doubles and integers and answers getDouble(); an
/// integer view takes and answers integers; a string view takes texts and
/// answers getString(); an element view takes elements (IElement) and the
/// labels of its range set (integer labels over a range of integers, text
/// labels over a range of labels; the empty text is the empty element) and
/// answers getElement() and the labels. Any other accessor reports code 4
/// "Cannot cast from '<from>' to '<to>'." and changes nothing.
///
/// @par Errors
/// Reported to the session's callback, then the neutral value (0, 0.0,
/// false, null); texts begin with the identifier's name. Code 4 for invalid
/// use: "Write attempt on read only data.", "Invalid tuple." (an element of
/// the tuple not assigned), "The dimension of the tuple (<n>) does not match
/// the dimension of the data (<m>).", a null argument, a tuple, element or
/// filter this library did not make; code 5 for a label a set lacks; code 7
/// when the host does not answer in time or the connection to it is lost;
/// the host's refusal of a write, reported once at the next read, sync or
/// update.
///
/// @par Ownership and threads
/// The identifier owns its views: end a view opened with openView() with its
/// close(), never delete it; closing the identifier ends every view still
/// open. Like its session: one application thread at a time.
///
/// The order of the operations is part of the binary interface.
class KELVO_API IDataView : public virtual IData {
public:
    ~IDataView() override;

    /// @name Whole-domain writes, row-major
    /// \p values holds \p count values (null only when \p count is 0).
    /// @{
    virtual void setValues(const double* values, int count) = 0;
    virtual void setValues(const int* values, int count) = 0;
    virtual void setValues(const char* const* values, int count) = 0;
    virtual void setValues(const std::string* values, int count) = 0;
    /// @}
    /// @name Whole-domain writes, column-major
    /// @{
    virtual void setValuesCMO(const double* values, int count) = 0;
    virtual void setValuesCMO(const int* values, int count) = 0;
    virtual void setValuesCMO(const char* const* values, int count) = 0;
    virtual void setValuesCMO(const std::string* values, int count) = 0;
    /// @}

    /// @name Reads of one value
    /// The element getElement() returns belongs to the view and shows the
    /// view's next element read; the text getString() returns stays valid
    /// until the next getString() on the same view.
    /// @{
    virtual double getDouble(const ITuple* tuple) = 0;
    virtual double getDouble(const Tuple& tuple) = 0;
    virtual int getInt(const ITuple* tuple) = 0;
    virtual int getInt(const Tuple& tuple) = 0;
    virtual const IElement* getElement(const ITuple* tuple) = 0;
    virtual const IElement* getElement(const Tuple& tuple) = 0;
    virtual const char* getString(const ITuple* tuple) = 0;
    virtual const char* getString(const Tuple& tuple) = 0;
    /// @}

    /// The domain set of free index \p index (no new reference); code 4 "Not
    /// a correct dimension." and null outside 0 .. getDimension() - 1.
    virtual const ISetData* getIndexDomain(int index) = 0;
    /// @brief An iterator over the view's tuples and values (IIterator),
    /// owned by the view (close() it; it ends with the view).
    /// @param tuplesAhead how many tuples the iterator asks the host for ahead
    ///   of the one the application reads (at least 1; code 4 "TuplesAhead
    ///   must be a positive number." otherwise): the host sends blocks of at
    ///   most that many tuples, and the iterator keeps up to 32 blocks
    ///   requested ahead. More tuples ahead make fewer waits and more client
    ///   memory (one block holds its tuples' element numbers and values).
    /// Every buffered write of the session is sent first. A view whose filter
    /// fixes every index gives an iterator over its one value. Null after an
    /// error (code 9 when the host answers a block size outside 1 ..
    /// tuplesAhead).
    virtual IIterator* createIterator(int tuplesAhead) = 0;
    /// A new tuple over the view's domain sets, every element unassigned;
    /// owned by the application (close() it).
    virtual ITuple* createTuple() = 0;
    /// A new element of an element view's range set, owned by the
    /// application (close() it); other views report a cast error.
    virtual IElement* createElementValue() = 0;

    /// @name Buffered writes of one value
    /// A Tuple record's labels must exist in the domain sets (code 5).
    /// @{
    virtual void setValue(const ITuple* tuple, double value) = 0;
    virtual void setValue(const Tuple& tuple, double value) = 0;
    virtual void setValue(const ITuple* tuple, int value) = 0;
    virtual void setValue(const Tuple& tuple, int value) = 0;
    virtual void setValue(const ITuple* tuple, const IElement* value) = 0;
    virtual void setValue(const Tuple& tuple, const IElement* value) = 0;
    virtual void setValue(const ITuple* tuple, const char* value) = 0;
    virtual void setValue(const Tuple& tuple, const char* value) = 0;
    /// @}

    /// Whether the tuple has the view's dimension and each of its elements
    /// belongs to the element space of its index (no membership test).
    virtual bool tupleCompatible(const ITuple* tuple) = 0;
    /// Whether each element of the tuple is in the domain set of its index.
    virtual bool tupleValid(const ITuple* tuple) = 0;

    /// @name Buffered inserts
    /// Like setValue(), but the tuple's labels that a domain set lacks are
    /// added to it (buffered like any set change). With \p create true an
    /// element view also adds a value label that its range set lacks; the
    /// other views ignore \p create.
    /// @{
    virtual void insert(const Tuple& tuple, double value) = 0;
    virtual void insert(const Tuple& tuple, int value, bool create = false) = 0;
    virtual void insert(const Tuple& tuple, const IElement* value) = 0;
    virtual void insert(const Tuple& tuple, const char* value, bool create = false) = 0;
    /// @}

    /// Sends the view's buffered writes now, without waiting for the host's
    /// acknowledgement; false when it held none.
    virtual bool flush() = 0;
};

} // namespace kelvo
