#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavi4cxx {

// One answer of the host to a block iterator: count tuples of dimension
// element numbers each, tuple i at getTuple(i). Filled on the runtime thread
// that delivers the answer while the block is out of its receiver's ring,
// read by the application thread afterwards; reused in place by later
// answers that fit, so steady iteration allocates nothing.
class DataBlockBase {
public:
    DataBlockBase(size_t capacity, int dimension);
    virtual ~DataBlockBase();
    DataBlockBase(const DataBlockBase&) = delete;
    DataBlockBase& operator=(const DataBlockBase&) = delete;

    // The sequence number of the answer held; -1 marks an invalid block.
    int32_t getBlockNumber() const { return blockNumber; }
    void invalidate() { blockNumber = -1; }
    size_t getCapacity() const { return capacity; }
    size_t getCount() const { return count; }
    int getDimension() const { return dimension; }
    // No range check.
    const int32_t* getTuple(size_t i) const { return tuples.get() + i * static_cast<size_t>(dimension); }
    // The position of the first tuple not less than key (dimension element
    // numbers, compared as signed integers, index 0 most significant); -2
    // when key lies before the first tuple, -1 after the last (and for a
    // block without tuples).
    int lowerBound(const int32_t* key) const;

protected:
    // tuples holds count * dimension numbers and count <= capacity (the
    // receiver checks both).
    void fillTuples(const std::vector<int32_t>& numbers, size_t n, int32_t number);

private:
    int compareTuple(size_t i, const int32_t* key) const;

    int32_t blockNumber;
    int32_t dimension;
    size_t capacity;
    size_t count;
    std::unique_ptr<int32_t[]> tuples;
};

// A block of double, int (integer values and element numbers) or string
// values; value i belongs to tuple i.
template <class T>
class DataBlock : public DataBlockBase {
public:
    DataBlock(size_t capacityIn, int dimensionIn)
        : DataBlockBase(capacityIn, dimensionIn),
          // Not value-initialised: every value read was filled first.
          values(new T[capacityIn])
    {}
    ~DataBlock() override = default;

    // No range check.
    const T& getValue(size_t i) const { return values[i]; }
    // Requires numbers.size() == newValues.size() * dimension and
    // newValues.size() <= capacity. Values beyond the new count keep what an
    // earlier fill left there.
    void fill(const std::vector<int32_t>& numbers, const std::vector<T>& newValues, int32_t number)
    {
        std::copy(newValues.begin(), newValues.end(), values.get());
        fillTuples(numbers, newValues.size(), number);
    }

private:
    std::unique_ptr<T[]> values;
};

} // namespace tavi4cxx
