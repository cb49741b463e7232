#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/SmartPtr.h"
#include "ElNr.h"
#include "ErrorHandler.h"
#include "TAVI/Interfaces.h"

namespace tavi4cxx {

class BaseSet;
class BaseSetIterator;
class MultiDimAdmin;

// A dense write of one view's whole domain: enumerates the tuples of the
// Cartesian product of the domain sets with one set iterator per level (an
// odometer, row- or column-major) and sends the values in chunks, each one
// one-way call through the identifier (MultiDimAdmin::flushWriter). The
// value types differ only in how a chunk of the application's array becomes
// wire values and which call sends it (DomainWriter). Lives on the stack of
// one setValues call; the array is read in place.
class FullDomainWriter {
public:
    FullDomainWriter();
    // Closes the level iterators.
    virtual ~FullDomainWriter();
    FullDomainWriter(const FullDomainWriter&) = delete;
    FullDomainWriter& operator=(const FullDomainWriter&) = delete;

    // Raises unless arraySize is the product of the domain cardinalities
    // (computed in 64 bits; a product above INT_MAX is refused); nothing is
    // sent here.
    void init(const std::string& name, const std::vector<BaseSet*>& domains, int arraySize,
              TAVI::IData* remote, ErrorHandler* handler, MultiDimAdmin* owner);
    // The element kinds make the range set's elements available.
    virtual void prepareRange();
    // Checks every value before the first chunk, so that a refused array
    // sends nothing.
    virtual void validate();
    void start(int valuesPerChunk, int requestNumber);
    // The last level varies fastest.
    void write();
    // The first level varies fastest.
    void writeCMO();
    // Sends the current chunk (called by the identifier).
    virtual void flush() = 0;
    bool hasSent() const { return sent; }

protected:
    // Converts the next n values of the array into the chunk's values.
    virtual void fill(int n) = 0;
    // TRACE of the chunk's call: the data name, text, the request number, ")".
    void traceChunk(const char* text) const;

    size_t levels;
    int32_t requestNumber;
    // Per level its set's element numbers in the set's order, and the
    // position of the current tuple in them.
    std::vector<std::vector<ElNr>> levelElements;
    std::vector<size_t> position;
    std::vector<ElNr> current; // the current tuple
    std::vector<BaseSetIterator*> levelIterators;
    std::vector<int32_t> tuples;
    Common::SmartPtr<TAVI::IData> remote;
    Common::SmartPtr<ErrorHandler> errorHandler;
    int32_t remaining;
    int32_t valuesPerChunk;
    int32_t arraySize;
    std::string dataName;
    MultiDimAdmin* owner;

private:
    void chunkLoop(bool columnMajor);
    void nextTuples(int k, bool columnMajor);
    void collectLevels();

    bool started;
    bool sent;
};

} // namespace tavi4cxx
