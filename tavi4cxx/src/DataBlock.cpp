/*
 * Stores the element numbers of one host answer in a flat array and searches them by key. The
 * array is allocated once, for capacity tuples, and refilled in place, so a pointer from getTuple
 * shows the new numbers after the next fill. The search relies on the tuples being in ascending
 * order.
 */
#include "DataBlock.h"

#include <algorithm>

#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.DataBlock")

namespace tavi4cxx {

DataBlockBase::DataBlockBase(size_t capacityIn, int dimensionIn)
    : blockNumber(-1),
      dimension(dimensionIn),
      capacity(capacityIn),
      count(0),
      tuples(new int32_t[capacityIn * static_cast<size_t>(dimensionIn)])
{
    KELVO_TRACE(logger, "ctor");
}

DataBlockBase::~DataBlockBase()
{
    KELVO_TRACE(logger, "dtor");
}

void DataBlockBase::fillTuples(const std::vector<int32_t>& numbers, size_t n, int32_t number)
{
    std::copy(numbers.begin(), numbers.end(), tuples.get());
    count = n;
    blockNumber = number;
}

// The first differing position decides: with dimension 2, (3, 9) against (4, 1) gives -1, since 3
// < 4 settles it before 9 and 1 are seen.
int DataBlockBase::compareTuple(size_t i, const int32_t* key) const
{
    const int32_t* t = getTuple(i);
    for (int d = 0; d < dimension; ++d) {
        if (t[d] != key[d])
            return t[d] < key[d] ? -1 : 1;
    }
    return 0;
}

int DataBlockBase::lowerBound(const int32_t* key) const
{
    KELVO_TRACE(logger, "lowerBound()");
    // Tuples without element numbers all equal the key, so position 0 is answered even when count
    // is 0.
    if (dimension == 0)
        return 0;
    if (count == 0)
        return -1;
    const int last = static_cast<int>(count) - 1;
    int c = compareTuple(0, key);
    if (c == 0)
        return 0;
    if (c > 0)
        return -2;
    c = compareTuple(static_cast<size_t>(last), key);
    if (c == 0)
        return last;
    if (c < 0)
        return -1;
    // tuple lo < key < tuple hi
    int lo = 0;
    int hi = last;
    while (hi != lo + 1) {
        // hi is at least lo + 2 here, so mid lies strictly between them and the range shrinks on
        // each pass: lo 0 and hi 3 give mid 2.
        const int mid = (lo + hi + 1) / 2;
        c = compareTuple(static_cast<size_t>(mid), key);
        if (c == 0)
            return mid;
        if (c > 0)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

} // namespace tavi4cxx
