#pragma once

#include <cstdint>
#include <vector>

#include "Common/Time.h"
#include "ElNr.h"
#include "Element.h"
#include "RenumberTable.h"
#include "Tuple.h"

namespace tavi4cxx {

class MultiDimView;
class Session;

// The single-value writes of one view not yet sent: the element numbers of
// the written tuples, one after the other, and (in the typed buffers) one
// value per entry. Memory is reserved from the session's write budget per
// growth (8, 16, 32, ... entries), never more than one transmission's worth,
// so that a flush is one one-way message. The arrays hold exactly the
// entries written (appended into reserved room, sent as they are); their
// room stays for the next entries. Application thread only.
class BufferBase {
public:
    // Registers the buffer with the view's identifier; the view's buffer
    // field is the caller's.
    BufferBase(MultiDimView* view, int valueSize);
    // Frees the arrays without returning the reservation, and clears the
    // view's buffer field.
    virtual ~BufferBase();
    BufferBase(const BufferBase&) = delete;
    BufferBase& operator=(const BufferBase&) = delete;

    // Drops every entry and returns the reservation; the arrays keep their
    // memory for the next entries.
    void clear();
    // Sends every entry with one one-way call tagged reqNr, counted as a
    // flush in flight of the session and of the identifier, then clears.
    void flush(int reqNr, const Common::Time& deadline);
    // Replaces temporary numbers by the host's; a number the table holds no
    // answer for (outside it, or not yet answered) becomes ElNrInvalidated,
    // which the host refuses.
    virtual void renumber(const RenumberTable& table);
    int getCount() const { return count; }
    int getByteSize() const { return entrySize * count; }
    int getEntrySize() const { return entrySize; }
    int getReservedBytes() const { return reservedBytes; }
    int getAllocatedEntries() const { return allocated; }

protected:
    // Makes room for one more entry (a growth may run a full flush that
    // sends this buffer), then appends the tuple's element numbers.
    void addTuple(const Tuple* tuple)
    {
        if (count >= allocated)
            grow();
        for (int i = 0; i < dimension; ++i)
            tuples.push_back(tuple->elementAt(i)->getElementNumber());
        numbersUsed += dimension;
    }
    static ElNr mapped(ElNr number, const RenumberTable& table);

    // Room for entries values (none written: entries are appended).
    virtual void reserveValues(size_t entries) = 0;
    virtual void clearValues() = 0;
    // The one-way call of the value type with the used entries.
    virtual void send(int reqNr) = 0;

    MultiDimView* view;
    Session* session;
    std::vector<int32_t> tuples;
    int32_t dimension;
    int32_t numbersUsed;
    int32_t count;
    int32_t entrySize;

private:
    void grow();

    int32_t allocated;
    int32_t growStep;
    int32_t reservedBytes;
};

} // namespace tavi4cxx
