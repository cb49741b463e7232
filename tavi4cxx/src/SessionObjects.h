#pragma once

#include "Common/Time.h"
#include "ElNr.h"
#include "RenumberTable.h"

namespace tavi4cxx {

// What the session needs of the tuples, filters and stand-alone elements it
// registers by id: it deletes them through this base when it closes all data.
class RegisteredObject {
public:
    virtual ~RegisteredObject();
};

// Tuples and stand-alone elements also hold element numbers that the
// session renumbers after new labels got their numbers, and drops on
// clearBuffers.
class ElementHolder : public RegisteredObject {
public:
    // Replaces each temporary number n by table->map(n); table is null when
    // no label was pending.
    virtual void renumber(const RenumberTable* table) = 0;
    // Forget the element numbers (0xCDCDCDCD).
    virtual void invalidate() = 0;
};

// A multi-dimensional identifier with registered write buffers, as the
// session's flushes see it.
class FlushAdmin {
public:
    virtual ~FlushAdmin();
    // Deletes every write buffer; unsent entries are discarded.
    virtual void clearBuffers() = 0;
    // Deletes the buffers that hold no entries (after an update); true when
    // buffers with entries remain.
    virtual bool releaseEmptyBuffers() = 0;
    // Replaces every temporary number v in the buffers by table.map(v); a
    // number the table holds no answer for becomes invalid.
    virtual void renumberBuffers(const RenumberTable& table) = 0;
    // Sends the current writer's buffer with that request number, counting
    // each request through Session::increaseActiveFlushCount.
    virtual void storeCurrentFlusher(int requestNumber, const Common::Time& deadline) = 0;
    // Abandons the identifier's own flushes in flight.
    virtual void cancelFlushes() = 0;
};

} // namespace tavi4cxx
