#include "FullDomainWriter.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>

#include "BaseSet.h"
#include "BaseSetIterator.h"
#include "ElementSpace.h"
#include "Logging.h"
#include "MultiDimAdmin.h"

KELVO_DEFINE_LOGGER("tavi4cxx.FullDomainWriter")

namespace tavi4cxx {

namespace {

// A run of tuples of Levels levels in which only level Fastest moves: each tuple is put
// together in registers and stored whole (two levels: one 8-byte store a tuple).
template <size_t Levels, size_t Fastest>
void writeRunOf(int32_t* out, const ElNr* from, size_t run, const ElNr* tuple, size_t, size_t)
{
    ElNr t[Levels];
    std::copy(tuple, tuple + Levels, t);
    for (size_t i = 0; i < run; ++i, out += Levels) {
        t[Fastest] = from[i];
        std::memcpy(out, t, sizeof t);
    }
}

// Any number of levels: level by level, each a strided fill.
void writeRunOfAny(int32_t* out, const ElNr* from, size_t run, const ElNr* tuple, size_t levels,
                   size_t fastest)
{
    for (size_t level = 0; level < levels; ++level) {
        int32_t* column = out + level;
        if (level == fastest) {
            for (size_t i = 0; i < run; ++i)
                column[i * levels] = from[i];
        } else {
            for (size_t i = 0; i < run; ++i)
                column[i * levels] = tuple[level];
        }
    }
}

using RunWriter = void (*)(int32_t*, const ElNr*, size_t, const ElNr*, size_t, size_t);

// The fastest level is the last one in row-major order, the first in column-major order.
RunWriter runWriterFor(size_t levels, bool columnMajor)
{
    switch (levels) {
    case 1: return writeRunOf<1, 0>;
    case 2: return columnMajor ? writeRunOf<2, 0> : writeRunOf<2, 1>;
    case 3: return columnMajor ? writeRunOf<3, 0> : writeRunOf<3, 2>;
    case 4: return columnMajor ? writeRunOf<4, 0> : writeRunOf<4, 3>;
    default: return writeRunOfAny;
    }
}

} // namespace

FullDomainWriter::FullDomainWriter()
    : levels(0),
      requestNumber(0),
      remaining(0),
      valuesPerChunk(0),
      arraySize(0),
      owner(nullptr),
      started(false),
      sent(false)
{}

FullDomainWriter::~FullDomainWriter()
{
    for (BaseSetIterator* iterator : levelIterators)
        if (iterator)
            iterator->close();
}

void FullDomainWriter::init(const std::string& name, const std::vector<BaseSet*>& domains, int size,
                            TAVI::IData* remoteIn, ErrorHandler* handler, MultiDimAdmin* ownerIn)
{
    dataName = name;
    remote = remoteIn;
    errorHandler = handler;
    owner = ownerIn;
    levels = domains.size();
    arraySize = size;
    int64_t product = 1;
    levelIterators.assign(levels, nullptr);
    for (size_t i = 0; i < levels; ++i) {
        BaseSet* set = domains[i];
        ElementSpace* space = set->getElementSpace();
        // The iterator of "Integers" has no elements to enumerate.
        if (space && space->isIntegerSpace() && space->getRootSet() == set)
            errorHandler->localError(
                kelvo::MessageInvalidUse,
                (std::string("The domain set ") + set->getName() + " cannot be written as a whole.").c_str());
        product *= set->internalGetCardinality();
        if (product > INT_MAX) {
            std::ostringstream text;
            text << "The product of the cardinality of the domainsets exceeds " << INT_MAX << ".";
            errorHandler->localError(kelvo::MessageInvalidUse, text.str().c_str());
        }
        levelIterators[i] = set->internalCreateIterator();
    }
    if (product != size) {
        std::ostringstream text;
        text << "The arraysize: " << size
             << " is not the product of the cardinality of the domainsets: " << product << ".\n";
        errorHandler->localError(kelvo::MessageRuntime, text.str().c_str());
    }
    remaining = static_cast<int32_t>(product);
}

void FullDomainWriter::prepareRange() {}

void FullDomainWriter::validate() {}

void FullDomainWriter::start(int perChunk, int request)
{
    valuesPerChunk = perChunk;
    requestNumber = request;
}

void FullDomainWriter::traceChunk(const char* text) const
{
    KELVO_TRACE(logger, dataName << text << requestNumber << ")");
}

void FullDomainWriter::write()
{
    chunkLoop(false);
}

void FullDomainWriter::writeCMO()
{
    chunkLoop(true);
}

void FullDomainWriter::chunkLoop(bool columnMajor)
{
    while (remaining > 0) {
        const int k = remaining < valuesPerChunk ? remaining : valuesPerChunk;
        remaining -= k;
        nextTuples(k, columnMajor);
        fill(k);
        owner->flushWriter(this);
        sent = true;
    }
}

void FullDomainWriter::collectLevels()
{
    // Each level's iterator is stepped once through its set; the odometer
    // then runs over these arrays.
    levelElements.assign(levels, {});
    for (size_t level = 0; level < levels; ++level) {
        BaseSetIterator* iterator = levelIterators[level];
        for (ElNr number = iterator->nextElementNumber(); number != 0; number = iterator->nextElementNumber())
            levelElements[level].push_back(number);
    }
    position.assign(levels, 0);
    current.assign(levels, 0);
}

void FullDomainWriter::nextTuples(int k, bool columnMajor)
{
    tuples.resize(levels * static_cast<size_t>(k));
    int32_t* out = tuples.data();
    if (!started) {
        collectLevels();
        started = true;
    }
    // The fastest level runs through its array; the others move on when it
    // wraps. The position carries over to the next chunk.
    const size_t fastest = columnMajor ? 0 : levels - 1;
    const std::vector<ElNr>& inner = levelElements[fastest];
    const RunWriter writeRun = runWriterFor(levels, columnMajor);
    int produced = 0;
    while (produced < k) {
        size_t& at = position[fastest];
        // The other levels stay put during the run of the fastest one.
        for (size_t level = 0; level < levels; ++level)
            current[level] = levelElements[level][position[level]];
        const size_t run = std::min(inner.size() - at, static_cast<size_t>(k - produced));
        writeRun(out, inner.data() + at, run, current.data(), levels, fastest);
        out += run * levels;
        at += run;
        produced += static_cast<int>(run);
        if (at < inner.size())
            break;
        at = 0;
        for (size_t step = 1; step < levels; ++step) {
            const size_t level = columnMajor ? step : levels - 1 - step;
            if (++position[level] < levelElements[level].size())
                break;
            position[level] = 0;
        }
    }
}

} // namespace tavi4cxx
